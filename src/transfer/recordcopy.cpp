#include "transfer/recordcopy.h"
#include "transfer/upwardbatch.h"

#include "data/callbatch.h"
#include "data/dialect.h"
#include "data/values.h"

#include <QDataStream>
#include <QIODevice>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace varid {

RecordCopy::RecordCopy(DM& dm, DM2& dm2, RunState& state, const Clock& clock)
    : dm_(dm), dm2_(dm2), state_(state), clock_(clock),
      mainLookup_(dm2.ADOC2), localLookup_(dm.ADOC1), localMark_(dm.ADOC1), mainExec_(dm2.ADOC2), scratch_(dm.ADOC1)
{
}

void RecordCopy::openQuery(Query& q, const Statement& sql)
{
    q.setSql(sql);
    q.open();
}

void RecordCopy::openWalk(Query& q, const Statement& sql)
{
    q.setSql(sql);
    q.openWalk();
}

void RecordCopy::execLocal(const Statement& sql)
{
    localMark_.setSql(sql);
    localMark_.exec();
}

void RecordCopy::execMain(const Statement& sql)
{
    mainExec_.setSql(sql);
    mainExec_.exec();
}

PeriodTotals RecordCopy::totals(Connection& c, const Statement& sql, const QString& countColumn, const QString& sumColumn)
{
    Query q(c);
    openQuery(q, sql);
    return PeriodTotals{q.integer(countColumn), q.number(sumColumn)};
}

int RecordCopy::count(Connection& c, const Statement& sql)
{
    // Counted by the database, not read: a selection's order does not change its count (and
    // SQL Server takes no order in a derived table).
    static const QRegularExpression order(u"\\s+order\\s+by\\s+[^()']*$"_s, QRegularExpression::CaseInsensitiveOption);
    QString inner = sql.sql();
    inner.remove(order);
    Query q(c);
    openQuery(q, Statement(u"SELECT COUNT(*) AS X_COUNT FROM ("_s + inner + u") X_ROWS"_s, sql.values()));
    return int(q.integer(u"X_COUNT"_s));
}

void RecordCopy::deletePeriod(const Statement& sql)
{
    if (beforeReplace)
        beforeReplace();
    execMain(sql);
}

bool RecordCopy::mayReplace(const char* kind, qlonglong localCount, qlonglong mainCount, const QString& period)
{
    if (localCount > 0 || mainCount == 0)
        return true;
    refuse(u"Внимание! На ГлС не удалено: %1 %2, в филиале строк нет, на ГлС %3"_s
               .arg(QString::fromUtf8(kind), period).arg(mainCount));
    return false;
}

void RecordCopy::refuse(const QString& line)
{
    state_.addLine(line);
    state_.setErrorMarker(shortDate(clock_.now().date()));
}

bool RecordCopy::guarded(Connection& target, const std::function<void()>& write, const std::function<QString()>& line)
{
    try {
        write();
        return true;
    } catch (const DbError& e) {
        if (e.unavailable()) {
            target.rollbackQuietly();
            throw; // not a refused row: the step ends, the row stays unsent
        }
        // A write refused inside its transaction is rolled back, and a failing rollback ends
        // the step; a value the procedure could not take failed before any transaction was
        // open and has nothing to undo. A connection that never opened ends the step.
        if (target.inTransaction())
            target.rollback();
        else if (!target.connected())
            throw;
        refuse(line());
        state_.tellRefusal(e.message());
        return false;
    }
}

int RecordCopy::batchRows = 100;

void RecordCopy::walk(const CopyRecipe& r)
{
    RowSet& src = *r.source;
    Connection& target = r.direction == Direction::Up ? dm2_.ADOC2 : dm_.ADOC1;
    MarkGroup marks(dm_.ADOC1, r.direction == Direction::Up);
    RowCopier rows(*this, r, target, lookupOn(target), marks, state_);
    const int limit = batchLimit(r);
    if (limit <= 1) {
        for (src.first(); !src.eof(); src.next())
            rows.one(src, src.recNo());
    } else {
        UpwardBatch batch(rows, r, src.connection(), limit);
        src.first();
        while (batch.collect(src))
            if (!batch.send())
                batch.oneByOne(); // nothing of it written: each row with its own line and mark
    }
    marks.end();
    src.endWalk();
}

int RecordCopy::batchLimit(const CopyRecipe& r)
{
    // Rows go in batches upward, where nothing but the copy is written in the row's
    // transaction; downward and with an extra write, one by one. A batch binds at most what
    // one request takes.
    int limit = r.direction == Direction::Up && !r.alsoInTransaction ? batchRows : 1;
    int params = 1;
    for (const StoredProc* p : {r.insert, r.update})
        if (p)
            params = std::max(params, int(p->params().size()));
    return std::min(limit, CallBatch::kMaxBinds / params);
}

void RecordCopy::markAll(const DeferredMarks& deferred)
{
    MarkGroup marks(dm_.ADOC1, true);
    deferred.forEach(200, [&](const QVector<Statement>& statements) {
        for (const Statement& sql : groupedMarks(statements)) {
            marks.begin();
            execLocal(sql);
            marks.marked();
        }
    });
    marks.end();
}

namespace {
void putCount(SpillBuffer& out, quint64 n)
{
    while (n >= 0x80) {
        out.append(char(0x80 | (n & 0x7f)));
        n >>= 7;
    }
    out.append(char(n));
}

quint64 takeCount(const SpillBuffer& in, qsizetype& at)
{
    quint64 n = 0;
    for (int shift = 0;; shift += 7) {
        const quint8 b = quint8(in[at++]);
        n |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80))
            return n;
    }
}

enum : char { kNull = 0, kText = 1, kOther = 2 };
} // namespace

void DeferredMarks::add(const Statement& mark)
{
    qsizetype shape = shapes_.lastIndexOf(mark.sql());
    if (shape < 0) {
        shapes_ << mark.sql();
        shape = shapes_.size() - 1;
    }
    putCount(packed_, quint64(shape));
    putCount(packed_, quint64(mark.values().size()));
    for (const QVariant& v : mark.values()) {
        if (v.isNull() || !v.isValid()) {
            packed_.append(kNull);
            putCount(packed_, quint64(v.isValid() ? v.typeId() : 0));
        } else if (v.typeId() == QMetaType::QString) {
            const QByteArray text = v.toString().toUtf8();
            packed_.append(kText);
            putCount(packed_, quint64(text.size()));
            packed_.append(text);
        } else {
            QByteArray any;
            QDataStream out(&any, QIODevice::WriteOnly);
            out << v;
            packed_.append(kOther);
            putCount(packed_, quint64(any.size()));
            packed_.append(any);
        }
    }
    ++count_;
}

void DeferredMarks::forEach(qsizetype chunk, const std::function<void(const QVector<Statement>&)>& take) const
{
    QVector<Statement> out;
    qsizetype at = 0;
    while (at < packed_.size()) {
        const QString& sql = shapes_[qsizetype(takeCount(packed_, at))];
        QVariantList values;
        for (quint64 n = takeCount(packed_, at); n > 0; --n) {
            const char tag = packed_[at++];
            if (tag == kNull) {
                const int type = int(takeCount(packed_, at));
                values << (type ? QVariant(QMetaType(type)) : QVariant());
                continue;
            }
            const qsizetype size = qsizetype(takeCount(packed_, at));
            const QByteArray bytes = packed_.mid(at, size);
            at += size;
            if (tag == kText) {
                values << QString::fromUtf8(bytes);
            } else {
                QVariant v;
                QDataStream in(bytes);
                in >> v;
                values << v;
            }
        }
        out << Statement(sql, values);
        if (out.size() >= chunk) {
            take(out);
            out.clear();
        }
    }
    if (!out.isEmpty())
        take(out);
}

void RecordCopy::replaceChildren(const ChildRecipe& r)
{
    int total = 0;
    for (const ChildSet& s : r.sets)
        total += s.rows->rowCount();
    state_.setBarMax(r.bar, total);
    if (total > 0 && beforeReplace)
        beforeReplace();
    const int limit = std::max(1, std::min(batchRows, CallBatch::kMaxBinds / int(std::max(r.remove->params().size(),
                                                                                             r.insert->params().size()))));
    for (const ChildSet& s : r.sets)
        removeChildren(r, *s.rows, limit);
    int offset = 0;
    for (const ChildSet& s : r.sets) {
        insertChildren(r, s, limit, offset);
        offset += s.rows->rowCount();
        s.rows->endWalk();
    }
}

void RecordCopy::removeChildren(const ChildRecipe& r, RowSet& rows, int limit)
{
    // The deletion pass: in batches, one transaction each; a batch that fails is rolled back
    // and its deletions go one by one, each on its own as always (a failure ends the step).
    Connection& main = dm2_.ADOC2;
    RowSet batch(rows.connection());
    rows.first();
    while (!rows.eof()) {
        batch.copyShapeOf(rows);
        CallBatch calls(main);
        for (int n = 0; n < limit && !rows.eof(); ++n, rows.next()) {
            batch.appendCurrentOf(rows);
            r.remove->clear();
            fill(*r.remove, rows, Form::Typed);
            calls.add(*r.remove);
        }
        if (calls.size() > 1) {
            try {
                calls.execute();
                continue;
            } catch (const DbError& e) {
                main.rollbackQuietly();
                if (e.unavailable())
                    throw;
            }
        }
        for (batch.first(); !batch.eof(); batch.next()) {
            r.remove->clear();
            fill(*r.remove, batch, Form::Typed);
            r.remove->execute();
        }
    }
}

void RecordCopy::insertChildren(const ChildRecipe& r, const ChildSet& s, int limit, int offset)
{
    // The insertion pass: in batches; a batch that fails is rolled back and its lines go one
    // by one, each in its own transaction with its failure line.
    Connection& main = dm2_.ADOC2;
    RowSet& rows = *s.rows;
    RowSet batch(rows.connection());
    QVector<int> positions;
    rows.first();
    while (!rows.eof()) {
        batch.copyShapeOf(rows);
        positions.clear();
        CallBatch calls(main);
        bool filled = true;
        for (int n = 0; n < limit && !rows.eof(); ++n, rows.next()) {
            batch.appendCurrentOf(rows);
            positions << rows.recNo();
            if (!filled)
                continue;
            try {
                fill(*r.insert, rows, Form::Typed);
                calls.add(*r.insert);
            } catch (const DbError&) {
                filled = false; // a value the procedure cannot take: the lines go one by one
            }
        }
        state_.setBarPos(r.bar, offset + positions.front());
        if (filled && calls.size() > 1 && insertBatch(r, calls)) {
            state_.setBarPos(r.bar, offset + positions.back());
            continue;
        }
        int i = 0;
        for (batch.first(); !batch.eof(); batch.next()) {
            state_.setBarPos(r.bar, offset + positions[i++]);
            guarded(main, [&] {
                if (r.ensureOpen)
                    main.connect();
                fill(*r.insert, batch, Form::Typed);
                r.insert->executeInTransaction();
            }, [&] { return s.failureLine(batch); });
        }
    }
}

bool RecordCopy::insertBatch(const ChildRecipe& r, CallBatch& calls)
{
    Connection& main = dm2_.ADOC2;
    try {
        if (r.ensureOpen)
            main.connect();
        calls.execute();
        return true;
    } catch (const DbError&) {
        main.rollbackQuietly(); // the lines go one by one, each telling its own failure
        return false;
    }
}

void RecordCopy::replacePeriod(StoredProc& remove, const std::function<void(StoredProc&)>& params, bool absorbFailure)
{
    Connection& main = dm2_.ADOC2;
    if (beforeReplace)
        beforeReplace();
    try {
        main.connect();
        params(remove);
        remove.executeInTransaction();
    } catch (const DbError& e) {
        if (main.inTransaction())
            main.rollback(); // a failing rollback ends the step
        if (!absorbFailure || e.unavailable())
            throw;
    }
}

void RecordCopy::cursorCopyAll(Connection& target, RowSet& rows, const std::function<Statement(const RowSet&)>& lookupOf,
                               const QStringList& columns, const std::function<QString(const RowSet&, bool)>& failureLine)
{
    // One row on its own, inside the per-row guard: refused, it has its line and the copy
    // goes on.
    const auto oneRow = [&](const RowSet& row) {
        bool inserting = true;
        guarded(target, [&] { cursorCopy(target, lookupOf(row), row, columns, &inserting); },
                [&] { return failureLine(row, inserting); });
    };
    // A batch of rows is looked up in one statement; each is then edited or appended as one
    // row on its own would be. A second row for the same target waits for the next batch.
    Query& q = lookupOn(target);
    RowSet batch(rows.connection());
    rows.first();
    while (!rows.eof()) {
        const QVector<Statement> lookups = collectLookups(rows, batch, lookupOf);
        if (lookups.isEmpty()) { // a lookup of another shape: this row on its own
            oneRow(rows);
            rows.next();
            continue;
        }
        openQuery(q, batchLookup(lookups));
        static const QRegularExpression from(u"\\sfrom\\s+([A-Za-z_][A-Za-z0-9_]*)"_s, QRegularExpression::CaseInsensitiveOption);
        // Each row edited by its table's key or appended, all in one transaction with one
        // commit (one text where the link batches); a failure leaves nothing of the batch and
        // ends the step, as a row's did. Dates go as dates, everything else as its text.
        const QString table = from.match(lookups.front().sql()).captured(1);
        const QStringList key = tableKey(table);
        if (key.isEmpty()) { // a table without a key: each row as a cursor writes it
            for (batch.first(); !batch.eof(); batch.next())
                oneRow(batch);
            continue;
        }
        CallBatch writes(target);
        int i = 0;
        for (batch.first(); !batch.eof(); batch.next(), ++i)
            writes.add(cursorWrite(batch, q, i, table, key, columns));
        try {
            writes.execute();
        } catch (const DbError& e) {
            target.rollbackQuietly();
            if (e.unavailable())
                throw; // the step ends; nothing of the batch was written
            // A row of the batch was refused: each row again on its own, so that only the
            // refused one is left out, with its line.
            for (batch.first(); !batch.eof(); batch.next())
                oneRow(batch);
        }
    }
}

QVector<Statement> RecordCopy::collectLookups(RowSet& rows, RowSet& batch,
                                              const std::function<Statement(const RowSet&)>& lookupOf)
{
    // A second row for the same target ends the batch: it waits for the next one.
    batch.copyShapeOf(rows);
    QVector<Statement> lookups;
    QSet<QString> targets;
    while (!rows.eof() && lookups.size() < batchRows) {
        const Statement st = lookupOf(rows);
        const QString to = lookupTarget(st);
        if (targets.contains(to) || taggedLookup(st, 0).isEmpty())
            break;
        targets.insert(to);
        lookups << st;
        batch.appendCurrentOf(rows);
        rows.next();
    }
    return lookups;
}

Statement RecordCopy::cursorWrite(const RowSet& row, Query& found, int tag, const QString& table, const QStringList& key,
                                  const QStringList& columns)
{
    QVariantList values;
    QStringList places;
    for (const QString& c : columns) {
        const QVariant v = row.value(c);
        values << (v.typeId() == QMetaType::QDateTime ? v : QVariant(row.text(c)));
        places << QLatin1Char('%') + QString::number(values.size());
    }
    if (!found.locate(u"X_ROW"_s, tag))
        return Statement(u"INSERT INTO "_s + table + u" ("_s + columns.join(u", "_s) + u") VALUES ("_s
                         + places.join(u", "_s) + u")"_s, values);
    QStringList sets, where;
    for (qsizetype k = 0; k < columns.size(); ++k)
        sets << columns[k] + QLatin1Char('=') + places[k];
    for (const QString& k : key) {
        values << found.value(k);
        where << k + u"=%"_s + QString::number(values.size());
    }
    return Statement(u"UPDATE "_s + table + u" SET "_s + sets.join(u", "_s) + u" WHERE "_s + where.join(u" AND "_s),
                     values);
}

void RecordCopy::cursorCopy(Connection& target, const Statement& lookupSql, const RowSet& row, const QStringList& columns,
                            bool* inserting)
{
    Query& q = lookupOn(target);
    openQuery(q, lookupSql);
    if (inserting)
        *inserting = q.rowCount() == 0;
    if (q.rowCount() > 0)
        q.edit();
    else
        q.insert();
    for (const QString& c : columns)
        q.set(c, row.text(c));
    q.post();
}

void RecordCopy::fill(StoredProc& proc, const RowSet& row, Form form, const QStringList& skip)
{
    const QVector<int>& at = proc.sourceColumns(row.columns(), skip);
    for (int i = 0; i < at.size(); ++i) {
        if (at[i] == -2)
            continue;
        if (at[i] < 0) {
            row.value(proc.params()[i].name.mid(1)); // no such column: its error
            continue;
        }
        const QVariant& v = row.valueAt(at[i]);
        if (form == Form::Typed)
            proc.setAt(i, v);
        else
            proc.setAt(i, QVariant(textForm(v)));
    }
}

} // namespace varid
