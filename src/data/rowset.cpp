// A set of rows read whole (a query, a table) and written through row by row. The walks
// that stream a selection from the embedded file live in rowset_reader.cpp.
#include "data/rowset.h"
#include "data/rowset_p.h"

#include "data/statementtrace.h"

#include "data/values.h"

#include <QRegularExpression>

#include <sqlite3.h>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlError>

using namespace Qt::StringLiterals;

namespace varid {

QStringList tableKey(const QString& table)
{
    static const QHash<QString, QStringList> keys{
        {u"KTO"_s, {u"KTO_KOD"_s}},
        {u"KLIENT"_s, {u"K_NID"_s}},
        {u"PERSONAL"_s, {u"P_NID"_s}},
        {u"AUTO"_s, {u"A_NID"_s}},
        {u"TERRORIST"_s, {u"T_IIN"_s, u"T_NAME"_s}},
        {u"ONOFF"_s, {u"OO_NAME"_s, u"OO_DATA"_s, u"OO_KTO"_s}},
        {u"REALIZ"_s, {u"REA_NID"_s}},
        {u"BILET"_s, {u"B_NID"_s}},
        {u"GL_BOOK"_s, {u"G_NID"_s}},
        {u"AVANS"_s, {u"AV_NID"_s}},
        {u"PRODLENIE"_s, {u"PRO_NID"_s}},
        {u"OSTATOK"_s, {u"O_NID"_s}},
    };
    return keys.value(table.toUpper());
}

namespace detail {
const QString kRowId = u"__VARID_ROWID"_s;

// A plain "SELECT * FROM T ..." may be written through (its table comes back in `table`); on
// SQLite its rows carry their rowid.
QString writableText(const QString& sql, bool sqlite, QString& table)
{
    static const QRegularExpression single(
        u"^\\s*select\\s+\\*\\s+from\\s+([A-Za-z_][A-Za-z0-9_]*)\\s*(where\\b|order\\b|$)"_s,
        QRegularExpression::CaseInsensitiveOption);
    const auto m = single.match(sql);
    if (!m.hasMatch())
        return sql;
    table = m.captured(1);
    if (!sqlite)
        return sql;
    const int star = sql.indexOf(QLatin1Char('*'));
    return sql.left(star) + u"rowid AS %1, *"_s.arg(kRowId) + sql.mid(star + 1);
}

} // namespace detail

using detail::kRowId;
using detail::writableText;

namespace {

bool sameValue(const QVariant& a, const QVariant& b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    if (isNumeric(a) && isNumeric(b))
        return a.toDouble() == b.toDouble();
    return textForm(a) == textForm(b);
}
} // namespace

void RowSet::close()
{
    if (live_ || keyed_)
        releaseReader(); // the walk is over: its read snapshot on the second connection ends
    keyed_ = false;
    ids_.clear();
    chunk_.clear();
    chunkIds_.clear();
    streaming_ = false;
    active_ = false;
    eof_ = true;
    cur_ = 0;
    rows_.clear();
    rowIds_.clear();
    state_ = State::Browse;
}

void RowSet::copyShapeOf(const RowSet& source)
{
    close();
    table_ = source.table_;
    columns_ = source.columns_;
    kinds_ = source.kinds_;
    index_ = source.index_;
    active_ = true;
}

void RowSet::appendCurrentOf(const RowSet& source)
{
    if (source.rows_.isEmpty())
        return;
    rows_ << source.rows_[source.cur_];
    rowIds_ << source.rowIds_.value(source.cur_);
    eof_ = false;
}

void RowSet::describe(const QSqlQuery& q, const QString& table)
{
    table_ = table;
    columns_.clear();
    index_.clear();
    kinds_.clear();
    idCol_ = -1;
    const QSqlRecord rec = q.record();
    for (int i = 0; i < rec.count(); ++i) {
        const QString name = rec.fieldName(i);
        if (name == kRowId) { idCol_ = i; continue; }
        index_.insert(name.toUpper(), int(columns_.size()));
        columns_ << name;
        kinds_ << conn_->kindOf(name, rec.field(i).metaType());
    }
}

void RowSet::readRow(const QSqlQuery& q)
{
    QVector<QVariant> row;
    row.reserve(columns_.size());
    const int n = int(columns_.size()) + (idCol_ >= 0 ? 1 : 0);
    for (int i = 0; i < n; ++i) {
        if (i == idCol_) { rowIds_ << q.value(i); continue; }
        row << stored(q.value(i), int(row.size()));
    }
    rows_ << row;
}

QVariant RowSet::stored(QVariant v, int c) const
{
    if (isNullValue(v))
        return Connection::typedNull(kinds_[c]); // a null stays a null of its column's type
    if (kinds_[c] == ColumnKind::Date) {
        if (v.typeId() == QMetaType::QString) {
            if (const auto dt = parseStorageText(v.toString()))
                return *dt;
        } else if (v.typeId() == QMetaType::QDateTime) {
            return wallClock(v.toDateTime());
        }
    }
    return v;
}

void RowSet::load(QSqlQuery& q, const QString& table)
{
    close();
    describe(q, table);
    while (q.next())
        readRow(q);
    q.finish();
    active_ = true;
    first();
}

void RowSet::first()
{
    if (streaming_) {
        if (!live_ && !keyed_)
            throw DbError(u"The walk of this selection has ended"_s);
        if (pos_ == 1 && !eof_)
            return; // on its first row still: not run again
        if (keyed_) {
            next_ = 0;
            chunk_.clear();
            chunkIds_.clear();
            chunkPos_ = 0;
            pos_ = 0;
            fetch();
            return;
        }
        // Again from the start, inside the same read snapshot.
        live_->finish();
        if (!live_->exec())
            throw DbError(live_->lastError().text());
        pos_ = 0;
        fetch();
        return;
    }
    cur_ = 0;
    eof_ = rows_.isEmpty();
}

void RowSet::next()
{
    if (streaming_) {
        if (!eof_)
            fetch();
        return;
    }
    if (rows_.isEmpty()) { eof_ = true; return; }
    if (cur_ + 1 < rows_.size())
        ++cur_;
    else
        eof_ = true;
}

int RowSet::columnIndex(const QString& column) const
{
    // Column names are mostly written as the table declares them: found without a copy.
    auto it = index_.constFind(column);
    if (it == index_.constEnd())
        it = index_.constFind(column.toUpper());
    if (it == index_.constEnd())
        throw DbError(u"Field '%1' not found"_s.arg(column));
    return *it;
}

bool RowSet::locate(const QString& columns, const QVariantList& values)
{
    if (streaming_)
        throw DbError(u"A walked selection cannot be searched"_s);
    const QStringList names = columns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (names.size() != values.size())
        throw DbError(u"Locate: %1 columns but %2 values"_s.arg(names.size()).arg(values.size()));
    QVector<int> idx;
    for (const QString& n : names)
        idx << columnIndex(n.trimmed());
    for (int r = 0; r < rows_.size(); ++r) {
        bool all = true;
        for (int k = 0; k < idx.size() && all; ++k)
            all = sameValue(rows_[r][idx[k]], values[k]);
        if (all) {
            cur_ = r;
            eof_ = false;
            return true;
        }
    }
    return false;
}

QVariant RowSet::value(const QString& column) const
{
    const int c = columnIndex(column);
    if (state_ != State::Browse)
        return buffer_[c];
    if (rows_.isEmpty())
        return QVariant();
    return rows_[cur_][c];
}

const QVariant& RowSet::valueAt(int c) const
{
    static const QVariant none;
    if (state_ != State::Browse)
        return buffer_[c];
    if (rows_.isEmpty())
        return none;
    return rows_[cur_][c];
}

QString RowSet::text(const QString& column) const { return textForm(value(column)); }

qlonglong RowSet::integer(const QString& column) const
{
    const QVariant v = value(column);
    if (v.isNull()) return 0;
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (!ok) {
        const double d = v.toDouble(&ok);
        if (!ok) throw DbError(u"'%1' is not a valid integer value"_s.arg(v.toString()));
        return qlonglong(d);
    }
    return n;
}

double RowSet::number(const QString& column) const
{
    const QVariant v = value(column);
    if (v.isNull()) return 0.0;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok) throw DbError(u"'%1' is not a valid floating point value"_s.arg(v.toString()));
    return d;
}

void RowSet::edit()
{
    if (!active_) throw DbError(u"Cannot perform this operation on a closed dataset"_s);
    if (table_.isEmpty()) throw DbError(u"This row set cannot be written"_s);
    if (rows_.isEmpty()) throw DbError(u"Cannot edit: the row set is empty"_s);
    buffer_ = rows_[cur_];
    assigned_ = QVector<bool>(columns_.size(), false);
    state_ = State::Edit;
}

void RowSet::insert()
{
    if (!active_) throw DbError(u"Cannot perform this operation on a closed dataset"_s);
    if (table_.isEmpty()) throw DbError(u"This row set cannot be written"_s);
    buffer_ = QVector<QVariant>(columns_.size());
    assigned_ = QVector<bool>(columns_.size(), false);
    state_ = State::Insert;
}

void RowSet::set(const QString& column, const QVariant& v)
{
    if (state_ == State::Browse)
        throw DbError(u"Dataset not in edit or insert mode"_s);
    const int c = columnIndex(column);
    buffer_[c] = v;
    assigned_[c] = true;
}

void RowSet::cancel() { state_ = State::Browse; }

void RowSet::post()
{
    if (state_ == State::Browse)
        throw DbError(u"Dataset not in edit or insert mode"_s);
    QStringList cols;
    QVariantList binds;
    QVector<QVariant> stored = buffer_;
    for (int c = 0; c < columns_.size(); ++c) {
        if (!assigned_[c]) continue;
        const ColumnKind kind = kinds_[c];
        const QVariant v = conn_->toStorage(buffer_[c], kind);
        cols << columns_[c];
        binds << v;
        QVariant shown = v;
        if (kind == ColumnKind::Date && v.typeId() == QMetaType::QString)
            if (const auto dt = parseStorageText(v.toString())) shown = *dt;
        stored[c] = shown;
    }
    const bool sqlite = conn_->backend() == Backend::Sqlite;
    if (state_ == State::Insert) {
        QStringList marks;
        for (int i = 0; i < cols.size(); ++i) marks << u"?"_s;
        const QString sql = cols.isEmpty()
            ? u"INSERT INTO %1 DEFAULT VALUES"_s.arg(table_)
            : u"INSERT INTO %1 (%2) VALUES (%3)"_s.arg(table_, cols.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
        QSqlQuery& q = conn_->runBound(sql, binds);
        // Only an embedded file's row is found again by its id, and only where the driver
        // knows it. On SQL Server a row is found by its table's key: QODBC's id there is a
        // "SELECT @@IDENTITY" through a server cursor, three round trips for a null.
        const QVariant id = sqlite && q.driver() && q.driver()->hasFeature(QSqlDriver::LastInsertId) ? q.lastInsertId()
                                                                                                    : QVariant();
        q.finish();
        rows_ << stored;
        rowIds_ << id;
        cur_ = int(rows_.size()) - 1;
        eof_ = false;
    } else if (!cols.isEmpty()) {
        QStringList sets;
        for (const QString& c : cols) sets << c + u"=?"_s;
        QStringList conds;
        const QStringList key = tableKey(table_);
        if (!key.isEmpty() || !sqlite || cur_ >= rowIds_.size()) {
            // The row is the one holding the key as read (every column as read where the
            // table has no key); on SQL Server dates and floats may not compare equal after
            // a round trip, a key does.
            for (int c = 0; c < columns_.size(); ++c) {
                if (!key.isEmpty() && !key.contains(columns_[c], Qt::CaseInsensitive))
                    continue;
                const QVariant& old = rows_[cur_][c];
                if (old.isNull()) {
                    conds << columns_[c] + u" IS NULL"_s;
                } else {
                    conds << columns_[c] + u"=?"_s;
                    binds << conn_->toStorage(old, kinds_[c]);
                }
            }
        } else {
            conds << u"rowid=?"_s;
            binds << rowIds_[cur_];
        }
        const QString where = conds.join(u" AND "_s);
        const QString sql = sqlite || !key.isEmpty()
            ? u"UPDATE %1 SET %2 WHERE %3"_s.arg(table_, sets.join(QLatin1Char(',')), where)
            : u"UPDATE TOP (1) %1 SET %2 WHERE %3"_s.arg(table_, sets.join(QLatin1Char(',')), where);
        const int affected = conn_->execBound(sql, binds);
        // A row that vanished between the read and the post is a failure, not a success.
        if (affected == 0)
            throw DbError(u"Row cannot be located for updating: it was changed or deleted in %1"_s.arg(table_));
        rows_[cur_] = stored;
    }
    state_ = State::Browse;
}

void Query::setSql(const Statement& sql)
{
    close();
    sql_ = sql;
}

void Query::open()
{
    close();
    QString table;
    const Statement st(writableText(sql_.sql(), connection().backend() == Backend::Sqlite, table), sql_.values());
    // On the embedded file, a selection of the schema's columns (and a lookup's row tag) is
    // read on the handle; any other through Qt, whose reported types then type its values.
    const auto columns = [&](sqlite3_stmt* s) {
        if (!describe(s, true))
            return false;
        table_ = table;
        return true;
    };
    if (connection().selectNative(st, columns, [this](sqlite3_stmt* s) { readRow(s); })) {
        active_ = true;
        first();
        return;
    }
    close();
    QSqlQuery& q = connection().runCached(st);
    load(q, table);
}

void Query::exec()
{
    close();
    connection().execCached(sql_);
}

void TableCursor::open()
{
    const QString sql = connection().backend() == Backend::Sqlite
        ? u"SELECT rowid AS %1, * FROM %2"_s.arg(kRowId, name_)
        : u"SELECT * FROM %1"_s.arg(name_);
    QSqlQuery q = connection().run(sql);
    load(q, name_);
}

} // namespace varid
