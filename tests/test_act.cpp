// The reconciliation act: each section's grouping and main lookup, the verdicts, the
// balance rows' names, the clearing and the print set; the printed act through its layout.
#include "transfer_fixture.h"

#include "reconcile/act.h"
#include "reconcile/detail.h"
#include "reconcile/report.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QTextDocument>

using namespace varid;
using varid::testing::Branch;

namespace {

// A branch fixture whose helpers build an act and reduce each of its rows to one text, so a test
// can compare a whole act as a list of strings.
class ActTest : public Branch {
protected:
    // Builds the act as the button does, and returns the rows of this act.
    QVector<ActRow> build(const QDate& from, const QDate& to)
    {
        // A failed connection is only reported and the act is still asked for; the check on
        // lastAct below then shows how the run ended.
        if (!st->connectSequence(Station::Variant::Test))
            ADD_FAILURE() << st->session().connectErrors.join(QLatin1Char(';')).toStdString();
        st->setPickers(from, to);
        st->B_AktClick();
        st->waitForRun();
        // Every act built through this helper must complete; a test that makes a query fail
        // presses the button itself instead.
        EXPECT_EQ(st->lastAct.end, RunEnd::Completed) << st->lastAct.error.toStdString();
        QVector<ActRow> mine;
        // The print set also holds rows written under other owners (see the clearing test), so
        // only act::owner's rows are returned.
        for (const ActRow& r : Act::printSet(st->dm()))
            if (r.owner == act::owner)
                mine << r;
        return mine;
    }
    static QString describe(const ActRow& r)
    {
        // section|title|day|name|local count/local sum|main count/main sum|verdict: the expected
        // strings below read in this order.
        return QStringLiteral("%1|%2|%3|%4|%5/%6|%7/%8|%9")
            .arg(r.section).arg(r.title, shortDate(r.day), r.name).arg(r.localCount).arg(r.localSum).arg(r.mainCount).arg(r.mainSum)
            .arg(r.verdict);
    }
    QStringList described(const QDate& from, const QDate& to)
    {
        QStringList out;
        for (const ActRow& r : build(from, to))
            out << describe(r);
        return out;
    }
    // The same rows on both databases make every group match; a test then changes one side so that
    // only the groups it names differ.
    void both(const QString& sql) { local(sql); main(sql); }
};

// The period of most tests, 1 to 5 March 2010; data is dated inside it unless a case needs a date
// outside.
const QDate kFrom(2010, 3, 1), kTo(2010, 3, 5);

} // namespace

TEST_F(ActTest, EverySectionGroupsByDayAndFindsItsMainGroup)
{
    both(QStringLiteral(
        "INSERT INTO CHANGE (C_KOD, C_NAME) VALUES ('KASSA','Касса');"
        "INSERT INTO BILET (B_NID, B_DATA, B_STATYS, B_SUMMA, B_KTO) VALUES ('b1','2010-03-02 00:00:00','открыт',100,'F1'),('b2','2010-03-02 00:00:00','открыт',50,'F1');"
        "INSERT INTO BILET_LINE (BL_NID, BL_DATA, BL_B_NID, BL_SUMMA) VALUES ('l1','2010-03-02 00:00:00','b1',100);"
        "INSERT INTO PRODLENIE (PRO_NID, PRO_DATA, PRO_SUMMA, PRO_KTO) VALUES ('p1','2010-03-03 00:00:00',5,'F1');"
        "INSERT INTO GL_BOOK (G_NID, G_DATA, G_SUMMA, G_KTO, G_STATYS, G_OTKYDA) VALUES "
        "('g1','2010-03-02 00:00:00',10,'F1','1','KASSA'),('g2','2010-03-02 00:00:00',7,'F1','0','KASSA'),('g3','2010-03-02 00:00:00',99,'F1','1','NOWHERE');"
        "INSERT INTO AVANS (AV_NID, AV_DATA, AV_STATYS, AV_SUM1, AV_SUM2, AV_SUM3, AV_KTO) VALUES ('a1','2010-03-04 00:00:00','1',1,2,3,'F1');"
        "INSERT INTO AVANS_LINE (AVL_NID, AVL_DATA, AVL_AV_NID, AVL_SUMMA) VALUES ('al1','2010-03-04 00:00:00','a1',6);"
        "INSERT INTO REALIZ (REA_NID, REA_DATA, REA_DATA_REAL, REA_TIP, REA_SSUDA, REA_KTO) VALUES "
        "('r1','2010-03-01 00:00:00',NULL,'золото',20,'F1'),('r2','2010-02-01 00:00:00','2010-03-05 00:00:00','золото',30,'F1');"
        "INSERT INTO OSTATOK (O_NID, O_MESIC, O_GOD, O_DEBET, O_KREDIT, O_KTO) VALUES ('o1',3,2010,1.5,2.5,'F1');"));
    // Local b1 100 + b2 50 gives 150, main b1 100 + b2 60 gives 160, so the tickets of 2 March
    // with status открыт are the only failing group.
    main(QStringLiteral("UPDATE BILET SET B_SUMMA=60 WHERE B_NID='b2';")); // the tickets of 2 March differ
    const QStringList rows = described(kFrom, kTo);
    // Worked from the data: the advance report's sum is AV_SUM1+AV_SUM2+AV_SUM3 = 1+2+3 = 6 under
    // its status 1; the balance row's sum is debit plus credit, 1.5+2.5 = 4; r1, unsold, is in
    // stock on its own day, while r2, taken in February, counts only on its sale day; g1 (status
    // 1) and g2 (status 0) give the two ledger rows, and g3, whose G_OTKYDA matches no CHANGE
    // code, gives none.
    EXPECT_EQ(rows, (QStringList{
        QStringLiteral("1|Билеты|02.03.2010|открыт|2/150|2/160|Oшибка"),
        QStringLiteral("2|Билеты строки|02.03.2010||1/100|1/100|OK"),
        QStringLiteral("3|Продление|03.03.2010||1/5|1/5|OK"),
        QStringLiteral("7|Реализация|01.03.2010|золото в наличии|1/20|1/20|OK"),
        QStringLiteral("7|Реализация|05.03.2010|золото продано|1/30|1/30|OK"),
        QStringLiteral("8|Авансовые отчеты|04.03.2010|1|1/6|1/6|OK"),
        QStringLiteral("9|АО строки|04.03.2010||1/6|1/6|OK"),
        QStringLiteral("10|Остатки месяца|02.03.2010|март 2010|1/4|1/4|OK"),
        QStringLiteral("11|Главная книга в работе|02.03.2010|Касса|1/10|1/10|OK"),
        QStringLiteral("11|Главная книга удален|02.03.2010|Касса|1/7|1/7|OK")}))
        << rows.join(QLatin1Char('\n')).toStdString();
    // act::failed must begin with the very character the expected strings above use; a look-alike
    // letter from another alphabet would make every comparison of a failing row fail.
    EXPECT_TRUE(act::failed.startsWith(QChar(0x4F)));
}

// Two sections share a bar (the ledger in force and deleted; the sales in stock and sold): its
// maximum is the sum of their groups, set once, also when the first has none.
TEST_F(ActTest, ASharedBarKeepsTheSumOfBothSectionsGroups)
{
    // Both ledger rows have status 0, so the in-force section has no group and the deleted one has
    // two (2 and 3 March); both sales were taken in during February, outside the period, so only
    // their two sale days form groups.
    local(QStringLiteral("INSERT INTO CHANGE (C_KOD, C_NAME) VALUES ('K','Касса');"
                         "INSERT INTO GL_BOOK (G_NID, G_DATA, G_SUMMA, G_KTO, G_STATYS, G_OTKYDA) VALUES "
                         "('g1','2010-03-02 00:00:00',1,'F1','0','K'),('g2','2010-03-03 00:00:00',1,'F1','0','K');"
                         "INSERT INTO REALIZ (REA_NID, REA_DATA, REA_DATA_REAL, REA_TIP, REA_SSUDA, REA_KTO) VALUES "
                         "('s1','2010-02-01 00:00:00','2010-03-02 00:00:00','т',1,'F1'),('s2','2010-02-01 00:00:00','2010-03-03 00:00:00','т',1,'F1');"));
    main(QStringLiteral("INSERT INTO CHANGE (C_KOD, C_NAME) VALUES ('K','Касса');"));
    build(QDate(2010, 3, 1), QDate(2010, 3, 5));
    // 2 = 0 groups of the in-force ledger section + 2 of the deleted one; a position equal to the
    // maximum shows the walk counted both.
    EXPECT_EQ(st->panel().bars[size_t(Bar::GL_Book)].max, 2);
    EXPECT_EQ(st->panel().bars[size_t(Bar::GL_Book)].pos, 2);
    EXPECT_EQ(st->panel().bars[size_t(Bar::Real)].max, 2);
}

// One day with two ticket statuses: one row per status, each with its own figures.
TEST_F(ActTest, ADayWithTwoTicketStatusesGivesARowPerStatus)
{
    const QString tickets = QStringLiteral("INSERT INTO BILET (B_NID, B_DATA, B_STATYS, B_SUMMA, B_KTO) VALUES "
                                           "('a','2010-03-02 00:00:00','открыт',10,'F1'),('b','2010-03-02 00:00:00','открыт',20,'F1'),"
                                           "('c','2010-03-02 00:00:00','выкуплен',5,'F1');");
    local(tickets);
    main(tickets + QStringLiteral("UPDATE BILET SET B_SUMMA=6 WHERE B_NID='c';"));
    QStringList seen;
    for (const ActRow& r : build(kFrom, kTo))
        if (r.section == 1)
            seen << describe(r);
    // The two status rows of one day come in name order, выкуплен before открыт; only выкуплен
    // differs, 5 against 6, while открыт sums 10 + 20 = 30 on both sides.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("1|Билеты|02.03.2010|выкуплен|1/5|1/6|Oшибка"),
                                 QStringLiteral("1|Билеты|02.03.2010|открыт|2/30|2/30|OK")}));
}

// Amounts that differ in the third or fourth decimal place differ in the act.
TEST_F(ActTest, AmountsDifferingInTheFourthPlaceDiffer)
{
    // p differs in the fourth decimal (5.0001 against 5.0002), q in the third (5.001 against
    // 5.002), r not at all.
    local(QStringLiteral("INSERT INTO PRODLENIE (PRO_NID, PRO_DATA, PRO_SUMMA, PRO_KTO) VALUES "
                         "('p','2010-03-02 00:00:00',5.0001,'F1'),('q','2010-03-03 00:00:00',5.001,'F1'),('r','2010-03-04 00:00:00',5.5,'F1');"));
    main(QStringLiteral("INSERT INTO PRODLENIE (PRO_NID, PRO_DATA, PRO_SUMMA, PRO_KTO) VALUES "
                        "('p','2010-03-02 00:00:00',5.0002,'F1'),('q','2010-03-03 00:00:00',5.002,'F1'),('r','2010-03-04 00:00:00',5.5,'F1');"));
    QStringList verdicts;
    for (const ActRow& r : build(kFrom, kTo))
        if (r.section == 3)
            verdicts << shortDate(r.day) + QLatin1Char(' ') + r.verdict;
    EXPECT_EQ(verdicts, (QStringList{QStringLiteral("02.03.2010 Oшибка"), QStringLiteral("03.03.2010 Oшибка"), QStringLiteral("04.03.2010 OK")}));
}

// The records behind a ticket-lines group: of a ticket with several lines, the one line that
// differs, and only it.
TEST_F(ActTest, TheRecordsBehindALinesGroupAreTheOneDifferingLine)
{
    const QString lines = QStringLiteral("INSERT INTO BILET (B_NID, B_DATA, B_KTO) VALUES ('t','2010-03-02 00:00:00','F1');"
                                         "INSERT INTO BILET_LINE (BL_NID, BL_B_NID, BL_NOMER, BL_DATA, BL_SUMMA) VALUES "
                                         "('l1','t',1,'2010-03-02 00:00:00',10),('l2','t',2,'2010-03-02 00:00:00',20),('l3','t',3,'2010-03-02 00:00:00',30);");
    local(lines);
    // Only l2 changes on main, 20 to 21; all three lines share 2 March, so that day's lines group
    // fails.
    main(lines + QStringLiteral("UPDATE BILET_LINE SET BL_SUMMA=21 WHERE BL_NID='l2';"));
    const QVector<ActRow> rows = build(kFrom, kTo);
    const ActRow* group = nullptr;
    for (const ActRow& r : rows)
        if (r.section == 2 && r.verdict != act::ok)
            group = &r;
    ASSERT_NE(group, nullptr);
    // Of the group's three lines on each database, only l2 is expected back as differing.
    const QVector<RecordDiff> diffs = groupDifferences(st->dm(), st->dm2(), QStringLiteral("F1"), *group);
    ASSERT_EQ(diffs.size(), 1);
    EXPECT_EQ(diffs[0].side, RecordDiff::Different);
    // A ticket line's key reads ticket / day / line number: t, 02.03.2010 and BL_NOMER 2.
    EXPECT_EQ(diffs[0].key, QStringLiteral("t / 02.03.2010 / 2"));
    EXPECT_EQ(diffs[0].localAmount, 20);
    EXPECT_EQ(diffs[0].mainAmount, 21);
}

// Every failing group of every section leads to the one record behind it: each kind's records
// differ in one amount on the main database, and each group's drill-down lists that record.
TEST_F(ActTest, EveryFailingGroupLeadsToItsRecord)
{
    both(QStringLiteral(
        "INSERT INTO CHANGE (C_KOD, C_NAME) VALUES ('KASSA','Касса');"
        "INSERT INTO BILET (B_NID, B_NOMER, B_DATA, B_STATYS, B_SUMMA, B_KTO) VALUES ('b1',1,'2010-03-02 00:00:00','открыт',100,'F1');"
        "INSERT INTO BILET_LINE (BL_NID, BL_NOMER, BL_DATA, BL_B_NID, BL_SUMMA) VALUES ('l1',1,'2010-03-02 00:00:00','b1',100);"
        "INSERT INTO PRODLENIE (PRO_NID, PRO_B_NID, PRO_DATA, PRO_SUMMA, PRO_KTO) VALUES ('p1','b1','2010-03-03 00:00:00',5,'F1');"
        "INSERT INTO GL_BOOK (G_NID, G_DATA, G_SUMMA, G_KTO, G_STATYS, G_OTKYDA) VALUES "
        "('g1','2010-03-02 00:00:00',10,'F1','1','KASSA'),('g2','2010-03-02 00:00:00',7,'F1','0','KASSA');"
        "INSERT INTO AVANS (AV_NID, AV_DATA, AV_STATYS, AV_SUM1, AV_SUM2, AV_SUM3, AV_KTO) VALUES ('a1','2010-03-04 00:00:00','1',1,2,3,'F1');"
        "INSERT INTO AVANS_LINE (AVL_NID, AVL_NOMER, AVL_DATA, AVL_AV_NID, AVL_SUMMA) VALUES ('al1',1,'2010-03-04 00:00:00','a1',6);"
        "INSERT INTO REALIZ (REA_NID, REA_KEY, REA_DATA, REA_DATA_REAL, REA_TIP, REA_SSUDA, REA_KTO) VALUES "
        "('r1','k1','2010-03-01 00:00:00',NULL,'золото',20,'F1'),('r2','k2','2010-02-01 00:00:00','2010-03-05 00:00:00','золото',30,'F1'),"
        "('r3','k3','2010-03-01 00:00:00','2010-03-05 00:00:00','золото',40,'F1');" // taken in on the in-stock day, sold since
        "INSERT INTO OSTATOK (O_NID, O_SCHET, O_KASSA, O_MESIC, O_GOD, O_DEBET, O_KREDIT, O_KTO) VALUES ('o1','1010','K',3,2010,1.5,2.5,'F1');"));
    // Each UPDATE changes every row of its table on main, so every group holds at least one
    // changed record; the balance's debit moves from 1.5 to 2.
    main(QStringLiteral("UPDATE BILET SET B_SUMMA=101; UPDATE BILET_LINE SET BL_SUMMA=101; UPDATE PRODLENIE SET PRO_SUMMA=6;"
                        "UPDATE GL_BOOK SET G_SUMMA=G_SUMMA+1; UPDATE AVANS SET AV_SUM1=2; UPDATE AVANS_LINE SET AVL_SUMMA=7;"
                        "UPDATE REALIZ SET REA_SSUDA=REA_SSUDA+1; UPDATE OSTATOK SET O_DEBET=2;"));
    QStringList seen;
    for (const ActRow& r : build(kFrom, kTo)) {
        // No group may pass, since each one holds a changed record.
        EXPECT_EQ(r.verdict, act::failed) << describe(r).toStdString();
        QStringList keys;
        for (const RecordDiff& d : groupDifferences(st->dm(), st->dm2(), QStringLiteral("F1"), r))
            keys << sideText(d.side) + QLatin1Char(' ') + d.key;
        seen << r.title + QLatin1Char(' ') + r.name + QStringLiteral(": ") + keys.join(QLatin1Char(','));
    }
    // Sorted, so the section order does not matter here; the expected keys show each kind's own
    // key shape: a sale by REA_KEY, a balance by O_SCHET / O_KASSA, an extension by day / ticket /
    // who, a ticket line by ticket / day / number, an advance line by report / number.
    seen.sort();
    // r3, taken in on 1 March and sold on 5 March, is listed only with the sold group beside k2;
    // the in-stock group names k1 alone.
    EXPECT_EQ(seen, (QStringList{
        QStringLiteral("АО строки : другая сумма a1 / 1"),
        QStringLiteral("Авансовые отчеты 1: другая сумма a1"),
        QStringLiteral("Билеты открыт: другая сумма b1"),
        QStringLiteral("Билеты строки : другая сумма b1 / 02.03.2010 / 1"),
        QStringLiteral("Главная книга в работе Касса: другая сумма g1"),
        QStringLiteral("Главная книга удален Касса: другая сумма g2"),
        QStringLiteral("Остатки месяца март 2010: другая сумма 1010 / K"),
        QStringLiteral("Продление : другая сумма 03.03.2010 / b1 / F1"),
        QStringLiteral("Реализация золото в наличии: другая сумма k1"),
        QStringLiteral("Реализация золото продано: другая сумма k2,другая сумма k3"),
    }));
}

TEST_F(ActTest, VerdictsOfMissingAndDifferentGroups)
{
    // Six local tickets over four days and two balance rows; main holds only some of them, so each
    // day tries one verdict rule.
    local(QStringLiteral(
        "INSERT INTO BILET (B_NID, B_DATA, B_STATYS, B_SUMMA, B_KTO) VALUES ('z','2010-03-01 00:00:00','0',0,'F1'),('m','2010-03-02 00:00:00','открыт',5,'F1'),"
        "('c1','2010-03-03 00:00:00','открыт',10,'F1'),('c2','2010-03-03 00:00:00','открыт',0,'F1'),('f','2010-03-04 00:00:00','открыт',0.1,'F1'),('f2','2010-03-04 00:00:00','открыт',0.2,'F1');"
        "INSERT INTO OSTATOK (O_NID, O_MESIC, O_GOD, O_DEBET, O_KREDIT, O_KTO) VALUES ('o1',3,2010,1,1,'F1'),('o2',3,2010,0,0,'F1');"));
    // The ticket 'only' exists on main alone; no 05.03.2010 row is expected, so a group found only
    // on the main database gives no row of the act.
    main(QStringLiteral(
        "INSERT INTO BILET (B_NID, B_DATA, B_STATYS, B_SUMMA, B_KTO) VALUES ('c1','2010-03-03 00:00:00','открыт',10,'F1'),('f','2010-03-04 00:00:00','открыт',0.3,'F1');"
        "INSERT INTO OSTATOK (O_NID, O_MESIC, O_GOD, O_DEBET, O_KREDIT, O_KTO) VALUES ('o1',3,2010,1,1,'F1');"
        "INSERT INTO BILET (B_NID, B_DATA, B_STATYS, B_SUMMA, B_KTO) VALUES ('only','2010-03-05 00:00:00','открыт',1,'F1');"));
    EXPECT_EQ(described(kFrom, kTo), (QStringList{
        QStringLiteral("1|Билеты|01.03.2010|0|1/0|0/0|OK"),          // missing on main, sum 0
        QStringLiteral("1|Билеты|02.03.2010|открыт|1/5|0/0|Oшибка"), // missing on main
        QStringLiteral("1|Билеты|03.03.2010|открыт|2/10|1/10|OK"),   // same sum, other count
        QStringLiteral("1|Билеты|04.03.2010|открыт|2/0.3|1/0.3|OK"), // 0.1 + 0.2 against 0.3
        QStringLiteral("10|Остатки месяца|02.03.2010|март 2010|2/2|1/2|Oшибка")})); // balances count too
}

TEST_F(ActTest, BalanceRowsAreNamedByTheirOwnMonthAcrossYears)
{
    local(QStringLiteral("INSERT INTO OSTATOK (O_NID, O_MESIC, O_GOD, O_DEBET, O_KREDIT, O_KTO) VALUES "
                         "('d',12,2009,1,0,'F1'),('j',1,2010,1,0,'F1'),('f',2,2010,1,0,'F1'),('x',3,2010,1,0,'F1');"));
    QStringList names;
    for (const ActRow& r : build(QDate(2009, 12, 1), QDate(2010, 2, 28)))
        names << shortDate(r.day) + QLatin1Char(' ') + r.name;
    // Balance rows carry no day of their own: they are shown on the act's first day plus one, two
    // and three, in month order across the year's end, and the March 2010 row, outside the period,
    // is left out.
    EXPECT_EQ(names, (QStringList{QStringLiteral("02.12.2009 декабрь 2009"), QStringLiteral("03.12.2009 январь 2010"),
                                  QStringLiteral("04.12.2009 февраль 2010")}));

    // SetUp() again starts the next case on a fresh fixture, so the earlier rows do not carry
    // over.
    SetUp();
    local(QStringLiteral("INSERT INTO OSTATOK (O_NID, O_MESIC, O_GOD, O_DEBET, O_KREDIT, O_KTO) VALUES "
                         "('m',3,2010,1,0,'F1'),('y',5,2010,1,0,'F1');"));
    names.clear();
    for (const ActRow& r : build(QDate(2010, 3, 1), QDate(2010, 6, 30)))
        names << r.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("март 2010"), QStringLiteral("май 2010")})); // April is missing

    // An act from 11.11 to 11.12 with December's balances only: December, not November.
    SetUp();
    local(QStringLiteral("INSERT INTO OSTATOK (O_NID, O_MESIC, O_GOD, O_DEBET, O_KREDIT, O_KTO) VALUES ('d',12,2026,5,0,'F1');"));
    names.clear();
    for (const ActRow& r : build(QDate(2026, 11, 11), QDate(2026, 12, 11)))
        names << r.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("декабрь 2026")}));

    // A month beyond the twelve names is written as its number; nothing is read past the table.
    SetUp();
    local(QStringLiteral("INSERT INTO OSTATOK (O_NID, O_MESIC, O_GOD, O_DEBET, O_KREDIT, O_KTO) VALUES "
                         "('a',11,2009,1,0,'F1'),('b',12,2009,1,0,'F1'),('c',13,2009,1,0,'F1');"));
    names.clear();
    for (const ActRow& r : build(QDate(2009, 11, 1), QDate(2010, 1, 31)))
        names << r.name;
    ASSERT_EQ(names.size(), 3);
    // Month 13 has no name, so its number stands before the year; months 11 and 12 of the same act
    // are named as usual.
    EXPECT_EQ(names[2], QStringLiteral("13 2009"));
}

TEST_F(ActTest, TheActReplacesItsOwnRowsAndPrintsOtherOwnersToo)
{
    // XXX holds the act's rows by X_USER: CENTR1's row stands for the previous act to be replaced,
    // KASSIR's belongs to another owner and must stay.
    local(QStringLiteral("INSERT INTO XXX (X_USER, X_PRIME, X_KOL, X_INID) VALUES ('CENTR1','старый',1,'OK'),('KASSIR','чужой',5,'OK');"
                         "INSERT INTO BILET (B_NID, B_DATA, B_STATYS, B_SUMMA, B_KTO) VALUES ('b','2010-03-02 00:00:00','открыт',1,'F1');"));
    build(kFrom, kTo);
    const QVector<ActRow> all = Act::printSet(st->dm());
    QStringList titles;
    for (const ActRow& r : all)
        titles << r.owner + QLatin1Char(':') + r.title;
    // 'старый' is gone, replaced by this act's tickets row, while KASSIR's row is still printed.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("CENTR1:Билеты"), QStringLiteral("KASSIR:чужой")}));

    // A clearing that fails is passed over: the earlier rows stay beside the new ones.
    local(QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON XXX BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    build(kFrom, kTo);
    // The trigger aborts every delete on XXX, so the first act's Билеты row stays beside the
    // second's: two CENTR1 rows.
    EXPECT_EQ(localValue(QStringLiteral("SELECT COUNT(*) FROM XXX WHERE X_USER='CENTR1'")).toInt(), 2);
}

TEST_F(ActTest, TheActResumesTheScheduleAfterFiveSecondsEvenWhenPrintingFails)
{
    local(QStringLiteral("INSERT INTO BILET (B_NID, B_DATA, B_STATYS, B_SUMMA, B_KTO) VALUES ('b','2010-03-02 00:00:00','открыт',1,'F1');"));
    QStringList told;
    // The handler runs on actBuilt, where the act would be printed; loading the layout throws
    // there, as the test home holds no layout file.
    QObject::connect(st.get(), &Station::actBuilt, st.get(), [&](const RunOutcome&) {
        try {
            loadLayout(home()); // no Akt_Sverki.RAV in this home
        } catch (const DbError& e) {
            told << e.message();
        }
    });
    // An unusual countdown value, to show the act leaves the countdown as it found it.
    st->schedule().countdown = 42;
    build(kFrom, kTo);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("Akt_Sverki.RAV"))) << told[0].toStdString();
    EXPECT_TRUE(st->schedule().T1->enabled());
    EXPECT_FALSE(st->schedule().T2->enabled());
    EXPECT_FALSE(st->schedule().T3->enabled());
    EXPECT_FALSE(st->schedule().T4->enabled());
    // Right after the act only T1 runs, with a start threshold of five and its count reset; T2, T3
    // and T4 wait.
    EXPECT_EQ(st->schedule().startThreshold, 5);
    EXPECT_EQ(st->schedule().startCount, 0);
    EXPECT_EQ(st->schedule().countdown, 42);
    // Six seconds of the host's clock pass the five-second threshold, and T2 takes over although
    // printing failed.
    host.advance(6000);
    EXPECT_TRUE(st->schedule().T2->enabled()); // the countdown handed over
}

TEST_F(ActTest, WithADatabaseDownTheButtonChangesNothingButSaysWhy)
{
    QStringList said;
    QObject::connect(st.get(), &Station::message, st.get(), [&](const QString& m) { said << m; });
    st->schedule().T1->setEnabled(true);
    // The click comes without connectSequence, so neither database is open.
    st->B_AktClick(); // never connected
    EXPECT_FALSE(st->running());
    // T1 was enabled before the click and stays so: the schedule is left as it was.
    EXPECT_TRUE(st->schedule().T1->enabled());
    EXPECT_EQ(localValue(QStringLiteral("SELECT COUNT(*) FROM XXX")).toInt(), 0);
    ASSERT_EQ(said.size(), 1);
    // One message gives the whole reason; its first sentence says the act is built only when both
    // databases are connected.
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("Акт сверки строится только при соединении с обеими базами."))) << said[0].toStdString();
    EXPECT_TRUE(said[0].contains(QStringLiteral("Test")));
}

// The first group of queries (tickets, their lines, extensions, the ledger) is opened before
// the previous act is cleared: one that fails leaves the last act whole. The second group's
// failure comes after the first group's rows are written.
TEST_F(ActTest, AFailingFirstQueryKeepsTheLastAct)
{
    // A ticket and an advance report, both missing on main, give a first act of two rows.
    local(QStringLiteral("INSERT INTO BILET (B_NID, B_DATA, B_STATYS, B_SUMMA, B_KTO) VALUES ('b','2010-03-02 00:00:00','открыт',1,'F1');"
                         "INSERT INTO AVANS (AV_NID, AV_DATA, AV_STATYS, AV_SUM1, AV_SUM2, AV_SUM3, AV_KTO) VALUES ('a','2010-03-02 00:00:00','1',1,0,0,'F1');"));
    const QStringList before = described(kFrom, kTo);
    ASSERT_EQ(before.size(), 2);
    // Without PRODLENIE on main, the extensions' query of the first group fails before the
    // previous act is cleared.
    main(QStringLiteral("ALTER TABLE PRODLENIE RENAME TO PRODLENIE_GONE;"));
    // The new ticket sum 7 would show in any new act, so the comparison below tells the old act
    // from a new one.
    local(QStringLiteral("UPDATE BILET SET B_SUMMA=7;"));
    // build() is not used here because it expects the act to complete.
    ASSERT_TRUE(st->connectSequence(Station::Variant::Test));
    st->B_AktClick();
    st->waitForRun();
    EXPECT_NE(st->lastAct.end, RunEnd::Completed);
    QStringList kept;
    for (const ActRow& r : Act::printSet(st->dm()))
        kept << describe(r);
    EXPECT_EQ(kept, before); // the last act, not half a new one

    // Now the first group's queries work and the advance reports' query, of the second group,
    // fails instead.
    main(QStringLiteral("ALTER TABLE PRODLENIE_GONE RENAME TO PRODLENIE; ALTER TABLE AVANS RENAME TO AVANS_GONE;"));
    st->B_AktClick();
    st->waitForRun();
    EXPECT_NE(st->lastAct.end, RunEnd::Completed);
    QStringList now;
    for (const ActRow& r : Act::printSet(st->dm()))
        now << describe(r);
    ASSERT_EQ(now.size(), 1); // the tickets, written before the advance reports' query failed
    EXPECT_TRUE(now[0].startsWith(QStringLiteral("1|Билеты|02.03.2010|открыт|1/7|"))) << now[0].toStdString();
}

TEST_F(ActTest, ThePrintedActShowsItsSectionsAndVerdicts)
{
    local(QStringLiteral("INSERT INTO BILET (B_NID, B_DATA, B_STATYS, B_SUMMA, B_KTO) VALUES ('b','2010-03-02 00:00:00','открыт',1,'F1');"
                         "INSERT INTO PRODLENIE (PRO_NID, PRO_DATA, PRO_SUMMA, PRO_KTO) VALUES ('p','2010-03-03 00:00:00',5,'F1');"));
    main(QStringLiteral("INSERT INTO PRODLENIE (PRO_NID, PRO_DATA, PRO_SUMMA, PRO_KTO) VALUES ('p','2010-03-03 00:00:00',5,'F1');"));
    const QVector<ActRow> rows = build(kFrom, kTo);
    // The header for branch F1 over the test period, stamped with the host's clock.
    const ReportHeader h = Act::header(st->dm(), ActRequest{kFrom, kTo, QStringLiteral("F1")}, host.now());
    EXPECT_EQ(h.branch, QStringLiteral("Филиал 1"));
    const QString html = renderAct(defaultLayout(), h, rows);
    // A layout without the blocks renderAct looks for is refused with a DbError.
    EXPECT_THROW(renderAct(QStringLiteral("<html>no blocks</html>"), h, rows), DbError);

    const QString pdf = dir_.filePath(QStringLiteral("act.pdf"));
    saveAct(*actDocument(html), pdf);
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    // The check reads the PDF back as text, so pdftotext must be installed.
    ASSERT_FALSE(pdftotext.isEmpty()) << "scripts/setup installs poppler-utils";
    QProcess p;
    p.start(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    for (const char* expected : {"Акт сверки", "Филиал 1", "01.03.2010", "1. Билеты", "3. Продление", "Oшибка", "OK"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();

    // Each of these formats gives a file of more than 100 bytes, while the .doc name below is
    // refused with a DbError.
    for (const char* ext : {"html", "txt", "odt"}) {
        const QString file = dir_.filePath(QStringLiteral("act.") + QString::fromLatin1(ext));
        saveAct(*actDocument(html), file);
        EXPECT_GT(QFileInfo(file).size(), 100) << ext;
    }
    EXPECT_THROW(saveAct(*actDocument(html), dir_.filePath(QStringLiteral("act.doc"))), DbError);
}

// Amounts as a Russian document writes them: thousands apart by a blank.
TEST(ActFigures, ThousandsApartByABlank)
{
    // Money keeps two decimals, rounded (-1234567.891 gives .89); counts have none; the character
    // passed as the last argument goes between thousands.
    const struct { double v; bool money; const char* text; } cases[] = {
        {0, true, "0.00"}, {999.5, true, "999.50"}, {1234.5, true, "1 234.50"}, {-1234567.891, true, "-1 234 567.89"},
        {100000, true, "100 000.00"}, {12345, false, "12 345"}, {12, false, "12"}, {-999, false, "-999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(actFigure(c.v, c.money, QLatin1Char(' ')), QString::fromUtf8(c.text)) << c.v;
}

namespace {
// Many rows in three sections: an act that runs over several pages.
QVector<ActRow> longAct()
{
    QVector<ActRow> rows;
    const char* titles[] = {"Билеты", "Билеты строки", "Продление"};
    // Three sections of 70 rows, 210 in all: every ninth row (i = 0, 9, 18, ...) has a main sum of
    // 0 and fails, odd rows carry a status name, and sums above a million need thousands blanks.
    for (int s = 0; s < 3; ++s)
        for (int i = 0; i < 70; ++i) {
            ActRow r;
            r.owner = QStringLiteral("X");
            r.section = s + 1;
            r.title = QString::fromUtf8(titles[s]);
            r.day = QDate(2010, 1, 1).addDays(i);
            r.name = i % 2 ? QStringLiteral("открыт") : QString();
            r.localCount = i;
            r.localSum = 1234567.5 + i;
            r.mainCount = i;
            r.mainSum = i % 9 ? 1234567.5 + i : 0;
            r.verdict = i % 9 ? QStringLiteral("OK") : QStringLiteral("Oшибка");
            rows << r;
        }
    return rows;
}

// The heading of longAct()'s first quarter of 2010, printed on 1 April.
ReportHeader longActHeader(const QString& firm)
{
    return ReportHeader{firm, QStringLiteral("Филиал 1"), QStringLiteral("F1"), QDate(2010, 1, 1), QDate(2010, 3, 31),
                        QDateTime(QDate(2010, 4, 1), QTime(9, 0))};
}

QStringList pdfPages(const QString& pdf)
{
    QStringList pages;
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    EXPECT_FALSE(pdftotext.isEmpty()) << "scripts/setup installs poppler-utils";
    // One page a call with -f and -l; the first call that fails, or that gives blank text, ends
    // the list.
    for (int page = 1;; ++page) {
        QProcess p;
        p.start(pdftotext, {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page), pdf,
                            QStringLiteral("-")});
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            break;
        const QString text = QString::fromUtf8(p.readAllStandardOutput());
        if (text.trimmed().isEmpty())
            break;
        pages << text;
    }
    return pages;
}
} // namespace

// The printed act over several pages: a table that runs on repeats its heading and its column
// headings; a heading never stands alone at a page's foot; a figure never touches the verdict;
// amounts carry their thousands blanks. The text export is a table, one row a line.
TEST(PrintedAct, PagesRepeatTheirHeadingsAndCellsKeepApart)
{
    varid::testing::app();
    QTemporaryDir dir;
    const QVector<ActRow> rows = longAct();
    const ReportHeader h = longActHeader(QStringLiteral("ТОО"));
    const QString pdf = dir.filePath(QStringLiteral("act.pdf"));
    saveAct(*actDocument(renderAct(defaultLayout(), h, rows)), pdf);
    const QStringList pages = pdfPages(pdf);
    ASSERT_GE(pages.size(), 3);
    // A section heading alone on its line, such as "2. Билеты строки".
    const QRegularExpression heading(QStringLiteral("^\\s*\\d+\\. (Билеты|Билеты строки|Продление)\\s*$"));
    for (int i = 0; i < pages.size(); ++i) {
        QStringList lines;
        for (const QString& l : pages[i].split(QLatin1Char('\n')))
            if (!l.trimmed().isEmpty())
                lines << l;
        // The last lines before the page number: a row, never a heading or column headings.
        ASSERT_GE(lines.size(), 3);
        // The last non-blank line is the page number, so the one before it is the page's last
        // printed line.
        const QString last = lines[lines.size() - 2];
        EXPECT_FALSE(heading.match(last).hasMatch()) << "page " << i + 1 << " ends with " << last.toStdString();
        EXPECT_FALSE(last.contains(QStringLiteral("День")) || last.contains(QStringLiteral("Кол-во"))) << "page " << i + 1;
        if (i > 0) {
            // A page that goes on with a section starts with its heading and column headings.
            EXPECT_TRUE(heading.match(lines[0]).hasMatch()) << "page " << i + 1 << " starts with " << lines[0].toStdString();
            EXPECT_TRUE(lines[1].contains(QStringLiteral("День"))) << lines[1].toStdString();
        }
    }
    const QString all = pages.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("1 234 567.50"))) << "no thousands blanks";
    // The failing rows have a main sum of 0.00 beside the verdict; "Oшибка" glued to it, or "OK"
    // glued to a .50 sum, would mean two cells ran together.
    EXPECT_FALSE(all.contains(QStringLiteral("0.00Oшибка")));
    EXPECT_FALSE(all.contains(QStringLiteral(".50OK")));

    const QString txt = dir.filePath(QStringLiteral("act.txt"));
    saveAct(*actDocument(renderAct(defaultLayout(), h, rows)), txt, actText(h, rows));
    QFile f(txt);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList text = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // In the text export a section's heading comes first, then its column headings, then its 70
    // rows on consecutive lines.
    const int first = int(text.indexOf(QStringLiteral("1. Билеты")));
    ASSERT_GE(first, 0);
    EXPECT_TRUE(text[first + 1].startsWith(QStringLiteral("День")));
    // Every row of the section on one line, its verdict in one column.
    const int verdictAt = int(text[first + 2].indexOf(QStringLiteral("Oшибка")));
    ASSERT_GT(verdictAt, 0) << text[first + 2].toStdString();
    for (int i = 0; i < 70; ++i) {
        const QString& line = text[first + 2 + i];
        EXPECT_TRUE(line.startsWith(shortDate(QDate(2010, 1, 1).addDays(i)))) << line.toStdString();
        // The end-anchored pattern finds where OK or Oшибка starts; that column must be the same
        // on all 70 lines.
        EXPECT_EQ(line.indexOf(QRegularExpression(QStringLiteral("(OK|Oшибка)$"))), verdictAt) << line.toStdString();
    }
}

// A month's act of 300 rows whose names take two lines: every row stays whole on one page
// (a page never opens with the rest of a row), and "Oшибка" is never broken inside the word.
TEST(PrintedAct, NoRowIsSplitBetweenPagesAndNoWordInsideItself)
{
    varid::testing::app();
    QTemporaryDir dir;
    QVector<ActRow> rows;
    int failing = 0;
    // 100 rows a section over three sections; days cycle through 31 days from 11 November; every
    // third row (i % 3 == 0) fails, 100 in all.
    for (int i = 0; i < 300; ++i) {
        ActRow r;
        r.owner = QStringLiteral("CENTR1");
        r.section = 1 + i / 100;
        r.title = QStringLiteral("Билеты");
        r.day = QDate(2026, 11, 11).addDays(i % 31);
        // Names long enough to wrap, whose second line starts with one of the words the check
        // below looks for.
        r.name = QStringLiteral("Залоговые билеты на хранении %1").arg(i);
        r.localCount = 247;
        r.localSum = 1234567.5;
        r.mainCount = 247;
        r.mainSum = i % 3 ? r.localSum : 0;
        r.verdict = i % 3 ? act::ok : act::failed;
        failing += i % 3 == 0;
        rows << r;
    }
    const ReportHeader h{QStringLiteral("ТОО"), QStringLiteral("Филиал 1"), QStringLiteral("F1"), QDate(2026, 11, 11), QDate(2026, 12, 11),
                         QDateTime(QDate(2026, 12, 11), QTime(9, 0))};
    const QString pdf = dir.filePath(QStringLiteral("act.pdf"));
    saveAct(*actDocument(renderAct(defaultLayout(), h, rows)), pdf);
    const QStringList pages = pdfPages(pdf);
    ASSERT_GE(pages.size(), 5);
    const QRegularExpression row(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}\\s"));
    const QRegularExpression verdictAtEnd(QStringLiteral("(OK|Oшибка)\\s*$"));
    int rowsSeen = 0, failedSeen = 0;
    for (int i = 0; i < pages.size(); ++i) {
        QStringList lines;
        for (const QString& l : pages[i].split(QLatin1Char('\n')))
            if (!l.trimmed().isEmpty())
                lines << l.trimmed();
        bool inRow = false; // the line before was a row's first line or its name's rest
        for (int n = 0; n + 1 < lines.size(); ++n) { // the last line is the page's number
            const QString& l = lines[n];
            if (row.match(l).hasMatch()) {
                ++rowsSeen;
                EXPECT_TRUE(verdictAtEnd.match(l).hasMatch()) << "page " << i + 1 << ": a row without its verdict: " << l.toStdString();
                inRow = true;
            } else if (l.startsWith(QStringLiteral("хранении")) || l.contains(QRegularExpression(QStringLiteral("^(билеты|на|хранении)")))) {
                EXPECT_TRUE(inRow) << "page " << i + 1 << " opens with the rest of a row: " << l.toStdString();
            } else {
                // Any other line, such as a heading or the column headings, ends the row before
                // it.
                inRow = false;
            }
        }
        // Counted on the raw page text: an "Oшибка" split by a line break would not be found, and
        // the total would fall short of failing.
        failedSeen += int(pages[i].count(act::failed));
    }
    EXPECT_EQ(rowsSeen, 300);
    EXPECT_EQ(failedSeen, failing) << "\"Oшибка\" broken inside the word";
}

// The act as RTF: one table row a row of the act under each section's heading row, the
// Cyrillic written as \uN so that Word and LibreOffice read it whatever their code page.
TEST(PrintedAct, TheRtfExportIsATableOfTheRows)
{
    varid::testing::app();
    QTemporaryDir dir;
    const QVector<ActRow> rows = longAct();
    // A firm name with braces, so the heading needs RTF escaping.
    const ReportHeader h = longActHeader(QStringLiteral("ТОО {1}"));
    const QString file = dir.filePath(QStringLiteral("act.rtf"));
    saveAct(*actDocument(renderAct(defaultLayout(), h, rows)), file, actText(h, rows), actRtf(h, rows));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray rtf = f.readAll();
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    EXPECT_TRUE(rtf.trimmed().endsWith('}'));
    // 210 act rows plus one heading row for each of the three sections: 213.
    EXPECT_EQ(rtf.count("\\row\n"), rows.size() + 3); // the rows and a heading row a section
    EXPECT_EQ(rtf.count("\\trhdr"), 3);                // the heading repeats on a new page
    EXPECT_TRUE(rtf.contains("\\u1041?\\u1080?")); // "Би"
    EXPECT_TRUE(rtf.contains("\\{1\\}"));          // braces escaped
    // The braces are counted through the whole file: a closing brace must never come before its
    // opening one.
    int depth = 0;
    for (char c : rtf) {
        depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        ASSERT_GE(depth, 0);
    }
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    // Optional: only where soffice is found is the file converted to text and read back.
    if (!soffice.isEmpty()) { // where LibreOffice is installed: it reads the table back
        QProcess p;
        p.start(soffice, {QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("txt:Text"), QStringLiteral("--outdir"), dir.path(), file});
        ASSERT_TRUE(p.waitForFinished(120000));
        QFile back(dir.filePath(QStringLiteral("act.txt")));
        ASSERT_TRUE(back.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(back.readAll()).contains(QStringLiteral("Билеты строки")));
    }
}

// A main of its own: the printed act needs a QGuiApplication, made before any test runs, so
// varid::testing::app() finds it and makes no QCoreApplication.
int main(int argc, char** argv)
{
    // The printed act needs fonts and a paint device: a GUI application, headless.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
