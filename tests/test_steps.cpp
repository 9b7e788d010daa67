// The record kinds' own behaviour on two embedded databases: tickets with lines and
// vehicles, extensions, sales both ways, advance reports with lines, balances, staff with
// the on/off journal, and the terrorist list.
#include "transfer_fixture.h"

#include "transfer/runcontext.h"
#include "data/catalogue.h"
#include "transfer/transfer.h"

using namespace varid;
using varid::testing::Branch;

namespace {

// Adds two helpers to Branch and a shorthand for the dated run. The helpers fold a query's rows
// into one comma-joined string, so a whole table is checked with one comparison. Each test loads
// rows through local() and main(), narrows the run to some steps with only(), then runs and reads
// both databases back.
class Kinds : public Branch {
protected:
    // The inner query must name its single column v. group_concat joins the rows with commas in
    // the order the inner query yields, so rows B1 and B2 become "B1,B2". No rows give NULL, which
    // toString() turns into an empty string.
    QString mainList(const QString& sql) { return mainValue(QStringLiteral("SELECT group_concat(v, ',') FROM (%1)").arg(sql)).toString(); }
    QString localList(const QString& sql) { return localValue(QStringLiteral("SELECT group_concat(v, ',') FROM (%1)").arg(sql)).toString(); }
    // The false flag and the two dates select the dated run, which the tests call a period or
    // night run. Plain run() with no arguments is the day run that other tests contrast with it.
    RunEnd period(const QDate& from, const QDate& to) { return run(false, from, to); }
};

// Builds one BILET insert with number 7, sum 100.5 and 30 days fixed. A null redeemed date becomes
// an unquoted SQL NULL; any other date is quoted. The arguments fill %1 to %5 as nid, opened,
// redeemed, branch, marker, so ticket("B9", d, nullptr, "NEW", "F2") gives a new, unredeemed
// ticket of branch F2.
QString ticket(const char* nid, const char* opened, const char* redeemed = nullptr, const char* marker = "NEW", const char* kto = "F1")
{
    return QStringLiteral("INSERT INTO BILET (B_NID, B_NOMER, B_DATA, B_DATA_VIK, B_KTO, B_NEW_OLD, B_SUMMA, B_KOL_DAY) "
                          "VALUES ('%1', 7, '%2', %3, '%4', '%5', 100.5, 30);")
        .arg(QString::fromLatin1(nid), QString::fromLatin1(opened),
             redeemed ? QStringLiteral("'%1'").arg(QString::fromLatin1(redeemed)) : QStringLiteral("NULL"),
             QString::fromLatin1(kto), QString::fromLatin1(marker));
}

// The first arg() fills both %1 places with the ticket id, the second fills both %2 places with
// the number, and the last fills date and item. So ticketLine("B1", 2, d, "A1") gives line id
// 'B1.2', number 2, ticket 'B1' and item 'A1'. Tests pass an item equal to an AUTO A_NID to bring
// that vehicle along with the ticket.
QString ticketLine(const char* ticketId, int nomer, const char* date, const char* item = "I1")
{
    return QStringLiteral("INSERT INTO BILET_LINE (BL_NID, BL_NOMER, BL_DATA, BL_B_NID, BL_I_NID, BL_SUMMA, BL_KOL) "
                          "VALUES ('%1.%2', %2, '%3', '%1', '%4', 10, 1);")
        .arg(QString::fromLatin1(ticketId)).arg(nomer).arg(QString::fromLatin1(date), QString::fromLatin1(item));
}

// Every extension is of branch F1 with 10 days, and the sum is formatted by arg(double), so 5 is
// written as 5. Extensions sharing ticket, date and branch land on one main row, as the tests
// below show.
QString extension(const char* nid, const char* ticketId, const char* date, double sum, const char* marker = "NEW")
{
    return QStringLiteral("INSERT INTO PRODLENIE (PRO_NID, PRO_B_NID, PRO_DATA, PRO_SUMMA, PRO_KTO, PRO_NEW_OLD, PRO_KOL_DAY) "
                          "VALUES ('%1', '%2', '%3', %4, 'F1', '%5', 10);")
        .arg(QString::fromLatin1(nid), QString::fromLatin1(ticketId), QString::fromLatin1(date)).arg(sum).arg(QString::fromLatin1(marker));
}

} // namespace

// ---- Tickets, lines, vehicles -------------------------------------------------------

TEST_F(Kinds, NewTicketGoesWithItsLinesAndVehicleAndASentOneIsUpdatedInPlace)
{
    // B1 and B2 are new F1 tickets; B9 is new but belongs to branch F2. B1 has two lines, the
    // first naming vehicle A1.
    local(ticket("B1", "2010-03-05 00:00:00") + ticketLine("B1", 1, "2010-03-05 00:00:00", "A1") + ticketLine("B1", 2, "2010-03-05 00:00:00")
          + ticket("B2", "2010-03-04 00:00:00") + ticket("B9", "2010-03-05 00:00:00", nullptr, "NEW", "F2")
          + QStringLiteral("INSERT INTO AUTO (A_NID, A_KTO, A_MARKA, A_MODEL, A_GOD, A_DATA_TC) VALUES ('A1','F1','Toyota','Camry','2015','2009-05-01 00:00:00');"));
    // The main database already holds B2 with sum 1 and vehicle A1 with another make. Both must be
    // updated rather than inserted, and the counts of 1 below show no second row appears.
    main(QStringLiteral("INSERT INTO BILET (B_NID, B_NOMER, B_SUMMA, B_KTO) VALUES ('B2', 1, 1, 'F1');"
                        "INSERT INTO AUTO (A_NID, A_MARKA) VALUES ('A1', 'старая марка');"));
    only({Switch::Bilet});
    ASSERT_EQ(run(), RunEnd::Completed);
    EXPECT_TRUE(failureLines().isEmpty()) << failureLines().join(QLatin1Char('|')).toStdString();
    // B9 is absent: only the branch's own tickets are sent.
    EXPECT_EQ(mainList(QStringLiteral("SELECT B_NID v FROM BILET ORDER BY B_NID")), QStringLiteral("B1,B2"));
    EXPECT_EQ(mainValue(QStringLiteral("SELECT B_NEW_OLD FROM BILET WHERE B_NID='B1'")).toString(), QStringLiteral("NEW")); // as read
    EXPECT_DOUBLE_EQ(mainValue(QStringLiteral("SELECT B_SUMMA FROM BILET WHERE B_NID='B2'")).toDouble(), 100.5);
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM BILET WHERE B_NID='B2'")).toInt(), 1);
    EXPECT_EQ(mainList(QStringLiteral("SELECT CAST(BL_NOMER AS INT) v FROM BILET_LINE ORDER BY BL_NOMER")), QStringLiteral("1,2"));
    // The vehicle: updated in place, its columns copied as text.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM AUTO")).toInt(), 1);
    EXPECT_EQ(mainValue(QStringLiteral("SELECT A_MARKA || ' ' || A_MODEL FROM AUTO")).toString(), QStringLiteral("Toyota Camry"));
    EXPECT_EQ(mainValue(QStringLiteral("SELECT A_DATA_TC FROM AUTO")).toString(), QStringLiteral("2009-05-01 00:00:00"));
    // Sorted as B1, B2, B9: the two sent F1 tickets are marked OLD, while F2's B9 keeps NEW.
    EXPECT_EQ(localList(QStringLiteral("SELECT B_NEW_OLD v FROM BILET ORDER BY B_NID")), QStringLiteral("OLD,OLD,NEW"));
    // The ticket bar's maximum counts the two F1 tickets picked, and the line bar reaches 2 for
    // B1's two lines.
    EXPECT_EQ(st->panel().bars[size_t(Bar::Bilet)].max, 2);
    EXPECT_EQ(st->panel().bars[size_t(Bar::BLine)].pos, 2);
    // A second run sends the lines of nothing again: no duplicates.
    ASSERT_EQ(run(), RunEnd::Completed);
    // Every sent ticket is OLD after the first run, so the second run picks none and the two lines
    // stay two.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM BILET_LINE")).toInt(), 2);
}

TEST_F(Kinds, PeriodWritesOpenedRedeemedAndExtendedTicketsWithTheRightLines)
{
    // B1 opened before the period and redeemed in it; B2 opened and redeemed in it; B3 only
    // extended in it. A line of B3 stays away; the lines of B1 come from the redeemed lines.
    local(ticket("B1", "2010-02-01 00:00:00", "2010-03-03 00:00:00", "OLD") + ticketLine("B1", 1, "2010-02-01 00:00:00")
          + ticket("B2", "2010-03-02 00:00:00", "2010-03-04 00:00:00", "OLD") + ticketLine("B2", 1, "2010-03-02 00:00:00")
          + ticket("B3", "2010-01-10 00:00:00", nullptr, "OLD") + ticketLine("B3", 1, "2010-01-10 00:00:00")
          + extension("P3", "B3", "2010-03-03 00:00:00", 5, "OLD"));
    main(ticketLine("B2", 1, "2010-03-02 00:00:00")); // already there: replaced, not doubled
    only({Switch::Bilet});
    // All tickets here are already OLD, so the period run picks them by their dates alone. With 1
    // to 5 March, B2 is opened in the period, B1 and B2 are redeemed in it, and B3 is extended in
    // it by P3 on 3 March.
    ASSERT_EQ(period(QDate(2010, 3, 1), QDate(2010, 3, 5)), RunEnd::Completed);
    EXPECT_TRUE(failureLines().isEmpty());
    EXPECT_EQ(mainList(QStringLiteral("SELECT B_NID v FROM BILET ORDER BY B_NID")), QStringLiteral("B1,B2,B3"));
    // B3's line, dated 10 January, stays away although B3 itself goes. B2's line replaced the one
    // already on main, so each ticket appears once.
    EXPECT_EQ(mainList(QStringLiteral("SELECT BL_B_NID v FROM BILET_LINE ORDER BY BL_B_NID")), QStringLiteral("B1,B2"));
    // B2 is counted twice, once as opened and once as redeemed, yet BILET holds it once.
    EXPECT_EQ(st->panel().bars[size_t(Bar::Bilet)].max, 4); // opened 1 + redeemed 2 + extended 1
    EXPECT_EQ(st->panel().bars[size_t(Bar::BLine)].max, 2);
}

TEST_F(Kinds, TicketFailureLinesNameTheirWalk)
{
    local(ticket("B3", "2010-01-10 00:00:00", nullptr, "OLD") + extension("P3", "B3", "2010-03-03 00:00:00", 5, "OLD")
          + ticket("B4", "2010-03-02 00:00:00", nullptr, "OLD") + ticket("B5", "2010-01-11 00:00:00", nullptr, "OLD")
          + extension("P5", "B5", "2010-03-03 00:00:00", 5, "OLD"));
    // B3 is already on main, so the extended walk updates it, and the first trigger refuses every
    // update. The second trigger refuses the insertion of B4, opened in the period, and of B5,
    // extended in it.
    main(QStringLiteral("INSERT INTO BILET (B_NID, B_KTO) VALUES ('B3', 'F1');"
                        "CREATE TRIGGER refuse BEFORE UPDATE ON BILET BEGIN SELECT RAISE(ABORT, 'no'); END;"
                        "CREATE TRIGGER refuse2 BEFORE INSERT ON BILET WHEN NEW.B_NID IN ('B4','B5') BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    only({Switch::Bilet});
    // Three refusals still end in Completed: each becomes a failure line and the walk goes on. The
    // expected lines show the opened walk's failure before the extended walk's two. Dates are
    // written day.month.year (2010-03-02 as 02.03.2010), and B_NOMER 7 comes from ticket().
    ASSERT_EQ(period(QDate(2010, 3, 1), QDate(2010, 3, 5)), RunEnd::Completed);
    // Only the extended walk's update line has the apostrophe; its insertion line has none.
    EXPECT_EQ(failureLines(), (QStringList{
        QStringLiteral("Ошибка! Записи на ГлС отк. билета B_NID=B4 and B_DATA=02.03.2010 and B_NOMER=7"),
        QStringLiteral("Ошибка! Изменения на ГлС прод. билета B_NID=B3' and B_DATA=10.01.2010 and B_NOMER=7"),
        QStringLiteral("Ошибка! Записи на ГлС прод. билета B_NID=B5 and B_DATA=11.01.2010 and B_NOMER=7")}));
    // The refused B4 keeps the OLD marker it was loaded with.
    EXPECT_EQ(localValue(QStringLiteral("SELECT B_NEW_OLD FROM BILET WHERE B_NID='B4'")).toString(), QStringLiteral("OLD"));
}

// ---- Extensions ---------------------------------------------------------------------

TEST_F(Kinds, ExtensionsPeriodIsReplacedOnlyWhenTheMainDatabaseHoldsMore)
{
    // Branch F1 holds two OLD extensions in the period, for B1 on 2 March and B2 on 3 March. Each
    // case sets how many F1 rows of the period the main database holds and whether they are
    // deleted first.
    const struct { int mainRows; bool deleted; } cases[] = {{3, true}, {2, false}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mainRows);
        // Each case calls SetUp again before loading rows, so its counts carry nothing from the
        // previous case.
        SetUp();
        local(extension("P1", "B1", "2010-03-02 00:00:00", 5, "OLD") + extension("P2", "B2", "2010-03-03 00:00:00", 6, "OLD"));
        // Row i is mi for ticket Bi on day i + 1: m1 on 2 March for B1, m2 on 3 March for B2, m3
        // on 4 March for B3. All of them fall inside the period.
        for (int i = 1; i <= c.mainRows; ++i)
            main(QStringLiteral("INSERT INTO PRODLENIE (PRO_NID, PRO_B_NID, PRO_DATA, PRO_SUMMA, PRO_KTO) VALUES ('m%1', 'B%1', '2010-03-0%2 00:00:00', 1, 'F1');")
                     .arg(i).arg(i + 1));
        main(QStringLiteral("INSERT INTO PRODLENIE (PRO_NID, PRO_B_NID, PRO_DATA, PRO_SUMMA, PRO_KTO) VALUES ('other', 'X', '2010-03-02 00:00:00', 1, 'F2');"));
        only({Switch::Prodlenie});
        ASSERT_EQ(period(QDate(2010, 3, 1), QDate(2010, 3, 5)), RunEnd::Completed);
        // Three main rows against two local ones are deleted and replaced by the branch's two.
        // With two, m1 and m2 share ticket, date and branch with P1 and P2 and are updated in
        // place, leaving 2. With one, m1 is updated and P2 inserted, again 2, which is what max(2,
        // mainRows) gives.
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM PRODLENIE WHERE PRO_KTO='F1'")).toInt(), c.deleted ? 2 : std::max(2, c.mainRows));
        // The sum is 5 + 6 = 11 in every case: the branch's sums overwrite the main database's
        // sums of 1.
        EXPECT_EQ(mainValue(QStringLiteral("SELECT SUM(PRO_SUMMA) FROM PRODLENIE WHERE PRO_KTO='F1' AND PRO_B_NID IN ('B1','B2')")).toDouble(), 11.0);
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM PRODLENIE WHERE PRO_KTO='F2'")).toInt(), 1); // another branch's stay
    }
}

TEST_F(Kinds, TwoExtensionsWithOneTripleTheSecondUpdates)
{
    // Both new extensions share ticket B1, 2 March and branch F1. The first inserts; the second
    // finds that row and overwrites its sum, leaving one row with 7. Both local rows are then
    // marked OLD.
    local(extension("P1", "B1", "2010-03-02 00:00:00", 5) + extension("P2", "B1", "2010-03-02 00:00:00", 7));
    only({Switch::Prodlenie});
    ASSERT_EQ(run(), RunEnd::Completed);
    EXPECT_EQ(mainList(QStringLiteral("SELECT PRO_SUMMA v FROM PRODLENIE")), QStringLiteral("7"));
    EXPECT_EQ(localList(QStringLiteral("SELECT PRO_NEW_OLD v FROM PRODLENIE")), QStringLiteral("OLD,OLD"));
}

TEST_F(Kinds, AFailedExtensionsDeletionIsRolledBackAndEndsTheStep)
{
    local(extension("P1", "B1", "2010-03-02 00:00:00", 5, "OLD"));
    // Two F1 rows on main against one local row start the period deletion, and the trigger aborts
    // it at m2.
    main(QStringLiteral("INSERT INTO PRODLENIE (PRO_NID, PRO_B_NID, PRO_DATA, PRO_SUMMA, PRO_KTO) VALUES ('m1','B1','2010-03-02 00:00:00',1,'F1'),('m2','B2','2010-03-03 00:00:00',1,'F1');"
                        "CREATE TRIGGER refuse BEFORE DELETE ON PRODLENIE WHEN OLD.PRO_NID='m2' BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    only({Switch::Prodlenie});
    // A refused deletion here is not a failure line: the run itself ends as ConnectionLost.
    EXPECT_EQ(period(QDate(2010, 3, 1), QDate(2010, 3, 5)), RunEnd::ConnectionLost);
    // Both rows remain, so the deletion of m1 did not survive m2's refusal.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM PRODLENIE")).toInt(), 2); // nothing half deleted
    // The main connection is usable again: the next run does not trip over an open transaction.
    main(QStringLiteral("DROP TRIGGER refuse;"));
    // Without the trigger, the same period completes on the same connection.
    EXPECT_EQ(period(QDate(2010, 3, 1), QDate(2010, 3, 5)), RunEnd::Completed);
}

// ---- Sales ----------------------------------------------------------------------------

namespace {
// q quotes a value, or writes SQL NULL for a null pointer, decoding as UTF-8 so Cyrillic markers
// pass. Every sale has number 1, price 10 and, by default, 3 March as its date. The parameters
// after key are marker, sold date and REA_IMPORT.
QString sale(const char* nid, const char* kto, const char* key, const char* marker = "NEW", const char* sold = nullptr,
             const char* import = nullptr, const char* date = "2010-03-03 00:00:00")
{
    auto q = [](const char* v) { return v ? QStringLiteral("'%1'").arg(QString::fromUtf8(v)) : QStringLiteral("NULL"); };
    return QStringLiteral("INSERT INTO REALIZ (REA_NID, REA_DATA, REA_NOMER, REA_KTO, REA_KEY, REA_NEW_OLD, REA_DATA_REAL, REA_IMPORT, REA_CENA) "
                          "VALUES (%1, '%2', 1, %3, %4, %5, %6, %7, 10);")
        .arg(q(nid), QString::fromLatin1(date), q(kto), q(key), q(marker), q(sold), q(import));
}
} // namespace

TEST_F(Kinds, OwnSalesGetTheirKeysAreTracedAndMarked)
{
    // R1 and R3 have no key; R2 already has OLDKEY, which the main database holds with a marker
    // other than NEW.
    local(sale("R1", "F1", nullptr) + sale("R2", "F1", "OLDKEY") + sale("R3", "F1", nullptr));
    main(sale("OLDKEY", "F1", "OLDKEY", "ДА") + QStringLiteral("UPDATE REALIZ SET REA_CENA=1;"));
    only({Switch::Realiz});
    ASSERT_EQ(run(), RunEnd::Completed);
    // A keyless own sale gets the branch code plus its REA_NID as key, so F1 and R1 give F1R1; an
    // existing key is kept.
    EXPECT_EQ(localList(QStringLiteral("SELECT REA_KEY v FROM REALIZ ORDER BY REA_NID")), QStringLiteral("F1R1,OLDKEY,F1R3"));
    EXPECT_EQ(localList(QStringLiteral("SELECT REA_NEW_OLD v FROM REALIZ")), QStringLiteral("OLD,OLD,OLD"));
    EXPECT_EQ(mainValue(QStringLiteral("SELECT REA_CENA FROM REALIZ WHERE REA_KEY='OLDKEY'")).toDouble(), 1.0); // "ДА" is left alone
    // Main now holds each of the three keys once. In the trace, statys is 1 only for OLDKEY, the
    // one key already on main.
    EXPECT_EQ(mainList(QStringLiteral("SELECT REA_KEY v FROM REALIZ ORDER BY REA_KEY")), QStringLiteral("F1R1,F1R3,OLDKEY"));
    // The trace of each own sale's lookup, two lines a sale, right after the start line.
    EXPECT_EQ(lines.mid(1, 6), (QStringList{
        QStringLiteral("1  F1R1   Select * From REALIZ Where REA_KEY='F1R1'  "), QStringLiteral(" statys 0"),
        QStringLiteral("2  OLDKEY   Select * From REALIZ Where REA_KEY='OLDKEY'  "), QStringLiteral(" statys 1"),
        QStringLiteral("3  F1R3   Select * From REALIZ Where REA_KEY='F1R3'  "), QStringLiteral(" statys 0")}));
    // Nothing after them: with the journal's switch off, the run writes no end line.
    EXPECT_EQ(lines.size(), 7) << lines.join(QLatin1Char('|')).toStdString();
}

TEST_F(Kinds, IncomingSalesComeDownAndRegisterTheirBranchOnce)
{
    // Main holds four sales for other branches. S1 and S2 go from F9 to F1, with S2 already sold
    // on 4 March. S3 goes from F9 to F2, and S4 from F8, a branch absent from main's KTO, to F1.
    main(QStringLiteral("INSERT INTO KTO (KTO_KOD, KTO_NAME, KTO_ACTIV) VALUES ('F9', 'Девятый', 'ДА');")
         + sale("S1", "F9", "F9S1", "NEW", nullptr, "F1") + sale("S2", "F9", "F9S2", "NEW", "2010-03-04 00:00:00", "F1")
         + sale("S3", "F9", "F9S3", "NEW", nullptr, "F2") + sale("S4", "F8", "F8S4", "NEW", nullptr, "F1"));
    local(sale("F9S2", "F9", "F9S2", "NEW", nullptr, "F1")); // a local copy still unsold: left alone
    only({Switch::Realiz});
    ASSERT_EQ(run(), RunEnd::Completed);
    // S3, addressed to F2, does not come down, and keys arrive as they are on main.
    EXPECT_EQ(localList(QStringLiteral("SELECT REA_KEY v FROM REALIZ ORDER BY REA_KEY")), QStringLiteral("F8S4,F9S1,F9S2"));
    EXPECT_TRUE(localValue(QStringLiteral("SELECT REA_DATA_REAL FROM REALIZ WHERE REA_KEY='F9S2'")).isNull());
    // F9 is registered with the same activity value F2 carries. F8, absent from main's KTO, is not
    // registered.
    EXPECT_EQ(localList(QStringLiteral("SELECT KTO_KOD || ':' || KTO_ACTIV v FROM KTO ORDER BY KTO_KOD")), QStringLiteral("F1:ДА,F2:НЕТ,F9:НЕТ"));
    // Bringing sales down leaves their main marker as NEW.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT REA_NEW_OLD FROM REALIZ WHERE REA_KEY='F9S1'")).toString(), QStringLiteral("NEW"));
    // Again: nothing more registered, nothing doubled.
    ASSERT_EQ(run(), RunEnd::Completed);
    // The second run adds no second F9 registration.
    EXPECT_EQ(localValue(QStringLiteral("SELECT COUNT(*) FROM KTO WHERE KTO_KOD='F9'")).toInt(), 1);
    // It adds no second copy of any sale either.
    EXPECT_EQ(localValue(QStringLiteral("SELECT COUNT(*) FROM REALIZ")).toInt(), 3);
    // The F8 sale, whose branch main does not know, leaves no KTO row with an empty or null code.
    EXPECT_EQ(localValue(QStringLiteral("SELECT COUNT(*) FROM KTO WHERE KTO_KOD='' OR KTO_KOD IS NULL")).toInt(), 0);
}

// The registration of a sending branch belongs to the insertion only: a sale already here
// that is updated registers nothing, and a registration that would fail cannot undo it.
TEST_F(Kinds, AnUpdatedIncomingSaleRegistersNoBranch)
{
    // Main's F9S1 is sold on 4 March, and the local copy is OLD and sold on 1 March, so the run
    // updates it. The local trigger would refuse any KTO insert.
    main(QStringLiteral("INSERT INTO KTO (KTO_KOD, KTO_NAME) VALUES ('F9', 'Девятый');")
         + sale("S1", "F9", "F9S1", "NEW", "2010-03-04 00:00:00", "F1"));
    local(sale("F9S1", "F9", "F9S1", "OLD", "2010-03-01 00:00:00", "F1")
          + QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON KTO BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    only({Switch::Realiz});
    ASSERT_EQ(run(), RunEnd::Completed);
    EXPECT_TRUE(failureLines().isEmpty()) << failureLines().join(QLatin1Char('|')).toStdString();
    // The update went through with main's sold date.
    EXPECT_EQ(localValue(QStringLiteral("SELECT REA_DATA_REAL FROM REALIZ WHERE REA_KEY='F9S1'")).toString(), QStringLiteral("2010-03-04 00:00:00"));
    // F9 stays unregistered because only an insertion registers a branch.
    EXPECT_EQ(localValue(QStringLiteral("SELECT COUNT(*) FROM KTO WHERE KTO_KOD='F9'")).toInt(), 0);
}

TEST_F(Kinds, AFailingRegistrationUndoesTheIncomingSale)
{
    main(QStringLiteral("INSERT INTO KTO (KTO_KOD, KTO_NAME) VALUES ('F9', 'Девятый');") + sale("S1", "F9", "F9S1", "NEW", nullptr, "F1"));
    // Here the sale is new locally, so its insertion also registers F9, which the trigger refuses.
    local(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON KTO BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    only({Switch::Realiz});
    ASSERT_EQ(run(), RunEnd::Completed);
    // The failure names the sale by key, date 03.03.2010 and number 1.
    EXPECT_EQ(failureLines(), QStringList{QStringLiteral("Ошибка! Записи на ГлС Реализации REA_KEY=F9S1 and REA_DATA=03.03.2010 and REA_NOMER=1")});
    // The sale is gone too: the sale and its branch registration stand or fall together.
    EXPECT_EQ(localValue(QStringLiteral("SELECT COUNT(*) FROM REALIZ")).toInt(), 0);
}

TEST_F(Kinds, SalesPeriodIsDeletedOnlyWhenTheMainDatabaseHoldsMore)
{
    // The branch holds two own sales of the period; the main database some of its own: more
    // than two, and they are replaced by the branch's two; as many or fewer, and the branch's
    // two join them.
    const struct { int mainRows; int after; } cases[] = {{3, 2}, {2, 4}, {1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mainRows);
        SetUp();
        // R1 is dated 3 March; R2 is dated 1 February but sold on 4 March. The expected counts
        // need R2 among the branch's two: were only R1 counted, two main rows would already exceed
        // one, and case {2, 4} would end with 2.
        local(sale("R1", "F1", "F1R1", "OLD") + sale("R2", "F1", "F1R2", "OLD", "2010-03-04 00:00:00", nullptr, "2010-02-01 00:00:00"));
        for (int i = 1; i <= c.mainRows; ++i)
            main(sale(QStringLiteral("M%1").arg(i).toLatin1().constData(), "F1", QStringLiteral("F1M%1").arg(i).toLatin1().constData(), "OLD"));
        main(sale("Z1", "F2", "F2Z1", "OLD"));
        only({Switch::Realiz});
        ASSERT_EQ(period(QDate(2010, 3, 1), QDate(2010, 3, 5)), RunEnd::Completed);
        // Three main rows exceed two, so M1 to M3 are deleted and R1 and R2 remain: 2. Two keep M1
        // and M2 and add two: 4. One gives 1 + 2 = 3.
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM REALIZ WHERE REA_KTO='F1'")).toInt(), c.after);
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM REALIZ WHERE REA_KTO='F1' AND REA_KEY IN ('F1R1','F1R2')")).toInt(), 2);
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM REALIZ WHERE REA_KTO='F2'")).toInt(), 1);
    }
}

// A branch code wrongly marked active ("F1" on the database of F2, which holds sales that came
// down from F1) does not replace F1's period on the main database on the word of those sales:
// the deletion is skipped and said, as for a branch holding none of the period.
TEST_F(Kinds, SalesThatCameDownAreNoWordToReplaceAPeriod)
{
    // Both local sales are F1's but carry REA_IMPORT F2, so the branch has no own sale of the
    // period.
    local(sale("R1", "F1", "F1R1", "OLD", nullptr, "F2") + sale("R2", "F1", "F1R2", "OLD", nullptr, "F2"));
    for (const char* id : {"R1", "R2", "R3", "R4"})
        main(sale(id, "F1", (QStringLiteral("F1") + QString::fromLatin1(id)).toLatin1().constData(), "OLD", nullptr, "F2"));
    only({Switch::Realiz});
    ASSERT_EQ(period(QDate(2010, 3, 1), QDate(2010, 3, 5)), RunEnd::Completed);
    // Four main rows against the branch's two would start a deletion if these sales counted. They
    // do not, so all four stay and no fifth appears.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM REALIZ WHERE REA_KTO='F1'")).toInt(), 4);
    // Exactly one line carries the skipped-deletion warning.
    EXPECT_TRUE(lines.filter(QStringLiteral("Внимание! На ГлС не удалено: реализация")).size() == 1)
        << lines.join(QLatin1Char('\n')).toStdString();
}

// ---- Advance reports and lines -----------------------------------------------------------

namespace {
// Every report is of branch F1 with AV_SUM1 10. The date may carry a time, which the date-change
// test relies on.
QString report(const char* nid, const char* date, int nomer, const char* marker = "NEW")
{
    return QStringLiteral("INSERT INTO AVANS (AV_NID, AV_DATA, AV_NOMER, AV_KTO, AV_NEW_OLD, AV_SUM1) VALUES ('%1', '%2', %3, 'F1', '%4', 10);")
        .arg(QString::fromLatin1(nid), QString::fromLatin1(date)).arg(nomer).arg(QString::fromLatin1(marker));
}
// As in ticketLine, AVL_NID is the report plus the number, e.g. 'AV1.2', and the sum is 5.
QString reportLine(const char* report, int nomer, const char* date)
{
    return QStringLiteral("INSERT INTO AVANS_LINE (AVL_NID, AVL_DATA, AVL_NOMER, AVL_AV_NID, AVL_SUMMA) VALUES ('%1.%2', '%3', %2, '%1', 5);")
        .arg(QString::fromLatin1(report)).arg(nomer).arg(QString::fromLatin1(date));
}
} // namespace

TEST_F(Kinds, TwoNewReportsGoWithAllTheirLinesAndAMainOnlyLineDisappears)
{
    // AV2's one line is dated 1 January, far from its report: lines follow their report, not their
    // own date.
    local(report("AV1", "2010-03-05 10:15:00", 1) + reportLine("AV1", 1, "2010-03-05 00:00:00") + reportLine("AV1", 2, "2010-03-05 00:00:00")
          + report("AV2", "2010-03-04 00:00:00", 2) + reportLine("AV2", 1, "2010-01-01 00:00:00"));
    main(reportLine("AV1", 9, "2010-03-05 00:00:00")); // removed at the branch
    only({Switch::Avans});
    ASSERT_EQ(run(), RunEnd::Completed);
    EXPECT_TRUE(failureLines().isEmpty());
    EXPECT_EQ(mainList(QStringLiteral("SELECT AV_NID v FROM AVANS ORDER BY AV_NID")), QStringLiteral("AV1,AV2"));
    // AV1.9 is gone: a sent report's lines on main are replaced by the branch's set.
    EXPECT_EQ(mainList(QStringLiteral("SELECT AVL_AV_NID || '.' || AVL_NOMER v FROM AVANS_LINE ORDER BY 1")), QStringLiteral("AV1.1,AV1.2,AV2.1"));
    EXPECT_EQ(localList(QStringLiteral("SELECT AV_NEW_OLD v FROM AVANS")), QStringLiteral("OLD,OLD"));
    // Three lines are counted: two of AV1 and one of AV2.
    EXPECT_EQ(st->panel().bars[size_t(Bar::AV_Line)].max, 3);
}

TEST_F(Kinds, AReportWhoseDateChangedArrivesAsAFurtherReport)
{
    local(report("AV1", "2010-03-05 10:15:00", 1, "OLD"));
    // The id and number match, but main's copy is dated 4 March and the branch's 5 March at 10:15.
    main(report("AV1", "2010-03-04 00:00:00", 1, "OLD"));
    only({Switch::Avans});
    ASSERT_EQ(period(QDate(2010, 3, 1), QDate(2010, 3, 6)), RunEnd::Completed);
    // The first period run does not take the 4 March row as the same report, so a second AV1
    // appears.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM AVANS WHERE AV_NID='AV1'")).toInt(), 2);
    ASSERT_EQ(period(QDate(2010, 3, 1), QDate(2010, 3, 6)), RunEnd::Completed); // found with its time: updated
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM AVANS WHERE AV_NID='AV1'")).toInt(), 2);
}

TEST_F(Kinds, ReportsUntickedSendNoLinesEither)
{
    local(report("AV1", "2010-03-05 00:00:00", 1) + reportLine("AV1", 1, "2010-03-05 00:00:00"));
    // No switch is ticked.
    only({});
    ASSERT_EQ(run(), RunEnd::Completed);
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM AVANS_LINE")).toInt(), 0);
    // Neither the report nor its line goes, and the report stays NEW.
    EXPECT_EQ(localValue(QStringLiteral("SELECT AV_NEW_OLD FROM AVANS")).toString(), QStringLiteral("NEW"));
}

// ---- Balances ---------------------------------------------------------------------------

namespace {
// kassa defaults to an empty string, not NULL; branch F1 and marker OLD are the other defaults.
// The last arg() fills %7, %8 and %9 with branch, marker and kassa, in that order.
QString balance(const char* nid, const char* account, int month, int year, double debet, double kredit, const char* kassa = "",
                const char* kto = "F1", const char* marker = "OLD")
{
    return QStringLiteral("INSERT INTO OSTATOK (O_NID, O_SCHET, O_MESIC, O_GOD, O_DEBET, O_KREDIT, O_KTO, O_NEW_OLD, O_KASSA) "
                          "VALUES ('%1', '%2', %3, %4, %5, %6, '%7', '%8', '%9');")
        .arg(QString::fromLatin1(nid), QString::fromLatin1(account)).arg(month).arg(year).arg(debet).arg(kredit)
        .arg(QString::fromLatin1(kto), QString::fromLatin1(marker), QString::fromLatin1(kassa));
}
} // namespace

TEST_F(Kinds, BalancesReplaceAMonthRangeOnlyWhenItDiffers)
{
    // Local: 1010 of March with 0.1 + 0.2. Main variants against it.
    const struct { const char* name; QString mainRows; bool replaced; } cases[] = {
        {"more rows on main", balance("m1", "1010", 3, 2010, 0.3, 0) + balance("m2", "9999", 3, 2010, 1, 1), true},
        {"same rows, same totals at four places", balance("m1", "1010", 3, 2010, 0.1 + 0.2, 0), false},
        {"same rows, other totals", balance("m1", "1010", 3, 2010, 0.5, 0), true},
        {"fewer rows on main", QString(), false},
    };
    // Two main rows against one local row are replaced. In the second case the branch has 0.1 and
    // 0.2 and main has 0.3 and 0; these agree only as combined totals rounded to four places, so
    // they stay. 0.5 against 0.3 is replaced, and with no main row at all the local row is
    // inserted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        local(balance("l1", "1010", 3, 2010, 0.1, 0.2));
        // Every case adds an F2 row in March and an F1 row in January, both outside what is
        // replaced.
        main(c.mainRows + balance("x", "1010", 3, 2010, 7, 7, "", "F2") + balance("y", "5555", 1, 2010, 7, 7));
        only({Switch::Ostatok});
        ASSERT_EQ(period(QDate(2010, 3, 1), QDate(2010, 3, 5)), RunEnd::Completed);
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM OSTATOK WHERE O_SCHET='9999'")).toInt(), 0 + (!c.replaced && c.mainRows.contains(QLatin1String("9999"))));
        // Replaced or not, one F1 row of 1010 remains: either l1 inserted after the deletion or m1
        // updated with the branch's values.
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM OSTATOK WHERE O_KTO='F1' AND O_SCHET='1010'")).toInt(), 1);
        // m1 survives only when not replaced, keeping its own O_NID while updated.
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM OSTATOK WHERE O_NID='m1'")).toInt(), c.replaced || c.mainRows.isEmpty() ? 0 : 1);
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM OSTATOK WHERE O_KTO='F2'")).toInt(), 1); // another branch's stay
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM OSTATOK WHERE O_SCHET='5555'")).toInt(), 1); // outside the months
    }
}

// A night across a month's end replaces both months: the main database's extra balances of
// the first month and of the second both go, and the months around them stay.
TEST_F(Kinds, BalancesOfANightAcrossAMonthsEndReplaceBothMonths)
{
    local(balance("l2", "1010", 2, 2010, 1, 1) + balance("l3", "1010", 3, 2010, 2, 2));
    // Both sides hold two rows in February and March, but the amounts differ: local 1+1 and 2+2
    // against main 1+1 twice. So the range is replaced, and January and April stay.
    main(balance("m2", "9998", 2, 2010, 1, 1) + balance("m3", "9999", 3, 2010, 1, 1) + balance("m1", "5555", 1, 2010, 7, 7)
         + balance("m4", "5555", 4, 2010, 7, 7));
    only({Switch::Ostatok});
    // 26 February to 2 March covers months 2 and 3 of 2010.
    ASSERT_EQ(period(QDate(2010, 2, 26), QDate(2010, 3, 2)), RunEnd::Completed);
    EXPECT_EQ(mainList(QStringLiteral("SELECT O_SCHET || '-' || O_MESIC v FROM OSTATOK ORDER BY O_MESIC, O_SCHET")),
              QStringLiteral("5555-1,1010-2,1010-3,5555-4"));
}

TEST_F(Kinds, BalancesAcrossYearsTakeBothWholeYearsAndLeaveYearsInThePeriodTexts)
{
    local(balance("a", "1010", 12, 2009, 1, 1) + balance("b", "1010", 1, 2010, 2, 2) + balance("c", "1010", 6, 2010, 3, 3)
          + balance("d", "1010", 6, 2008, 4, 4));
    only({Switch::Ostatok});
    ASSERT_EQ(period(QDate(2009, 12, 25), QDate(2010, 1, 5)), RunEnd::Completed);
    // December 2009, January 2010 and June 2010 are sent, June 2008 is not: every month of both
    // years counts, not only December and January.
    EXPECT_EQ(mainList(QStringLiteral("SELECT O_GOD || '-' || O_MESIC v FROM OSTATOK ORDER BY O_GOD, O_MESIC")), QStringLiteral("2009-12,2010-1,2010-6"));
    // The balance bar counts those three rows.
    EXPECT_EQ(st->panel().bars[size_t(Bar::Ostatok)].max, 3);
}

// The balances take the period's years and months; the steps after them still send the
// period's days, and the run's period is the one armed.
TEST_F(Kinds, TheStepsAfterTheBalancesSendThePeriodsDays)
{
    local(balance("a", "1010", 12, 2009, 1, 1) + balance("b", "1010", 1, 2010, 2, 2)
          + QStringLiteral("INSERT INTO GL_BOOK (G_NID, G_DATA, G_KTO, G_STATYS, G_SUMMA, G_NEW_OLD) VALUES "
                           "('g1','2009-12-28 00:00:00','F1','1',5,'OLD'),('g2','2010-01-04 00:00:00','F1','1',6,'OLD'),"
                           "('g3','2010-01-06 00:00:00','F1','1',7,'OLD');"));
    only({Switch::Ostatok, Switch::GL_Book});
    // Balances take the whole years 2009 and 2010, but the ledger takes only 25 December to 5
    // January, so g3 of 6 January stays.
    ASSERT_EQ(period(QDate(2009, 12, 25), QDate(2010, 1, 5)), RunEnd::Completed);
    EXPECT_EQ(mainList(QStringLiteral("SELECT O_GOD || '-' || O_MESIC v FROM OSTATOK ORDER BY O_GOD, O_MESIC")), QStringLiteral("2009-12,2010-1"));
    EXPECT_EQ(mainList(QStringLiteral("SELECT G_NID v FROM GL_BOOK ORDER BY G_NID")), QStringLiteral("g1,g2"));
    // The panel keeps the armed period, not the wider balance range.
    EXPECT_EQ(st->panel().period(), (Period{QDate(2009, 12, 25), QDate(2010, 1, 5)}));
}

TEST_F(Kinds, ABalanceWithoutKassaMatchesAnyKassa)
{
    local(balance("l1", "1010", 3, 2010, 5, 5, "", "F1", "NEW") + balance("l2", "1020", 3, 2010, 5, 5, "K2", "F1", "NEW"));
    // Local 1010 has an empty kassa against main's KASSA-7; local 1020 has K2 against main's K1.
    main(balance("m1", "1010", 3, 2010, 1, 1, "KASSA-7") + balance("m2", "1020", 3, 2010, 1, 1, "K1"));
    only({Switch::Ostatok});
    ASSERT_EQ(run(), RunEnd::Completed);
    // The empty kassa matched, so m1 is updated to the local debit 5.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT O_DEBET FROM OSTATOK WHERE O_NID='m1'")).toDouble(), 5.0);
    // K2 does not match K1, so l2 is inserted beside m2.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM OSTATOK WHERE O_SCHET='1020'")).toInt(), 2);
}

// ---- Staff and the on/off journal ---------------------------------------------------------

TEST_F(Kinds, StaffAgreeOnBothSidesAndTheMainDatabaseWins)
{
    local(QStringLiteral("INSERT INTO PERSONAL (P_NID, P_NAME, P_KTO) VALUES ('P1','Местное имя','F1'),('P3','Только здесь','F1');"));
    main(QStringLiteral("INSERT INTO PERSONAL (P_NID, P_NAME, P_LOGIN, P_KTO) VALUES ('P1','Главное имя','l1','F1'),('P2','Только там','l2','F9');"));
    only({Switch::Personal});
    ASSERT_EQ(run(), RunEnd::Completed);
    // P1, on both sides, takes main's name on both. P2, only on main, comes down, and P3, only
    // local, goes up.
    EXPECT_EQ(localList(QStringLiteral("SELECT P_NID || ':' || P_NAME v FROM PERSONAL ORDER BY P_NID")),
              QStringLiteral("P1:Главное имя,P2:Только там,P3:Только здесь"));
    EXPECT_EQ(mainList(QStringLiteral("SELECT P_NID || ':' || P_NAME v FROM PERSONAL ORDER BY P_NID")),
              QStringLiteral("P1:Главное имя,P2:Только там,P3:Только здесь"));
    // Columns the local insert did not name, such as the login, come down as well.
    EXPECT_EQ(localValue(QStringLiteral("SELECT P_LOGIN FROM PERSONAL WHERE P_NID='P2'")).toString(), QStringLiteral("l2"));

    // An attempt with nothing new rewrites no member; a member changed on the main database is.
    local(QStringLiteral("CREATE TABLE REWRITES (N TEXT); "
                         "CREATE TRIGGER counted AFTER UPDATE ON PERSONAL BEGIN INSERT INTO REWRITES VALUES (NEW.P_NID); END;"));
    // This run changes nothing, so the trigger counts no local update.
    ASSERT_EQ(run(), RunEnd::Completed);
    EXPECT_EQ(localValue(QStringLiteral("SELECT COUNT(*) FROM REWRITES")).toInt(), 0);
    main(QStringLiteral("UPDATE PERSONAL SET P_PASS='новый' WHERE P_NID='P2';"));
    ASSERT_EQ(run(), RunEnd::Completed);
    // Only P2, changed on main, is rewritten locally.
    EXPECT_EQ(localList(QStringLiteral("SELECT N v FROM REWRITES")), QStringLiteral("P2"));
    EXPECT_EQ(localValue(QStringLiteral("SELECT P_PASS FROM PERSONAL WHERE P_NID='P2'")).toString(), QStringLiteral("новый"));
}

TEST_F(Kinds, AFailedLocalStaffInsertNamesTheMemberAndTheWalkGoesOn)
{
    main(QStringLiteral("INSERT INTO PERSONAL (P_NID, P_NAME) VALUES ('P1','Первый'),('P2','Второй');"));
    // The trigger refuses only P1's local insert.
    local(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON PERSONAL WHEN NEW.P_NID='P1' BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    only({Switch::Personal});
    ASSERT_EQ(run(), RunEnd::Completed);
    // The line names the member by id and name; P2 is still inserted after it.
    EXPECT_EQ(failureLines(), QStringList{QStringLiteral("Ошибка! Записи с ГлС Сотрудника P_NID=P1 and P_NAME=Первый")});
    EXPECT_EQ(localList(QStringLiteral("SELECT P_NID v FROM PERSONAL")), QStringLiteral("P2"));
}

// A member without an identifier, on either side, gets its failure line and is never copied.
TEST_F(Kinds, AStaffMemberWithoutAnIdentifierIsNeverCopied)
{
    // Main holds one member with a NULL id and one with an empty id; the branch holds one with a
    // NULL id.
    main(QStringLiteral("INSERT INTO PERSONAL (P_NID, P_NAME) VALUES (NULL,'Без номера ГлС'),('','Пустой ГлС'),('P1','Первый');"));
    local(QStringLiteral("INSERT INTO PERSONAL (P_NID, P_NAME) VALUES (NULL,'Без номера филиала');"));
    only({Switch::Personal});
    ASSERT_EQ(run(), RunEnd::Completed);
    // Both kinds of missing id print as an empty P_NID. The first two lines are for copying down
    // and the third for copying up, differing in their direction word.
    EXPECT_EQ(failureLines(), (QStringList{QStringLiteral("Ошибка! Записи с ГлС Сотрудника P_NID= and P_NAME=Без номера ГлС"),
                                           QStringLiteral("Ошибка! Записи с ГлС Сотрудника P_NID= and P_NAME=Пустой ГлС"),
                                           QStringLiteral("Ошибка! Записи на ГлС Сотрудника P_NID= and P_NAME=Без номера филиала")}));
    // The local member without an id stays and P1 comes down; the main members without an id do
    // not.
    EXPECT_EQ(localList(QStringLiteral("SELECT coalesce(P_NID,'null') || ':' || P_NAME v FROM PERSONAL ORDER BY P_NAME")),
              QStringLiteral("null:Без номера филиала,P1:Первый"));
    // Main still holds only its own three.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM PERSONAL")).toInt(), 3);
    // Failure lines also set the panel's error marker.
    EXPECT_FALSE(st->panel().errorMarker().isEmpty());
}

TEST_F(Kinds, OnOffRowsOfTodayGoUpAndARowOnTheMainDatabaseIsRewritten)
{
    // Four local rows: two of F1 on 5 March, one with an off time and one without, one of F1 on 4
    // March, and one of F2.
    local(QStringLiteral("INSERT INTO ONOFF (OO_NAME, OO_DATA, OO_KTO, OO_ON, OO_OFF) VALUES "
                         "('Иванов','2010-03-05 00:00:00','F1','09:00','18:00'),('Петров','2010-03-05 00:00:00','F1','09:30',NULL),"
                         "('Сидоров','2010-03-04 00:00:00','F1','09:00','18:00'),('Чужой','2010-03-05 00:00:00','F2','09:00',NULL);"));
    // Main already holds the first 5 March row, without its off time.
    main(QStringLiteral("INSERT INTO ONOFF (OO_NAME, OO_DATA, OO_KTO, OO_ON, OO_OFF) VALUES ('Иванов','2010-03-05 00:00:00','F1','09:00',NULL);"));
    only({Switch::Personal});
    ASSERT_EQ(run(), RunEnd::Completed);
    // The day run sends only F1's rows of 5 March and rewrites main's existing row with 18:00. The
    // second row's NULL off time arrives as empty text, since coalesce would otherwise show '-'.
    EXPECT_EQ(mainList(QStringLiteral("SELECT OO_NAME || ':' || coalesce(OO_OFF,'-') v FROM ONOFF ORDER BY OO_NAME")),
              QStringLiteral("Иванов:18:00,Петров:"));
    ASSERT_EQ(period(QDate(2010, 3, 1), QDate(2010, 3, 5)), RunEnd::Completed);
    // The period run adds the 4 March row, making three F1 rows; the F2 row is still absent.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM ONOFF")).toInt(), 3);

    // An attempt with nothing new rewrites no row; a row that changed is rewritten.
    main(QStringLiteral("CREATE TABLE REWRITES (N TEXT); "
                        "CREATE TRIGGER counted AFTER UPDATE ON ONOFF BEGIN INSERT INTO REWRITES VALUES (NEW.OO_NAME); END;"));
    ASSERT_EQ(run(), RunEnd::Completed);
    // Nothing changed locally, so no main row is updated.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM REWRITES")).toInt(), 0);
    local(QStringLiteral("UPDATE ONOFF SET OO_OFF='19:00' WHERE OO_NAME='Петров';"));
    ASSERT_EQ(run(), RunEnd::Completed);
    // Only the row whose off time changed locally is rewritten.
    EXPECT_EQ(mainList(QStringLiteral("SELECT N v FROM REWRITES")), QStringLiteral("Петров"));
    EXPECT_EQ(mainValue(QStringLiteral("SELECT OO_OFF FROM ONOFF WHERE OO_NAME='Петров'")).toString(), QStringLiteral("19:00"));
}

// A failed on/off write is rolled back and leaves no transaction open: the next step's rows
// go up as usual.
TEST_F(Kinds, AFailedOnOffWriteLeavesNoTransactionOpen)
{
    local(QStringLiteral("INSERT INTO ONOFF (OO_NAME, OO_DATA, OO_KTO, OO_ON, OO_OFF) VALUES ('Иванов','2010-03-05 00:00:00','F1','09:00',NULL);")
          + ticket("B1", "2010-03-05 00:00:00"));
    // The trigger refuses every on/off insert on main.
    main(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON ONOFF BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    only({Switch::Personal, Switch::Bilet});
    ASSERT_EQ(run(), RunEnd::Completed);
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM ONOFF")).toInt(), 0);
    // The refused row leaves ONOFF empty, while ticket B1 still arrives and is marked OLD locally.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM BILET WHERE B_NID='B1'")).toInt(), 1);
    EXPECT_EQ(localValue(QStringLiteral("SELECT B_NEW_OLD FROM BILET WHERE B_NID='B1'")).toString(), QStringLiteral("OLD"));
    // BEGIN IMMEDIATE takes SQLite's write reservation, which an open write transaction on another
    // connection would block.
    runSqliteScript(mainFile(), QStringLiteral("BEGIN IMMEDIATE; COMMIT;")); // nobody holds the main database
}

// ---- Terrorist list ---------------------------------------------------------------------

TEST_F(Kinds, TheTerroristListComesDownOnlyWhenTicked)
{
    main(QStringLiteral("INSERT INTO TERRORIST (T_NAME, T_IIN, T_NOMER) VALUES ('Оба','1','главный'),('Только там','2','m');"));
    // The name and IIN pair with IIN 1 is on both sides, twice locally; IIN 2 is only on main and
    // IIN 3 only local.
    local(QStringLiteral("INSERT INTO TERRORIST (T_NAME, T_IIN, T_NOMER) VALUES ('Оба','1','a'),('Оба','1','b'),('Только здесь','3','l');"));
    only({});
    ASSERT_EQ(run(), RunEnd::Completed);
    // Unticked, nothing comes down, and the three local rows stay.
    EXPECT_EQ(localValue(QStringLiteral("SELECT COUNT(*) FROM TERRORIST")).toInt(), 3);
    only({Switch::Terrorist});
    ASSERT_EQ(run(), RunEnd::Completed);
    // Both entries with the pair take the main values (the cursor writes by the pair).
    EXPECT_EQ(localList(QStringLiteral("SELECT T_NAME || ':' || T_NOMER v FROM TERRORIST ORDER BY T_IIN, rowid")),
              QStringLiteral("Оба:главный,Оба:главный,Только там:m,Только здесь:l"));
    // The bar counts main's two entries.
    EXPECT_EQ(st->panel().bars[size_t(Bar::Terrorist)].max, 2);
    main(QStringLiteral("DELETE FROM TERRORIST;"));
    ASSERT_EQ(run(), RunEnd::Completed);
    // Emptying main's list removes nothing locally: the four rows stay, and the bar's maximum
    // falls to 0.
    EXPECT_EQ(localValue(QStringLiteral("SELECT COUNT(*) FROM TERRORIST")).toInt(), 4);
    EXPECT_EQ(st->panel().bars[size_t(Bar::Terrorist)].max, 0);
}

// ---- Behaviours held by no test before ----------------------------------------------

// A vehicle without a registration date arrives with a null date, not a failure.
TEST_F(Kinds, AVehicleWithoutARegistrationDateArrivesWithANullDate)
{
    local(ticket("B1", "2010-03-05 00:00:00") + ticketLine("B1", 1, "2010-03-05 00:00:00", "A1")
          + QStringLiteral("INSERT INTO AUTO (A_NID, A_KTO, A_MARKA, A_MODEL, A_GOD, A_DATA_TC) VALUES ('A1','F1','Lada','Niva','2001',NULL);"));
    only({Switch::Bilet});
    ASSERT_EQ(run(), RunEnd::Completed);
    EXPECT_TRUE(failureLines().isEmpty()) << failureLines().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(mainValue(QStringLiteral("SELECT A_MARKA FROM AUTO WHERE A_NID='A1'")).toString(), QStringLiteral("Lada"));
    // Either a NULL or an empty text is accepted as the null date.
    EXPECT_TRUE(mainValue(QStringLiteral("SELECT A_DATA_TC FROM AUTO WHERE A_NID='A1'")).isNull()
                || mainValue(QStringLiteral("SELECT A_DATA_TC FROM AUTO WHERE A_NID='A1'")).toString().isEmpty());
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM BILET WHERE B_NID='B1'")).toInt(), 1);
}

// A vehicle the main database refuses (a value too long, a constraint, a trigger) is a
// failure line of its own, named by its A_NID, with the error marker: the tickets still go,
// by day and at night. It used to end the step as a lost link would, on every run.
TEST_F(Kinds, ARefusedVehicleHasItsOwnLineAndTheTicketsStillGo)
{
    // B1's line names A1; B2's lines name A2 and A3.
    local(ticket("B1", "2010-03-04 00:00:00") + ticketLine("B1", 1, "2010-03-04 00:00:00", "A1")
          + ticket("B2", "2010-03-05 00:00:00") + ticketLine("B2", 1, "2010-03-05 00:00:00", "A2")
          + ticketLine("B2", 2, "2010-03-05 00:00:00", "A3")
          + QStringLiteral("INSERT INTO AUTO (A_NID, A_KTO, A_MARKA) VALUES ('A1','F1','Lada'),('A2','F1','Volga'),('A3','F1','Niva');"));
    // A3 is already on main with make 'old'. One trigger refuses inserting A1, the other updating
    // A3.
    main(QStringLiteral("INSERT INTO AUTO (A_NID, A_MARKA) VALUES ('A3', 'old');"
                        "CREATE TRIGGER refuseNew BEFORE INSERT ON AUTO WHEN NEW.A_NID='A1' BEGIN SELECT RAISE(ABORT, 'no'); END;"
                        "CREATE TRIGGER refuseEdit BEFORE UPDATE ON AUTO WHEN NEW.A_NID='A3' BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    only({Switch::Bilet});
    const QStringList expected{QStringLiteral("Ошибка! Записи на ГлС автомобиля A_NID=A1"),
                               QStringLiteral("Ошибка! Изменения на ГлС автомобиля A_NID=A3")};
    // The same state is checked after a day run and then after a night run over 1 to 5 March,
    // which picks the now OLD tickets again by their dates.
    for (const bool night : {false, true}) {
        SCOPED_TRACE(night ? "night" : "day");
        ASSERT_EQ(night ? period(QDate(2010, 3, 1), QDate(2010, 3, 5)) : run(), RunEnd::Completed);
        QStringList refused = failureLines();
        // The list is sorted, so the check does not depend on which refusal is reported first.
        refused.sort();
        EXPECT_EQ(refused, expected);
        // Only A2 arrives, and A3 keeps 'old'.
        EXPECT_EQ(mainList(QStringLiteral("SELECT A_NID || '=' || A_MARKA v FROM AUTO ORDER BY A_NID")), QStringLiteral("A2=Volga,A3=old"));
        EXPECT_EQ(mainList(QStringLiteral("SELECT B_NID v FROM BILET ORDER BY B_NID")), QStringLiteral("B1,B2"));
        // Three lines remain after both runs: the night run replaces the lines rather than adding
        // to them.
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM BILET_LINE")).toInt(), 3);
        EXPECT_EQ(localList(QStringLiteral("SELECT B_NEW_OLD v FROM BILET ORDER BY B_NID")), QStringLiteral("OLD,OLD"));
        // The refusals are also written to Logs/Errors.txt under the test directory.
        EXPECT_TRUE(QFile::exists(dir_.filePath(QStringLiteral("Logs/Errors.txt"))));
    }
}

// A night run brings down only the sales addressed to this branch: a sale between two other
// branches stays on the main database.
TEST_F(Kinds, ANightRunBringsDownOnlySalesAddressedHere)
{
    main(QStringLiteral("INSERT INTO KTO (KTO_KOD, KTO_NAME) VALUES ('F9', 'Девятый'), ('F8', 'Восьмой');")
         + sale("S1", "F9", "F9S1", "NEW", nullptr, "F1") + sale("S2", "F9", "F9S2", "NEW", nullptr, "F8"));
    only({Switch::Realiz});
    ASSERT_EQ(period(QDate(2010, 3, 1), QDate(2010, 3, 5)), RunEnd::Completed);
    EXPECT_EQ(localList(QStringLiteral("SELECT REA_KEY v FROM REALIZ ORDER BY REA_KEY")), QStringLiteral("F9S1"));
}

// The main database refusing the night's ledger or sales deletion: every local row of the
// period is still sent, and no transaction stays open for what follows.
TEST_F(Kinds, ARefusedNightDeletionStillSendsThePeriod)
{
    // The branch holds two ledger rows and two keyless sales of 3 March.
    local(QStringLiteral("INSERT INTO GL_BOOK (G_NID, G_DATA, G_KTO, G_STATYS, G_SUMMA, G_NEW_OLD) VALUES "
                         "('g1','2010-03-03 00:00:00','F1','1',1,'OLD'),('g2','2010-03-03 00:00:00','F1','1',1,'OLD');")
          + sale("S1", "F1", nullptr, "OLD") + sale("S2", "F1", nullptr, "OLD"));
    // Main holds three ledger rows and three F1 sales on that day, more than the branch's two of
    // each, so both deletions are attempted. The triggers refuse every deletion.
    main(QStringLiteral("INSERT INTO GL_BOOK (G_NID, G_DATA, G_KTO, G_STATYS, G_SUMMA) VALUES "
                        "('g1','2010-03-03 00:00:00','F1','1',1),('gx','2010-03-03 00:00:00','F1','1',1),('gy','2010-03-03 00:00:00','F1','1',1);"
                        "INSERT INTO REALIZ (REA_NID, REA_KEY, REA_DATA, REA_NOMER, REA_KTO) VALUES "
                        "('x1','F1x1','2010-03-03 00:00:00',1,'F1'),('x2','F1x2','2010-03-03 00:00:00',1,'F1'),('x3','F1x3','2010-03-03 00:00:00',1,'F1');"
                        "CREATE TRIGGER nodelgl BEFORE DELETE ON GL_BOOK BEGIN SELECT RAISE(ABORT, 'no'); END;"
                        "CREATE TRIGGER nodelrea BEFORE DELETE ON REALIZ BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    only({Switch::Realiz, Switch::GL_Book});
    // Unlike the refused extensions deletion, which ends as ConnectionLost, these refusals still
    // complete.
    ASSERT_EQ(period(QDate(2010, 3, 1), QDate(2010, 3, 5)), RunEnd::Completed);
    // g1 is updated, g2 added, and gx and gy kept: 4.
    EXPECT_EQ(mainList(QStringLiteral("SELECT G_NID v FROM GL_BOOK ORDER BY G_NID")), QStringLiteral("g1,g2,gx,gy"));
    // S1 and S2 arrive under their generated keys F1S1 and F1S2, beside the three kept main sales.
    EXPECT_EQ(mainList(QStringLiteral("SELECT REA_KEY v FROM REALIZ ORDER BY REA_KEY")), QStringLiteral("F1S1,F1S2,F1x1,F1x2,F1x3"));
    // Nothing left open: another writer takes the main database at once.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM GL_BOOK")).toInt(), 4);
    runSqliteScript(mainFile(), QStringLiteral("BEGIN IMMEDIATE; COMMIT;"));
}

// The night's deletion boundary: as many rows on the main database as at the branch delete
// nothing; one more deletes the period's main rows before they are sent again.
TEST_F(Kinds, TheNightDeletionBoundary)
{
    for (const bool oneMore : {false, true}) {
        SCOPED_TRACE(oneMore);
        SetUp();
        local(extension("P1", "B1", "2010-03-03 00:00:00", 5, "OLD") + extension("P2", "B2", "2010-03-03 00:00:00", 5, "OLD"));
        // The branch holds P1 and P2; main holds P1 and Q2, plus Q3 in the second case.
        main(QStringLiteral("INSERT INTO PRODLENIE (PRO_NID, PRO_B_NID, PRO_DATA, PRO_SUMMA, PRO_KTO) VALUES "
                            "('P1','B1','2010-03-03 00:00:00',5,'F1'),('Q2','Q2','2010-03-03 00:00:00',5,'F1');")
             + (oneMore ? QStringLiteral("INSERT INTO PRODLENIE (PRO_NID, PRO_B_NID, PRO_DATA, PRO_SUMMA, PRO_KTO) VALUES ('Q3','Q3','2010-03-03 00:00:00',5,'F1');")
                        : QString()));
        only({Switch::Prodlenie});
        ASSERT_EQ(period(QDate(2010, 3, 1), QDate(2010, 3, 5)), RunEnd::Completed);
        // Two against two: P1 is updated in place, P2 inserted and Q2 kept. Three against two:
        // every main row of the period is deleted first, and only B1 and B2 remain.
        EXPECT_EQ(mainList(QStringLiteral("SELECT PRO_B_NID v FROM PRODLENIE ORDER BY PRO_B_NID")),
                  oneMore ? QStringLiteral("B1,B2") : QStringLiteral("B1,B2,Q2"));
    }
}
