// A connection to one database: its settings, connect and disconnect, the embedded file's
// column kinds, transactions, translation and the trace. Its statements run in
// connection_embedded.cpp (the embedded file's own handle), connection_qtsql.cpp (Qt SQL:
// SQL Server through ODBC) and connection_reader.cpp (the walks' read-only readers).
#include "data/connection.h"
#include "data/connection_p.h"

#include "data/errorclass.h"
#include "data/serverlink.h"
#include "data/statementtrace.h"
#include "data/values.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QSqlDriver>
#include <QSqlError>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace varid {

namespace detail {

// SQL Server's '+': two texts are concatenated, anything else is added.
void tsqlAdd(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const int ta = sqlite3_value_type(argv[0]);
    const int tb = sqlite3_value_type(argv[1]);
    if (ta == SQLITE_NULL || tb == SQLITE_NULL) {
        sqlite3_result_null(ctx);
    } else if (ta == SQLITE_TEXT && tb == SQLITE_TEXT) {
        std::string s(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
        s += reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
        sqlite3_result_text(ctx, s.c_str(), int(s.size()), SQLITE_TRANSIENT);
    } else if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER) {
        sqlite3_result_int64(ctx, sqlite3_value_int64(argv[0]) + sqlite3_value_int64(argv[1]));
    } else {
        sqlite3_result_double(ctx, sqlite3_value_double(argv[0]) + sqlite3_value_double(argv[1]));
    }
}

QString errorText(const QSqlError& e)
{
    QString s = e.text().trimmed();
    return s.isEmpty() ? u"unknown database error"_s : s;
}

// Every failure is classed by the data layer's one table of error classes (errorclass.h).
DbError dbError(ErrorSource source, const QSqlError& e)
{
    return DbError(errorText(e), classify(source, e) == ErrorClass::Unavailable);
}

} // namespace detail

namespace {

ColumnKind kindOfDeclared(const QString& declared)
{
    const QString t = declared.toUpper();
    if (t.contains(QLatin1String("DATE")) || t.contains(QLatin1String("TIME")))
        return ColumnKind::Date;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("TEXT")))
        return ColumnKind::Text;
    if (t.contains(QLatin1String("INT")))
        return ColumnKind::Integer;
    return ColumnKind::Number;
}

bool alreadyRolledBack(const QSqlError& e)
{
    return e.text().contains(QLatin1String("no transaction is active"), Qt::CaseInsensitive);
}

} // namespace

using detail::dbError;
using detail::errorText;
using detail::tsqlAdd;

int Connection::busyTimeoutMs = 10000;

std::atomic<int> Connection::connecting_{0};

Connection::Connection(const QString& name) : name_(name) {}

Connection::~Connection()
{
    disconnect();
    if (QSqlDatabase::contains(name_))
        QSqlDatabase::removeDatabase(name_);
}

void Connection::setConnectionString(const ConnectionSettings& s, const QString& home)
{
    settings_ = s;
    home_ = home;
    if (embeddedFile(s.database)) {
        backend_ = Backend::Sqlite;
        target_ = QFileInfo(s.database).isAbsolute() ? s.database : QDir(home).filePath(s.database);
    } else {
        backend_ = Backend::Odbc;
        link_ = resolveServerLink(s);
        target_ = link_.connectionString;
    }
}

namespace {
// The production path on an embedded file: QODBC, unixODBC and the SQLite ODBC driver.
bool embeddedViaOdbc()
{
    return qEnvironmentVariable("VARID_EMBEDDED_DRIVER") == QLatin1String("odbc");
}
} // namespace

bool Connection::embeddedFile(const QString& database)
{
    return database.endsWith(QLatin1String(".db"), Qt::CaseInsensitive);
}

bool Connection::embeddedNative(const Target& t)
{
    return embeddedFile(t.settings.database) && !embeddedViaOdbc();
}

bool Connection::isDateColumn(const QString& column) const
{
    const auto it = kinds().constFind(column.toUpper());
    return it != kinds().constEnd() && *it == ColumnKind::Date;
}

QVariant Connection::typedNull(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::Date: return QVariant(QMetaType(QMetaType::QDateTime));
    case ColumnKind::Integer: return QVariant(QMetaType(QMetaType::LongLong));
    case ColumnKind::Number: return QVariant(QMetaType(QMetaType::Double));
    default: return QVariant(QMetaType(QMetaType::QString));
    }
}

bool Connection::connected() const
{
    return QSqlDatabase::contains(name_) && QSqlDatabase::database(name_, false).isOpen();
}

bool Connection::uncountedMemory()
{
    // Each connection's cache would otherwise take twenty pages in one block and touch them
    // all: a connect that reads a few pages (the connect sequence's, a reader's) faulted
    // 80 KB in, five times an attempt.
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK
        && sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
}

void Connection::connect()
{
    if (connected())
        return;
    cache_.clear();
    last_.reset();
    if (QSqlDatabase::contains(name_))
        QSqlDatabase::removeDatabase(name_);
    inTransaction_ = false;
    batchOpen_ = false;
    dropReaders();
    ++generation_;
    if (backend_ == Backend::Sqlite) {
        // QSQLITE would silently create a missing file; a missing database is a failure.
        if (!QFileInfo(target_).isFile())
            throw DbError(u"Database file not found: "_s + target_);
        viaOdbc_ = embeddedViaOdbc();
        hasTsqlAdd_ = false;
        if (viaOdbc_) {
            // The production path on an embedded file: QODBC, unixODBC and the SQLite ODBC
            // driver; only the dialect stays the embedded one.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QODBC"_s, name_);
            db.setDatabaseName(u"DRIVER={SQLite3};Database="_s + odbcAttributeValue(target_)
                               + u";Timeout=%1;"_s.arg(busyTimeoutMs));
            if (!db.open())
                throw dbError(errorSource(), db.lastError());
        } else {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name_);
            db.setDatabaseName(target_);
            db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=%1"_s.arg(busyTimeoutMs));
            if (!db.open())
                throw dbError(errorSource(), db.lastError());
            const QVariant h = db.driver()->handle();
            if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0) {
                sqlite3* handle = *static_cast<sqlite3* const*>(h.data());
                handle_ = handle;
                hasTsqlAdd_ = sqlite3_create_function(handle, "tsql_add", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                                      nullptr, tsqlAdd, nullptr, nullptr) == SQLITE_OK;
                // The log is not copied into the file and removed at every close: an attempt
                // with nothing new then neither makes it again (a sync of the folder and of its
                // header) nor checkpoints it (two syncs more). SQLite checkpoints it as it
                // grows, a thousand pages at a time; what it holds is committed all the same.
                sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            }
        }
        // Write-ahead log: a commit is one append and one sync instead of a rollback journal's
        // several; readers and the writer do not block each other.
        run(u"PRAGMA journal_mode=WAL"_s).finish();
        // The branch's own database need not sync every commit: in WAL mode a crash of the
        // program loses nothing, and the power failure that could lose the last marks only
        // leaves rows "NEW" whose copies are safe on the main database, which syncs every
        // commit; the next run's lookup finds them and updates instead of adding them twice.
        if (!durable_)
            run(u"PRAGMA synchronous=NORMAL"_s).finish();
        kinds_.clear();
        kindsPending_ = true;
    } else {
        if (!link_.refusal.isEmpty())
            throw DbError(describeLink(link_, settings_) + u": "_s + link_.refusal);
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QODBC"_s, name_);
        db.setDatabaseName(qodbcDatabaseName(target_));
        db.setConnectOptions(u"SQL_ATTR_LOGIN_TIMEOUT=%1"_s.arg(settings_.loginTimeout > 0 ? settings_.loginTimeout : 15));
        bool opened = false;
        {
            ConnectInProgress busy;
            opened = db.open();
        }
        if (!opened) {
            const QSqlError e = db.lastError();
            // What was tried and why it failed, never the password.
            throw DbError(explainConnectFailure(link_, settings_, errorText(e)),
                          classify(errorSource(), e) == ErrorClass::Unavailable);
        }
        run(u"SET DATEFORMAT dmy"_s);
    }
}

void Connection::disconnect()
{
    inTransaction_ = false;
    batchOpen_ = false;
    dropReaders();
    cache_.clear();
    last_.reset();
    bound_.reset();
    // FreeTDS unprepares each kept statement as it goes (a round trip each, at most 64).
    lastOdbc_.reset();
    odbcStatements_.clear();
    dropNative();
    translated_.clear();
    if (handle_ && sqlite3_get_autocommit(handle_) && sqlite3_total_changes(handle_) >= kEmptyLogAfterRows) {
        // A connection that wrote many rows leaves its log emptied: the log is kept at close
        // (a quiet attempt syncs nothing), so the next process to open the file would read
        // every frame of it again to rebuild its index. Never waited for: a reader or another
        // branch's writer in the way leaves the log as it is.
        sqlite3_busy_timeout(handle_, 0);
        sqlite3_wal_checkpoint_v2(handle_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    handle_ = nullptr;
    if (QSqlDatabase::contains(name_)) {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        db.close();
    }
}

namespace {
// The tables' declarations as they stand in the file, read on its own handle; empty when
// they cannot be read.
QByteArray declaredTables(sqlite3* handle)
{
    QByteArray text;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT sql FROM sqlite_master WHERE type='table' ORDER BY name", -1, &s, nullptr) != SQLITE_OK)
        return {};
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        text.append(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), sqlite3_column_bytes(s, 0));
        text.append('\0');
    }
    sqlite3_finalize(s);
    return rc == SQLITE_DONE ? text : QByteArray();
}

// Column kinds follow from the tables' declarations alone: one process connects to a file
// several times an attempt (the connect sequence, the run, and again each interval), and
// reads its columns once for all of them. A file whose declarations differ by a character
// is read again.
struct KnownSchema {
    QByteArray declared;
    QHash<QString, ColumnKind> kinds;
};
std::mutex knownSchemasMutex;
std::vector<KnownSchema> knownSchemas;
constexpr std::size_t kKnownSchemas = 8; // the branch's file and the main one, with room

// The kinds read before for these declarations, if any.
std::optional<QHash<QString, ColumnKind>> knownKinds(const QByteArray& declared)
{
    const std::lock_guard<std::mutex> lock(knownSchemasMutex);
    for (const KnownSchema& k : knownSchemas)
        if (k.declared == declared)
            return k.kinds;
    return std::nullopt;
}

void rememberKinds(const QByteArray& declared, const QHash<QString, ColumnKind>& kinds)
{
    const std::lock_guard<std::mutex> lock(knownSchemasMutex);
    if (knownSchemas.size() >= kKnownSchemas)
        knownSchemas.erase(knownSchemas.begin());
    knownSchemas.push_back(KnownSchema{declared, kinds});
}
} // namespace

void Connection::loadSqliteSchema()
{
    kinds_.clear();
    const QByteArray declared = handle_ && !viaOdbc_ ? declaredTables(handle_) : QByteArray();
    if (!declared.isEmpty()) {
        if (auto known = knownKinds(declared)) {
            kinds_ = std::move(*known);
            return;
        }
    }
    // Every table's columns in one statement: a connect costs one read, not one a table.
    const QString sql = u"SELECT c.name, c.type FROM sqlite_master t, pragma_table_info(t.name) c "
                                       "WHERE t.type='table'"_s;
    // On the file's own handle the names and types are read as they are stored: a schema
    // holds a few hundred columns, each of which a Qt query would first wrap in two values.
    const auto text = [](sqlite3_stmt* s, int c) {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        return QString::fromUtf8(p, sqlite3_column_bytes(s, c));
    };
    if (selectNative(Statement(sql), [](sqlite3_stmt*) { return true; },
                     [&](sqlite3_stmt* s) { kinds_.insert(text(s, 0).toUpper(), kindOfDeclared(text(s, 1))); })) {
        if (!declared.isEmpty())
            rememberKinds(declared, kinds_);
        return;
    }
    QSqlQuery info = run(sql);
    while (info.next())
        kinds_.insert(info.value(0).toString().toUpper(), kindOfDeclared(info.value(1).toString()));
}

const QHash<QString, ColumnKind>& Connection::kinds() const
{
    if (kindsPending_) {
        // The schema's own statement asks too, while it is read, and finds none: as at a connect.
        Connection& self = const_cast<Connection&>(*this); // a Connection is never a const object
        self.kindsPending_ = false;
        try {
            self.loadSqliteSchema();
        } catch (...) {
            self.kinds_.clear();
            self.kindsPending_ = true; // asked again at the next question
            throw;
        }
    }
    return kinds_;
}

ColumnKind Connection::kindOf(const QString& column, const QMetaType& reported) const
{
    const auto it = kinds().constFind(column.toUpper());
    if (it != kinds().constEnd())
        return *it;
    switch (reported.id()) {
    case QMetaType::QDateTime: case QMetaType::QDate: case QMetaType::QTime:
        return ColumnKind::Date;
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Short: case QMetaType::UInt:
    case QMetaType::ULongLong: case QMetaType::UShort:
        return ColumnKind::Integer;
    case QMetaType::Double: case QMetaType::Float:
        return ColumnKind::Number;
    default:
        return ColumnKind::Text;
    }
}

QVariant Connection::toStorage(const QVariant& v, ColumnKind kind) const
{
    if (isNullValue(v))
        return typedNull(kind);
    if (kind == ColumnKind::Date) {
        QDateTime dt;
        if (v.typeId() == QMetaType::QDateTime) {
            dt = v.toDateTime();
        } else if (v.typeId() == QMetaType::QDate) {
            dt = wallClock(v.toDate(), QTime(0, 0));
        } else {
            const QString s = v.toString();
            if (s.isEmpty())
                return typedNull(kind);
            if (const auto p = parseDateText(s)) dt = *p;
            else if (const auto q = parseStorageText(s)) dt = *q;
            else throw DbError(u"'%1' is not a valid date"_s.arg(s));
        }
        if (backend_ == Backend::Sqlite)
            return storageText(dt);
        return dt;
    }
    if (kind != ColumnKind::Text && v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        if (s.isEmpty())
            return typedNull(kind);
        bool ok = false;
        if (kind == ColumnKind::Integer) {
            const qlonglong n = s.toLongLong(&ok);
            if (ok) return n;
        }
        const double d = s.toDouble(&ok);
        if (!ok)
            throw DbError(u"'%1' is not a valid number"_s.arg(s));
        return d;
    }
    if (backend_ == Backend::Sqlite && v.typeId() == QMetaType::QDateTime)
        return storageText(v.toDateTime());
    return v;
}

void Connection::beginTransaction()
{
    if (backend_ == Backend::Odbc)
        settleOdbc(); // nothing pending on the link when the transaction changes
    if (!connected())
        throw DbError(u"Connection is closed"_s, true);
    if (inTransaction_)
        throw DbError(u"A transaction is already open"_s);
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    ++statements_;
    const qint64 t0 = StatementTrace::active() ? StatementTrace::now() : 0;
    if (backend_ == Backend::Sqlite && !viaOdbc_) {
        // The write lock is taken at the start, waiting for another writer as long as the busy
        // time-out allows. A deferred transaction that reads first (a procedure's body, a
        // cursor) and writes later would get "database is locked" at once, without waiting,
        // whenever another branch wrote in between.
        if (handle_) {
            execNative(u"BEGIN IMMEDIATE"_s, {}); // prepared once, traced there
            inTransaction_ = true;
            return;
        }
        QSqlQuery begin(db);
        const bool ok = begin.exec(u"BEGIN IMMEDIATE"_s);
        const QSqlError e = ok ? QSqlError() : begin.lastError();
        traceStatement(u"BEGIN IMMEDIATE"_s, {}, &e, 0, t0);
        if (!ok)
            throw dbError(errorSource(), e);
    } else {
        const bool ok = db.transaction();
        const QSqlError e = ok ? QSqlError() : db.lastError();
        traceStatement(u"BEGIN TRANSACTION"_s, {}, &e, 0, t0);
        if (!ok)
            throw dbError(errorSource(), e);
    }
    inTransaction_ = true;
}

void Connection::commit()
{
    if (backend_ == Backend::Odbc)
        settleOdbc(); // nothing pending on the link when the transaction changes
    if (!inTransaction_)
        throw DbError(u"No transaction is open"_s);
    ++statements_;
    // SQLite rolls a transaction back itself on a full disk, an I/O error or a lack of
    // memory, and the commit then says only that nothing is left to commit: the cause is the
    // file's, said with the room left beside it. Nothing of the transaction was written; the
    // step ends and the next run sends it.
    const auto rolledBackItself = [this](const QString& driverText) {
        inTransaction_ = false;
        const QStorageInfo disk(QFileInfo(target_).absolutePath());
        return DbError(u"%1 rolled the transaction back itself, as SQLite does on a full disk, an I/O error or "
                                      "a lack of memory (%2 MB free on its disk): %3"_s
                           .arg(QDir::toNativeSeparators(target_))
                           .arg(disk.isValid() ? QString::number(disk.bytesAvailable() / (1024 * 1024)) : u"?"_s)
                           .arg(driverText),
                       true);
    };
    if (backend_ == Backend::Sqlite && !viaOdbc_ && handle_) {
        try {
            execNative(u"COMMIT"_s, {}, Wording::Commit);
        } catch (const DbError& e) {
            if (e.message().contains(QLatin1String("no transaction is active"), Qt::CaseInsensitive))
                throw rolledBackItself(e.message());
            throw;
        }
        inTransaction_ = false;
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    const qint64 t0 = StatementTrace::active() ? StatementTrace::now() : 0;
    const bool ok = db.commit();
    const QSqlError e = ok ? QSqlError() : db.lastError();
    traceStatement(u"COMMIT"_s, {}, &e, 0, t0);
    if (!ok && backend_ == Backend::Sqlite && alreadyRolledBack(e))
        throw rolledBackItself(errorText(e));
    if (!ok)
        throw dbError(errorSource(), e);
    inTransaction_ = false;
}

void Connection::runTransaction(const QString& batch, const QVariantList& binds, const QString& traced,
                                const QVariantList& tracedBinds)
{
    if (!connected())
        throw DbError(u"Connection is closed"_s, true);
    if (inTransaction_)
        throw DbError(u"A transaction is already open"_s);
    QSqlQuery own(QSqlDatabase::database(name_, false));
    own.setForwardOnly(true);
    inTransaction_ = true;
    batchOpen_ = true;
    ++statements_;
    const qint64 t0 = StatementTrace::active() ? StatementTrace::now() : 0;
    bool ok = false;
    // On SQL Server a batch with values runs on the statement kept for its text.
    QSqlQuery& q = backend_ == Backend::Odbc && !binds.isEmpty() ? runKept(batch, binds, ok)
                                                                   : (ok = execBinding(own, batch, binds), own);
    if (StatementTrace::active()) {
        const QSqlError e = ok ? QSqlError() : q.lastError();
        if (traced.isEmpty())
            traceStatement(batch, binds, &e, ok ? q.numRowsAffected() : 0, t0);
        else
            traceStatement(traced, tracedBinds, &e, ok ? q.numRowsAffected() : 0, t0);
    }
    if (!ok)
        throw dbError(errorSource(), q.lastError()); // still in the transaction: the caller rolls it back
    if (backend_ == Backend::Odbc) {
        // SQL Server may report an error of a later statement of the batch only with its
        // result: the batch counts as committed when its last row, selected after the
        // commit, has arrived.
        bool committed = false;
        do {
            if (q.isSelect() && q.next()) {
                committed = q.value(0).toInt() == 1;
                break;
            }
        } while (q.nextResult());
        if (!committed) {
            const QSqlError e = q.lastError();
            throw e.isValid() ? dbError(errorSource(), e) : DbError(u"The transaction's batch ended before its commit"_s);
        }
    }
    q.finish();
    inTransaction_ = false;
    batchOpen_ = false;
}

void Connection::rollback()
{
    if (backend_ == Backend::Odbc)
        settleOdbc(); // nothing pending on the link when the transaction changes
    if (!inTransaction_)
        throw DbError(u"No transaction is open"_s);
    inTransaction_ = false;
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (!db.isOpen())
        throw DbError(u"Connection is closed"_s, true);
    if (batchOpen_) {
        // A failed batch may have stopped before its begin, or the server may have rolled it
        // back already: the rollback is conditional on SQL Server, and SQLite's complaint that
        // nothing is open is no failure.
        batchOpen_ = false;
        QSqlQuery q(db);
        q.setForwardOnly(true); // on SQL Server no server cursor for it (three round trips)
        const bool server = backend_ == Backend::Odbc;
        const qint64 t0 = StatementTrace::active() ? StatementTrace::now() : 0;
        const bool ok = q.exec(server ? odbcBatchRollbackText() : u"ROLLBACK"_s);
        const QSqlError traced = ok ? QSqlError() : q.lastError();
        traceStatement(server ? odbcBatchRollbackText() : u"ROLLBACK"_s, {}, &traced, 0, t0);
        if (!ok) {
            const QSqlError e = q.lastError();
            if (server || !alreadyRolledBack(e))
                throw dbError(errorSource(), e);
        }
        return;
    }
    // SQLite rolls a transaction back itself on a full disk, an I/O error or no memory; its
    // complaint that nothing is open then is no failure.
    const qint64 t0 = StatementTrace::active() ? StatementTrace::now() : 0;
    const bool ok = db.rollback();
    const QSqlError e = ok ? QSqlError() : db.lastError();
    traceStatement(u"ROLLBACK"_s, {}, &e, 0, t0);
    if (!ok && !alreadyRolledBack(e))
        throw dbError(errorSource(), e);
}

void Connection::rollbackQuietly()
{
    if (!inTransaction_)
        return;
    try {
        rollback();
    } catch (const DbError&) {
    }
}

QString Connection::linkDescription() const
{
    return backend_ == Backend::Odbc ? describeLink(link_, settings_) : QString();
}

QString Connection::translate(const QString& sql) const
{
    if (backend_ != Backend::Sqlite)
        return sql;
    return sqliteText(sql, viaOdbc_);
}

QString Connection::sqliteText(const QString& sql, bool viaOdbc) const
{
    return sqliteTranslate(sql, [this](const QString& c) { return isDateColumn(c); },
                           [this](const QString& c) { return kinds().value(c.toUpper(), ColumnKind::Number) == ColumnKind::Text; },
                           hasTsqlAdd_, viaOdbc);
}

void Connection::traceStatement(const QString& sql, const QVariantList& binds, const QSqlError* error, int rows, qint64 startedNs) const
{
    if (!StatementTrace::active())
        return;
    // The main database's connections are ADOC2 and its run's copies; the rest are the branch's.
    static const QString mainLabel = u"ГлС"_s, localLabel = u"Локальный"_s;
    StatementTrace::record(name_.startsWith(QLatin1String("ADOC2")) ? mainLabel : localLabel, sql, binds, error, rows, startedNs);
}

} // namespace varid
