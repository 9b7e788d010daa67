// Varid: the branch-side data exchange program.
//
//   varid [--home DIR]                 the window
//   varid --check [--home DIR]         start-up and the connect sequence, then the status
//   varid --once [--home DIR] [--period dd.mm.yyyy dd.mm.yyyy | --new] [--terrorist]
//                                      start-up, connect and one transfer run
//   varid --headless [--home DIR]      the schedule without a window, as a service
//   varid --act FROM TO [--pdf FILE | --detail] [--home DIR]
//                                      the reconciliation act without a window
#include "app/cli.h"
#include "data/connection.h"
#include "data/statementtrace.h"
#include "shell/instancelock.h"
#include "shell/station.h"

#include "data/catalogue.h"
#include "transfer/texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <memory>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace varid;
using namespace varid::cli;
using namespace Qt::StringLiterals;

namespace {

// SIGTERM and SIGINT: between runs the service ends at once; during a run the run is asked
// to stop and ends at the end of its current step, with its lines in the log.
volatile std::sig_atomic_t g_stop = 0;
int g_signalPipe[2] = {-1, -1};
// How the mode ends when a stop finds a connect hanging: the service as after any stop.
volatile std::sig_atomic_t g_stopExit = Broken;

void onSignal(int)
{
    g_stop = 1;
    const char c = 's';
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
    // A connect that waits for a silent server holds the event loop until its login
    // timeout: if it still waits in three seconds, the process ends there. Nothing has been
    // sent on a connection that is not yet open.
    if (Connection::connectsInProgress() > 0)
        ::alarm(3);
}

// SIGHUP to the service: its logs are reopened, nothing ends.
void onHangup(int)
{
    const char c = 'h';
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

void onAlarm(int)
{
    if (Connection::connectsInProgress() == 0)
        return;
    static const char m[] = "varid: остановлено, пока база не отвечала на подключение\n";
    [[maybe_unused]] const auto n = ::write(2, m, sizeof m - 1);
    ::_exit(g_stopExit);
}

// A database file that cannot be paged in any more (made immutable, or its disk gone under
// a mapped page) raises SIGBUS: say so before ending. Every copy is committed on the main
// database before its mark, so the next run's lookup absorbs the break.
void onBus(int)
{
    static const char m[] = "varid: файл базы не прочитать и не записать (SIGBUS): передача прервана\n";
    [[maybe_unused]] const auto n = ::write(2, m, sizeof m - 1);
    ::_exit(2);
}

// SIGTERM and SIGINT reach `onStop` on the event loop's thread: a run in progress is asked to
// stop at the end of its current step, so a replaced period is always sent again first.
// SIGHUP reaches `onHangup` when one is given (the service reopens its logs); otherwise it
// stops too: an administrator's ssh session dropping under `--once` or `--repair` stops the
// run as a SIGTERM would, instead of killing it mid-step.
bool watchStopSignals(QSocketNotifier*& notifier, std::function<void()> onStop, std::function<void()> onHangupSeen = {})
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return false;
    notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onStop, onHangupSeen] {
        char c = 0;
        if (::read(g_signalPipe[0], &c, 1) != 1)
            return;
        if (c == 'h')
            onHangupSeen();
        else
            onStop();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    struct sigaction hup {};
    hup.sa_handler = onHangupSeen ? onHangup : onSignal;
    sigemptyset(&hup.sa_mask);
    ::sigaction(SIGHUP, &hup, nullptr);
    struct sigaction alarm {};
    alarm.sa_handler = onAlarm;
    sigemptyset(&alarm.sa_mask);
    ::sigaction(SIGALRM, &alarm, nullptr);
    return true;
}

int check(const Options& o)
{
    QtTimerHost host;
    Station st(homeDir(o), host);
    QObject::connect(&st, &Station::message, &st, err);
    QObject::connect(&st, &Station::warning, &st, warn);
    st.formCreate();
    printConfiguration(st);
    if (!st.session().ini.usable) {
        out(u"ГлС:       не проверялось"_s);
        out(u"Локальный: не проверялось"_s);
        return Broken; // Path.ini cannot be read or used: a configuration error
    }
    st.connectSequence(Station::Variant::Test);
    printStatus(st);
    if (st.session().databaseTaken)
        return Locked;
    // Only what the local database said: its placeholder is no branch code.
    if (st.panel().localLink == Link::Connected) {
        out(u"Филиал:    "_s + st.branch());
        out(u"Заголовок: "_s + st.panel().caption);
        out(st.panel().L_Tel.text);
    } else {
        out(u"Филиал:    не прочитан"_s);
    }
    if (!st.session().identityProblem.isEmpty())
        return Broken;
    return st.bothConnected() ? 0 : 1;
}

// --check on a home a running Varid holds: that Varid's last attempt, read from the home,
// and the exit its outcome calls for; nothing of the running Varid is touched.
int checkHeld(const QString& home, const QString& holder)
{
    out(holder);
    const std::optional<AttemptReport> last = loadAttemptReport(home);
    if (!last) {
        out(u"Последняя попытка: ещё не было"_s);
        return Locked;
    }
    out(u"Последняя попытка: "_s + last->text());
    switch (last->outcome) {
    case AttemptReport::Outcome::Transferred:
        return Ok;
    case AttemptReport::Outcome::RecordsFailed:
    case AttemptReport::Outcome::NotConnected:
        return RecordFailed;
    default:
        return Broken;
    }
}

int once(const Options& o)
{
    QtTimerHost host;
    Station st(homeDir(o), host);
    QObject::connect(&st, &Station::message, &st, err);
    QObject::connect(&st, &Station::warning, &st, warn);
    QObject::connect(&st, &Station::refusal, &st, err);
    bool logFailed = false;
    QObject::connect(&st, &Station::logFailed, &st, [&](const QString& e) { logFailed = true; err(u"журнал не записать: "_s + e); });
    st.formCreate();
    if (!st.session().ini.usable)
        return Broken;
    if (!st.session().claimDatabase()) {
        err(st.session().databaseLock.message());
        return Locked;
    }
    st.prepareTransfer();
    const bool up = st.connectSequence(Station::Variant::Timer);
    printStatus(st);
    if (st.session().databaseTaken)
        return Locked;
    if (!up)
        return Broken;
    out(u"Филиал:    "_s + st.branch());
    if (o.from) {
        st.setPickers(*o.from, *o.to);
        st.setIncremental(false);
    } else if (o.forceNew) {
        st.setIncremental(true);
    } else {
        st.applyDayNightRule(); // as a scheduled attempt: at night the five days before today
    }
    if (o.terrorist)
        st.setSwitch(Switch::Terrorist, true);
    QObject::connect(&st, &Station::lineAdded, &st, [](const QString& line) { outSoon(line); });
    QSocketNotifier* notifier = nullptr;
    watchStopSignals(notifier, [&st] { st.requestStop(); });
    std::unique_ptr<QSocketNotifier> ownNotifier(notifier);
    if (g_stop)
        return Broken; // stopped before the run began
    st.startTransfer(st.request());
    if (g_stop)
        st.requestStop();
    st.waitForRun();
    const RunOutcome& r = st.lastOutcome;
    if (r.end != RunEnd::Completed) {
        // No next run start in this process: the lines go to the day log now.
        if (st.runLog.hasPending() || (!st.panel().memo.isEmpty() && st.panel().memo != QStringList{QString()}))
            st.flushLog();
        // A stop is no break-off: it says where the run stopped, with no cause to give.
        err(r.end == RunEnd::Stopped ? u"передача остановлена перед %1"_s.arg(r.failedStep)
                                     : u"обрыв передачи в %1: %2"_s.arg(r.failedStep, r.error));
        return Broken;
    }
    // What each step walked, for the operator (the log itself keeps the run's own lines).
    QStringList walked;
    for (const StepDef& step : steps())
        if (st.panel().switchOn(step.sw))
            walked << QString::fromUtf8(step.summary) + QLatin1Char(' ') + QString::number(r.walked[size_t(step.bars[0].bar)]);
    out(u"Строк:     "_s + walked.join(u", "_s));
    out(u"Журнал:    "_s + st.runLog.logPath());
    out(u"ГлС:       %1 обращений"_s.arg(r.mainStatements));
    if (!st.panel().errorMarker().isEmpty())
        out(u"Есть ошибки записей: "_s + st.runLog.errorsPath());
    return !st.panel().errorMarker().isEmpty() || logFailed ? RecordFailed : Ok;
}

// One day of one kind sent again, what only the main database holds of it deleted there,
// then the act of that day for that kind.
int repairMode(const Options& o)
{
    QtTimerHost host;
    Station st(homeDir(o), host);
    if (!startAndConnect(st))
        return st.session().databaseTaken ? Locked : Broken;
    const RecordKind kind = kindByTable(o.repairKind);
    QObject::connect(&st, &Station::lineAdded, &st, [](const QString& line) { outSoon(line); });
    QSocketNotifier* notifier = nullptr;
    watchStopSignals(notifier, [&st] { st.requestStop(); });
    std::unique_ptr<QSocketNotifier> ownNotifier(notifier);
    st.repair(*o.from, kind);
    if (g_stop)
        st.requestStop();
    st.waitForRun();
    if (st.lastOutcome.end != RunEnd::Completed) {
        if (st.runLog.hasPending() || !st.panel().memo.isEmpty())
            st.flushLog();
        err(st.lastOutcome.end == RunEnd::Stopped ? u"исправление остановлено перед %1"_s.arg(st.lastOutcome.failedStep)
                                                   : u"обрыв исправления в %1: %2"_s.arg(st.lastOutcome.failedStep, st.lastOutcome.error));
        return Broken;
    }
    out(u"Удалено на ГлС: %1"_s.arg(st.repairDeleted));
    st.rebuildAct(ActRequest{*o.from, *o.to, st.branch()}, {});
    st.waitForRun();
    if (st.lastAct.end != RunEnd::Completed) {
        err(u"акт не построен: "_s + st.lastAct.error);
        return Broken;
    }
    int failed = 0;
    for (const ActRow& r : Act::printSet(st.dm())) {
        if (r.owner != act::owner || kindOfSection(r.section) != kind)
            continue;
        printRow(r);
        failed += r.verdict != act::ok;
    }
    return failed ? RecordFailed : Ok;
}

// The service's lines carry their time, unless the journal stamps them itself.
QString stamp(const Clock& c) { return toJournal() ? QString() : c.now().toString(u"dd.MM.yyyy hh:mm:ss"_s) + u"  "_s; }

int headless(const Options& o)
{
    QtTimerHost host;
    Station st(homeDir(o), host);
    QObject::connect(&st, &Station::message, &st, err);
    QObject::connect(&st, &Station::warning, &st, warn);
    // Every failed connect says on standard error (the service's journal) what was tried.
    QObject::connect(&st, &Station::connectFailed, &st, err);
    g_stopExit = 0;
    QSocketNotifier* notifier = nullptr;
    const auto stop = [&st] {
        if (st.running())
            st.requestStop(); // the run's ending quits
        else
            QCoreApplication::quit();
    };
    // logrotate has moved the trace: the next line goes to a new file; the day log is opened
    // afresh at every write anyway.
    const auto reopen = [&host] {
        QString error;
        if (StatementTrace::reopen(&error))
            out(stamp(host) + u"Varid: SIGHUP, журналы открыты заново"_s);
        else
            err(u"журнал запросов не записать: "_s + error);
    };
    if (!watchStopSignals(notifier, stop, reopen)) {
        err(u"не удалось настроить обработку сигналов"_s);
        return 2;
    }
    std::unique_ptr<QSocketNotifier> ownNotifier(notifier);

    // What changes is told on standard output: the status labels, attempts, runs.
    struct Seen { Link main = Link::Initial, local = Link::Initial; int attempts = 0; } seen;
    QObject::connect(&st, &Station::changed, &st, [&] {
        const Panel& p = st.panel();
        if (p.localLink != seen.local && p.localLink != Link::Initial)
            out(stamp(host) + u"Локальный: "_s + p.L_Info1.text);
        if (p.mainLink != seen.main && p.mainLink != Link::Connecting && p.mainLink != Link::Initial)
            out(stamp(host) + u"ГлС: "_s + p.L_Info.text);
        if (p.attempts != seen.attempts)
            out(stamp(host) + u"попытка "_s + QString::number(p.attempts));
        const Schedule& s = st.schedule();
        if (s.countdown == 1 && s.T4->enabled() && p.L_Start.text.startsWith(u"передача через"_s))
            out(stamp(host) + p.L_Start.text); // the first second of each wait
        seen = {p.mainLink, p.localLink, p.attempts};
    });
    QObject::connect(&st, &Station::lineAdded, &st, [](const QString& line) { outSoon(line); });
    QObject::connect(&st, &Station::refusal, &st, err);
    QObject::connect(&st, &Station::logFailed, &st, [](const QString& e) { err(u"журнал не записать: "_s + e); });
    QObject::connect(&st, &Station::runEnded, &st, [&](const RunOutcome& r) {
        if (r.end == RunEnd::Completed)
            out(stamp(host) + u"передач: "_s + st.panel().L_Kol.text + u", журнал "_s + st.runLog.logPath());
        else if (r.end == RunEnd::Stopped)
            out(stamp(host) + u"передача остановлена в "_s + r.failedStep);
        else
            err(u"обрыв передачи в %1: %2"_s.arg(r.failedStep, r.error));
        if (g_stop)
            QCoreApplication::quit();
    });

    st.formCreate();
    if (!st.session().claimDatabase()) {
        err(st.session().databaseLock.message());
        return Locked;
    }
    if (!st.schedule().T1->enabled()) {
        err(u"расписание не запущено: см. сообщения выше"_s);
        return 2;
    }
    out(stamp(host) + u"Varid: запуск через "_s + QString::number(st.schedule().startThreshold) + u" сек., интервал "_s
        + QString::number(st.schedule().intervalMinutes()) + u" мин., "_s + st.home());
    if (st.schedule().intervalMinutes() == 0)
        out(stamp(host) + u"Varid: Interval:0, автоматические передачи выключены"_s);
    const int rc = g_stop ? 0 : QCoreApplication::exec();
    out(stamp(host) + u"Varid: остановлено"_s);
    return rc;
}

// The folder of this program, where its window module lies; known before any application
// object exists.
QString programDir(const char* argv0)
{
#ifdef _WIN32
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH)
        return QFileInfo(QString::fromWCharArray(path, int(n))).absolutePath();
#else
    const QString self = QFileInfo(u"/proc/self/exe"_s).symLinkTarget();
    if (!self.isEmpty())
        return QFileInfo(self).absolutePath();
#endif
    return QFileInfo(QString::fromLocal8Bit(argv0)).absolutePath();
}

// The window or the printed act, through the module that carries them: beside the program
// (the build folder, a Windows install) or where the package puts it (/usr/lib/varid for
// /usr/bin/varid).
int withUi(int argc, char** argv, const Options& o)
{
    const QDir dir(programDir(argv[0]));
    QLibrary ui(dir.filePath(u"varid_ui"_s));
#ifndef _WIN32
    if (!QFileInfo::exists(dir.filePath(u"varid_ui.so"_s)))
        ui.setFileName(QDir::cleanPath(dir.filePath(u"../lib/varid/varid_ui"_s)));
#endif
    const auto entry = reinterpret_cast<UiMain>(ui.resolve(uiEntry));
    if (!entry) {
        err(u"varid: модуль окна не загружается (он в пакете varid-window): "_s + ui.errorString());
        return Broken;
    }
    return entry(&argc, argv, &o);
}

} // namespace

int main(int argc, char** argv)
{
    setUpMemory();
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(VARID_VERSION));
    const Options o = parse(args);
    if (o.exitNow)
        return Ok;
    if (!o.error.isEmpty()) {
        err(u"varid: "_s + o.error);
        std::fputs(synopsis().toUtf8().constData(), stderr);
        return Usage;
    }
    if (o.mode.isEmpty() || o.mode == QLatin1String("act"))
        return withUi(argc, argv, o);
    QCoreApplication app(argc, argv);
    if (!openTrace(o))
        return Broken;
    struct sigaction bus {};
    bus.sa_handler = onBus;
    sigemptyset(&bus.sa_mask);
    ::sigaction(SIGBUS, &bus, nullptr);
    // One Varid per home folder: two at once would send the same rows twice.
    InstanceLock lock(homeDir(o));
    if (!lock.acquire()) {
        if (lock.taken() && o.mode == QLatin1String("check"))
            return checkHeld(homeDir(o), lock.message());
        err(u"varid: "_s + lock.message());
        return lock.taken() ? Locked : Broken; // a folder we may not write is a configuration error
    }
    if (o.mode == QLatin1String("headless"))
        return headless(o);
    if (o.mode == QLatin1String("repair"))
        return repairMode(o);
    return o.mode == QLatin1String("check") ? check(o) : once(o);
}
