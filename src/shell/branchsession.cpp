#include "shell/branchsession.h"

#include "data/connection.h"
#include "transfer/replacejournal.h"
#include "transfer/texts.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace varid {

BranchSession::BranchSession(const QString& home, const QString& tag) : dm(tag), dm2(dm, tag), home_(home) {}

void BranchSession::loadConfiguration()
{
    ini = PathIni::load(home_);
    link = LinkIni::load(home_);
    password = ini.value(PathIni::AdminPass);
}

QStringList BranchSession::warnings() const
{
    return ini.warnings + link.warnings;
}

ConnectionSettings BranchSession::localSettings() const
{
    // The integrated login unless Link.ini gives the local server a SQL login.
    const bool sqlLogin = !link.localLogin.isEmpty();
    return ConnectionSettings{ini.value(PathIni::ServerName), ini.value(PathIni::LocalAliasName),
                              sqlLogin ? link.localLogin : QString(), sqlLogin ? link.localPassword : QString(), !sqlLogin,
                              link.encryption, link.loginTimeout};
}

ConnectionSettings BranchSession::mainSettings() const
{
    return ConnectionSettings{ini.value(PathIni::GLServerIP), ini.value(PathIni::GLAliasName), ini.value(PathIni::AdminName),
                              password, false, link.encryption, link.loginTimeout};
}

namespace {
QString fileSafe(const QString& s)
{
    QString out;
    for (const QChar c : s.trimmed())
        out += c.isLetterOrNumber() || c == u'.' || c == u'-' ? c : u'_';
    return out;
}
} // namespace

QString BranchSession::journalFolder()
{
    const QString set = qEnvironmentVariable("VARID_JOURNAL_DIR");
    if (!set.isEmpty())
        return set;
#ifdef _WIN32
    return QDir(qEnvironmentVariable("ProgramData", u"C:/ProgramData"_s)).filePath(u"Varid"_s);
#else
    // The service's home when this user may write there (the service itself, root): the
    // service and an administrator's run share one journal. Else a folder of the machine
    // kept across a restart, as /tmp is not.
    const QFileInfo service(u"/var/lib/varid"_s);
    if (service.isDir() && service.isWritable())
        return service.absoluteFilePath();
    return u"/var/tmp/varid"_s;
#endif
}

QString BranchSession::journalPath() const
{
    // The journal belongs to the branch database, not to the home: any home that runs
    // against the database replays what an interrupted run of another left. A file's is
    // beside the file's real path, as its lock is; a SQL Server database's in a folder of
    // the machine, named by server and database.
    const ConnectionSettings local = localSettings();
    if (Connection::embeddedFile(local.database)) {
        const QFileInfo f(QFileInfo(local.database).isAbsolute() ? local.database : QDir(home_).filePath(local.database));
        return (f.exists() ? f.canonicalFilePath() : f.absoluteFilePath()) + u".varid.jrn"_s;
    }
    return QDir(journalFolder()).filePath(u"Replace-%1-%2.jrn"_s.arg(fileSafe(local.server), fileSafe(local.database)));
}

void BranchSession::adoptHomeJournal()
{
    // What a run of an earlier Varid left in the home goes to the database's journal, to be
    // replayed first; the home's file goes only once every entry is there.
    QDir().mkpath(QFileInfo(journalPath()).absolutePath());
    const QString old = QDir(home_).filePath(u"Replace.jrn"_s);
    if (!QFileInfo(old).isFile() || QFileInfo(old).absoluteFilePath() == journalPath())
        return;
    ReplaceJournal to(journalPath());
    try {
        for (const Replacement& r : ReplaceJournal(old).entries())
            to.record(r);
    } catch (const DbError&) {
        return; // left in the home until the database's journal can be written
    }
    QFile::remove(old);
}

bool BranchSession::claimDatabase()
{
    if (databaseLock.held() || !ini.usable)
        return true;
    if (databaseLock.acquire(localSettings(), home_) != DatabaseLock::Result::Taken)
        return true; // held, or SQL Server not reachable now: asked again at the next connect
    databaseTaken = true;
    return false;
}

BranchSession::Local BranchSession::connectLocal()
{
    try {
        dm.ADOC1.disconnect();
        dm.ADOC1.setConnectionString(localSettings(), home_);
        dm.ADOC1.connect();
        localProblem.clear();
        if (!claimDatabase() || !databaseLock.held()) {
            connectErrors << u"Локальный: "_s + databaseLock.message();
            localProblem = databaseLock.message();
            return databaseTaken ? Local::Taken : Local::Unlocked;
        }
        adoptHomeJournal();
        return readIdentity() ? Local::Connected : Local::BranchUnknown;
    } catch (const DbError& e) {
        connectErrors << u"Локальный: "_s + e.message();
        localProblem = e.message();
        return Local::Failed;
    }
}

bool BranchSession::readIdentity()
{
    // Exactly one KTO row marked "ДА". Without one, or with several, the branch is not
    // known and nothing runs: taking the first row could name another branch (one
    // registered by an incoming sale), whose rows a night run would delete.
    dm.T_KTO.open();
    QStringList active;
    QString name;
    for (dm.T_KTO.first(); !dm.T_KTO.eof(); dm.T_KTO.next()) {
        if (dm.T_KTO.text(u"KTO_ACTIV"_s).trimmed() != texts::yes)
            continue;
        active << dm.T_KTO.text(u"KTO_KOD"_s);
        name = dm.T_KTO.text(u"KTO_NAME"_s);
    }
    dm.T_KTO.close();
    if (active.size() != 1) {
        identityProblem = active.isEmpty()
            ? u"в таблице KTO нет строки филиала с KTO_ACTIV='ДА': филиал не определён, передачи не будет"_s
            : u"в таблице KTO %1 строк с KTO_ACTIV='ДА' (%2): филиал не определён, передачи не будет"_s
                  .arg(active.size()).arg(active.join(u", "_s));
        connectErrors << u"Локальный: "_s + identityProblem;
        identity_ = BranchIdentity{QString(), QString(), QString()};
        return false;
    }
    identityProblem.clear();
    dm.T_FIRMA.open();
    dm.T_FIRMA.locate(u"F_NOMER"_s, 1);
    const QString phone = dm.T_FIRMA.text(u"F_TEL"_s);
    dm.T_FIRMA.close();
    identity_ = BranchIdentity{active.front(), name, phone};
    return true;
}

namespace {
// Whether the two settings name one database: one file (by any name), or one database of
// one server.
bool oneDatabase(const ConnectionSettings& a, const ConnectionSettings& b, const QString& home)
{
    const bool fileA = Connection::embeddedFile(a.database), fileB = Connection::embeddedFile(b.database);
    if (fileA != fileB)
        return false;
    if (fileA) {
        const auto path = [&home](const QString& name) {
            const QFileInfo f(QFileInfo(name).isAbsolute() ? name : QDir(home).filePath(name));
            return f.exists() ? f.canonicalFilePath() : f.absoluteFilePath();
        };
        return path(a.database) == path(b.database);
    }
    return a.server.trimmed().compare(b.server.trimmed(), Qt::CaseInsensitive) == 0
        && a.database.trimmed().compare(b.database.trimmed(), Qt::CaseInsensitive) == 0;
}
} // namespace

bool BranchSession::connectMain()
{
    // The main database and the branch's own must be two: one database for both would send
    // every row onto itself and replace the branch's periods with themselves.
    if (oneDatabase(localSettings(), mainSettings(), home_)) {
        mainProblem = u"главная база — это база самого филиала (%1): GLAliasName и LocalAliasName (и "
                      "GLServerIP и ServerName) в Path.ini называют одну базу"_s.arg(mainSettings().database);
        connectErrors << u"ГлС: "_s + mainProblem;
        return false;
    }
    try {
        dm2.ADOC2.disconnect();
        dm2.ADOC2.setConnectionString(mainSettings(), home_);
        dm2.ADOC2.connect();
        mainProblem.clear();
        return true;
    } catch (const DbError& e) {
        connectErrors << u"ГлС: "_s + e.message();
        mainProblem = e.message();
        return false;
    }
}

} // namespace varid
