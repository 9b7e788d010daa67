#include "reconcile/act.h"

#include "data/catalogue.h"
#include "data/values.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace varid {

Act::Act(DM& dm, DM2& dm2, RunState& progress) : dm_(dm), dm2_(dm2), progress_(progress) {}

namespace {

void open(Query& q, const Statement& sql)
{
    q.setSql(sql);
    q.open();
}

// Both sides' groups by the section's key, in text form: one lookup per local group instead
// of a scan of the main set.
QHash<QString, int> index(Query& q, const QStringList& key)
{
    QHash<QString, int> out;
    int row = 0;
    for (q.first(); !q.eof(); q.next(), ++row) {
        QString k;
        for (const QString& c : key)
            k += q.text(c) + QChar(0x1f);
        out.insert(k, row);
    }
    return out;
}

QString keyOf(const RowSet& r, const QStringList& key)
{
    QString k;
    for (const QString& c : key)
        k += r.text(c) + QChar(0x1f);
    return k;
}

void moveTo(Query& q, int row)
{
    q.first();
    for (int i = 0; i < row; ++i)
        q.next();
}

} // namespace

void Act::clear()
{
    Connection& local = dm_.ADOC1;
    try {
        local.beginTransaction();
        dm_.DelXXX.set(u"@User_NID"_s, act::owner);
        dm_.DelXXX.execute();
        local.commit();
    } catch (const DbError&) {
        if (local.inTransaction())
            local.rollback(); // and the act goes on; the earlier rows stay beside the new ones
    }
}

void Act::post(const ActRow& r)
{
    TableCursor& x = dm_.T_XXX;
    x.insert();
    x.set(u"X_USER"_s, r.owner);
    x.set(u"X_PRIME"_s, r.title);
    x.set(u"X_KOL"_s, r.section);
    x.set(u"X_DATA1"_s, shortDate(r.day));
    if (r.named)
        x.set(u"X_NAME"_s, r.name);
    x.set(u"X_OS_DT"_s, r.localCount);
    x.set(u"X_OS_KT"_s, r.localSum);
    x.set(u"X_END_DT"_s, r.mainCount);
    x.set(u"X_END_KT"_s, r.mainSum);
    x.set(u"X_INID"_s, r.verdict);
    x.post();
}

void Act::walk(const ActSection& s, Query& local, Query& main, int barOffset, int barMax)
{
    // Two sections share a bar (the ledger in force and deleted, the sales in stock and sold):
    // its maximum is the sum of both, set once before the first; the second passes -1.
    if (barMax >= 0)
        progress_.setBarMax(s.bar, barMax);
    QStringList key{QString::fromLatin1(s.dateColumn)};
    if (s.nameColumn)
        key << QString::fromLatin1(s.nameColumn);
    const QHash<QString, int> groups = index(main, key);
    for (local.first(); !local.eof(); local.next()) {
        progress_.setBarPos(s.bar, barOffset + local.recNo());
        ActRow r;
        r.owner = act::owner;
        r.title = QString::fromUtf8(s.title);
        r.section = s.number;
        r.day = local.value(QString::fromLatin1(s.dateColumn)).toDate();
        if (s.nameColumn) {
            r.name = local.text(QString::fromLatin1(s.nameColumn)) + QString::fromUtf8(s.suffix);
            r.named = true;
        }
        r.localCount = local.number(QString::fromLatin1(s.countColumn));
        r.localSum = local.number(QString::fromLatin1(s.sumColumn));
        const auto found = groups.constFind(keyOf(local, key));
        if (found != groups.constEnd()) {
            moveTo(main, *found);
            r.mainCount = main.number(QString::fromLatin1(s.countColumn));
            r.mainSum = main.number(QString::fromLatin1(s.sumColumn));
        }
        // Only the sums decide here, at the four places of the money columns.
        r.verdict = sameAmount(r.localSum, r.mainSum) ? act::ok : act::failed;
        post(r);
    }
}

void Act::balances(const ActSection& s, Query& local, Query& main, int dayOffset, const QString& year)
{
    progress_.setBarMax(s.bar, local.rowCount());
    const QStringList key{u"O_MESIC"_s, u"O_GOD"_s};
    const QHash<QString, int> groups = index(main, key);
    auto sum = [](const RowSet& r) { return r.number(u"O_SUMMA"_s) + r.number(u"O_SUMMA1"_s); };
    for (local.first(); !local.eof(); local.next()) {
        const int n = local.recNo();
        progress_.setBarPos(s.bar, n);
        ActRow r;
        r.owner = act::owner;
        r.title = QString::fromUtf8(s.title);
        r.section = s.number;
        r.day = request_.from.addDays(dayOffset + n); // keeps the months in order
        // Each row is named by its own month and year: a set that lacks a month would else
        // print December's balances under November's name.
        r.named = true;
        const int month = int(local.integer(u"O_MESIC"_s));
        const QString ownYear = local.text(u"O_GOD"_s).trimmed();
        r.name = (month >= 1 && month <= 12 ? monthName(month) : local.text(u"O_MESIC"_s).trimmed()) + QLatin1Char(' ')
            + (ownYear.isEmpty() ? year : ownYear);
        r.localCount = double(local.integer(u"O_NID_Kol"_s));
        r.localSum = sum(local);
        const auto found = groups.constFind(keyOf(local, key));
        if (found != groups.constEnd()) {
            moveTo(main, *found);
            r.mainCount = double(main.integer(u"O_NID_Kol"_s));
            r.mainSum = sum(main);
        }
        r.verdict = sameAmount(r.localSum, r.mainSum) && r.localCount == r.mainCount ? act::ok : act::failed;
        post(r);
    }
}

void Act::build(const ActRequest& request)
{
    request_ = request;
    // Two groups of queries, each opened whole before its rows are written: the first (the
    // tickets, their lines, the extensions and the ledger) before the previous act is cleared,
    // so that a query that fails leaves the last act as it was; then the second.
    for (int group : {1, 2}) {
        std::vector<Opened> opened;
        for (RecordKind kind : actOrder())
            if (kind->actGroup == group)
                opened.push_back(openKind(kind));
        if (group == 1) {
            clear();
            dm_.T_XXX.close();
            dm_.T_XXX.open();
        }
        for (Opened& kind : opened)
            writeKind(kind);
    }
}

Act::Opened Act::openKind(RecordKind kind)
{
    Opened o;
    o.kind = kind;
    if (kind->monthly) {
        openMonthly(o);
        return o;
    }
    const Period period{request_.from, request_.to};
    // %K the branch, %P the period's days: the values %1, %2 and %3.
    const QVariantList values{request_.branch, period.start(), period.end()};
    auto text = [&](const char* sql) {
        return Statement(QString::fromUtf8(sql).replace(u"%P"_s, u" Between%2 and %3 "_s)
                             .replace(u"%K"_s, u"%1"_s), values);
    };
    for (int i = 0; i < kind->sectionCount(); ++i) {
        const ActSection& s = kind->sections[size_t(i)];
        o.local.push_back(std::make_unique<Query>(dm_.ADOC1));
        o.main.push_back(std::make_unique<Query>(dm2_.ADOC2));
        varid::open(*o.local.back(), text(s.sql));
        varid::open(*o.main.back(), text(s.mainSql ? s.mainSql : s.sql));
    }
    return o;
}

void Act::writeKind(Opened& o)
{
    const RecordDef& kind = *o.kind;
    if (kind.monthly) {
        const ActSection& s = kind.sections[0];
        const Period period{request_.from, request_.to};
        balances(s, *o.local[0], *o.main[0], 0, period.startYear());
        if (o.local.size() > 1)
            balances(s, *o.local[1], *o.main[1], o.local[0]->rowCount(), period.endYear());
        return;
    }
    // Two sections of one bar (the ledger in force and deleted, the sales in stock and sold):
    // its maximum is the sum of both, set before the first.
    const int count = kind.sectionCount();
    for (int i = 0; i < count; ++i) {
        const ActSection& first = kind.sections[size_t(i)];
        const bool paired = i + 1 < count && kind.sections[size_t(i + 1)].bar == first.bar;
        if (!paired) {
            walk(first, *o.local[size_t(i)], *o.main[size_t(i)], 0, o.local[size_t(i)]->rowCount());
            continue;
        }
        Query& l1 = *o.local[size_t(i)];
        Query& m1 = *o.main[size_t(i)];
        ++i;
        walk(first, l1, m1, 0, l1.rowCount() + o.local[size_t(i)]->rowCount());
        walk(kind.sections[size_t(i)], *o.local[size_t(i)], *o.main[size_t(i)], l1.rowCount(), -1);
    }
}

void Act::openMonthly(Opened& o)
{
    const Period period{request_.from, request_.to};
    const QString startMonth = period.startMonth(), startYear = period.startYear();
    const QString endMonth = period.endMonth(), endYear = period.endYear();
    // %1 the branch; %2 and %3 the start's month and year, %4 and %5 the end's.
    const QVariantList values{request_.branch, startMonth, startYear, endMonth, endYear};
    auto both = [&](const QString& local, const QString& main) {
        o.local.push_back(std::make_unique<Query>(dm_.ADOC1));
        o.main.push_back(std::make_unique<Query>(dm2_.ADOC2));
        varid::open(*o.local.back(), Statement(local, values));
        varid::open(*o.main.back(), Statement(main, values));
    };
    const QString balance = u"Select O_MESIC, O_GOD, Count(O_NID)as O_NID_Kol, Sum(O_DEBET) as O_SUMMA, Sum(O_KREDIT) as O_SUMMA1 From OSTATOK Where "_s;
    const QString balanceTail = u"and O_KTO=%1 GROUP By O_MESIC, O_GOD  Order By O_MESIC, O_GOD "_s;
    if (startYear == endYear) {
        const QString sql = balance + u"O_MESIC BETWEEN %2 and %4 and O_GOD=%3 "_s + balanceTail;
        both(sql, sql);
        return;
    }
    both(balance + u"O_MESIC>=%2  and O_GOD=%3 "_s + balanceTail,
         balance + u"O_MESIC>=%2 and O_GOD=%3 "_s + balanceTail);
    const QString sql = balance + u"O_MESIC<=%4 and O_GOD=%5 "_s + balanceTail;
    both(sql, sql);
}

ReportHeader Act::header(DM& dm, const ActRequest& request, const QDateTime& now)
{
    ReportHeader h{QString(), QString(), request.branch, request.from, request.to, now};
    Query q(dm.ADOC1);
    open(q, Statement(u"SELECT * FROM KTO Where KTO_KOD=%1 "_s, {request.branch}));
    h.branch = q.text(u"KTO_NAME"_s);
    open(q, u"SELECT * FROM FIRM Where F_NOMER=1 "_s);
    if (q.hasColumn(u"F_NAME"_s))
        h.firm = q.text(u"F_NAME"_s);
    return h;
}

QVector<ActRow> Act::printSet(DM& dm)
{
    Query q(dm.ADOC1);
    open(q, act::printSet);
    QVector<ActRow> out;
    for (q.first(); !q.eof(); q.next()) {
        ActRow r;
        r.owner = q.text(u"X_USER"_s);
        r.title = q.text(u"X_PRIME"_s);
        r.section = int(q.integer(u"X_KOL"_s));
        r.day = q.value(u"X_DATA1"_s).toDate();
        r.name = q.text(u"X_NAME"_s);
        r.localCount = q.number(u"X_OS_DT"_s);
        r.localSum = q.number(u"X_OS_KT"_s);
        r.mainCount = q.number(u"X_END_DT"_s);
        r.mainSum = q.number(u"X_END_KT"_s);
        r.verdict = q.text(u"X_INID"_s);
        out << r;
    }
    return out;
}

} // namespace varid
