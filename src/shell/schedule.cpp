/*
 * Keeps the window's four timers and the arming delay on one host clock, and turns the station's
 * calls into which of them run. beginStart, resumeAfterAct and restartCycle enable T1, whose ticks
 * go through countStart until handOver passes control to T2 and T4. stop, pauseForAct and runEnded
 * switch timers off. nextConnect predicts T2's next connect from the same countdown fields.
 */
#include "shell/schedule.h"

#include <algorithm>
#include <limits>

namespace varid {

std::optional<Period> nightPeriod(const QDateTime& now)
{
    const QTime t = now.time();
    // At 23:45 or at 01:00 on the 10th the period runs from the 5th to the 9th; exactly 23:30:00
    // still counts as day.
    if (t > QTime(23, 30) || t < QTime(2, 0))
        return Period{now.date().addDays(-5), now.date().addDays(-1)};
    return std::nullopt;
}

Schedule::Schedule(TimerHost& host)
    : T1(host.createTimer(1000)), T2(host.createTimer(0)), T3(host.createTimer(1000)), T4(host.createTimer(1000)),
      armDelay(host.createTimer(500)), host_(host)
{
}

void Schedule::setIntervalMinutes(int minutes)
{
    minutes_ = minutes;
}

int Schedule::intervalMs() const
{
    const qint64 ms = qint64(minutes_) * 60 * 1000;
    // The product is taken in 64 bits and then held to the int range: 40000 minutes are
    // 2,400,000,000 ms and become 2,147,483,647.
    return int(std::clamp<qint64>(ms, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void Schedule::beginStart(int seconds)
{
    startThreshold = seconds;
    stopped_ = false;
    T1->setEnabled(true);
    T2->setInterval(intervalMs());
}

void Schedule::handOver()
{
    T1->setEnabled(false);
    countdown = 0;
    stopped_ = false;
    T2->setEnabled(true);
    T4->setEnabled(true);
}

void Schedule::stop()
{
    stopped_ = true;
    T1->setEnabled(false);
    T2->setEnabled(false);
    T3->setEnabled(false);
    armDelay->setEnabled(false);
}

void Schedule::pauseForAct()
{
    stop();
    T4->setEnabled(false);
}

void Schedule::resumeAfterAct()
{
    stopped_ = false;
    T1->setEnabled(true);
    T2->setInterval(intervalMs());
    startThreshold = 5;
    startCount = 0;
}

void Schedule::restartCycle()
{
    stopped_ = false;
    countdown = 0;
    T2->setEnabled(true);
    T4->setEnabled(true);
    T1->setEnabled(true);
    T2->setInterval(intervalMs());
    // With a threshold of 0, the first T1 tick already meets it and hands over at once.
    startThreshold = 0;
    startCount = 0;
}

void Schedule::retryAfterLoss()
{
    stopped_ = false;
    countdown = 0;
    T2->setEnabled(true);
    T4->setEnabled(true);
}

void Schedule::runEnded()
{
    T3->setEnabled(false);
    T4->setEnabled(false);
}

bool Schedule::countStart()
{
    // The comparison comes before the count rises. With a threshold of 5, the ticks at counts 0 to
    // 4 return false and the sixth tick hands over.
    const bool over = startCount >= startThreshold;
    if (over)
        handOver();
    ++startCount;
    return over;
}

double Schedule::countDown()
{
    const double left = T2->interval() / 1000.0 - countdown;
    ++countdown;
    return left;
}

std::optional<QDateTime> Schedule::nextConnect() const
{
    const qint64 interval = intervalMs();
    if (interval <= 0)
        return std::nullopt;
    if (T2->enabled()) {
        // T4 counts the seconds since T2 started; past a failed connect it counts on.
        const qint64 gone = (qint64(countdown) * 1000) % interval;
        // The modulo keeps the answer within one interval. With 10 minutes and a count of 650
        // seconds, 50 s are gone, so the connect comes in 550 s.
        return now().addMSecs(interval - gone);
    }
    if (T1->enabled()) // the start countdown, then a whole interval
        return now().addSecs(std::max(0, startThreshold - startCount + 1)).addMSecs(interval);
    return std::nullopt;
}

} // namespace varid
