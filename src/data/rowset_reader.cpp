// The walks of the embedded file: a selection streamed from a reader of its own, inside a
// read snapshot taken when the walk opens; a one-table walk by its keys, a chunk at a time.
#include "data/rowset.h"
#include "data/rowset_p.h"

#include "data/dialect.h"
#include "data/statementtrace.h"
#include "data/values.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace varid {

using detail::kRowId;
using detail::writableText;

namespace {

// A selection of a walk on the reader's connection: prepared, its values bound, run, and
// told to the statement trace; false (the error in `q`) when it failed.
bool runTraced(const Connection& c, QSqlQuery& q, const QString& sql, const QVariantList& values)
{
    const qint64 t0 = StatementTrace::active() ? StatementTrace::now() : 0;
    // The same text on the same query again: only its values change.
    bool ok = q.lastQuery() == sql || q.prepare(sql);
    for (int i = 0; ok && i < values.size(); ++i)
        q.bindValue(i, values[i]);
    ok = ok && q.exec();
    if (StatementTrace::active()) {
        const QSqlError e = ok ? QSqlError() : q.lastError();
        c.traceStatement(sql, values, &e, -1, t0);
    }
    return ok;
}

// A column of the current row as QSQLITE reads it: integers as 64 bits, reals as doubles,
// texts as the file holds them (UTF-8) converted once, a null as an invalid value.
QVariant columnValue(sqlite3_stmt* st, int i)
{
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return QVariant(qlonglong(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(st, i));
    case SQLITE_NULL: return QVariant();
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(st, i)), sqlite3_column_bytes(st, i)));
    default: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        const QByteArrayView bytes(text, sqlite3_column_bytes(st, i));
        // Checked as it is decoded, not read twice.
        if (bytes.isEmpty())
            return QVariant(QString(QLatin1String("")));
        QString decoded;
        if (fromUtf8Checked(bytes.data(), bytes.size(), decoded))
            return QVariant(std::move(decoded));
        // What is not UTF-8 (a lone surrogate written from UTF-16) as SQLite translates it.
        return QVariant(QString(reinterpret_cast<const QChar*>(sqlite3_column_text16(st, i)),
                                sqlite3_column_bytes16(st, i) / int(sizeof(QChar))));
    }
    }
}

} // namespace

bool RowSet::describe(sqlite3_stmt* s, bool knownOnly)
{
    QStringList names;
    QVector<ColumnKind> kinds;
    int idCol = -1;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const QString name = QString::fromUtf8(sqlite3_column_name(s, i));
        if (name == kRowId) { idCol = i; continue; }
        if (name.compare(QLatin1String("X_ROW"), Qt::CaseInsensitive) == 0)
            kinds << ColumnKind::Integer; // a lookup's row tag
        else if (conn_->knowsColumn(name) || !knownOnly)
            kinds << conn_->kindOf(name, QMetaType());
        else
            return false;
        names << name;
    }
    columns_ = names;
    kinds_ = kinds;
    idCol_ = idCol;
    index_.clear();
    for (int i = 0; i < columns_.size(); ++i)
        index_.insert(columns_[i].toUpper(), i);
    return true;
}

void RowSet::readRow(sqlite3_stmt* s)
{
    QVector<QVariant> row;
    row.reserve(columns_.size());
    const int width = int(columns_.size()) + (idCol_ >= 0 ? 1 : 0);
    for (int i = 0; i < width; ++i) {
        if (i == idCol_) { rowIds_ << columnValue(s, i); continue; }
        row << stored(columnValue(s, i), int(row.size()));
    }
    rows_ << row;
}

void RowSet::releaseReader()
{
    live_.reset();
    chunkText_.clear();
    if (!reader_.isEmpty())
        conn_->closeReader(reader_);
    reader_.clear();
}

QString RowSet::chunkSql() const
{
    static const QString marks = [] {
        QStringList m;
        for (int i = 0; i < kChunkRows; ++i)
            m << u"?"_s;
        return m.join(QLatin1Char(','));
    }();
    return u"SELECT rowid AS %1, * FROM %2 WHERE rowid IN (%3)"_s.arg(kRowId, table_, marks);
}

DbError RowSet::chunkFailure(sqlite3* h, sqlite3_stmt* st, int rc, qint64 t0)
{
    const QString e = QString(reinterpret_cast<const QChar*>(sqlite3_errmsg16(h)));
    if (st)
        sqlite3_reset(st);
    if (StatementTrace::active()) {
        const QSqlError error(QString(), e, QSqlError::StatementError, QString::number(rc));
        conn_->traceStatement(chunkText_.isEmpty() ? chunkSql() : chunkText_, {}, &error, -1, t0);
    }
    return DbError(e);
}

void RowSet::loadChunk()
{
    chunk_.clear();
    chunkIds_.clear();
    chunkPos_ = 0;
    const qsizetype n = std::min<qsizetype>(kChunkRows, ids_.size() - next_);
    if (n <= 0)
        return;
    // A short read of its own: the rows of the next keys, as they stand now. Always as many
    // keys (the last chunk repeats its last key), so one text serves the whole walk. Read on
    // the connection's own handle, each value as QSQLITE would give it: a second connection
    // would drop its whole page cache at every commit of the marks and read every page of
    // the chunk again; here the chunk's pages are those its marks write next.
    const qint64 t0 = StatementTrace::active() ? StatementTrace::now() : 0;
    sqlite3* h = conn_->handle();
    if (!h)
        throw DbError(u"The walk's connection is closed"_s, true);
    if (chunkText_.isEmpty())
        chunkText_ = chunkSql();
    int prepared = SQLITE_OK;
    sqlite3_stmt* const st = conn_->handleStatement(chunkText_, prepared);
    if (!st)
        throw chunkFailure(h, nullptr, prepared, t0);
    const auto key = [&](qsizetype i) { return ids_[next_ + std::min<qsizetype>(i, n - 1)]; };
    for (int i = 0; i < kChunkRows; ++i)
        sqlite3_bind_int64(st, i + 1, key(i));
    if (columns_.isEmpty())
        describe(st, false);
    rows_.clear();
    rowIds_.clear();
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        readRow(st);
    if (rc != SQLITE_DONE)
        throw chunkFailure(h, st, rc, t0);
    sqlite3_reset(st);
    if (StatementTrace::active()) {
        QVariantList keys;
        for (qsizetype i = 0; i < kChunkRows; ++i)
            keys << key(i);
        conn_->traceStatement(chunkText_, keys, nullptr, -1, t0);
    }
    takeInWalkOrder(n);
    next_ += n;
}

void RowSet::takeInWalkOrder(qsizetype n)
{
    QHash<qint64, int> at;
    for (int i = 0; i < rowIds_.size(); ++i)
        at.insert(rowIds_[i].toLongLong(), i);
    // A row deleted since the walk began is passed over.
    for (qsizetype i = 0; i < n; ++i) {
        const auto it = at.constFind(ids_[next_ + i]);
        if (it == at.constEnd())
            continue;
        chunk_ << rows_[*it];
        chunkIds_ << rowIds_[*it];
    }
    rows_.clear();
    rowIds_.clear();
}

void RowSet::fetch()
{
    rows_.clear();
    rowIds_.clear();
    cur_ = 0;
    if (keyed_) {
        while (chunkPos_ >= chunk_.size() && next_ < ids_.size())
            loadChunk();
        if (chunkPos_ < chunk_.size()) {
            rows_ << chunk_[chunkPos_];
            rowIds_ << chunkIds_[chunkPos_];
            ++chunkPos_;
            ++pos_;
            eof_ = false;
        } else {
            eof_ = true;
        }
        return;
    }
    if (live_->next()) {
        readRow(*live_);
        ++pos_;
        eof_ = false;
    } else {
        eof_ = true;
    }
}

void RowSet::endWalk()
{
    if (keyed_) {
        releaseReader();
        keyed_ = false;
        ids_.clear();
        chunk_.clear();
        chunkIds_.clear();
        rows_.clear();
        rowIds_.clear();
        eof_ = true;
        return;
    }
    if (!live_)
        return;
    // The read snapshot ends as soon as the walk does, so the log can be checkpointed again;
    // the count stays for the steps that add it up.
    releaseReader();
    rows_.clear();
    rowIds_.clear();
    eof_ = true;
}

void Query::openWalk()
{
    Connection& c = connection();
    if (c.backend() != Backend::Sqlite || c.viaOdbc() || c.durable()) {
        open(); // a client-side snapshot, as on SQL Server and on the main database
        return;
    }
    close();
    QString table;
    const Statement st(writableText(sql_.sql(), true, table), sql_.values());
    // The walk's set is the one a read snapshot of a second connection, taken now, sees: the
    // marks written while walking cannot change it.
    reader_ = c.openReader();
    const Connection::Bindable b = c.bindable(st);
    const QVariantList values = b.bind(st);
    QSqlQuery q(QSqlDatabase::database(reader_, false));
    q.setForwardOnly(true);
    if (!q.exec(u"BEGIN"_s))
        failWalk(q);
    if (!table.isEmpty())
        walkByKeys(q, b.sql, values, table);
    else
        walkInSnapshot(q, b.sql, values, table);
}

void Query::failWalk(const QSqlQuery& failed)
{
    const QString e = failed.lastError().text();
    connection().closeReader(reader_);
    reader_.clear();
    throw DbError(e);
}

void Query::walkNothing(const QString& table)
{
    // Nothing to walk: the selection is not run a second time. The snapshot ends at once.
    connection().closeReader(reader_);
    reader_.clear();
    table_ = table;
    active_ = true;
    pos_ = 0;
    eof_ = true;
}

void Query::walkByKeys(QSqlQuery& q, const QString& sql, const QVariantList& values, const QString& table)
{
    // One table: its rows' keys are read in the snapshot, which then ends, and the rows
    // themselves a few hundred at a time in short reads of their own. No read stays open
    // for the whole walk: the branch's log can be checkpointed while the marks are written.
    // The keys are sorted rather than read in an index's order: where the WHERE has no index
    // of its own, that order meant a lookup of every row of the table, a walk with nothing
    // new included; a sort costs only what the WHERE selects.
    QString keysSql = sortedNotByIndex(sql);
    keysSql.replace(u"rowid AS %1, *"_s.arg(kRowId), u"rowid AS %1"_s.arg(kRowId));
    if (!runTraced(connection(), q, keysSql, values))
        failWalk(q);
    while (q.next())
        ids_.append(q.value(0).toLongLong());
    q.finish();
    q.exec(u"COMMIT"_s);
    count_ = int(ids_.size());
    if (count_ == 0)
        return walkNothing(table);
    // The keys are the walk's snapshot; the reader waits for the next walk.
    connection().closeReader(reader_);
    reader_.clear();
    table_ = table;
    active_ = true;
    pos_ = 0;
    keyed_ = true;
    streaming_ = true;
    columns_.clear();
    next_ = 0;
    chunkPos_ = 0;
    fetch();
}

void Query::walkInSnapshot(QSqlQuery& q, const QString& sql, const QVariantList& values, const QString& table)
{
    // Several tables: the rows are read one at a time inside the snapshot, memory flat.
    const QString counting = u"SELECT COUNT(*) FROM (%1)"_s.arg(sql);
    if (!runTraced(connection(), q, counting, values) || !q.next())
        failWalk(q);
    count_ = q.value(0).toInt();
    q.finish();
    if (count_ == 0)
        return walkNothing(table);
    live_ = std::make_unique<QSqlQuery>(QSqlDatabase::database(reader_, false));
    live_->setForwardOnly(true);
    live_->setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    streaming_ = true;
    if (!runTraced(connection(), *live_, sql, values)) {
        const QString e = live_->lastError().text();
        close();
        throw DbError(e);
    }
    describe(*live_, table);
    active_ = true;
    pos_ = 0;
    fetch();
}

} // namespace varid
