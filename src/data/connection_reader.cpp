// The walks' readers: read-only connections to the embedded file, kept for the next walk.
#include "data/connection.h"
#include "data/connection_p.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace varid {

using detail::dbError;
using detail::tsqlAdd;

QString Connection::openReader()
{
    // A reader that an earlier walk of this connection finished is taken again: opening the
    // file, its log and its functions costs more than a walk with nothing new.
    if (!idleReaders_.isEmpty()) {
        const QString name = idleReaders_.takeLast();
        if (QSqlDatabase::database(name, false).isOpen())
            return name;
        QSqlDatabase::removeDatabase(name);
    }
    static std::atomic<int> counter{0};
    const QString name = name_ + u"-reader-"_s + QString::number(++counter);
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
    db.setDatabaseName(target_);
    db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=%1;QSQLITE_OPEN_READONLY"_s.arg(busyTimeoutMs));
    if (!db.open()) {
        const QSqlError e = db.lastError();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw dbError(errorSource(), e);
    }
    const QVariant h = db.driver()->handle();
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0) {
        sqlite3* handle = *static_cast<sqlite3* const*>(h.data());
        sqlite3_create_function(handle, "tsql_add", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, tsqlAdd, nullptr, nullptr);
        // A reader reads a walk's keys, or streams its rows in order: its pages come mostly
        // in one pass, and a page cache of 64 pages (the interior pages of an index lookup or
        // of a join's inner side) reads no more than the default 2 MB did. Each new page of
        // memory costs the process a fault, and a reader that cached a whole table scan of a
        // walk with nothing new cost more in faults than in reading.
        sqlite3_exec(handle, "PRAGMA cache_size=-256", nullptr, nullptr, nullptr);
    }
    return name;
}

void Connection::readyReader()
{
    if (backend_ != Backend::Sqlite || viaOdbc_ || durable_ || !handle_ || !idleReaders_.isEmpty() || !connected())
        return;
    try {
        const QString name = openReader();
        {
            QSqlQuery schema(QSqlDatabase::database(name, false));
            schema.exec(u"SELECT 1 FROM sqlite_master LIMIT 1"_s);
        }
        closeReader(name);
    } catch (const DbError&) {
    }
}

void Connection::closeReader(const QString& name)
{
    bool reusable = false;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen()) {
            // The walk's read snapshot ends here, so the log can be checkpointed again.
            QSqlQuery end(db);
            end.exec(u"COMMIT"_s);
            reusable = connected();
        }
        if (!reusable)
            db.close();
    }
    if (reusable)
        idleReaders_ << name;
    else
        QSqlDatabase::removeDatabase(name);
}

void Connection::dropReaders()
{
    for (const QString& name : std::as_const(idleReaders_)) {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    idleReaders_.clear();
}

} // namespace varid
