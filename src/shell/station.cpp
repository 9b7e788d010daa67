/*
 * Ties the window's panel state to the schedule, the branch session and the run launcher. Timer
 * ticks lead from T1Timer to T2Timer, which connects both databases, applies the day/night rule
 * and starts armDelay. Its tick snapshots a request, and T3Timer starts the transfer with it.
 * Transfers, repairs and act builds all go through launch, which marks the panel running so that
 * every timer handler waits. Run news arrives in takeNews, lines gather in the memo until flushLog
 * writes them to the day log, and each connect failure or run end becomes an attempt shown in
 * L_Problem.
 */
#include "shell/station.h"
#include "shell/captions.h"

#include "data/catalogue.h"
#include "data/values.h"
#include "reconcile/detail.h"
#include "transfer/texts.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace varid {

namespace {

const QString& linkText(Link link)
{
    switch (link) {
    case Link::Connecting: return texts::connecting;
    case Link::Connected: return texts::connected;
    case Link::NotConnected: return texts::notConnected;
    case Link::Taken: return texts::databaseTaken;
    case Link::BranchUnknown: return texts::branchUnknown;
    case Link::Initial: break;
    }
    return texts::initialStatus;
}

} // namespace

Station::Station(const QString& home, TimerHost& host, const QString& tag)
    : schedule_(host), session_(home, tag),
      launcher_(host, tag, [this](const RunContext::Outbox& out) { takeNews(out); })
{
    // The half second between the transfer timer's connect and the run's arming, in which
    // the window stays alive.
    schedule_.armDelay->onTick = [this] {
        schedule_.armDelay->setEnabled(false);
        // The delay is disabled first so that it fires once per connect. It does nothing if a run
        // began during the half second.
        if (!running())
            armAfterConnect();
    };
    // While a run is in progress no timer is serviced.
    schedule_.T1->onTick = [this] { if (!running()) T1Timer(); };
    schedule_.T2->onTick = [this] { if (!running()) T2Timer(); };
    schedule_.T3->onTick = [this] { if (!running()) T3Timer(); };
    schedule_.T4->onTick = [this] { if (!running()) T4Timer(); };
}

Station::~Station() = default;

void Station::formCreate()
{
    panel_.L_StartProg.text = u"Включено "_s + host().now().toString(u"dd.MM.yyyy hh:mm:ss"_s);
    schedule_.countdown = 0;
    // The configuration is loaded before anything reads session_.ini below.
    session_.loadConfiguration();
    const PathIni& ini = session_.ini;
    for (const QString& m : ini.messages)
        Q_EMIT message(m);
    // Said at every start, and kept in the day's log where IT looks.
    const QStringList warnings = session_.warnings();
    if (!warnings.isEmpty()) {
        // This RunLog is set to today's paths on its own, because the station's runLog gets its
        // paths only when a run opens. Being fresh, it has no waiting markers, and the empty
        // marker means nothing goes to Errors.txt.
        RunLog log;
        log.setPaths(session_.home(), host().now().date());
        QStringList lines;
        for (const QString& w : warnings) {
            Q_EMIT warning(w);
            lines << u"-----   Внимание! "_s + w + u"  "_s + host().now().toString(u"dd.MM.yyyy hh:mm:ss"_s);
        }
        log.flush(lines, QString());
    }
    // Without a usable Path.ini, beginStart is never reached, so no timer starts.
    if (!ini.usable) {
        Q_EMIT changed();
        return;
    }
    panel_.L_GL_IP.text = ini.value(PathIni::GLServerIP);
    panel_.L_GL_IP.hint = ini.value(PathIni::GLAliasName);
    panel_.L_IP.text = ini.value(PathIni::ServerName);
    panel_.L_IP.hint = ini.value(PathIni::LocalAliasName);
    panel_.L_Interval.text = u"интервал в мин. "_s + ini.value(PathIni::Interval);
    QString problem;
    int interval = 0;
    // A negative interval is no value either: it is refused like a word.
    if (!toInteger(ini.value(PathIni::Interval), interval, problem) || interval < 0) {
        // When the value read is negative, the message names it in place of toInteger's text.
        if (interval < 0)
            problem = u"Interval в Path.ini не может быть отрицательным: %1"_s.arg(ini.value(PathIni::Interval));
        Q_EMIT message(problem);
        Q_EMIT changed();
        return;
    }
    // An interval of 0 is accepted. intervalMs is then 0, so nextConnect gives none.
    schedule_.setIntervalMinutes(interval);
    panel_.L_C.text = u"начало передачи в "_s + ini.value(PathIni::TimeOpen);
    panel_.L_C.hint = ini.value(PathIni::TimeOpen);
    panel_.L_Po.text = u"конец передачи в "_s + ini.value(PathIni::TimeClose);
    panel_.L_Po.hint = ini.value(PathIni::TimeClose);
    panel_.L_Admin.text = ini.value(PathIni::AdminName);
    // Shown masked: the window of an unattended branch PC must not show the main password.
    panel_.L_Pass.text = session_.password.isEmpty() ? QString() : u"********"_s;
    int start = 0;
    if (!toInteger(ini.value(PathIni::Start), start, problem)) {
        Q_EMIT message(problem);
        Q_EMIT changed();
        return;
    }
    // At first the bar spans the start countdown. T1Timer widens it to the interval at the
    // hand-over.
    panel_.PB_Start.max = start;
    panel_.Data_O_PO = host().now().date();
    // The pickers default to yesterday through today: on the 10th, the 9th to the 10th.
    panel_.Data_O_C = panel_.Data_O_PO.addDays(-1);
    // This line is reached only when every value parsed; each earlier return leaves the schedule
    // unstarted.
    schedule_.beginStart(start);
    Q_EMIT changed();
}

bool Station::bothConnected() const
{
    return panel_.mainLink == Link::Connected && panel_.localLink == Link::Connected;
}

void Station::setLink(LabelState& label, Link& link, Link state)
{
    link = state;
    label.text = linkText(state);
    // Connecting changes only the text and keeps the previous background colour.
    if (state != Link::Connecting)
        label.background = state == Link::Connected ? Colour::Green : Colour::Maroon;
}

bool Station::connectSequence(Variant v)
{
    // Only the timer variant counts an attempt here, because B_ConnectClick counts its own.
    const bool timer = v == Variant::Timer;
    session_.connectErrors.clear();
    if (timer)
        panel_.countAttempt();
    setLink(panel_.L_Info, panel_.mainLink, Link::Connecting);
    ++panel_.focusRequests;
    Q_EMIT changed();

    // The local database comes first. On any local failure the main one is not tried and mainLink
    // keeps the Connecting state set above, so bothConnected stays false.
    switch (session_.connectLocal()) {
    case BranchSession::Local::Connected: {
        panel_.L_Info1.hint.clear();
        setLink(panel_.L_Info1, panel_.localLink, Link::Connected);
        if (timer)
            panel_.L_Info1.foreground = Colour::Maroon;
        const BranchIdentity& who = session_.identity();
        panel_.L_KTO.text = who.code; // shows the branch read at this connect
        panel_.caption = (timer ? texts::captionTimer : texts::captionTest) + who.name;
        panel_.L_Tel.text = u"тел: "_s + who.phone;
        panel_.L_Tel.visible = true;
        break;
    }
    case BranchSession::Local::Taken:
    case BranchSession::Local::Unlocked:
        panel_.L_Info1.hint = session_.localProblem;
        Q_EMIT connectFailed(u"Локальный: "_s + session_.localProblem);
        recordAttempt(AttemptReport::Outcome::NotConnected, session_.connectErrors.join(u"; "_s));
        // Taken and Unlocked share this path. The label reads Taken only when the session reports
        // the database as taken.
        setLink(panel_.L_Info1, panel_.localLink,
                session_.databaseTaken ? Link::Taken : Link::NotConnected);
        ++panel_.focusRequests;
        Q_EMIT changed();
        return false;
    // No connectFailed is emitted here. L_KTO is cleared so that no earlier branch code stays
    // shown.
    case BranchSession::Local::BranchUnknown:
        setLink(panel_.L_Info1, panel_.localLink, Link::BranchUnknown);
        recordAttempt(AttemptReport::Outcome::NotConnected, session_.connectErrors.join(u"; "_s));
        if (timer)
            panel_.L_Info1.foreground = Colour::Maroon;
        panel_.L_KTO.text.clear();
        ++panel_.focusRequests;
        Q_EMIT changed();
        return false;
    case BranchSession::Local::Failed:
        panel_.L_Info1.hint = session_.localProblem;
        Q_EMIT connectFailed(u"Локальный: "_s + session_.localProblem);
        recordAttempt(AttemptReport::Outcome::NotConnected, session_.connectErrors.join(u"; "_s));
        setLink(panel_.L_Info1, panel_.localLink, Link::NotConnected);
        if (timer)
            panel_.L_Info1.foreground = Colour::Black;
        ++panel_.focusRequests;
        Q_EMIT changed();
        return false;
    }

    // This is reached only with the local link Connected. A main failure still reaches showAttempt
    // below and makes the result false.
    if (session_.connectMain()) {
        panel_.L_Info.hint.clear();
        setLink(panel_.L_Info, panel_.mainLink, Link::Connected);
    } else {
        panel_.L_Info.hint = session_.mainProblem;
        Q_EMIT connectFailed(u"ГлС: "_s + session_.mainProblem);
        recordAttempt(AttemptReport::Outcome::NotConnected, session_.connectErrors.join(u"; "_s));
        setLink(panel_.L_Info, panel_.mainLink, Link::NotConnected);
        ++panel_.focusRequests;
    }
    panel_.L_Info.foreground = panel_.mainLink == Link::Connected ? Colour::Maroon : Colour::Black;
    showAttempt();
    Q_EMIT changed();
    // The result is true only when both links ended as Connected at this call.
    return bothConnected();
}

void Station::B_ConnectClick()
{
    if (running())
        return;
    panel_.countAttempt();
    // The button does not connect by itself. It relies on links made by an earlier Test or timer
    // connect.
    if (!bothConnected()) {
        Q_EMIT changed();
        Q_EMIT message(u"Передача не начата. "_s + whyNotConnected());
        return;
    }
    for (BarState& b : panel_.bars)
        b.pos = 0;
    // T2 is switched off so that no scheduled connect interrupts, and T3's next tick starts the
    // request armed here.
    schedule_.T2->setEnabled(false);
    arm();
    schedule_.T3->setEnabled(true);
    Q_EMIT changed();
}

void Station::B_StopClick()
{
    // stop leaves T4 running, and T4Timer then shows stoppedCountdown in place of the seconds.
    schedule_.stop();
    panel_.L_Start.text = texts::stoppedCountdown;
    showAttempt();
    Q_EMIT changed();
}

void Station::setPickers(const QDate& from, const QDate& to)
{
    panel_.Data_O_C = from;
    panel_.Data_O_PO = to;
}

void Station::setIncremental(bool on)
{
    panel_.CB_New = on;
}

void Station::setSwitch(Switch s, bool on)
{
    bool& box = panel_.switches[size_t(s)];
    // An unchanged box does nothing: no Klient cascade and no changed signal.
    if (box == on)
        return;
    box = on;
    // Turning Klient on ticks the client-dependent steps; turning it off leaves them as they are.
    if (s == Switch::Klient)
        CB_KlientClick();
    Q_EMIT changed();
}

void Station::setSwitches(const std::array<bool, kSwitchCount>& on)
{
    // The whole set is replaced at once, without the Klient cascade.
    panel_.switches = on;
    Q_EMIT changed();
}

void Station::CB_KlientClick()
{
    if (!panel_.switches[size_t(Switch::Klient)])
        return;
    for (const StepDef& step : steps())
        if (step.tickedWithClients)
            panel_.switches[size_t(step.sw)] = true;
}

void Station::showBar(Bar b, const BarState& state)
{
    panel_.bars[size_t(b)] = state;
    Q_EMIT barMoved(b);
}

void Station::resetBars()
{
    // Only named bars marked resetByTimer go back to 0; the others keep their positions.
    for (const StepDef& step : steps())
        for (const BarDef& b : step.bars)
            if (b.name && b.resetByTimer)
                panel_.bars[size_t(b.bar)].pos = 0;
}

void Station::T1Timer()
{
    // At the hand-over the bar is rescaled to the interval in seconds: 10 minutes give a maximum
    // of 600.
    if (schedule_.countStart())
        panel_.PB_Start.max = schedule_.T2->interval() / 1000;
    panel_.L_Start.text = u"запуск через "_s + QString::number(schedule_.startSecondsLeft()) + u" сек."_s;
    panel_.PB_Start.pos = schedule_.startCount;
    Q_EMIT changed();
}

void Station::T4Timer()
{
    const double left = schedule_.countDown();
    // With 'g' and 15 digits, whole values print without a fraction, so 600.0 becomes "600".
    panel_.L_Start.text = u"передача через "_s + QString::number(left, 'g', 15) + u" сек."_s;
    // After "Стоп" T4 counts on, but no transfer will come at its end: the label says so.
    if (schedule_.stopped())
        panel_.L_Start.text = texts::stoppedCountdown;
    panel_.PB_Start.pos = schedule_.countdown;
    Q_EMIT changed();
}

void Station::T2Timer()
{
    // On a failed connect T2 stays enabled, so the next interval tries again.
    if (!connectSequence(Variant::Timer))
        return;
    resetBars(); // PB_Terrorist keeps its position
    // T2 stays off until the run's end restarts or retries the cycle.
    schedule_.T2->setEnabled(false);

    // The rule and the switches are set before armDelay starts, so the request snapshot taken half
    // a second later holds them.
    applyDayNightRule();
    for (const StepDef& step : steps())
        if (step.tickedByTimer)
            setSwitch(step.sw, true);
    Q_EMIT changed();
    schedule_.armDelay->setEnabled(true);
}

void Station::armAfterConnect()
{
    arm();
    // T3 starts the run on its next tick, and T4 shows the countdown meanwhile.
    schedule_.T3->setEnabled(true);
    schedule_.T4->setEnabled(true);
    Q_EMIT changed();
}

void Station::applyDayNightRule()
{
    if (const std::optional<Period> night = schedule_.nightPeriod()) {
        setPickers(night->from, night->to);
        // At night the whole five-day period goes again, so new-rows-only mode is off.
        panel_.CB_New = false;
    } else {
        panel_.CB_New = true; // by day the pickers stay as they are
    }
}

bool Station::flushLog()
{
    // The memo is emptied only on success. On failure its lines stay for the next flush, and
    // runLog keeps the marker waiting.
    if (runLog.flush(panel_.memo, panel_.errorMarker())) {
        panel_.logProblem.clear();
        return true;
    }
    panel_.logProblem = runLog.lastError();
    Q_EMIT logFailed(runLog.lastError());
    return false;
}

RunRequest Station::request() const
{
    RunRequest r;
    r.incremental = panel_.CB_New;
    r.period = panel_.period();
    r.branch = branch();
    r.switches = panel_.switches;
    r.journal = journalPath();
    return r;
}

void Station::arm()
{
    // This is a snapshot of the panel as it is now. Later changes to the pickers or switches do
    // not reach it.
    armed_ = request();
}

void Station::T3Timer()
{
    if (running())
        return; // running: none is serviced
    schedule_.T3->setEnabled(false);
    // The armed request is used once, because exchange empties it. A later T3 tick without arming
    // reads the panel anew.
    startTransfer(armed_ ? *std::exchange(armed_, std::nullopt) : request());
}

void Station::startTransfer(const RunRequest& request)
{
    // The log is opened before launch, so this run's start line precedes every line the run sends.
    openRunLog(texts::runStartLead);
    launch(request, [](DM& dm, DM2& dm2, RunContext& context, const Clock& clock) {
        return Transfer(dm, dm2, context, clock).run();
    }, [this] { transferEnded(); });
}

void Station::prepareTransfer()
{
    // Nothing is prepared without a usable Path.ini.
    if (session_.ini.usable)
        launcher_.prepare({session_.localSettings(), home()}, {session_.mainSettings(), home()});
}

void Station::addLine(const QString& line)
{
    // The panel may split one line into several parts, and each is signalled. With spillLines at
    // 2000, reaching 2000 memo lines moves them all to run.pending. If the spill fails, the memo
    // keeps them, and each later line tries again.
    for (const QString& part : panel_.addLine(line))
        Q_EMIT lineAdded(part);
    // A long run's lines wait in the home's pending file, not in memory, until the flush.
    if (panel_.memo.size() >= RunLog::spillLines)
        runLog.spill(panel_.memo);
}

void Station::openRunLog(const QString& startLead)
{
    const QDateTime now = host().now();
    // The paths come from the date at the run's start, so the closing flush writes to that same
    // day's file.
    runLog.setPaths(home(), now.date());
    // The old marker is cleared so that this flush writes only markers still waiting in runLog.
    panel_.setErrorMarker(QString());
    flushLog(); // what an aborted run left goes first
    addLine(runLine(startLead, now));
}

bool Station::repair(const QDate& day, RecordKind kind, std::function<void()> ended)
{
    // An empty kind is refused as well.
    if (running() || !bothConnected() || !kind)
        return false; // refused while a run is in progress
    // The day of that kind only: a period run over the day with only its step switched on,
    // after the main database's records of this branch that the branch no longer holds go.
    RunRequest r = request();
    r.incremental = false;
    r.period = Period{day, day};
    // Every step is switched off except the one for this kind.
    r.switches.fill(false);
    r.switches[size_t(stepOf(kind).sw)] = true;
    const QString branch = r.branch;
    repairDeleted = 0;
    // The job gets a pointer to the counter rather than the station, and the count is read after
    // the end.
    int* deleted = &repairDeleted;
    // A repair is no transfer: its own start and end lines naming the day and the kind, and it
    // is not counted among the transfers.
    const QString what = QString::fromUtf8(kind->title) + u" за "_s + shortDate(day);
    openRunLog(texts::repairStartLead.arg(what));
    launch(r, [branch, kind, day, deleted, what](DM& dm, DM2& dm2, RunContext& context, const Clock& clock) {
        const StepDef& step = stepOf(kind);
        Transfer transfer(dm, dm2, context, clock);
        // What an earlier run or repair left half replaced goes first.
        RunOutcome o = transfer.recoverReplacements();
        if (o.end != RunEnd::Completed)
            return o;
        Resend resend;
        try {
            // The differences and the keys to send again are found before the journal entry and
            // the deletion, which spares resend.keys.
            const QVector<RecordDiff> diffs = dayDifferences(dm, dm2, branch, kind, day);
            resend = heldElsewhere(dm, branch, kind, diffs);
            // Remembered before anything is deleted: the day goes again after any interruption.
            ReplaceJournal(context.journalPath()).record(Replacement{QString::fromLatin1(step.name), branch, day, day});
            *deleted = deleteMainOnly(dm2, branch, kind, day, diffs, resend.keys);
            // The marks run on the branch connection; only these statements make the second pass
            // below happen.
            for (const Statement& mark : std::as_const(resend.marks)) {
                Query q(dm.ADOC1);
                q.setSql(mark);
                q.exec();
            }
        } catch (const DbError& e) {
            // A DbError in any of these steps ends the repair as ConnectionLost at the Delete
            // step.
            context.addLine(runLine(texts::connectionLostLead, clock.now()));
            return RunOutcome{RunEnd::ConnectionLost, u"Delete"_s, e.message()};
        }
        // The step first runs over the single day. A second pass with the other flag follows only
        // when marks were set and the first pass completed.
        o = transfer.runStepAlone(step, false, Period{day, day});
        // The branch's records whose keys the main database held on another day go again.
        if (o.end == RunEnd::Completed && !resend.marks.isEmpty())
            o = transfer.runStepAlone(step, true, Period{day, day});
        if (o.end == RunEnd::Completed)
            context.addLine(runLine(texts::repairEndLead.arg(what), clock.now()));
        return o;
    }, [this, ended = std::move(ended)] {
        // A repair changes neither the schedule nor the transfer count.
        lastOutcome = result_;
        flushLog(); // the repair's lines reach the day log, finished or broken off
        Q_EMIT changed();
        if (ended)
            ended();
    });
    return true;
}

void Station::rebuildAct(const ActRequest& request, std::function<void()> ended)
{
    // The act gets an empty run request and takes its input from the ActRequest alone.
    launch(RunRequest{}, [request](DM& dm, DM2& dm2, RunContext& context, const Clock&) {
        RunOutcome o;
        try {
            Act(dm, dm2, context).build(request);
        } catch (const DbError& e) {
            o.end = RunEnd::ConnectionLost;
            o.failedStep = u"Akt_Sverki"_s;
            o.error = e.message();
        }
        return o;
    }, [this, ended = std::move(ended)] {
        lastAct = result_;
        if (ended)
            ended();
    });
}

void Station::launch(const RunRequest& request, RunLauncher::Job job, std::function<void()> ended)
{
    // running is set and signalled first, so the window and every timer handler see the run before
    // it starts.
    panel_.running = true;
    Q_EMIT changed();
    launcher_.start(request, session_.dm.ADOC1.target(), session_.dm2.ADOC2.target(), std::move(job),
                    [this, ended = std::move(ended)](const RunOutcome& outcome) {
                        // running is cleared before ended is called, so end handlers such as
                        // transferEnded and resumeAfterAct see no run in progress.
                        result_ = outcome;
                        panel_.running = false;
                        if (ended)
                            ended();
                    });
}

void Station::takeNews(const RunContext::Outbox& out)
{
    // Each batch replaces the marker, so the last one sent is the one flushed.
    panel_.setErrorMarker(out.errorMarker);
    for (const RunContext::Entry& e : out.lines) {
        // Refusals go only to the window and never into the memo or the log.
        if (e.refusal)
            Q_EMIT refusal(e.text);
        else
            addLine(e.text);
    }
    // Only the bars the run touched in this batch move.
    for (int b = 0; b < kBarCount; ++b)
        if (out.barsTouched[size_t(b)])
            showBar(Bar(b), out.bars[size_t(b)]);
}

void Station::transferEnded()
{
    lastOutcome = result_;
    // After ConnectionLost nothing is flushed here. The memo keeps its lines until the next
    // openRunLog flushes them.
    switch (lastOutcome.end) {
    case RunEnd::Completed:
        schedule_.restartCycle();
        panel_.countTransfer();
        flushLog();
        break;
    case RunEnd::JournalLost:
        schedule_.restartCycle();
        flushLog();
        break;
    case RunEnd::ConnectionLost:
        schedule_.retryAfterLoss();
        break;
    // A stopped run leaves the schedule as stop set it.
    case RunEnd::Stopped:
        flushLog(); // the stopped run's lines reach the day log
        break;
    }
    // The attempt is recorded after the schedule changes, so showAttempt's nextConnect reads the
    // restarted timers.
    switch (lastOutcome.end) {
    case RunEnd::Completed:
        // A completed run that set an error marker counts as RecordsFailed.
        recordAttempt(panel_.errorMarker().isEmpty() ? AttemptReport::Outcome::Transferred : AttemptReport::Outcome::RecordsFailed, {});
        break;
    case RunEnd::Stopped:
        recordAttempt(AttemptReport::Outcome::Stopped, u"перед "_s + lastOutcome.failedStep);
        break;
    default:
        recordAttempt(AttemptReport::Outcome::BrokeOff, u"в "_s + lastOutcome.failedStep + u": "_s + lastOutcome.error);
    }
    // runEnded comes last and switches T3 and T4 off. After restartCycle, T1's first tick hands
    // over and turns T4 on again.
    schedule_.runEnded();
    Q_EMIT changed();
    Q_EMIT runEnded(lastOutcome);
}

void Station::recordAttempt(AttemptReport::Outcome outcome, const QString& cause)
{
    lastAttempt_ = AttemptReport{host().now(), outcome, cause};
    // Each attempt is saved under the home directory before it is shown.
    saveAttemptReport(session_.home(), *lastAttempt_);
    showAttempt();
}

void Station::showAttempt()
{
    LabelState& l = panel_.L_Problem;
    // A connection that failed and has since been made again is no longer a problem.
    const bool mended = lastAttempt_ && lastAttempt_->outcome == AttemptReport::Outcome::NotConnected && bothConnected();
    // No report, a successful outcome or a mended connection each hide the label.
    if (!lastAttempt_ || !lastAttempt_->failed() || mended) {
        l = LabelState{QString(), QString(), Colour::Default, Colour::Default, false};
        return;
    }
    // The tail is chosen in order: stopped, then the next connect, then a run in progress, and
    // otherwise none.
    QString next;
    if (schedule_.stopped())
        next = u"расписание остановлено: передача только по кнопке «Передача»"_s;
    else if (const std::optional<QDateTime> at = schedule_.nextConnect())
        next = u"следующая попытка в "_s + at->toString(u"hh:mm"_s);
    else if (running())
        next = u"идет передача"_s;
    const QString what = lastAttempt_->summary();
    // The first letter is upper-cased and the attempt's time follows; the full text goes to the
    // hint.
    l.text = what.left(1).toUpper() + what.mid(1) + u" ("_s + lastAttempt_->at.toString(u"hh:mm"_s) + u")"_s
        + (next.isEmpty() ? QString() : u"; "_s + next);
    l.hint = lastAttempt_->text();
    l.foreground = Colour::Red;
    l.visible = true;
}

QString Station::whyNotConnected() const
{
    QString why = u"Нет соединения с базами."_s;
    // A cause is added only for a NotConnected attempt that has one; other failures get neither
    // extra line.
    if (lastAttempt_ && lastAttempt_->outcome == AttemptReport::Outcome::NotConnected && !lastAttempt_->cause.isEmpty())
        why += u"\nПоследняя попытка ("_s + lastAttempt_->at.toString(u"hh:mm"_s) + u"): "_s + lastAttempt_->cause;
    else if (!lastAttempt_)
        why += u"\nПрограмма еще не соединялась с базами."_s;
    return why + u"\nНажмите «Test», чтобы соединиться, или дождитесь передачи по расписанию."_s;
}

void Station::B_AktClick()
{
    if (running())
        return;
    // When the links are down the refusal changes no timer.
    if (!bothConnected()) {
        // Changes nothing, but says why.
        Q_EMIT message(u"Акт сверки строится только при соединении с обеими базами. "_s + whyNotConnected());
        return;
    }
    resetBars();
    // Every timer rests before the launch, and the act's end always resumes the schedule.
    schedule_.pauseForAct();
    rebuildAct(pickedAct(), [this] {
        Q_EMIT actBuilt(lastAct); // the print, or the message naming the failure
        // The schedule resumes after actBuilt, whatever the act's outcome.
        resumeAfterAct();
    });
}

void Station::resumeAfterAct()
{
    // Five seconds of start countdown, then the schedule as before; also after a failed act,
    // so an unattended branch never stops sending because of a missing print layout.
    schedule_.resumeAfterAct();
    // L_Problem is shown again so that its next-attempt time follows the resumed countdown.
    showAttempt();
    Q_EMIT changed();
}

} // namespace varid
