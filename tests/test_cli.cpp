// The command line as an operator meets it: the program itself, run as a process on a
// demo branch made by varid-demo.
#include "fixture.h"

#include "shell/instancelock.h"

#include <QDir>
#include <QHash>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <functional>
#include <unistd.h>
#include <signal.h>
#include <QRegularExpression>
#include <QFileInfo>
#include <QStringDecoder>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using namespace varid;
using namespace Qt::StringLiterals;

namespace {

struct Result {
    int code = -1;
    QString out, err;
};

// A demo branch of `rows` rows a kind in `home`, made by varid-demo.
bool makeDemo(const QString& home, int rows)
{
    QProcess demo;
    demo.start(QStringLiteral(VARID_DEMO_BIN), {home, QStringLiteral("--rows"), QString::number(rows)});
    return demo.waitForFinished(120000) && demo.exitStatus() == QProcess::NormalExit && demo.exitCode() == 0;
}

Result runVarid(const QStringList& args, int timeoutMs = 60000, const QString& program = QStringLiteral(VARID_BIN))
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(timeoutMs);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        varid::testing::app();
        ASSERT_TRUE(dir.isValid());
        QProcess demo;
        demo.start(QStringLiteral(VARID_DEMO_BIN), {home(), QStringLiteral("--rows"), QStringLiteral("12"), QStringLiteral("--today"),
                                                   QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"))});
        ASSERT_TRUE(demo.waitForFinished(60000));
        ASSERT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();
    }
    QString home() const { return dir.filePath(QStringLiteral("branch")); }
    // A second home whose Path.ini names the first home's two databases.
    QString otherHome()
    {
        const QString other = dir.filePath(QStringLiteral("other"));
        EXPECT_TRUE(QDir().mkpath(other));
        QFile in(QDir(home()).filePath(QStringLiteral("Path.ini")));
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray ini = in.readAll();
        ini.replace("LocalAliasName:local.db", "LocalAliasName:" + QDir(home()).filePath(QStringLiteral("local.db")).toUtf8());
        ini.replace("GLAliasName:main.db", "GLAliasName:" + QDir(home()).filePath(QStringLiteral("main.db")).toUtf8());
        QFile out(QDir(other).filePath(QStringLiteral("Path.ini")));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(ini);
        return other;
    }
    // A `--headless` Varid on the home, once its start countdown shows (both locks are held
    // by then).
    void startHeadless(QProcess& held)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        held.setProcessEnvironment(env);
        held.start(QStringLiteral(VARID_BIN), {QStringLiteral("--headless"), QStringLiteral("--home"), home()});
        ASSERT_TRUE(held.waitForStarted());
        QByteArray seen;
        while (!seen.contains("запуск через") && held.waitForReadyRead(20000))
            seen += held.readAllStandardOutput();
        ASSERT_TRUE(QString::fromUtf8(seen).contains(QStringLiteral("запуск через"))) << seen.toStdString();
    }
    QTemporaryDir dir;
};

} // namespace

TEST(CommandLine, HelpVersionAndUsageErrors)
{
    varid::testing::app();
    const Result help = runVarid({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    for (const char* option : {"--check", "--once", "--headless", "--home", "--period", "--new", "--terrorist"})
        EXPECT_TRUE(help.out.contains(QLatin1String(option))) << option;
    EXPECT_EQ(runVarid({QStringLiteral("--version")}).out.trimmed(), QStringLiteral("varid 12.0.0"));
    const struct { QStringList args; const char* says; } bad[] = {
        {{QStringLiteral("--bogus")}, "bogus"},
        {{QStringLiteral("--once"), QStringLiteral("--period"), QStringLiteral("1.1.2010"), QStringLiteral("x")}, "--period"},
        {{QStringLiteral("--check"), QStringLiteral("--once")}, "исключают"},
        {{QStringLiteral("--terrorist")}, "--once"},
        {{QStringLiteral("stray")}, "stray"},
        // a reversed period is no act with no differences, and no empty run
        {{QStringLiteral("--act"), QStringLiteral("05.03.2010"), QStringLiteral("01.03.2010")}, "кончается (01.03.2010) раньше, чем начинается (05.03.2010)"},
        {{QStringLiteral("--once"), QStringLiteral("--period"), QStringLiteral("05.03.2010"), QStringLiteral("01.03.2010")}, "--period: период кончается"},
    };
    for (const auto& b : bad) {
        const Result r = runVarid(b.args);
        EXPECT_EQ(r.code, 64) << b.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(b.says))) << r.err.toStdString();
    }
}

TEST_F(Cli, OnceSendsEverythingAndASecondRunSendsNothingNew)
{
    Result r = runVarid({QStringLiteral("--once"), QStringLiteral("--new"), QStringLiteral("--home"), home()});
    ASSERT_EQ(r.code, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("-----   Конец передачи ")));
    // The run's lines, written a batch at a time, still come before the summary after them.
    EXPECT_LT(r.out.indexOf(QStringLiteral("-----   Конец передачи ")), r.out.indexOf(QStringLiteral("Строк:"))) << r.out.toStdString();
    // Every write on either database from here on leaves its table's name behind.
    for (const char* file : {"local.db", "main.db"}) {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"writes"_s);
        db.setDatabaseName(QDir(home()).filePath(QString::fromLatin1(file)));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        QStringList tables;
        q.exec(u"SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"_s);
        while (q.next())
            tables << q.value(0).toString();
        ASSERT_TRUE(q.exec(u"CREATE TABLE WRITES (W TEXT)"_s));
        for (const QString& t : tables)
            for (const char* op : {"INSERT", "UPDATE", "DELETE"})
                ASSERT_TRUE(q.exec(u"CREATE TRIGGER w_%1_%2 AFTER %2 ON %1 BEGIN INSERT INTO WRITES VALUES ('%1 %2'); END"_s
                                       .arg(t, QString::fromLatin1(op)))) << q.lastError().text().toStdString();
        q = QSqlQuery();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(u"writes"_s);
    }
    r = runVarid({QStringLiteral("--once"), QStringLiteral("--new"), QStringLiteral("--home"), home()});
    ASSERT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("билеты 0"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("главная книга 0")));
    // With nothing new an attempt writes nothing, but the main database's export stamp when
    // its second has moved on.
    const auto writes = [&](const char* file) {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"writes"_s);
        db.setDatabaseName(QDir(home()).filePath(QString::fromLatin1(file)));
        QStringList seen;
        if (db.open()) {
            QSqlQuery q(u"SELECT DISTINCT W FROM WRITES ORDER BY W"_s, db);
            while (q.next())
                seen << q.value(0).toString();
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(u"writes"_s);
        return seen;
    };
    EXPECT_EQ(writes("local.db"), QStringList());
    const QStringList onMain = writes("main.db");
    EXPECT_TRUE(onMain.isEmpty() || onMain == QStringList{u"KTO UPDATE"_s}) << onMain.join(u", "_s).toStdString();
}

// --check prints only what it tried: a branch database that did not answer names no branch
// (its placeholder is no code), and the main database it never tried is "не проверялось".
TEST_F(Cli, CheckPrintsOnlyWhatItTried)
{
    const Result ok = runVarid({QStringLiteral("--check"), QStringLiteral("--home"), home()});
    ASSERT_EQ(ok.code, 0) << ok.err.toStdString();
    EXPECT_TRUE(ok.out.contains(QStringLiteral("Филиал:    F"))) << ok.out.toStdString();
    QFile::remove(QDir(home()).filePath(QStringLiteral("local.db")));
    const Result r = runVarid({QStringLiteral("--check"), QStringLiteral("--home"), home()});
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Филиал:    не прочитан"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("ГлС:       не проверялось"))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("FIL_4"))) << r.out.toStdString();
}

TEST_F(Cli, ASecondInstanceOnOneHomeIsTurnedAway)
{
    QLockFile held(QDir(home()).filePath(QStringLiteral("varid.lock")));
    ASSERT_TRUE(held.tryLock(0));
    const Result r = runVarid({QStringLiteral("--once"), QStringLiteral("--home"), home()});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.err.contains(QString::number(QCoreApplication::applicationPid()))) << r.err.toStdString();
    // The act takes the same lock, in the window module.
    const Result act = runVarid({QStringLiteral("--act"), QStringLiteral("01.03.2010"), QStringLiteral("05.03.2010"), QStringLiteral("--home"), home()});
    EXPECT_EQ(act.code, 3) << act.err.toStdString();
    held.unlock();
    EXPECT_EQ(runVarid({QStringLiteral("--check"), QStringLiteral("--home"), home()}).code, 0);
}

// The program alone, without its window module beside it: the transfer and the check need
// nothing more; the act says what is missing instead of failing silently.
TEST_F(Cli, TheTransferNeedsNoWindowModule)
{
    const QString alone = dir.filePath(QStringLiteral("bin/varid"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("bin"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VARID_BIN), alone));
    Result r = runVarid({QStringLiteral("--once"), QStringLiteral("--new"), QStringLiteral("--home"), home()}, 60000, alone);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("-----   Конец передачи ")));
    r = runVarid({QStringLiteral("--act"), QStringLiteral("01.03.2010"), QStringLiteral("05.03.2010"), QStringLiteral("--home"), home()}, 60000, alone);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("модуль окна не загружается"))) << r.err.toStdString();
}

TEST_F(Cli, ARunThatBreaksOffWritesItsLinesBeforeTheProcessEnds)
{
    // The main database loses its tickets table: the tickets step breaks off.
    runSqliteScript(QDir(home()).filePath(QStringLiteral("main.db")), QStringLiteral("DROP TABLE BILET;"));
    const Result r = runVarid({QStringLiteral("--once"), QStringLiteral("--new"), QStringLiteral("--home"), home()});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Rec_Bilet"))) << r.err.toStdString();
    QDir logs(QDir(home()).filePath(QStringLiteral("Logs")));
    const QStringList files = logs.entryList({QStringLiteral("*.txt")});
    ASSERT_FALSE(files.isEmpty());
    QFile f(logs.filePath(files.first()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringDecoder dec("windows-1251");
    const QString log = dec.decode(f.readAll());
    EXPECT_TRUE(log.contains(QStringLiteral("-----   Обрыв связи в "))) << log.toStdString();
}

TEST_F(Cli, ARefusedRowsMessageGoesToStandardError)
{
    runSqliteScript(QDir(home()).filePath(QStringLiteral("main.db")),
                    QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON GL_BOOK BEGIN SELECT RAISE(ABORT, 'the ledger is closed'); END;"));
    const Result r = runVarid({QStringLiteral("--once"), QStringLiteral("--new"), QStringLiteral("--home"), home()});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Ошибка! Записи на ГлС Ж.О.")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("the ledger is closed")));
}

// A Path.ini whose main database is the branch's own (the same file, by its name or another)
// runs nothing: every row would be sent onto itself.
TEST_F(Cli, TheBranchsOwnDatabaseIsNoMainDatabase)
{
    for (const QByteArray& main : {QByteArray("local.db"), QDir(home()).filePath(QStringLiteral("local.db")).toUtf8()}) {
        SCOPED_TRACE(main.constData());
        QFile in(QDir(home()).filePath(QStringLiteral("Path.ini")));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray ini = in.readAll();
        in.close();
        const qsizetype at = ini.indexOf("GLAliasName:");
        ini = ini.left(at) + "GLAliasName:" + main + ini.mid(ini.indexOf("\r\n", at));
        QFile out(QDir(home()).filePath(QStringLiteral("Path.ini")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(ini);
        out.close();
        const Result r = runVarid({QStringLiteral("--once"), QStringLiteral("--home"), home()});
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("главная база — это база самого филиала"))) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("Ошибка!"))) << r.out.toStdString();
    }
}

// Two homes whose Path.ini name the same branch database: the second is turned away (exit 3)
// in every mode, naming the holder, whatever the home's own lock says.
TEST_F(Cli, ASecondHomeOnTheSameBranchDatabaseIsTurnedAway)
{
    const QString other = otherHome();
    QLockFile held(QDir(home()).filePath(QStringLiteral("local.db")) + QStringLiteral(".varid.lock"));
    ASSERT_TRUE(held.tryLock(0));
    for (const QStringList& mode : {QStringList{QStringLiteral("--once")}, QStringList{QStringLiteral("--check")},
                                    QStringList{QStringLiteral("--repair"), QStringLiteral("03.03.2010"), QStringLiteral("GL_BOOK")}}) {
        const Result r = runVarid(mode + QStringList{QStringLiteral("--home"), other});
        EXPECT_EQ(r.code, 3) << mode.join(QLatin1Char(' ')).toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Varid уже работает с базой филиала"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::number(QCoreApplication::applicationPid()))) << r.err.toStdString();
    }
    held.unlock();
    EXPECT_EQ(runVarid({QStringLiteral("--check"), QStringLiteral("--home"), other}).code, 0);
}

// A branch database whose lock cannot be taken at all (its lock file cannot be made) is not
// worked on: no run goes on without the lock, and the reason is said.
TEST_F(Cli, NoRunGoesOnWithoutTheDatabaseLock)
{
    // A folder where the lock file would be: it can be neither made nor locked.
    ASSERT_TRUE(QDir().mkpath(QDir(home()).filePath(QStringLiteral("local.db.varid.lock"))));
    const QString mainDb = QDir(home()).filePath(QStringLiteral("main.db"));
    const auto mainRows = [&] { return varid::testing::TwoDatabases::scalar(mainDb, QStringLiteral("SELECT COUNT(*) FROM BILET")).toInt(); };
    const int before = mainRows();
    const Result r = runVarid({QStringLiteral("--once"), QStringLiteral("--new"), QStringLiteral("--home"), home()});
    EXPECT_NE(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Varid не может занять базу филиала"))) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("Начало передачи"))) << r.out.toStdString();
    EXPECT_EQ(mainRows(), before);
}

// The branch database's lock belongs to the file, not to its name: a home reaching the same
// file through a symbolic link, a linked folder or a hard link is turned away while another
// Varid holds it, and told which process holds it.
TEST_F(Cli, TheLockFollowsTheFileThroughEveryKindOfLink)
{
    const QString file = QDir(home()).filePath(QStringLiteral("local.db"));
    const QString linkedFolder = dir.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(home(), linkedFolder));
    const struct { const char* name; std::function<bool(const QString&)> make; } ways[] = {
        {"symbolic link", [&](const QString& at) { return QFile::link(file, at); }},
        {"hard link", [&](const QString& at) { return ::link(QFile::encodeName(file).constData(), QFile::encodeName(at).constData()) == 0; }},
        {"linked folder", [&](const QString&) { return true; }},
    };
    QProcess held;
    startHeadless(held);
    const QString pid = QString::number(held.processId());
    int n = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const QString other = dir.filePath(QStringLiteral("way%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(other));
        const QString at = QString::fromUtf8(way.name) == QLatin1String("linked folder")
            ? QDir(linkedFolder).filePath(QStringLiteral("local.db")) : QDir(other).filePath(QStringLiteral("branch.db"));
        ASSERT_TRUE(way.make(at));
        QFile in(QDir(home()).filePath(QStringLiteral("Path.ini")));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray ini = in.readAll();
        ini.replace("LocalAliasName:local.db", "LocalAliasName:" + at.toUtf8());
        ini.replace("GLAliasName:main.db", "GLAliasName:" + QDir(home()).filePath(QStringLiteral("main.db")).toUtf8());
        QFile out(QDir(other).filePath(QStringLiteral("Path.ini")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(ini);
        out.close();
        const Result r = runVarid({QStringLiteral("--once"), QStringLiteral("--home"), other});
        EXPECT_EQ(r.code, 3) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Varid уже работает с базой филиала"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("процесс ") + pid)) << r.err.toStdString();
    }
    held.terminate();
    ASSERT_TRUE(held.waitForFinished(30000));
    // Once the holder has ended, the hard-linked home runs.
    EXPECT_EQ(runVarid({QStringLiteral("--check"), QStringLiteral("--home"), dir.filePath(QStringLiteral("way2"))}).code, 0);
}

// IT may check a home the service holds without stopping it: the check reads the holder's
// last attempt from the home and exits by its outcome, touching nothing of the holder's.
TEST_F(Cli, CheckOnAHeldHomeReportsTheHoldersLastAttempt)
{
    // A real attempt first: --once leaves its outcome in the home.
    ASSERT_EQ(runVarid({QStringLiteral("--once"), QStringLiteral("--new"), QStringLiteral("--home"), home()}).code, 0);
    QProcess held;
    startHeadless(held);
    const Result first = runVarid({QStringLiteral("--check"), QStringLiteral("--home"), home()});
    EXPECT_EQ(first.code, 0) << first.out.toStdString() << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("процесс ") + QString::number(held.processId()))) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral(": передача прошла"))) << first.out.toStdString();

    const struct { const char* outcome; const char* cause; int code; const char* says; } cases[] = {
        {"records-failed", "", 1, "передача прошла, есть ошибки записей"},
        {"not-connected", "ГлС: 10.0.0.5 порт 1433, база MainDb: Login failed", 1, "нет соединения: ГлС: 10.0.0.5 порт 1433"},
        {"broke-off", "в Rec_Klient: database is locked", 2, "обрыв связи в Rec_Klient: database is locked"},
        {"stopped", "перед Rec_Prodlenie", 2, "передача остановлена перед Rec_Prodlenie"},
        {"garbled", "", 3, "ещё не было"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        QFile status(QDir(home()).filePath(QStringLiteral("varid.status")));
        ASSERT_TRUE(status.open(QIODevice::WriteOnly | QIODevice::Truncate));
        status.write("time=2026-12-13T14:22:05\noutcome=" + QByteArray(c.outcome) + "\ncause=" + QByteArray(c.cause) + "\n");
        status.close();
        const Result r = runVarid({QStringLiteral("--check"), QStringLiteral("--home"), home()});
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.says))) << r.out.toStdString();
        if (c.code != 3) {
            EXPECT_TRUE(r.out.contains(QStringLiteral("13.12.2026 14:22:05"))) << r.out.toStdString();
        }
    }
    EXPECT_EQ(held.state(), QProcess::Running); // the holder went on undisturbed
    held.terminate();
    ASSERT_TRUE(held.waitForFinished(30000));
}

// Both locks are the system's: while a program holds them a second one is turned away and
// told the holder's process, from the same home or from another on the same database; once
// the holder is killed, the files it leaves lock nothing.
TEST_F(Cli, TheLocksOfAKilledProgramLockNothing)
{
    QProcess held;
    startHeadless(held);
    const QString pid = QString::number(held.processId());
    const QString other = otherHome();
    for (const QString& h : {home(), other}) {
        // The held home's check tells the holder (and that it has made no attempt yet).
        const Result r = runVarid({QStringLiteral("--check"), QStringLiteral("--home"), h});
        EXPECT_EQ(r.code, 3) << h.toStdString();
        EXPECT_TRUE((r.out + r.err).contains(QStringLiteral("процесс ") + pid)) << (r.out + r.err).toStdString();
    }
    held.kill();
    ASSERT_TRUE(held.waitForFinished());
    EXPECT_TRUE(QFile::exists(QDir(home()).filePath(QStringLiteral("varid.lock"))));
    for (const QString& h : {home(), other}) {
        const Result r = runVarid({QStringLiteral("--check"), QStringLiteral("--home"), h});
        EXPECT_EQ(r.code, 0) << h.toStdString() << r.err.toStdString();
    }
}

// SIGTERM to --once, and SIGHUP (an administrator's ssh session dropping under it): the run
// stops at the end of its current step, writes its lines and exits 2; it is not killed in
// the middle of a replaced period.
TEST_F(Cli, OnceStopsBetweenStepsOnSigtermAndSighup)
{
    // A branch big enough that the run is still going when the signal comes.
    const QString big = dir.filePath(QStringLiteral("big"));
    ASSERT_TRUE(makeDemo(big, 3000));
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VARID_BIN), {QStringLiteral("--once"), QStringLiteral("--period"), QStringLiteral("01.01.2000"),
                                            QStringLiteral("31.12.2030"), QStringLiteral("--home"), big});
        ASSERT_TRUE(p.waitForStarted());
        // As soon as the run has begun.
        QByteArray seen;
        while (!seen.contains("Начало передачи") && p.waitForReadyRead(10000))
            seen += p.readAllStandardOutput();
        ::kill(pid_t(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(60000));
        seen += p.readAllStandardOutput();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit); // not killed by the signal
        const int code = p.exitCode();
        const QString out = QString::fromUtf8(seen);
        EXPECT_EQ(code, 2);
        EXPECT_TRUE(out.contains(QStringLiteral("-----   Передача остановлена в "))) << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("Конец передачи")));
        // Whatever the step had deleted of a period, it sent again before it stopped.
        EXPECT_FALSE(QFile::exists(QDir(big).filePath(QStringLiteral("local.db.varid.jrn"))));
        // A stop is told as one, not as a break-off with an empty cause.
        const QString said = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(said.contains(QStringLiteral("передача остановлена перед "))) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("обрыв"))) << said.toStdString();
    }
}

// The service under systemd: SIGHUP reopens the trace that logrotate has moved and ends
// nothing; each line on standard error carries its priority and standard output's lines
// carry neither a priority they do not need nor a time the journal stamps itself.
TEST_F(Cli, TheServiceUnderSystemdReopensItsTraceOnSighupAndTellsPriorities)
{
    varid::testing::writePathIni(home(), "1", "1"); // connected a second after start, no run for a minute
    const QString trace = dir.filePath(QStringLiteral("trace.txt"));
    const QString out = dir.filePath(QStringLiteral("out.txt")), err = dir.filePath(QStringLiteral("err.txt"));
    // JOURNAL_STREAM names standard error's file, as systemd names its stream; standard
    // output is another file here, so it keeps its time stamps.
    QProcess held;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    held.setProcessEnvironment(env);
    held.start(QStringLiteral("bash"), {QStringLiteral("-c"),
        QStringLiteral("exec >\"$1\" 2>\"$2\"; export JOURNAL_STREAM=$(stat -c %d:%i \"$2\"); exec \"$0\" --headless --home \"$3\" --trace \"$4\""),
        QStringLiteral(VARID_BIN), out, err, home(), trace});
    ASSERT_TRUE(held.waitForStarted());
    const auto waitFor = [](const QString& file, const QString& text) {
        for (int i = 0; i < 300; ++i) {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(text))
                return true;
            QThread::msleep(100);
        }
        return false;
    };
    ASSERT_TRUE(waitFor(out, QStringLiteral("передача через"))); // started and connected
    ASSERT_TRUE(QFile::rename(trace, trace + QStringLiteral(".1"))); // as logrotate moves it
    ::kill(pid_t(held.processId()), SIGHUP);
    ASSERT_TRUE(waitFor(out, QStringLiteral("Varid: SIGHUP, журналы открыты заново")));
    EXPECT_EQ(held.state(), QProcess::Running);
    // The trace goes on in a new file of its name, owner-only as the first.
    EXPECT_TRUE(QFile::exists(trace));
    EXPECT_EQ(QFile(trace).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    ::kill(pid_t(held.processId()), SIGTERM);
    ASSERT_TRUE(held.waitForFinished(30000));
    EXPECT_EQ(held.exitCode(), 0);
    QFile o(out);
    ASSERT_TRUE(o.open(QIODevice::ReadOnly));
    const QString said = QString::fromUtf8(o.readAll());
    EXPECT_TRUE(said.contains(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d  Varid: запуск через"),
                                                 QRegularExpression::MultilineOption))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("<6>")));

    // Standard error to the journal: a warning and an error, each with its priority.
    QFile::remove(err);
    QFile(QDir(home()).filePath(QStringLiteral("Path.ini"))).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    QProcess check;
    check.setProcessEnvironment(env);
    check.start(QStringLiteral("bash"), {QStringLiteral("-c"),
        QStringLiteral("exec 2>\"$1\"; export JOURNAL_STREAM=$(stat -c %d:%i \"$1\"); exec \"$0\" --check --home \"$2\""),
        QStringLiteral(VARID_BIN), err, dir.filePath(QStringLiteral("nowhere"))});
    ASSERT_TRUE(check.waitForFinished(60000));
    QFile e(err);
    ASSERT_TRUE(e.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(e.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines)
        EXPECT_TRUE(line.startsWith(QStringLiteral("<3>")) || line.startsWith(QStringLiteral("<4>"))) << line.toStdString();
}

// A layout the report engine renders blank is an error naming the file, not a blank act.
TEST_F(Cli, ALayoutRenderedBlankIsAnError)
{
    QFile layout(QDir(home()).filePath(QStringLiteral("Akt_Sverki.RAV")));
    ASSERT_TRUE(layout.open(QIODevice::WriteOnly));
    layout.write("<html><head><link rel=\"stylesheet\" href=\"a.css\"></head><body><!--SECTION--><!--ROW--><!--/ROW--><!--/SECTION--></body></html>");
    layout.close();
    const QString pdf = dir.filePath(QStringLiteral("act.pdf"));
    const Result r = runVarid({QStringLiteral("--act"), QStringLiteral("01.03.2010"), QStringLiteral("05.03.2010"), QStringLiteral("--pdf"), pdf,
                               QStringLiteral("--home"), home()});
    EXPECT_EQ(r.code, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Akt_Sverki.RAV"))) << r.err.toStdString();
}

// Every kind the run sends up goes in batches: its lookups on the main database number a
// hundred rows each, whatever way its step words the lookup. A step whose lookup stops
// batching (a reworded text the batch does not recognise) fails here, by its table's name.
// The night run, which sends every row of five days again, batches the same way.
TEST_F(Cli, EveryKindSentUpGoesInBatches)
{
    const QString branch = dir.filePath(QStringLiteral("batches"));
    ASSERT_TRUE(makeDemo(branch, 600));
    for (const bool night : {false, true}) {
        SCOPED_TRACE(night ? "the night's period run" : "the first run");
        const QString trace = dir.filePath(night ? QStringLiteral("night.trace") : QStringLiteral("first.trace"));
        QStringList args{QStringLiteral("--once"), QStringLiteral("--home"), branch, QStringLiteral("--trace"), trace};
        if (night)
            args << QStringLiteral("--period") << QStringLiteral("01.01.2000") << QStringLiteral("31.12.2030");
        const Result r = runVarid(args, 120000);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        QFile f(trace);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QHash<QString, int> sent, lookups;
        // A row sent is its insert, or its update where the main database holds it already.
        const QRegularExpression into(QStringLiteral("^(?:INSERT INTO|UPDATE)\\s+(\\w+)"), QRegularExpression::CaseInsensitiveOption);
        const QRegularExpression from(QStringLiteral("\\bFROM\\s+(\\w+)"), QRegularExpression::CaseInsensitiveOption);
        for (const QByteArray& raw : f.readAll().split('\n')) {
            const QStringList cols = QString::fromUtf8(raw).split(QLatin1Char('\t'));
            if (cols.size() < 3 || cols[1] != QStringLiteral("ГлС"))
                continue;
            const QString& sql = cols[2];
            if (const QRegularExpressionMatch m = into.match(sql); m.hasMatch())
                ++sent[m.captured(1).toUpper()];
            else if (sql.startsWith(QStringLiteral("select"), Qt::CaseInsensitive) && !sql.contains(QStringLiteral("SYS_PROC")))
                for (auto it = from.globalMatch(sql); it.hasNext();) {
                    lookups[it.next().captured(1).toUpper()] += 1;
                    break; // a statement is one lookup, whatever it joins
                }
        }
        int kinds = 0;
        for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
            if (it.value() < 50)
                continue; // too few rows to tell a batch from a row
            ++kinds;
            const int rows = it.value();
            // A lookup a hundred rows, and the few walks and counts a step reads there (the
            // sales bring the branch's incoming ones down); a row's own lookup would be 50 more.
            EXPECT_LE(lookups.value(it.key()), (rows + 99) / 100 + 5)
                << it.key().toStdString() << ": " << lookups.value(it.key()) << " lookups for " << rows << " rows";
        }
        EXPECT_GE(kinds, 8) << "the demo's kinds did not all arrive";
    }
}

// --act --pdf takes the act's other formats by the file's ending, RTF among them.
TEST_F(Cli, TheActIsWrittenAsRtfByTheFilesEnding)
{
    QFile::remove(QDir(home()).filePath(QStringLiteral("Akt_Sverki.RAV")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VARID_LAYOUT), QDir(home()).filePath(QStringLiteral("Akt_Sverki.RAV"))));
    const QString rtf = dir.filePath(QStringLiteral("act.rtf"));
    const Result r = runVarid({QStringLiteral("--act"), QStringLiteral("01.03.2010"), QStringLiteral("05.03.2010"), QStringLiteral("--pdf"), rtf,
                               QStringLiteral("--home"), home()});
    EXPECT_LE(r.code, 1) << r.err.toStdString();
    QFile f(rtf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("{\\rtf1")) << text.left(80).toStdString();
    EXPECT_TRUE(text.contains("\\u1040?\\u1082?\\u1090?")); // "Акт"
}

// The statement trace: every statement of the run, in order, one a line, with its connection,
// values, outcome and time; the main login's password never in it. VARID_TRACE does the same
// for a mode without the option.
TEST_F(Cli, TheTraceHoldsEveryStatementAndNoPassword)
{
    QFile ini(QDir(home()).filePath(QStringLiteral("Path.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QByteArray text = ini.readAll();
    ini.close();
    text.replace("AdminPass:1\r\n", "AdminPass:Qw7-secret-pw\r\n");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(text);
    ini.close();
    const QString file = dir.filePath(QStringLiteral("trace.txt"));
    const Result r = runVarid({QStringLiteral("--once"), QStringLiteral("--new"), QStringLiteral("--home"), home(), QStringLiteral("--trace"), file});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_FALSE(bytes.contains("Qw7-secret-pw"));
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    int main = 0;
    for (const QString& l : lines) {
        const QStringList fields = l.split(QLatin1Char('\t'));
        ASSERT_EQ(fields.size(), 6) << l.toStdString();
        EXPECT_TRUE(fields[1] == QStringLiteral("ГлС") || fields[1] == QStringLiteral("Локальный")) << l.toStdString();
        EXPECT_TRUE(fields[2].size() > 0);
        EXPECT_TRUE(fields[3].startsWith(QLatin1Char('[')) && fields[3].endsWith(QLatin1Char(']')));
        EXPECT_TRUE(fields[5].endsWith(QStringLiteral(" ms")));
        main += fields[1] == QStringLiteral("ГлС");
    }
    // At least the run's own statements to the main database, as --once counts them.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("ГлС: +(\\d+) обращений")).match(r.out);
    ASSERT_TRUE(m.hasMatch()) << r.out.toStdString();
    EXPECT_GE(main, m.captured(1).toInt());
    // A ledger entry's insertion with its values, and the mark at the branch after it.
    const QStringList inserted = lines.filter(QStringLiteral("INSERT INTO GL_BOOK"));
    ASSERT_FALSE(inserted.isEmpty());
    EXPECT_TRUE(inserted.first().contains(QStringLiteral("строк: 1")));
    EXPECT_TRUE(inserted.first().contains(QStringLiteral("'F0007'"))) << inserted.first().toStdString();
    const QStringList marks = lines.filter(QStringLiteral("GL_BOOK Set G_NEW_OLD="), Qt::CaseInsensitive);
    ASSERT_FALSE(marks.isEmpty());
    EXPECT_TRUE(marks.first().contains(QStringLiteral("'OLD'"))) << marks.first().toStdString();
    EXPECT_LT(lines.indexOf(inserted.first()), lines.indexOf(marks.first())); // the copy before its mark

    qputenv("VARID_TRACE", dir.filePath(QStringLiteral("env.txt")).toUtf8());
    const Result again = runVarid({QStringLiteral("--check"), QStringLiteral("--home"), home()});
    qunsetenv("VARID_TRACE");
    EXPECT_EQ(again.code, 0);
    EXPECT_GT(QFileInfo(dir.filePath(QStringLiteral("env.txt"))).size(), 0);
}

TEST(InstanceLockTest, TheHolderIsNamed)
{
    varid::testing::app();
    QTemporaryDir d;
    InstanceLock first(d.path());
    ASSERT_TRUE(first.acquire());
    InstanceLock second(d.path());
    EXPECT_FALSE(second.acquire());
    EXPECT_TRUE(second.message().contains(QString::number(QCoreApplication::applicationPid())));
}
