#include "transfer/upwardbatch.h"

#include "data/callbatch.h"
#include "data/values.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace varid {

void MarkGroup::begin()
{
    if (!on_ || local_.inTransaction())
        return;
    local_.beginTransaction();
    rows_ = 0;
    age_.start();
}

void MarkGroup::marked()
{
    if (on_ && local_.inTransaction() && (++rows_ >= kGroupRows || age_.elapsed() >= kGroupMs))
        local_.commit();
}

void MarkGroup::end() noexcept
{
    if (!on_ || !local_.inTransaction())
        return;
    try {
        local_.commit();
    } catch (const DbError&) {
        try { local_.rollback(); } catch (const DbError&) {}
    }
}

bool keyMissing(const RowSet& row, const QStringList& key)
{
    for (const QString& k : key)
        if (row.text(k).trimmed().isEmpty())
            return true;
    return false;
}

// Two rows of one batch must not name the same target row, or the second would be looked up
// before the first was written. Values compare as SQL Server compares them (letter case and
// trailing blanks aside). By the values alone: a walk's lookups share one text, and where two
// texts met the same values, the batch would only end a row early.
QString lookupTarget(const Statement& st)
{
    QString t;
    for (const QVariant& v : st.values()) {
        if (v.typeId() == QMetaType::QString)
            t += QStringView(*static_cast<const QString*>(v.constData())).trimmed();
        else
            t += QStringView(textForm(v)).trimmed();
        t += QLatin1Char('\x1f');
    }
    return std::move(t).toLower(); // in place: the text is this function's own
}

Statement taggedLookup(const Statement& st, int row, bool whole)
{
    // A walk's lookups share one text: it is read once.
    thread_local QString lastText;
    thread_local qsizetype lastStar = -1;
    if (st.sql() != lastText) {
        static const QRegularExpression selectAll(u"^\\s*select\\s+\\*\\s+from\\s"_s, QRegularExpression::CaseInsensitiveOption);
        lastText = st.sql();
        lastStar = selectAll.match(lastText).hasMatch() ? lastText.indexOf(QLatin1Char('*')) : -1;
    }
    if (lastStar < 0)
        return Statement();
    const QString& sql = st.sql();
    QString tagged;
    tagged.reserve(sql.size() + 16);
    tagged.append(QStringView(sql).left(lastStar)).append(QString::number(row))
        .append(whole ? u" AS X_ROW, *"_s : u" AS X_ROW"_s).append(QStringView(sql).mid(lastStar + 1));
    return Statement(tagged, st.values());
}

int paddedParts(int rows)
{
    if (rows <= 1)
        return rows;
    int parts = 2;
    while (parts < rows && parts < 64)
        parts *= 2;
    return parts >= rows ? parts : std::max(rows, 100);
}

namespace {
// A batch's lookup text for one text of its rows, a number of parts and what comes back:
// made and read for its marks once, as a walk looks up batch after batch of one shape.
struct BatchText {
    QString sql;
    QList<int> order; // each part's values in the order the joined text takes them
};

const BatchText* batchText(const Statement& st, int parts, bool whole)
{
    struct Key {
        QString sql;
        qsizetype values;
        int parts;
        bool whole;
        bool operator==(const Key&) const = default;
    };
    thread_local QList<std::pair<Key, BatchText>> made;
    Key key{st.sql(), st.values().size(), parts, whole};
    for (const auto& [k, text] : std::as_const(made))
        if (k == key)
            return &text;
    BatchText text;
    QVector<Statement> tagged;
    tagged.reserve(parts);
    for (int i = 0; i < parts; ++i) {
        tagged << taggedLookup(st, i, whole);
        if (tagged.back().isEmpty())
            return nullptr;
    }
    // No order: a row is found by its tag, never by its place, and ordering a hundred parts
    // would cost SQLite a merge of them even when they find nothing.
    text.sql = Statement::join(tagged, u" UNION ALL "_s).sql();
    st.split([](QStringView) {}, [&text](int i) { text.order << i; });
    if (made.size() >= 16)
        made.removeFirst();
    made.append({std::move(key), std::move(text)});
    return &made.back().second;
}
} // namespace

Statement batchLookup(const QVector<Statement>& lookups, bool whole)
{
    if (lookups.isEmpty())
        return Statement();
    const int parts = paddedParts(int(lookups.size()));
    const Statement& first = lookups.front();
    for (const Statement& l : lookups) {
        if (l.sql() == first.sql() && l.values().size() == first.values().size())
            continue;
        // Rows of more than one text: each part as it stands.
        QVector<Statement> tagged;
        tagged.reserve(parts);
        for (int i = 0; i < parts; ++i) {
            tagged << taggedLookup(lookups[std::min<qsizetype>(i, lookups.size() - 1)], i, whole);
            if (tagged.back().isEmpty())
                return Statement();
        }
        return Statement::join(tagged, u" UNION ALL "_s);
    }
    const BatchText* text = batchText(first, parts, whole);
    if (!text)
        return Statement();
    QVariantList values;
    values.reserve(parts * text->order.size());
    for (int i = 0; i < parts; ++i) {
        const QVariantList& own = lookups[std::min<qsizetype>(i, lookups.size() - 1)].values();
        for (const int k : text->order)
            values << own[k];
    }
    return Statement(text->sql, values);
}

QVector<Statement> groupedMarks(const QVector<Statement>& marks)
{
    // A mark of any other shape goes as it stands. The rows marked are the same.
    static const QRegularExpression oneKey(u"^(.*\\bWhere\\s+)([A-Za-z_][A-Za-z0-9_]*)=%1\\s*$"_s,
                                           QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QVector<Statement> out;
    QString shape;
    QString lead;
    QVariantList keys;
    const auto flush = [&] {
        if (keys.isEmpty())
            return;
        // The last key again up to the padded size: marking a row twice marks it once.
        const QVariant last = keys.back();
        const int parts = paddedParts(int(keys.size()));
        while (keys.size() < parts)
            keys << last;
        // The list of places for each padded size, made once.
        thread_local QHash<int, QString> lists;
        QString& places = lists[int(keys.size())];
        if (places.isEmpty()) {
            QStringList each;
            for (int i = 1; i <= keys.size(); ++i)
                each << QLatin1Char('%') + QString::number(i);
            places = u" IN ("_s + each.join(u", "_s) + u") "_s;
        }
        out << Statement(lead + places, keys);
        keys.clear();
    };
    // A walk's marks share a text: it is read once, not once a row.
    QString seen;
    QString seenLead; // empty: not of the one-key shape
    for (const Statement& m : marks) {
        if (m.values().size() == 1 && m.sql() != seen) {
            seen = m.sql();
            const QRegularExpressionMatch match = oneKey.match(seen);
            seenLead = match.hasMatch() ? match.captured(1) + match.captured(2) : QString();
        }
        if (m.values().size() != 1 || seenLead.isEmpty()) {
            flush();
            shape.clear();
            out << m;
            continue;
        }
        if (m.sql() != shape || keys.size() >= 100) {
            flush();
            shape = m.sql();
            lead = seenLead;
        }
        keys << m.values().front();
    }
    flush();
    return out;
}

RowCopier::RowCopier(RecordCopy& c, const CopyRecipe& r, Connection& t, Query& l, MarkGroup& m, RunState& s)
    : copy(c), recipe(r), target(t), lookup(l), marks(m), state(s)
{
}

void RowCopier::mark(RowSet& row)
{
    const CopyRecipe& r = recipe;
    if (r.deferMarks && r.markSent) {
        r.deferMarks->add(r.markSent(row));
    } else if (r.markSent || r.markRow) {
        marks.begin();
        if (r.markSent)
            copy.execLocal(r.markSent(row));
        if (r.markRow)
            r.markRow(row);
    }
    marks.marked();
}

void RowCopier::one(RowSet& row, int position)
{
    const CopyRecipe& r = recipe;
    state.setBarPos(r.bar, r.barOffset + position);
    if (keyMissing(row, r.keyColumns)) {
        copy.refuse(r.failureLine(row, true));
        return;
    }
    RecordCopy::openQuery(lookup, r.lookup(row));
    const int found = lookup.rowCount();
    if (r.afterLookup)
        r.afterLookup(row, found);
    if (found > 0 && r.onFound) {
        marks.begin(); // a note coming back is a write on the branch's database too
        r.onFound(row, lookup);
    }
    StoredProc* proc = found > 0 ? r.update : r.insert;
    if (proc && found > 0 && r.updateWhen && !r.updateWhen(lookup))
        proc = nullptr;
    if (proc) {
        copy.guarded(target, [&] {
            if (r.ensureOpen)
                target.connect();
            RecordCopy::fill(*proc, row, r.form, r.skip);
            if (!r.alsoInTransaction) {
                proc->executeInTransaction(); // one round trip where the link batches
                return;
            }
            target.beginTransaction();
            proc->execute();
            r.alsoInTransaction(row, found == 0);
            target.commit();
        }, [&] { return r.failureLine(row, found == 0); });
    }
    mark(row);
}

UpwardBatch::UpwardBatch(RowCopier& rows, const CopyRecipe& recipe, Connection& source, int limit)
    : rows_(rows), r_(recipe), limit_(limit), batch_(source)
{
}

bool UpwardBatch::collect(RowSet& src)
{
    while (!src.eof()) {
        batch_.copyShapeOf(src);
        lookups_.clear();
        positions_.clear();
        targets_.clear();
        QElapsedTimer age;
        age.start();
        while (!src.eof() && positions_.size() < limit_ && age.elapsed() < RecordCopy::kBatchMs) {
            if (keyMissing(src, r_.keyColumns)) {
                if (!positions_.isEmpty())
                    break; // the batch before it goes first, so the lines keep their order
                rows_.one(src, src.recNo());
                src.next();
                continue;
            }
            Statement st = r_.lookup(src);
            const QString to = lookupTarget(st);
            if (targets_.contains(to))
                break; // a second row for the same target waits for the next batch
            targets_.insert(to);
            lookups_ << st;
            batch_.appendCurrentOf(src);
            positions_ << src.recNo();
            src.next();
        }
        if (!positions_.isEmpty())
            return true;
    }
    return false;
}

bool UpwardBatch::send()
{
    if (positions_.size() == 1)
        return false; // a row on its own goes as one
    rows_.state.setBarPos(r_.bar, r_.barOffset + positions_.front()); // the bar moves by batch
    if (!lookUp() || !write())
        return false;
    markSent();
    rows_.state.setBarPos(r_.bar, r_.barOffset + positions_.back());
    return true;
}

void UpwardBatch::oneByOne()
{
    int i = 0;
    for (batch_.first(); !batch_.eof(); batch_.next())
        rows_.one(batch_, positions_[i++]);
}

bool UpwardBatch::lookUp()
{
    // The rows found are read only where the recipe looks at them; otherwise their tags say
    // all a batch needs, and a night's re-sent rows do not come back whole.
    const Statement all = batchLookup(lookups_, bool(r_.onFound) || bool(r_.updateWhen));
    if (all.isEmpty())
        return false;
    try {
        RecordCopy::openQuery(rows_.lookup, all);
    } catch (const DbError& e) {
        if (e.unavailable())
            throw; // the step ends here, as a row's lookup would end it
        return false;
    }
    found_ = QVector<int>(lookups_.size());
    Query& lookup = rows_.lookup;
    for (lookup.first(); !lookup.eof(); lookup.next()) {
        const qlonglong i = lookup.integer(u"X_ROW"_s);
        if (i >= 0 && i < found_.size())
            ++found_[int(i)];
    }
    return true;
}

bool UpwardBatch::write()
{
    Connection& target = rows_.target;
    Query& lookup = rows_.lookup;
    CallBatch calls(target);
    try {
        int i = 0;
        for (batch_.first(); !batch_.eof(); batch_.next(), ++i) {
            StoredProc* proc = found_[i] > 0 ? r_.update : r_.insert;
            if (proc && found_[i] > 0 && r_.updateWhen && lookup.locate(u"X_ROW"_s, i) && !r_.updateWhen(lookup))
                proc = nullptr;
            if (!proc)
                continue;
            RecordCopy::fill(*proc, batch_, r_.form, r_.skip);
            calls.add(*proc);
        }
        if (!calls.isEmpty()) {
            if (r_.ensureOpen)
                target.connect();
            calls.execute();
        }
    } catch (const DbError&) {
        target.rollbackQuietly(); // the rows' own writes will tell
        return false;
    }
    return true;
}

void UpwardBatch::markSent()
{
    // Committed on the main database: now what each row's lookup asked for, and the marks
    // (those of one shape as one statement).
    Query& lookup = rows_.lookup;
    MarkGroup& marks = rows_.marks;
    QVector<Statement> sent;
    int i = 0;
    for (batch_.first(); !batch_.eof(); batch_.next(), ++i) {
        if (r_.afterLookup)
            r_.afterLookup(batch_, found_[i]);
        if (found_[i] > 0 && r_.onFound && lookup.locate(u"X_ROW"_s, i)) {
            marks.begin();
            r_.onFound(batch_, lookup);
        }
        if (r_.markSent && !r_.deferMarks && !r_.markRow)
            sent << r_.markSent(batch_);
        else
            rows_.mark(batch_);
    }
    if (sent.isEmpty())
        return;
    marks.begin();
    for (const Statement& m : groupedMarks(sent))
        rows_.copy.execLocal(m);
    for (qsizetype k = 0; k < sent.size(); ++k)
        marks.marked();
}

} // namespace varid
