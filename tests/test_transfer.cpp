// Transfer runs on two embedded databases: clients, the ledger journal, the end of a run.
#include "transfer_fixture.h"

#include <QRegularExpression>

using namespace varid;
using varid::testing::Branch;

namespace {
// Four clients, all issued by branch F1 with status '1'. K1 has every document field filled, K2
// has a note, and K3 has nulls. The fourth client's id and name each contain a single quote,
// doubled here for SQL, so the run's own quoting is tested.
const char* kClients =
    "INSERT INTO KLIENT (K_NID, K_FIO, K_NOMER, K_KOGDA, K_KEM, K_PROCHEE, K_KTO, K_STATYS) VALUES "
    "('K1','Ахметов','111','01.02.2005','МВД РК','',  'F1','1'),"
    "('K2','Беляева','222',NULL,'МЮ РК','местная','F1','1'),"
    "('K3','Волков','333',NULL,NULL,NULL,'F1','1'),"
    "('O''4','О''Нил','444',NULL,NULL,NULL,'F1','1');";

// Builds one INSERT into GL_BOOK. G_NOMER and G_KEY are derived from nid: "G1" gives N-G1 and
// KEY-G1. Only nid and client have their quotes doubled, so kto, status and marker must not
// contain a quote.
QString ledger(const char* nid, const char* date, double sum, const char* status, const char* marker,
               const char* kto = "F1", const char* client = "K1")
{
    // The order of the arg calls matters. The first call fills %1 and %2, and arg(sum) takes %3
    // because it is the lowest placeholder left. The last call fills %4 to %7. With
    // ledger("G'3",...), %1 becomes G''3 in every place it appears, so the stored key is KEY-G'3.
    return QStringLiteral("INSERT INTO GL_BOOK (G_NID, G_DATA, G_NOMER, G_SUMMA, G_KTO, G_STATYS, G_NEW_OLD, G_A_DT, G_KEY, G_OTKYDA) "
                          "VALUES ('%1','%2','N-%1',%3,'%4','%5','%6','%7','KEY-%1','KASSA');")
        .arg(QString::fromLatin1(nid).replace(QLatin1Char('\''), QStringLiteral("''")), QString::fromLatin1(date)).arg(sum)
        .arg(QString::fromLatin1(kto), QString::fromLatin1(status), QString::fromLatin1(marker),
             QString::fromLatin1(client).replace(QLatin1Char('\''), QStringLiteral("''")));
}
} // namespace

// An incremental run sends only clients referred to by NEW rows and only NEW journal entries. It
// then stamps the branch, counts the run and logs it.
TEST_F(Branch, IncrementalRunSendsReferredClientsAndNewEntries)
{
    local(QString::fromUtf8(kClients));
    // B1 is NEW and refers to K2. B0 is OLD and refers to K3, so K3 must not be sent.
    local(QStringLiteral("INSERT INTO BILET (B_NID, B_K_NID, B_NEW_OLD, B_KTO) VALUES ('B1','K2','NEW','F1'),('B0','K3','OLD','F1');"));
    // The NEW entries G1 and G'3 both belong to K1, and G2 belongs to O'4. G0 is OLD and stays
    // behind, so three entries and three clients are expected.
    local(ledger("G1", "2010-03-04 00:00:00", 100, "1", "NEW") + ledger("G2", "2010-03-05 10:30:00", 50.5, "1", "NEW", "F1", "O'4")
          + ledger("G0", "2010-03-01 00:00:00", 7, "1", "OLD") + ledger("G'3", "2010-03-05 00:00:00", 3, "1", "NEW"));

    EXPECT_EQ(run(), RunEnd::Completed);
    EXPECT_TRUE(failureLines().isEmpty());

    // Clients referred to by new rows, once each, with the document issuer.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT group_concat(K_NID, ',') FROM (SELECT K_NID FROM KLIENT ORDER BY K_NID)")).toString(),
              QStringLiteral("K1,K2,O'4"));
    // The document fields must arrive unchanged, including the text date in K_KOGDA.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT K_KEM FROM KLIENT WHERE K_NID='K1'")).toString(), QStringLiteral("МВД РК"));
    EXPECT_EQ(mainValue(QStringLiteral("SELECT K_KOGDA FROM KLIENT WHERE K_NID='K1'")).toString(), QStringLiteral("01.02.2005"));
    // K_SERIA is never set locally. On the main database it reads as an empty string that is not
    // null.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT K_SERIA FROM KLIENT WHERE K_NID='K1'")).toString(), QString()); // null arrives empty
    EXPECT_FALSE(mainValue(QStringLiteral("SELECT K_SERIA FROM KLIENT WHERE K_NID='K1'")).isNull());

    // New entries go up with their typed values and a null marker; all are marked sent.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT group_concat(G_NID, ',') FROM (SELECT G_NID FROM GL_BOOK ORDER BY G_NID)")).toString(),
              QStringLiteral("G'3,G1,G2"));
    // The date keeps its time of day, and the sum keeps its fraction.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT G_DATA FROM GL_BOOK WHERE G_NID='G2'")).toString(), QStringLiteral("2010-03-05 10:30:00"));
    EXPECT_DOUBLE_EQ(mainValue(QStringLiteral("SELECT G_SUMMA FROM GL_BOOK WHERE G_NID='G2'")).toDouble(), 50.5);
    // On the main database the marker arrives null, while every local marker has been turned from
    // NEW to another value.
    EXPECT_TRUE(mainValue(QStringLiteral("SELECT G_NEW_OLD FROM GL_BOOK WHERE G_NID='G1'")).isNull());
    EXPECT_EQ(localValue(QStringLiteral("SELECT COUNT(*) FROM GL_BOOK WHERE G_NEW_OLD='NEW'")).toInt(), 0);

    // The end of the run: the stamp on this branch's row only, the counter, the log.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT KTO_EXPORT FROM KTO WHERE KTO_KOD='F1'")).toString(), QStringLiteral("2010-03-05 12:00:00"));
    EXPECT_TRUE(mainValue(QStringLiteral("SELECT KTO_EXPORT FROM KTO WHERE KTO_KOD='F2'")).isNull());
    // L_Kol counts completed runs: "1" here and "2" after the second run.
    EXPECT_EQ(st->panel().L_Kol.text, QStringLiteral("1"));
    // Klient's bar maximum is the three distinct clients. GL_Book's bar position reaches the three
    // sent entries.
    EXPECT_EQ(st->panel().bars[size_t(Bar::Klient)].max, 3);
    EXPECT_EQ(st->panel().bars[size_t(Bar::GL_Book)].pos, 3);
    // After a completed run, T1 and T2 are on, T3 and T4 are off, and startThreshold is back to 0.
    EXPECT_TRUE(st->schedule().T1->enabled());
    EXPECT_TRUE(st->schedule().T2->enabled());
    EXPECT_FALSE(st->schedule().T3->enabled());
    EXPECT_FALSE(st->schedule().T4->enabled());
    EXPECT_EQ(st->schedule().startThreshold, 0);
    // The day log gets a leading blank line, then the start line and the end line, each ending in
    // CRLF.
    EXPECT_EQ(logText(), QStringLiteral("\r\n-----   Начало передачи 05.03.2010 12:00:00  -----\r\n"
                                        "-----   Конец передачи 05.03.2010 12:00:00  -----\r\n"));
    // Errors.txt is created only when a record fails.
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("Logs/Errors.txt"))));

    // A second run sends nothing new.
    EXPECT_EQ(run(), RunEnd::Completed);
    // Nothing is NEW any more, so no client is added and the journal bar's maximum is 0.
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM KLIENT")).toInt(), 3);
    EXPECT_EQ(st->panel().bars[size_t(Bar::GL_Book)].max, 0);
    EXPECT_TRUE(failureLines().isEmpty());
    EXPECT_EQ(st->panel().L_Kol.text, QStringLiteral("2"));
}

// A client's note is taken from the main database only when the main note is non-empty and differs
// from the local one. Local notes are never written up.
TEST_F(Branch, NotesComeBackOnlyWhenTheMainOneIsSetAndDiffers)
{
    local(QString::fromUtf8(kClients));
    // All three tickets are NEW, so all three clients are referred to.
    local(QStringLiteral("INSERT INTO BILET (B_NID, B_K_NID, B_NEW_OLD, B_KTO) VALUES ('B1','K1','NEW','F1'),('B2','K2','NEW','F1'),('B3','K3','NEW','F1');"));
    // The clients already exist on the main database with notes 'VIP', '' and NULL. Local K1 has
    // '', K2 has 'местная' and K3 has NULL.
    main(QStringLiteral("INSERT INTO KLIENT (K_NID, K_FIO, K_PROCHEE) VALUES ('K1','Ахметов','VIP'),('K2','Беляева',''),('K3','Волков',NULL);"));
    EXPECT_EQ(run(), RunEnd::Completed);
    // K1 takes 'VIP'. K2 keeps its local note because the main one is empty. K3 stays null.
    EXPECT_EQ(localValue(QStringLiteral("SELECT K_PROCHEE FROM KLIENT WHERE K_NID='K1'")).toString(), QStringLiteral("VIP"));
    EXPECT_EQ(localValue(QStringLiteral("SELECT K_PROCHEE FROM KLIENT WHERE K_NID='K2'")).toString(), QStringLiteral("местная"));
    EXPECT_TRUE(localValue(QStringLiteral("SELECT K_PROCHEE FROM KLIENT WHERE K_NID='K3'")).isNull());
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM KLIENT")).toInt(), 3); // nothing inserted, nothing changed there
    EXPECT_EQ(mainValue(QStringLiteral("SELECT K_PROCHEE FROM KLIENT WHERE K_NID='K2'")).toString(), QString());
}

// Main-side triggers refuse entry G2 and client K3, which G2 refers to. Each refusal is logged,
// and the run still completes.
TEST_F(Branch, AFailedRecordIsLoggedMarkedAndTheNextOneSent)
{
    local(QString::fromUtf8(kClients));
    local(ledger("G1", "2010-03-04 00:00:00", 100, "1", "NEW") + ledger("G2", "2010-03-04 00:00:00", 5, "1", "NEW", "F1", "K3")
          + ledger("G3", "2010-03-05 00:00:00", 6, "1", "NEW"));
    main(QStringLiteral("CREATE TRIGGER refuse_g2 BEFORE INSERT ON GL_BOOK WHEN NEW.G_NID='G2' BEGIN SELECT RAISE(ABORT,'refused'); END;"
                        "CREATE TRIGGER refuse_k3 BEFORE INSERT ON KLIENT WHEN NEW.K_NID='K3' BEGIN SELECT RAISE(ABORT,'refused'); END;"));
    EXPECT_EQ(run(), RunEnd::Completed);
    // The client failure comes before the journal failure. Each line names the record by its key
    // fields, with G_DATA shown as dd.MM.yyyy.
    EXPECT_EQ(failureLines(), (QStringList{
        QStringLiteral("Ошибка! Записи на ГлС Клиента K_NID=K3 and K_FIO=Волков and K_NOMER=333"),
        QStringLiteral("Ошибка! Записи на ГлС Ж.О. G_DATA=04.03.2010 and G_NOMER=N-G2 and G_KEY=KEY-G2")}));
    // The error marker is the run's date, not the date of the failed entry.
    EXPECT_EQ(st->panel().errorMarker(), QStringLiteral("05.03.2010"));
    EXPECT_EQ(mainValue(QStringLiteral("SELECT group_concat(G_NID, ',') FROM (SELECT G_NID FROM GL_BOOK ORDER BY G_NID)")).toString(),
              QStringLiteral("G1,G3"));
    // The refused entry is still marked locally, so it is not sent again on the next run.
    EXPECT_EQ(localValue(QStringLiteral("SELECT G_NEW_OLD FROM GL_BOOK WHERE G_NID='G2'")).toString(), QStringLiteral("OLD"));
    // A run with failures still counts as completed.
    EXPECT_EQ(st->panel().L_Kol.text, QStringLiteral("1"));
    QFile errors(dir_.filePath(QStringLiteral("Logs/Errors.txt")));
    ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
    EXPECT_EQ(errors.readAll(), QByteArray("05.03.2010\r\n"));
    EXPECT_TRUE(logText().contains(QStringLiteral("Ошибка! Записи на ГлС Ж.О. G_DATA=04.03.2010")));

    // An update that fails names the update.
    main(QStringLiteral("DROP TRIGGER refuse_g2; CREATE TRIGGER refuse_up BEFORE UPDATE ON GL_BOOK BEGIN SELECT RAISE(ABORT,'no'); END;"));
    local(QStringLiteral("UPDATE GL_BOOK SET G_NEW_OLD='NEW' WHERE G_NID='G1';"));
    run();
    EXPECT_EQ(failureLines().last(), QStringLiteral("Ошибка! Изменения на ГлС Ж.О. G_DATA=04.03.2010 and G_NOMER=N-G1 and G_KEY=KEY-G1"));
}

// A run's lines are not held whole in memory: past a few lines they wait in the pending file,
// and the day log gets every line the run showed, in its order, at the run's end.
TEST_F(Branch, ALongRunsLinesWaitOnDiskAndReachTheDayLogInOrder)
{
    // spillLines is static and shared by every test. It is saved here and put back right after
    // run(), so later tests see the usual value.
    const qsizetype held = RunLog::spillLines;
    RunLog::spillLines = 3;
    local(QString::fromUtf8(kClients));
    QString entries;
    for (int i = 0; i < 12; ++i)
        entries += ledger(QByteArray("R" + QByteArray::number(i)).constData(), "2010-03-04 00:00:00", i, "1", "NEW");
    local(entries);
    main(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON GL_BOOK BEGIN SELECT RAISE(ABORT,'refused'); END;"));
    qsizetype most = 0;
    // After each shown line, records the largest size the memo reached. It must never exceed the
    // spill limit of 3.
    QObject::connect(st.get(), &Station::lineAdded, st.get(), [&](const QString&) { most = std::max(most, st->panel().memo.size()); });
    const RunEnd end = run();
    RunLog::spillLines = held;
    EXPECT_EQ(end, RunEnd::Completed);
    EXPECT_EQ(failureLines().size(), 12);
    EXPECT_LE(most, 3);
    // At the run's end the pending file has been emptied into the day log.
    EXPECT_FALSE(st->runLog.hasPending());
    // Blank entries are dropped from both lists, because the day log holds blank separators that
    // are not shown lines.
    QStringList logged = logText().split(QStringLiteral("\r\n"));
    logged.removeAll(QString());
    QStringList shown = lines;
    shown.removeAll(QString());
    EXPECT_EQ(logged, shown);
}

// A failing client lookup on the main database ends the run as a lost connection before the
// journal step.
TEST_F(Branch, ConnectionLossInAStepEndsTheRunAndIsLoggedAtTheNextStart)
{
    local(QString::fromUtf8(kClients));
    local(QStringLiteral("INSERT INTO BILET (B_NID, B_K_NID, B_NEW_OLD, B_KTO) VALUES ('B1','K1','NEW','F1');") + ledger("G1", "2010-03-04 00:00:00", 1, "1", "NEW"));
    main(QStringLiteral("ALTER TABLE KLIENT RENAME TO KLIENT_AWAY;")); // the lookup fails
    EXPECT_EQ(run(), RunEnd::ConnectionLost);
    ASSERT_FALSE(lines.isEmpty());
    // The last shown line is the break line, and no end line is shown.
    EXPECT_EQ(lines.last(), QStringLiteral("-----   Обрыв связи в 05.03.2010 12:00:00  -----"));
    EXPECT_EQ(lines.filter(QStringLiteral("Конец передачи")).size(), 0);
    // A lost run is not counted. Only T2 stays on, while T1 and T4 are off.
    EXPECT_EQ(st->panel().L_Kol.text, QStringLiteral("0"));
    EXPECT_TRUE(st->schedule().T2->enabled());
    EXPECT_FALSE(st->schedule().T1->enabled());
    EXPECT_FALSE(st->schedule().T4->enabled());
    EXPECT_EQ(localValue(QStringLiteral("SELECT G_NEW_OLD FROM GL_BOOK")).toString(), QStringLiteral("NEW")); // the journal did not run
    EXPECT_TRUE(mainValue(QStringLiteral("SELECT KTO_EXPORT FROM KTO WHERE KTO_KOD='F1'")).isNull());
    EXPECT_EQ(logText(), QStringLiteral("\r\n")); // only the start-of-run flush so far

    main(QStringLiteral("ALTER TABLE KLIENT_AWAY RENAME TO KLIENT;"));
    // Moves the fixture clock by 60000 ms, so the second run is stamped 12:01:00.
    host.advance(60000);
    EXPECT_EQ(run(), RunEnd::Completed);
    EXPECT_EQ(logText(), QStringLiteral("\r\n-----   Начало передачи 05.03.2010 12:00:00  -----\r\n"
                                        "-----   Обрыв связи в 05.03.2010 12:00:00  -----\r\n"
                                        "-----   Начало передачи 05.03.2010 12:01:00  -----\r\n"
                                        "-----   Конец передачи 05.03.2010 12:01:00  -----\r\n"));
    EXPECT_EQ(st->panel().L_Kol.text, QStringLiteral("1"));
}

// A local trigger blocks marking entries as sent, which ends the run as JournalLost.
TEST_F(Branch, JournalFailureRestartsTheCycleAndFlushesWithoutCounting)
{
    local(ledger("G1", "2010-03-04 00:00:00", 1, "1", "NEW")
          + QStringLiteral("CREATE TRIGGER no_mark BEFORE UPDATE ON GL_BOOK BEGIN SELECT RAISE(ABORT,'locked'); END;"));
    EXPECT_EQ(run(), RunEnd::JournalLost);
    // The run is not counted and no stamp is written, but T1 and T2 are both on again.
    EXPECT_EQ(st->panel().L_Kol.text, QStringLiteral("0"));
    EXPECT_TRUE(st->schedule().T1->enabled());
    EXPECT_TRUE(st->schedule().T2->enabled());
    EXPECT_TRUE(mainValue(QStringLiteral("SELECT KTO_EXPORT FROM KTO WHERE KTO_KOD='F1'")).isNull());
    // Unlike a lost connection, the start and break lines are written to the day log at once, and
    // the memo is left empty.
    EXPECT_EQ(logText(), QStringLiteral("\r\n-----   Начало передачи 05.03.2010 12:00:00  -----\r\n"
                                        "-----   Обрыв связи в 05.03.2010 12:00:00  -----\r\n"));
    EXPECT_TRUE(st->panel().memo.isEmpty());
}

// With every switch off, no journal entry is sent, but the run is still stamped and counted.
TEST_F(Branch, JournalSwitchedOffStillEndsTheRun)
{
    local(ledger("G1", "2010-03-04 00:00:00", 1, "1", "NEW"));
    st->setSwitches({});
    EXPECT_EQ(run(), RunEnd::Completed);
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM GL_BOOK")).toInt(), 0);
    EXPECT_EQ(mainValue(QStringLiteral("SELECT KTO_EXPORT FROM KTO WHERE KTO_KOD='F1'")).toString(), QStringLiteral("2010-03-05 12:00:00"));
    EXPECT_EQ(st->panel().L_Kol.text, QStringLiteral("1"));
    // Only the start line is logged; there is no end line.
    EXPECT_EQ(logText(), QStringLiteral("\r\n-----   Начало передачи 05.03.2010 12:00:00  -----\r\n")); // no end line
}

// With F1's KTO row deleted on the main database, no other row receives the stamp, and the run
// still counts.
TEST_F(Branch, TheStampNeverGoesToAnotherBranch)
{
    // The main database does not know this branch: nothing is stamped.
    main(QStringLiteral("DELETE FROM KTO WHERE KTO_KOD='F1';"));
    EXPECT_EQ(run(), RunEnd::Completed);
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM KTO WHERE KTO_EXPORT IS NOT NULL")).toInt(), 0);
    EXPECT_EQ(st->panel().L_Kol.text, QStringLiteral("1"));
}

// In the period from 01.03 to 04.03, local active entries are L1 and L2, giving 2 entries with a
// sum of 300. L3 has status '0' and does not count.
TEST_F(Branch, NightPeriodDeletesOnTheMainDatabaseOnlyWhenItHoldsMore)
{
    // Local: two entries in force of the period, sum 300, and a deleted one that does not count.
    const QString localRows = ledger("L1", "2010-03-01 00:00:00", 100, "1", "OLD") + ledger("L2", "2010-03-04 00:00:00", 200, "1", "OLD")
        + ledger("L3", "2010-03-04 00:00:00", 999, "0", "OLD");
    // In case 1 the main database has 3 active entries against 2, so its rows are deleted. In case
    // 2 the sum is 301 against 300. In case 3 there is 1 active entry with a sum of 300, and M2
    // and M3 have status '0', so nothing is deleted. In case 4 the sums are 250 and 60, so 310
    // against 300.
    const struct { const char* name; const char* mainRows; bool deletes; } cases[] = {
        {"main holds more entries", "('L1',100,'1'),('L2',200,'1'),('M1',0,'1')", true},
        {"main holds a larger sum", "('M1',301,'1')", true},
        {"local at least equal in both", "('M1',300,'1'),('M2',0,'0'),('M3',0,'0')", false},
        {"local more entries, smaller sum", "('M1',250,'1'),('M2',60,'1')", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        local(QStringLiteral("DELETE FROM GL_BOOK;") + localRows);
        main(QStringLiteral("DELETE FROM GL_BOOK;"));
        QString ins;
        // Splitting on "),(" and stripping the parentheses turns each tuple into "'M1',301,'1'",
        // which fills G_NID, G_SUMMA and G_STATYS. Each row is F1's and dated inside the period.
        for (const QString& v : QString::fromLatin1(c.mainRows).split(QStringLiteral("),(")))
            ins += QStringLiteral("INSERT INTO GL_BOOK (G_NID, G_SUMMA, G_STATYS, G_KTO, G_DATA) VALUES (%1,'F1','2010-03-02 00:00:00');")
                       .arg(QString(v).remove(QLatin1Char('(')).remove(QLatin1Char(')')));
        // Other branches' and other days' entries are never deleted.
        ins += QStringLiteral("INSERT INTO GL_BOOK (G_NID, G_SUMMA, G_STATYS, G_KTO, G_DATA) VALUES ('X2',5,'1','F2','2010-03-02 00:00:00'),"
                              "('X1',5,'1','F1','2010-02-20 00:00:00');");
        main(ins);
        // A period run from 2010-03-01 to 2010-03-04.
        EXPECT_EQ(run(false, QDate(2010, 3, 1), QDate(2010, 3, 4)), RunEnd::Completed);
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM GL_BOOK WHERE G_NID='M1'")).toInt(), c.deletes ? 0 : 1);
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM GL_BOOK WHERE G_NID IN ('X1','X2')")).toInt(), 2);
        // Every local entry of the period is there afterwards, the deleted one included.
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM GL_BOOK WHERE G_NID IN ('L1','L2','L3')")).toInt(), 3);
        EXPECT_DOUBLE_EQ(mainValue(QStringLiteral("SELECT G_SUMMA FROM GL_BOOK WHERE G_NID='L1'")).toDouble(), 100);
        EXPECT_TRUE(failureLines().isEmpty());
    }
}

// In a period run, clients are chosen by the dates of the records that refer to them, whatever
// their NEW/OLD marker.
TEST_F(Branch, PeriodRunSelectsClientsByTheDatesOfTheirRecords)
{
    local(QString::fromUtf8(kClients));
    // K1's B_DATA is outside the period, but its B_DATA_VIK of 02.03 is inside. K2's only date,
    // 06.03, is outside, so it is left out even though its ticket is NEW. K3 is found through the
    // advance dated 03.03.
    local(QStringLiteral("INSERT INTO BILET (B_NID, B_K_NID, B_DATA, B_DATA_VIK, B_NEW_OLD, B_KTO) VALUES "
                         "('B1','K1','2010-02-01 00:00:00','2010-03-02 00:00:00','OLD','F1'),"
                         "('B2','K2','2010-03-06 00:00:00',NULL,'NEW','F1');"
                         "INSERT INTO AVANS (AV_NID, AV_DATA, AV_PERSON, AV_KTO, AV_NEW_OLD) VALUES ('A1','2010-03-03 00:00:00','K3','F1','OLD');"));
    EXPECT_EQ(run(false, QDate(2010, 3, 1), QDate(2010, 3, 4)), RunEnd::Completed);
    EXPECT_EQ(mainValue(QStringLiteral("SELECT group_concat(K_NID, ',') FROM (SELECT K_NID FROM KLIENT ORDER BY K_NID)")).toString(),
              QStringLiteral("K1,K3"));
}

// Kept marks come back as they went in, in order, whatever their values: texts of any
// script, nulls of a type, dates and numbers, and shapes that come and go again.
TEST(KeptMarks, ComeBackAsTheyWentIn)
{
    // Two update shapes: a takes one value and b takes two.
    const QString a = QStringLiteral("UpDate BILET Set B_NEW_OLD='OLD' Where B_NID=%1 ");
    const QString b = QStringLiteral("UpDate AVANS Set AV_NEW_OLD='OLD' Where AV_NID=%1 and AV_DATA=%2");
    QVector<Statement> in;
    // The loop builds 450 statements. When i % 7 == 3 (checked first), b gets a typed null string
    // and a date. Otherwise, when i % 11 == 5, b gets a long non-Latin text and a double. All
    // others use a, and i == 9 gets an invalid variant. A final statement without values makes
    // 451.
    for (int i = 0; i < 450; ++i) {
        if (i % 7 == 3)
            in << Statement(b, {QVariant(QMetaType(QMetaType::QString)), QDateTime(QDate(2010, 3, 1 + i % 28), QTime(0, 0))});
        else if (i % 11 == 5)
            in << Statement(b, {QStringLiteral("Ключ «%1» ").arg(i) + QString(200, QChar(0x4e2d)), 12.5 + i});
        else
            in << Statement(a, {i == 9 ? QVariant() : QVariant(QStringLiteral("b%1").arg(i))});
    }
    in << Statement(QStringLiteral("UpDate BILET Set B_NEW_OLD='OLD' Where B_KTO='F1'"));
    DeferredMarks kept;
    for (const Statement& s : in)
        kept.add(s);
    EXPECT_EQ(kept.size(), in.size());
    QVector<Statement> out;
    QVector<qsizetype> chunks;
    kept.forEach(200, [&](const QVector<Statement>& part) {
        chunks << part.size();
        out << part;
    });
    // 451 statements in chunks of 200 give 200, 200 and 51, in their original order.
    EXPECT_EQ(chunks, (QVector<qsizetype>{200, 200, 51}));
    ASSERT_EQ(out.size(), in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i].sql(), in[i].sql()) << i;
        ASSERT_EQ(out[i].values().size(), in[i].values().size()) << i;
        for (qsizetype k = 0; k < in[i].values().size(); ++k) {
            const QVariant &x = in[i].values()[k], &y = out[i].values()[k];
            // Validity, nullness and type are checked one by one, so a typed null cannot pass for
            // an invalid variant.
            EXPECT_EQ(y.isValid(), x.isValid()) << i;
            EXPECT_EQ(y.isNull(), x.isNull()) << i;
            EXPECT_EQ(y.metaType(), x.metaType()) << i;
            EXPECT_EQ(y, x) << i;
        }
    }
}

// The window's thread is woken for the first news; while it holds, more news only fills the
// outbox; a drain that takes something keeps the hold, an empty one ends it.
TEST(RunNews, AHeldReceiverIsWokenOnceAndLosesNothing)
{
    // The counter counts how often the receiver is woken.
    RunContext run{RunRequest{}};
    int wakes = 0;
    run.onNews = [&] { ++wakes; };
    // This is the first news, so it wakes the receiver at once.
    run.setBarMax(Bar::Klient, 100);
    EXPECT_EQ(wakes, 1);
    // Draining with true starts a hold.
    RunContext::Outbox out = run.drain(true);
    EXPECT_TRUE(out.barsTouched[size_t(Bar::Klient)]);
    for (int i = 1; i <= 50; ++i)
        run.setBarPos(Bar::Klient, i);
    // The text is split at the newline into two lines.
    run.addLine(QStringLiteral("одна строка\nи вторая"));
    EXPECT_EQ(wakes, 1) << "held: the rows fill the outbox without waking the receiver";
    out = run.drain(true);
    // Only the last bar position, 50, is kept out of the fifty updates.
    EXPECT_EQ(out.bars[size_t(Bar::Klient)].pos, 50);
    ASSERT_EQ(out.lines.size(), 2);
    EXPECT_EQ(out.lines[1].text, QStringLiteral("и вторая"));
    out = run.drain(true); // the hold ends with nothing new: the next news wakes at once
    EXPECT_TRUE(out.lines.isEmpty());
    // The empty drain ended the hold, so this refusal wakes the receiver; that is the second wake.
    run.tellRefusal(QStringLiteral("refused"));
    EXPECT_EQ(wakes, 2);
    // A drain without a hold lets every news wake, as before.
    out = run.drain();
    // After a drain without a hold, each piece of news wakes the receiver again; this is the third
    // wake.
    run.setBarPos(Bar::Klient, 60);
    EXPECT_EQ(wakes, 3);
}
