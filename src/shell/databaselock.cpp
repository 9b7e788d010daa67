#include "shell/databaselock.h"

#include "data/connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <QSysInfo>

#include <atomic>
#include <map>
#include <mutex>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
#endif

namespace varid {

#ifndef _WIN32
namespace {
// The lock of a database file by what it is, not by the name it is reached by: an flock on
// the file itself, so that a symbolic link, a hard link or a bind mount to the same file
// meets the same lock. The descriptors stay open for the life of the process (closing one
// would drop SQLite's own locks on the file, which are the process's, not the descriptor's);
// a lock given back is only unlocked.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator<(const FileIdentity& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};
struct IdentityLock {
    int fd = -1;
    bool held = false;
};
std::mutex& identityMutex()
{
    static std::mutex m;
    return m;
}
std::map<FileIdentity, IdentityLock>& identityLocks()
{
    static std::map<FileIdentity, IdentityLock> locks;
    return locks;
}

// The process holding an flock on the file, from the kernel's list of locks; 0 when unknown.
qint64 flockHolder(const FileIdentity& id)
{
    QFile locks(u"/proc/locks"_s);
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    const QString wanted = u":%1"_s.arg(quint64(id.ino));
    const QString device = u"%1:%2"_s.arg(major(id.dev), 2, 16, QLatin1Char('0')).arg(minor(id.dev), 2, 16, QLatin1Char('0'));
    for (const QByteArray& raw : locks.readAll().split('\n')) {
        const QStringList f = QString::fromLatin1(raw).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:56789 0 EOF"
        if (f.size() >= 6 && f[1] == QLatin1String("FLOCK") && f[5].endsWith(wanted) && f[5].startsWith(device))
            return f[4].toLongLong();
    }
    return 0;
}
} // namespace
#endif

DatabaseLock::DatabaseLock() = default;

DatabaseLock::~DatabaseLock()
{
#ifndef _WIN32
    if (identityHeld_) {
        const std::lock_guard guard(identityMutex());
        IdentityLock& l = identityLocks()[FileIdentity{dev_t(identityDev_), ino_t(identityIno_)}];
        ::flock(l.fd, LOCK_UN);
        l.held = false;
    }
#endif
    if (!connection_.isEmpty()) {
        QSqlDatabase::database(connection_, false).close(); // the session's lock goes with it
        QSqlDatabase::removeDatabase(connection_);
    }
}

QString DatabaseLock::lockFileOf(const QString& databaseFile)
{
    return databaseFile + u".varid.lock"_s;
}

QString DatabaseLock::serverLockText()
{
    return u"SET NOCOUNT ON; DECLARE @r int; EXEC @r = sp_getapplock @Resource = N'Varid', @LockMode = 'Exclusive', "
                          "@LockOwner = 'Session', @LockTimeout = 0; SELECT @r AS GRANTED"_s;
}

QString DatabaseLock::serverHolderText()
{
    return u"SELECT TOP 1 s.host_name, s.host_process_id, s.program_name FROM sys.dm_tran_locks l "
                          "JOIN sys.dm_exec_sessions s ON s.session_id = l.request_session_id "
                          "WHERE l.resource_type = 'APPLICATION' AND l.resource_database_id = DB_ID() "
                          "AND l.resource_description LIKE '%[[]Varid]%' AND l.request_session_id <> @@SPID"_s;
}

DatabaseLock::Result DatabaseLock::lockIdentity(const QString& file)
{
#ifdef _WIN32
    Q_UNUSED(file);
    return Result::Held;
#else
    if (identityHeld_)
        return Result::Held;
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return Result::Held; // no file yet: its connect says so, and the lock file holds the name
    const FileIdentity id{st.st_dev, st.st_ino};
    const std::lock_guard guard(identityMutex());
    IdentityLock& l = identityLocks()[id];
    const auto taken = [&](qint64 pid) {
        message_ = pid > 0 ? u"Varid уже работает с базой филиала %1: процесс %2 на %3"_s
                                 .arg(QDir::toNativeSeparators(file)).arg(pid).arg(QSysInfo::machineHostName())
                           : u"Varid уже работает с базой филиала %1"_s.arg(QDir::toNativeSeparators(file));
        return Result::Taken;
    };
    if (l.held) // this process, through another name of the same file
        return taken(QCoreApplication::applicationPid());
    if (l.fd < 0)
        l.fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (l.fd < 0)
        return Result::Held; // unreadable here: the connect says so
    if (::flock(l.fd, LOCK_EX | LOCK_NB) != 0)
        return taken(flockHolder(id));
    l.held = true;
    identityHeld_ = true;
    identityDev_ = quint64(id.dev);
    identityIno_ = quint64(id.ino);
    return Result::Held;
#endif
}

DatabaseLock::Result DatabaseLock::acquire(const ConnectionSettings& local, const QString& home)
{
    if (held_)
        return Result::Held;
    message_.clear();
    if (Connection::embeddedFile(local.database)) {
        const QString file = QFileInfo(local.database).isAbsolute() ? local.database : QDir(home).filePath(local.database);
        // The file as it is: a symbolic link or a linked folder leads to the one lock file,
        // and the file's own lock catches a hard link or a bind mount.
        const QString canonical = QFileInfo(file).canonicalFilePath();
        const QString path = lockFileOf(canonical.isEmpty() ? QFileInfo(file).absoluteFilePath() : canonical);
        if (const Result r = lockIdentity(file); r != Result::Held)
            return r;
        file_ = std::make_unique<LockFile>(path);
        const LockFile::Result r = file_->tryLock();
        if (r == LockFile::Result::Held) {
            held_ = true;
            return Result::Held;
        }
        qint64 pid = 0;
        QString host;
        if (r == LockFile::Result::Taken && file_->holder(pid, host)) {
            message_ = u"Varid уже работает с базой филиала %1: процесс %2 на %3"_s.arg(QDir::toNativeSeparators(file)).arg(pid).arg(host);
            return Result::Taken;
        }
        if (r == LockFile::Result::Taken) {
            message_ = u"Varid уже работает с базой филиала %1"_s.arg(QDir::toNativeSeparators(file));
            return Result::Taken;
        }
        message_ = u"Varid не может занять базу филиала %1 (%2: %3)"_s
                       .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(path), file_->errorString());
        return Result::Unreachable;
    }

    static std::atomic<int> counter{0};
    if (connection_.isEmpty())
        connection_ = u"varid-database-lock-%1"_s.arg(++counter);
    QSqlDatabase db = QSqlDatabase::contains(connection_) ? QSqlDatabase::database(connection_, false)
                                                          : QSqlDatabase::addDatabase(u"QODBC"_s, connection_);
    const ServerLink link = resolveServerLink(local);
    if (!link.refusal.isEmpty()) {
        message_ = describeLink(link, local) + u": "_s + link.refusal;
        return Result::Unreachable;
    }
    db.setDatabaseName(qodbcDatabaseName(link.connectionString));
    db.setConnectOptions(u"SQL_ATTR_LOGIN_TIMEOUT=%1"_s.arg(local.loginTimeout > 0 ? local.loginTimeout : 15));
    bool opened = db.isOpen();
    if (!opened) {
        Connection::ConnectInProgress busy;
        opened = db.open();
    }
    if (!opened) {
        message_ = explainConnectFailure(link, local, db.lastError().text().trimmed());
        return Result::Unreachable;
    }
    QSqlQuery q(db);
    q.setForwardOnly(true); // a plain result: else FreeTDS makes it a server cursor, which a batch cannot be
    if (!q.exec(serverLockText()) || !q.next()) {
        message_ = q.lastError().text();
        db.close();
        return Result::Unreachable;
    }
    if (q.value(0).toInt() >= 0) {
        held_ = true; // held by this session until the program ends
        return Result::Held;
    }
    q.finish();
    QSqlQuery who(db);
    who.setForwardOnly(true);
    if (who.exec(serverHolderText()) && who.next())
        message_ = u"Varid уже работает с базой филиала %1 на %2: процесс %3 на %4 (%5)"_s
                       .arg(local.database, local.server, who.value(1).toString(), who.value(0).toString().trimmed(),
                            who.value(2).toString().trimmed());
    else
        message_ = u"Varid уже работает с базой филиала %1 на %2"_s.arg(local.database, local.server);
    db.close();
    return Result::Taken;
}

} // namespace varid
