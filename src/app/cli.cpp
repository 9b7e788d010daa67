#include "app/cli.h"

#include "data/statementtrace.h"
#include "data/values.h"
#include "data/catalogue.h"
#include "data/connection.h"
#include "data/serverlink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace varid::cli {

using namespace Qt::StringLiterals;

QString synopsis()
{
    return u"Usage: varid [--check | --once [--period FROM TO | --new] [--terrorist] | --headless\n"
           "              | --act FROM TO [--pdf FILE | --detail] | --repair DAY KIND] [--home DIR] [--trace FILE]\n"
           "       varid --help | --version\n"_s;
}

namespace {

// Qt's words for a command line it cannot take, in the program's language.
QString parseError(const QCommandLineParser& p)
{
    if (!p.unknownOptionNames().isEmpty()) {
        const QString name = p.unknownOptionNames().first();
        return u"неизвестный параметр %1%2"_s.arg(name.size() == 1 ? u"-"_s : u"--"_s, name);
    }
    static const QRegularExpression missing(u"^Missing value after '(.*)'\\.$"_s);
    static const QRegularExpression unexpected(u"^Unexpected value after '(.*)'\\.$"_s);
    const QString qt = p.errorText();
    if (const auto m = missing.match(qt); m.hasMatch())
        return u"нет значения после %1"_s.arg(m.captured(1));
    if (const auto m = unexpected.match(qt); m.hasMatch())
        return u"у %1 не бывает значения"_s.arg(m.captured(1));
    return qt;
}

// Qt's help names no program before an application object exists; the synopsis, the exit
// codes and the environment are ours.
QString helpText(const QString& qtHelp)
{
    return synopsis() + qtHelp.section(u'\n', 1)
        + u"\nHome folder (Path.ini, Link.ini, Logs, the act's layout): --home DIR; without it the program's\n"
          "folder when Path.ini lies there, else $XDG_DATA_HOME/varid (~/.local/share/varid).\n"
          "The service's home is /var/lib/varid.\n"
          "\n"
          "Exit status:\n"
          "  0   done: a clean run, both databases answered (--check), every row of the act OK\n"
          "  1   a record failed, a database did not answer (--check), a row of the act not OK\n"
          "  2   a run broke off or was stopped, a database did not answer (--once, --repair),\n"
          "      Path.ini cannot be used, the branch is not known\n"
          "  3   another Varid holds the home folder or the branch database\n"
          "  64  a usage error\n"
          "\n"
          "Environment:\n"
          "  VARID_TRACE=FILE           as --trace, for the service and the window\n"
          "  VARID_JOURNAL_DIR=DIR      where a SQL Server branch's replacement journal lives\n"
          "                             (default /var/lib/varid where writable, else /var/tmp/varid)\n"
          "  VARID_EMBEDDED_DRIVER=odbc the embedded databases through the SQLite ODBC driver\n"
          "  ODBCINI, ODBCSYSINI        the user's and the system's odbc.ini (unixODBC)\n"
          "  FREETDSCONF, FREETDS       freetds.conf, or the folder holding etc/freetds.conf\n"
          "  TDSDUMP=FILE               FreeTDS's own protocol log\n"
          "  KRB5CCNAME                 the Kerberos ticket for an integrated login\n"
          "  JOURNAL_STREAM             set by systemd: lines carry their priority, not a time\n"_s;
}

} // namespace

namespace {

// The options as declared for the parser: their names, help texts and value names.
struct Declared {
    QCommandLineOption check, once, headless, home, period, forceNew, terrorist, actOption, pdf, detail, trace, repair;
};

Declared declare(QCommandLineParser& p)
{
    p.setApplicationDescription(u"Varid: the branch-side data exchange of the pawnshop chain. Without a mode: the window."_s);
    p.addHelpOption();
    p.addVersionOption();
    Declared d{
        QCommandLineOption(u"check"_s, u"Connect both databases, print the branch; exit 0 when both answer."_s),
        QCommandLineOption(u"once"_s, u"Connect and run one transfer, as a scheduled attempt would."_s),
        QCommandLineOption(u"headless"_s, u"Run the schedule without a window, as a service."_s),
        QCommandLineOption(u"home"_s, u"The home folder of Path.ini, Link.ini and Logs (see below)."_s, u"DIR"_s),
        QCommandLineOption(u"period"_s, u"With --once: period mode from FROM to TO (dd.mm.yyyy), given as \"FROM TO\" or twice."_s, u"FROM TO"_s),
        QCommandLineOption(u"new"_s, u"With --once: only the new rows, whatever the time of day."_s),
        QCommandLineOption(u"terrorist"_s, u"With --once: bring the terrorist list down too."_s),
        QCommandLineOption(u"act"_s, u"Build the reconciliation act from FROM to TO (dd.mm.yyyy); exit 0 when every row is OK, 1 when one is not."_s, u"FROM TO"_s),
        QCommandLineOption(u"pdf"_s, u"With --act: write the printed act to FILE (.pdf, .html, .rtf, .txt or .odt) instead of a table on standard output."_s, u"FILE"_s),
        QCommandLineOption(u"detail"_s, u"With --act: print the differing records under each failing row."_s),
        QCommandLineOption(u"trace"_s, u"Write every statement sent to either database to FILE (UTF-8, one a line: time, connection, text, values, outcome, milliseconds); the service and the window take VARID_TRACE=FILE."_s, u"FILE"_s),
        QCommandLineOption(u"repair"_s, u"Repair one day of one kind ("_s + recordTables(u", "_s) + u"): send it again, delete what only the main database holds; print the day's new verdict."_s, u"DAY KIND"_s)};
    p.addOptions({d.check, d.once, d.headless, d.actOption, d.repair, d.home, d.period, d.forceNew, d.terrorist, d.pdf, d.detail, d.trace});
    return d;
}

// --period, --act and --repair take two values: "--period A B" is folded into
// "--period A --period B".
QStringList foldTwoValues(const QStringList& args)
{
    QStringList folded;
    for (int i = 0; i < args.size(); ++i) {
        folded << args[i];
        if ((args[i] == QLatin1String("--period") || args[i] == QLatin1String("--act") || args[i] == QLatin1String("--repair")) && i + 2 < args.size() && !args[i + 2].startsWith(QLatin1String("--"))) {
            folded << args[i + 1] << args[i] << args[i + 2];
            i += 2;
        }
    }
    return folded;
}

// --repair's day and kind into `o`; false with o.error set when they are not a day and a kind.
bool readRepair(const QCommandLineParser& p, const Declared& d, Options& o)
{
    const QStringList v = p.values(d.repair);
    const auto day = v.size() == 2 ? parseDateText(v[0]) : std::nullopt;
    if (!day || !kindByTable(v[1])) {
        o.error = u"--repair ждёт день (dd.mm.yyyy) и вид: "_s + recordTables(u" или "_s);
        return false;
    }
    o.from = o.to = day->date();
    o.repairKind = v[1].toUpper();
    return true;
}

// --period's or --act's two days into `o`; false with o.error set when they are not a period.
bool readPeriod(const QCommandLineParser& p, const Declared& d, Options& o)
{
    const bool isPeriod = p.isSet(d.period);
    const QString name = isPeriod ? u"period"_s : u"act"_s;
    const QStringList v = isPeriod ? p.values(d.period) : p.values(d.actOption);
    const auto f = v.size() == 2 ? parseDateText(v[0]) : std::nullopt;
    const auto t = v.size() == 2 ? parseDateText(v[1]) : std::nullopt;
    if (!f || !t) {
        o.error = u"--%1 ждёт две даты (dd.mm.yyyy)"_s.arg(name);
        return false;
    }
    if (t->date() < f->date()) {
        o.error = u"--%1: период кончается (%2) раньше, чем начинается (%3)"_s.arg(name, v[1], v[0]);
        return false;
    }
    o.from = f->date();
    o.to = t->date();
    return true;
}

// The options that go only with a mode, or not together.
QString combinationError(const QCommandLineParser& p, const Declared& d, const Options& o)
{
    if ((!o.pdf.isEmpty() || o.detail) && o.mode != QLatin1String("act"))
        return u"--pdf и --detail идут только с --act"_s;
    if ((p.isSet(d.period) || o.forceNew || o.terrorist) && o.mode != QLatin1String("once"))
        return u"--period, --new и --terrorist идут только с --once"_s;
    if (o.from && o.forceNew)
        return u"--period и --new исключают друг друга"_s;
    return {};
}

} // namespace

Options parse(const QStringList& args)
{
    Options o;
    QCommandLineParser p;
    const Declared d = declare(p);
    if (!p.parse(foldTwoValues(args))) {
        o.error = parseError(p);
        return o;
    }
    if (p.isSet(u"help"_s)) {
        std::fputs(helpText(p.helpText()).toUtf8().constData(), stdout);
        o.exitNow = true;
        return o;
    }
    if (p.isSet(u"version"_s)) {
        std::printf("varid %s\n", qPrintable(QCoreApplication::applicationVersion()));
        o.exitNow = true;
        return o;
    }
    if (!p.positionalArguments().isEmpty()) {
        o.error = u"лишний аргумент: "_s + p.positionalArguments().first();
        return o;
    }
    int modes = 0;
    for (const auto* m : {&d.check, &d.once, &d.headless, &d.actOption, &d.repair})
        if (p.isSet(*m)) {
            o.mode = m->names().first();
            ++modes;
        }
    if (modes > 1) {
        o.error = u"--check, --once, --headless, --act и --repair исключают друг друга"_s;
        return o;
    }
    o.home = p.value(d.home);
    o.forceNew = p.isSet(d.forceNew);
    o.terrorist = p.isSet(d.terrorist);
    o.pdf = p.value(d.pdf);
    o.detail = p.isSet(d.detail);
    o.trace = p.isSet(d.trace) ? p.value(d.trace) : qEnvironmentVariable("VARID_TRACE");
    if (p.isSet(d.repair) && !readRepair(p, d, o))
        return o;
    if ((p.isSet(d.period) || p.isSet(d.actOption)) && !readPeriod(p, d, o))
        return o;
    o.error = combinationError(p, d, o);
    return o;
}

namespace {

// Whether `fd` is the stream systemd connected to its journal: JOURNAL_STREAM names its
// device and inode (sd-daemon(3)).
bool journalStream(int fd)
{
#ifdef _WIN32
    (void)fd;
    return false;
#else
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    if (stream.isEmpty())
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    const QList<QByteArray> parts = stream.split(':');
    return parts.size() == 2 && parts[0].toULongLong() == quint64(st.st_dev) && parts[1].toULongLong() == quint64(st.st_ino);
#endif
}

// Each line with its syslog priority prefix when the stream goes to the journal.
void append(QByteArray& b, bool journal, Level level, const QString& s)
{
    if (journal) {
        const QByteArray prefix = '<' + QByteArray::number(int(level)) + '>';
        for (const QString& line : s.split(u'\n'))
            b += prefix + line.toUtf8() + '\n';
    } else {
        b += s.toUtf8() + '\n';
    }
}

// A run's lines waiting for the end of the batch of news they came in.
QByteArray& pendingLines()
{
    static QByteArray pending;
    return pending;
}

void writePending()
{
    QByteArray& b = pendingLines();
    if (b.isEmpty())
        return;
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fflush(stdout);
    b.clear();
}

void write(FILE* stream, bool journal, Level level, const QString& s)
{
    writePending(); // the run's lines come first, as they were said first
    QByteArray b;
    append(b, journal, level, s);
    std::fwrite(b.constData(), 1, size_t(b.size()), stream);
    std::fflush(stream);
}

} // namespace

void outSoon(const QString& s)
{
    // The buffer is made before the hook is set, so it outlives the hook's last write.
    static const bool exitHook = [] { pendingLines(); return std::atexit(writePending) == 0; }();
    Q_UNUSED(exitHook);
    QByteArray& b = pendingLines();
    if (b.isEmpty() && QCoreApplication::instance())
        QTimer::singleShot(0, QCoreApplication::instance(), writePending);
    append(b, toJournal(), Level::Info, s);
    if (!QCoreApplication::instance() || b.size() >= 1 << 16)
        writePending();
}

bool toJournal()
{
    static const bool journal = journalStream(1);
    return journal;
}

void out(const QString& s)
{
    write(stdout, toJournal(), Level::Info, s);
}

void err(const QString& s)
{
    static const bool journal = journalStream(2);
    write(stderr, journal, Level::Error, s);
}

void warn(const QString& s)
{
    static const bool journal = journalStream(2);
    write(stderr, journal, Level::Warning, s);
}

void setUpMemory()
{
#ifdef __GLIBC__
    // Buffers of a megabyte and more (a long walk's keys, a batch's texts) are mapped and
    // given back when freed, rather than left in the heap that glibc then keeps: a night run
    // of a large branch holds several megabytes less for the rest of the day.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // A heap gives back all but 128 KB of its free top whenever memory is freed, so every
    // run (on a thread of its own) faulted its page caches in again; a thread's heap also
    // started that small and grew a mprotect call a page. A megabyte of slack, kept and
    // started with, lets a run with nothing new reuse the pages of the run before it; the
    // peak of a large run grows by about as much.
    mallopt(M_TOP_PAD, 1 << 20);
#endif
    Connection::uncountedMemory();
}

bool openTrace(const Options& o)
{
    if (o.trace.isEmpty())
        return true;
    QString error;
    if (StatementTrace::open(o.trace, &error))
        return true;
    err(u"журнал запросов не записать: "_s + error);
    return false;
}

QString homeDir(const Options& o)
{
    if (!o.home.isEmpty())
        return QDir(o.home).absolutePath();
    // A home set up beside the program (a Windows install, a build folder) stays where it is.
    const QDir program(QCoreApplication::applicationDirPath());
#ifdef _WIN32
    return program.absolutePath();
#else
    if (QFileInfo::exists(program.filePath(u"Path.ini"_s)))
        return program.absolutePath();
    // Otherwise the user's own data folder: /usr/bin is no place for Path.ini and logs.
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/varid"_s;
    // The logs hold the branch's clients: a folder made here is the user's alone.
    if (!QFileInfo::exists(home) && QDir().mkpath(home))
        QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QDir(home).absolutePath();
#endif
}

void printStatus(const Station& st)
{
    // The main database is tried only after the local one answered.
    const bool mainTried = st.panel().mainLink != Link::Connecting && st.panel().mainLink != Link::Initial;
    out(u"ГлС:       "_s + (mainTried ? st.panel().L_Info.text : u"не проверялось"_s));
    out(u"Локальный: "_s + st.panel().L_Info1.text);
    for (const QString& e : st.session().connectErrors)
        err(e);
}

void printRow(const ActRow& r)
{
    out(u"%1 %2 %3 %4 %5 %6 %7 %8 %9"_s
            .arg(r.section, 2).arg(r.title, -24).arg(r.day.isValid() ? shortDate(r.day) : QString(), 10)
            .arg(r.name, -22).arg(r.localCount, 7, 'f', 0).arg(r.localSum, 14, 'f', 2)
            .arg(r.mainCount, 7, 'f', 0).arg(r.mainSum, 14, 'f', 2).arg(r.verdict));
}

void printDiff(const RecordDiff& d)
{
    out(u"      %1: %2, номер %3, %4, филиал %5, ГлС %6"_s
            .arg(sideText(d.side), d.key, d.number, d.date).arg(d.localAmount, 0, 'f', 2).arg(d.mainAmount, 0, 'f', 2));
}

void printConfiguration(const Station& st)
{
    const BranchSession& session = st.session();
    out(u"Path.ini:  "_s + QDir(session.home()).filePath(u"Path.ini"_s) + u" ("_s
        + (session.ini.encoding.isEmpty() ? u"не прочитан"_s : session.ini.encoding) + QLatin1Char(')'));
    if (session.link.present)
        out(u"Link.ini:  "_s + QDir(session.home()).filePath(u"Link.ini"_s));
    if (!session.ini.usable)
        return;
    // Each link, and what of the chain's configuration it could not apply.
    const auto show = [&](const QString& label, const ConnectionSettings& s) {
        if (Connection::embeddedFile(s.database)) {
            out(label + u"файл "_s + QDir(session.home()).absoluteFilePath(s.database));
            return;
        }
        const ServerLink link = resolveServerLink(s);
        out(label + describeLink(link, s));
        for (const QString& note : link.notes + QStringList(link.refusal))
            if (!note.isEmpty())
                out(u"    "_s + note);
    };
    show(u"Связь с локальной базой: "_s, session.localSettings());
    show(u"Связь с ГлС:             "_s, session.mainSettings());
}

bool startAndConnect(Station& st)
{
    QObject::connect(&st, &Station::message, &st, err);
    QObject::connect(&st, &Station::warning, &st, warn);
    QObject::connect(&st, &Station::refusal, &st, err);
    st.formCreate();
    if (!st.session().ini.usable)
        return false;
    if (!st.session().claimDatabase()) {
        err(st.session().databaseLock.message());
        return false;
    }
    const bool up = st.connectSequence(Station::Variant::Test);
    printStatus(st);
    return up;
}

} // namespace varid::cli
