// The shared contract of every step that sends records with a send marker, run over each
// row of the catalogue that does so: only the branch's "NEW" rows go by day, a refused
// row is logged and still marked, a busy database ends the step without marking, a failure
// outside the guard ends the run with the connection-loss line, and marking never stops a
// walk early.
#include "transfer_fixture.h"

#include "transfer/runcontext.h"
#include "transfer/upwardbatch.h"
#include "data/catalogue.h"
#include "data/spillbuffer.h"
#include "data/statementtrace.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace varid;
using namespace Qt::StringLiterals;
using varid::testing::Branch;

namespace {

// A kind as the contract sees it, derived from the catalogue and the branch's schema: every
// record kind whose table carries a send marker (a "..._NEW_OLD" column) and keeps the
// branch in a column of its own. A new kind of that shape is covered without an edit here.
struct Kind {
    RecordKind def = nullptr;
    Switch sw = Switch::Count;
    QString table;
    QString key;     // a text column of the record's key: the test's identifier stands there
    QString marker;  // the send marker
    bool parent = false; // its step sends lines after it (tickets, advance reports)
    QString insert;  // %1 identifier, %2 branch, %3 marker
};

struct Column {
    QString name, type;
};

QVector<Column> columnsOf(const QString& file, const QString& table)
{
    QVector<Column> out;
    const QString name = QStringLiteral("schema-") + table;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
            while (q.next())
                out << Column{q.value(1).toString().toUpper(), q.value(2).toString().toUpper()};
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

// Every text column holds the identifier (the key's among them), numbers 1, days the run's
// day; the branch and the marker their own values.
std::vector<Kind> contractKinds(const QString& localFile)
{
    std::vector<Kind> kinds;
    static const QRegularExpression branchColumn(QStringLiteral("^(\\w+)=%1$"));
    for (RecordKind def : recordKinds()) {
        const auto m = branchColumn.match(QString::fromLatin1(def->branch));
        if (!m.hasMatch())
            continue; // lines: kept by their parent's branch, sent with it
        Kind k;
        k.def = def;
        k.sw = stepOf(def).sw;
        k.table = QString::fromLatin1(def->table);
        k.parent = stepOf(def).recordCount() > 1;
        const QVector<Column> cols = columnsOf(localFile, k.table);
        QStringList names, values;
        for (const Column& c : cols) {
            names << c.name;
            if (c.name.endsWith(QLatin1String("_NEW_OLD"))) {
                k.marker = c.name;
                values << QStringLiteral("'%3'");
            } else if (c.name == m.captured(1)) {
                values << QStringLiteral("'%2'");
            } else if (c.type.contains(QLatin1String("CHAR")) || c.type.contains(QLatin1String("TEXT"))) {
                values << QStringLiteral("'%1'");
            } else if (c.type.contains(QLatin1String("DATE")) || c.type.contains(QLatin1String("TIME"))) {
                values << QStringLiteral("'2010-03-05 00:00:00'");
            } else {
                values << QStringLiteral("1");
            }
        }
        for (const char* key : def->key) {
            const QString name = QString::fromLatin1(key ? key : "");
            const auto c = std::find_if(cols.begin(), cols.end(), [&](const Column& col) { return col.name == name; });
            if (c != cols.end() && name != m.captured(1) && (c->type.contains(QLatin1String("CHAR")) || c->type.contains(QLatin1String("TEXT")))) {
                k.key = name;
                break;
            }
        }
        if (k.marker.isEmpty() || k.key.isEmpty())
            continue;
        k.insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3);").arg(k.table, names.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
        kinds.push_back(k);
    }
    return kinds;
}

class Chain : public Branch {
protected:
    void seed(const Kind& k)
    {
        auto row = [&](const char* id, const char* kto, const char* marker) {
            local(k.insert.arg(QString::fromLatin1(id), QString::fromLatin1(kto), QString::fromLatin1(marker)));
        };
        row("n1", "F1", "NEW");
        row("n2", "F1", "NEW");
        row("n3", "F1", "NEW");
        row("o1", "F1", "OLD");
        row("x1", "F2", "NEW");
    }
    static QString mainId(const Kind&, const char* id) { return QString::fromLatin1(id); }
    // A by-day run of the branch F1 on 05.03.2010 with only `sw` ticked.
    static RunRequest dayRequest(Switch sw)
    {
        RunRequest r;
        r.branch = QStringLiteral("F1");
        r.period = Period{QDate(2010, 3, 5), QDate(2010, 3, 5)};
        r.incremental = true;
        r.switches.fill(false);
        r.switches[size_t(sw)] = true;
        return r;
    }
    std::vector<Kind> kinds()
    {
        std::vector<Kind> all = contractKinds(localFile());
        EXPECT_GE(all.size(), 6u) << "the contract covers every kind with a send marker";
        return all;
    }
    bool onMain(const Kind& k, const char* id)
    {
        return mainValue(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2='%3'")
                             .arg(k.table, k.key, mainId(k, id))).toInt() > 0;
    }
    QString markerOf(const Kind& k, const char* id)
    {
        return localValue(QStringLiteral("SELECT %1 FROM %2 WHERE %3='%4'")
                              .arg(k.marker, k.table, k.key, QString::fromLatin1(id))).toString();
    }
};

} // namespace

TEST_F(Chain, OnlyNewRowsOfTheBranchGoAndARefusedRowIsLoggedAndMarked)
{
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.table.toStdString());
        SetUp(); // fresh databases for each kind
        seed(k);
        main(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1 WHEN NEW.%2='%3' BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;")
                 .arg(k.table, k.key, mainId(k, "n2")));
        only(k.sw);
        QStringList refusals;
        QObject::connect(st.get(), &Station::refusal, st.get(), [&](const QString& m) { refusals << m; });
        EXPECT_EQ(run(), RunEnd::Completed);
        EXPECT_TRUE(onMain(k, "n1"));
        EXPECT_FALSE(onMain(k, "n2"));
        EXPECT_TRUE(onMain(k, "n3")); // the walk went on after the refused row and its mark
        EXPECT_FALSE(onMain(k, "o1"));
        EXPECT_FALSE(onMain(k, "x1"));
        for (const char* id : {"n1", "n2", "n3"})
            EXPECT_EQ(markerOf(k, id), QStringLiteral("OLD")) << id;
        EXPECT_EQ(markerOf(k, "x1"), QStringLiteral("NEW"));
        const QStringList failed = failureLines();
        ASSERT_EQ(failed.size(), 1) << failed.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(failed[0].startsWith(QStringLiteral("Ошибка! Записи на ГлС"))) << failed[0].toStdString();
        EXPECT_EQ(st->panel().errorMarker(), QStringLiteral("05.03.2010"));
        ASSERT_EQ(refusals.size(), 1);
        EXPECT_TRUE(refusals[0].contains(QStringLiteral("refused by trigger")));
    }
}

TEST_F(Chain, AFailureOutsideTheGuardEndsTheRunWithTheConnectionLossLine)
{
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.table.toStdString());
        SetUp();
        seed(k);
        main(QStringLiteral("DROP TABLE %1;").arg(k.table));
        only(k.sw);
        const RunEnd end = run();
        EXPECT_EQ(end, k.sw == Switch::GL_Book ? RunEnd::JournalLost : RunEnd::ConnectionLost);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), QStringLiteral("-----   Обрыв связи в 05.03.2010 12:00:00  -----"));
        EXPECT_EQ(lines.filter(QStringLiteral("Обрыв связи")).size(), 1);
        EXPECT_EQ(st->panel().L_Kol.text, QStringLiteral("0"));
        EXPECT_EQ(markerOf(k, "n1"), QStringLiteral("NEW"));
    }
}

TEST_F(Chain, ABusyMainDatabaseEndsTheStepAndMarksNothing)
{
    Connection::busyTimeoutMs = 50;
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.table.toStdString());
        SetUp();
        seed(k);
        only(k.sw);
        // Another writer holds the main database for the whole run.
        const QString name = QStringLiteral("holder");
        {
            QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            holder.setDatabaseName(mainFile());
            ASSERT_TRUE(holder.open());
            QSqlQuery q(holder);
            ASSERT_TRUE(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
            run();
            q.exec(QStringLiteral("ROLLBACK"));
            holder.close();
        }
        QSqlDatabase::removeDatabase(name);
        EXPECT_TRUE(failureLines().isEmpty()) << failureLines().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(lines.filter(QStringLiteral("Обрыв связи")).size() == 1);
        EXPECT_FALSE(onMain(k, "n1"));
        EXPECT_EQ(markerOf(k, "n1"), QStringLiteral("NEW")); // the next attempt sends it
        EXPECT_TRUE(st->panel().errorMarker().isEmpty());
        // The next run, with the database free again, sends it.
        run();
        EXPECT_TRUE(onMain(k, "n1"));
    }
    Connection::busyTimeoutMs = 10000;
}

// The marks of the rows copied before the main database stopped answering are kept: the
// step ends, but what was sent stays sent, and only the rest waits for the next run. A
// ticket or a report is the exception: its children's pass had not run, so it stays "NEW"
// and goes again with them.
TEST_F(Chain, RowsSentBeforeTheMainDatabaseWentBusyKeepTheirMarks)
{
    const varid::testing::RowByRow seams; // the main database is taken after the first row
    Connection::busyTimeoutMs = 50;
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.table.toStdString());
        SetUp();
        seed(k);
        const RunRequest r = dayRequest(k.sw);
        DM dm(QStringLiteral("-b"));
        DM2 dm2(dm, QStringLiteral("-b"));
        connectBoth(dm, dm2);
        {
            varid::testing::TakeMainAt context(r, mainFile());
            const RunOutcome o = Transfer(dm, dm2, context, host).run();
            EXPECT_NE(o.end, RunEnd::Completed);
        }
        EXPECT_TRUE(onMain(k, "n1"));
        EXPECT_EQ(markerOf(k, "n1"), k.parent ? QStringLiteral("NEW") : QStringLiteral("OLD"));
        for (const char* id : {"n2", "n3"}) {
            EXPECT_FALSE(onMain(k, id)) << id;
            EXPECT_EQ(markerOf(k, id), QStringLiteral("NEW")) << id;
        }
    }
    Connection::busyTimeoutMs = 10000;
}

TEST_F(Chain, ARowWithoutAKeyIsRefusedAndNothingIsInserted)
{
    local(QStringLiteral("INSERT INTO GL_BOOK (G_NID, G_DATA, G_KTO, G_STATYS, G_SUMMA, G_NEW_OLD) VALUES "
                         "(NULL, '2010-03-05 00:00:00', 'F1', '1', 1, 'NEW'), ('', '2010-03-05 00:00:00', 'F1', '1', 2, 'NEW'),"
                         "('   ', '2010-03-05 00:00:00', 'F1', '1', 3, 'NEW');")); // blanks are no key either
    only(Switch::GL_Book);
    EXPECT_EQ(run(), RunEnd::Completed);
    EXPECT_EQ(failureLines().size(), 3) << failureLines().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM GL_BOOK")).toInt(), 0);
    run(); // and again: still nothing inserted twice
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM GL_BOOK")).toInt(), 0);
}

TEST_F(Chain, AnIdentifierThatLooksLikeADateStaysAnIdentifier)
{
    local(QStringLiteral("INSERT INTO GL_BOOK (G_NID, G_DATA, G_KTO, G_STATYS, G_SUMMA, G_NEW_OLD) VALUES "
                         "('01.02.2010', '2010-03-05 00:00:00', 'F1', '1', 1, 'NEW');"));
    only(Switch::GL_Book);
    EXPECT_EQ(run(), RunEnd::Completed);
    EXPECT_EQ(localValue(QStringLiteral("SELECT G_NEW_OLD FROM GL_BOOK")).toString(), QStringLiteral("OLD"));
    run();
    EXPECT_EQ(mainValue(QStringLiteral("SELECT group_concat(G_NID) FROM GL_BOOK")).toString(), QStringLiteral("01.02.2010"));
}

TEST_F(Chain, TheStepTableDrivesTheChain)
{
    // Every switch has its row, in order, and every bar belongs to exactly one row.
    std::array<int, kBarCount> owners{};
    for (int i = 0; i < kSwitchCount; ++i) {
        const StepDef& s = steps()[size_t(i)];
        EXPECT_EQ(int(s.sw), i);
        for (int b = 0; b < s.barCount(); ++b)
            ++owners[size_t(s.bars[size_t(b)].bar)];
    }
    for (int n : owners)
        EXPECT_EQ(n, 1);
    // With every switch off the journal step still ends the run, which counts.
    only(Switch::Count);
    EXPECT_EQ(run(), RunEnd::Completed);
    EXPECT_EQ(st->panel().L_Kol.text, QStringLiteral("1"));
}

namespace {
// A run state that asks for a stop while the named bar moves: inside a step.
class StopInside : public RunContext {
public:
    StopInside(const RunRequest& r, Bar b) : RunContext(r), bar_(b) {}
    void setBarPos(Bar b, int pos) override
    {
        RunContext::setBarPos(b, pos);
        if (b == bar_)
            requestStop();
    }

private:
    Bar bar_;
};
} // namespace

TEST_F(Chain, AStopIsHonouredBetweenStepsNeverInsideOne)
{
    // A night run whose journal period is replaced: asked to stop on the first re-sent
    // entry, it still re-sends the whole period before it ends.
    local(QStringLiteral("INSERT INTO GL_BOOK (G_NID, G_DATA, G_KTO, G_STATYS, G_SUMMA, G_NEW_OLD) VALUES "
                         "('g1','2010-03-02 00:00:00','F1','1',1,'OLD'),('g2','2010-03-03 00:00:00','F1','1',1,'OLD');"));
    main(QStringLiteral("INSERT INTO GL_BOOK (G_NID, G_DATA, G_KTO, G_STATYS, G_SUMMA, G_NEW_OLD) VALUES "
                        "('g1','2010-03-02 00:00:00','F1','1',1,'OLD'),('g2','2010-03-03 00:00:00','F1','1',1,'OLD'),"
                        "('gx','2010-03-03 00:00:00','F1','1',1,'OLD');"));
    RunRequest request;
    request.incremental = false;
    request.period = Period{QDate(2010, 3, 1), QDate(2010, 3, 5)};
    request.branch = QStringLiteral("F1");
    request.switches.fill(false);
    request.switches[size_t(Switch::Klient)] = true;
    request.switches[size_t(Switch::GL_Book)] = true;
    {
        DM dm(QStringLiteral("-t"));
        DM2 dm2(dm, QStringLiteral("-t"));
        connectBoth(dm, dm2);
        StopInside journal(request, Bar::GL_Book);
        const RunOutcome o = Transfer(dm, dm2, journal, host).run();
        EXPECT_EQ(o.end, RunEnd::Completed); // the journal was the last step: nothing after it to skip
        EXPECT_EQ(mainValue(QStringLiteral("SELECT group_concat(G_NID) FROM (SELECT G_NID FROM GL_BOOK ORDER BY 1)")).toString(),
                  QStringLiteral("g1,g2"));

        local(QStringLiteral("INSERT INTO KLIENT (K_NID, K_FIO) VALUES ('k1','А'),('k2','Б');"
                             "UPDATE GL_BOOK SET G_A_DT = CASE G_NID WHEN 'g1' THEN 'k1' ELSE 'k2' END;"));
        StopInside clients(request, Bar::Klient);
        const RunOutcome o2 = Transfer(dm, dm2, clients, host).run();
        EXPECT_EQ(o2.end, RunEnd::Stopped);
        EXPECT_EQ(o2.failedStep, QStringLiteral("Rec_Personal"));
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM KLIENT")).toInt(), 2); // the step ended whole
        const RunContext::Outbox out = clients.drain();
        ASSERT_FALSE(out.lines.isEmpty());
        EXPECT_EQ(out.lines.last().text, QStringLiteral("-----   Передача остановлена в 05.03.2010 12:00:00  -----"));
    }
}

namespace {

// A kind that sends lines after its parents: the parent's and a line's rows, and where the
// lines are counted on the bars.
struct ParentKind {
    const char* table;
    Switch sw;
    Bar lineBar;
    const char* marker;
    const char* key;
    const char* parent;  // %1 the parent's identifier
    const char* line;    // %1 the parent, %2 the line's number, %3 its day
    const char* lineTable;
    const char* lineParent;
    const char* lineDay;
    const char* lineNumber;
    const char* lineLead;
};

const ParentKind kParents[] = {
    {"BILET", Switch::Bilet, Bar::BLine, "B_NEW_OLD", "B_NID",
     "INSERT INTO BILET (B_NID, B_NOMER, B_DATA, B_KTO, B_NEW_OLD) VALUES ('%1', 1, '2010-03-05 00:00:00', 'F1', 'NEW');",
     "INSERT INTO BILET_LINE (BL_NID, BL_NOMER, BL_DATA, BL_B_NID, BL_SUMMA) VALUES ('%1.%2', %2, '%3', '%1', 10);",
     "BILET_LINE", "BL_B_NID", "BL_DATA", "BL_NOMER", "Ошибка! Записи на ГлС строк билета B_NID="},
    {"AVANS", Switch::Avans, Bar::AV_Line, "AV_NEW_OLD", "AV_NID",
     "INSERT INTO AVANS (AV_NID, AV_DATA, AV_NOMER, AV_KTO, AV_NEW_OLD) VALUES ('%1', '2010-03-05 00:00:00', 1, 'F1', 'NEW');",
     "INSERT INTO AVANS_LINE (AVL_NID, AVL_NOMER, AVL_DATA, AVL_AV_NID, AVL_SUMMA) VALUES ('%1.%2', %2, '%3', '%1', 10);",
     "AVANS_LINE", "AVL_AV_NID", "AVL_DATA", "AVL_NOMER", "Ошибка! Записи на ГлС АО строки AVL_AV_NID="},
};

} // namespace

class Lines : public Chain {
protected:
    // Three new parents of two lines each, all of the run's day.
    void seedParents(const ParentKind& k)
    {
        for (const char* id : {"p1", "p2", "p3"}) {
            local(QString::fromUtf8(k.parent).arg(QString::fromLatin1(id)));
            for (int n : {1, 2})
                local(QString::fromUtf8(k.line).arg(QString::fromLatin1(id)).arg(n).arg(QStringLiteral("2010-03-05 00:00:00")));
        }
    }
    QString markers(const ParentKind& k)
    {
        return localValue(QStringLiteral("SELECT group_concat(%1) FROM (SELECT %1 FROM %2 ORDER BY %3)")
                              .arg(QString::fromLatin1(k.marker), QString::fromLatin1(k.table), QString::fromLatin1(k.key)))
            .toString();
    }
    int mainLines(const ParentKind& k)
    {
        return mainValue(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(k.lineTable))).toInt();
    }
};

// Tickets and reports go in batches and are marked only once their lines are on the main
// database: the main database going away while the lines go leaves every parent "NEW", and
// the next run sends the parents again with all their lines.
TEST_F(Lines, AParentIsMarkedOnlyAfterItsLinesWentInItsBatch)
{
    Connection::busyTimeoutMs = 50;
    for (const ParentKind& k : kParents) {
        SCOPED_TRACE(k.table);
        SetUp();
        seedParents(k);
        const RunRequest r = dayRequest(k.sw);
        DM dm(QStringLiteral("-l"));
        DM2 dm2(dm, QStringLiteral("-l"));
        connectBoth(dm, dm2);
        {
            varid::testing::TakeMainAt context(r, mainFile(), k.lineBar, 1); // as the first lines go
            const RunOutcome o = Transfer(dm, dm2, context, host).run();
            EXPECT_NE(o.end, RunEnd::Completed);
        }
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(k.table))).toInt(), 3)
            << "the parents went in one batch";
        EXPECT_EQ(mainLines(k), 0);
        EXPECT_EQ(markers(k), QStringLiteral("NEW,NEW,NEW"));

        RunContext again(r);
        EXPECT_EQ(Transfer(dm, dm2, again, host).run().end, RunEnd::Completed);
        EXPECT_EQ(mainLines(k), 6);
        EXPECT_EQ(markers(k), QStringLiteral("OLD,OLD,OLD"));
    }
    Connection::busyTimeoutMs = 10000;
}

// In a batch of lines, a line its procedure cannot take (a day that is no date) and a line
// the main database refuses each get their failure line; every other line of the batch is
// on the main database, and the parents are marked.
TEST_F(Lines, ABadLineInABatchIsRefusedAloneWithItsLine)
{
    struct Fault {
        const char* name;
        bool badDay;  // the procedure cannot take p2's second line
        bool refused; // the main database refuses p2's second line
    };
    const Fault faults[] = {{"a day that is no date", true, false}, {"refused by the main database", false, true}};
    for (const ParentKind& k : kParents) {
        for (const Fault& f : faults) {
            if (f.badDay && k.sw == Switch::Bilet)
                continue; // a ticket line's day is also its deletion's key: tested with the deletions
            if (f.badDay && qgetenv("VARID_EMBEDDED_DRIVER") == "odbc")
                continue; // the ODBC driver reads a text that is no date as a null: nothing to refuse
            SCOPED_TRACE(std::string(k.table) + ": " + f.name);
            SetUp();
            seedParents(k);
            if (f.badDay)
                local(QStringLiteral("UPDATE %1 SET %2 = 'вчера' WHERE %3 = 'p2' AND %4 = 2;")
                          .arg(QString::fromLatin1(k.lineTable), QString::fromLatin1(k.lineDay), QString::fromLatin1(k.lineParent),
                               QString::fromLatin1(k.lineNumber)));
            if (f.refused)
                main(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1 WHEN NEW.%2 = 'p2' AND NEW.%3 = 2 BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;")
                         .arg(QString::fromLatin1(k.lineTable), QString::fromLatin1(k.lineParent), QString::fromLatin1(k.lineNumber)));
            only(k.sw);
            EXPECT_EQ(run(), RunEnd::Completed);
            const QStringList failed = failureLines();
            ASSERT_EQ(failed.size(), 1) << failed.join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(failed[0].startsWith(QString::fromUtf8(k.lineLead) + QStringLiteral("p2"))) << failed[0].toStdString();
            EXPECT_EQ(mainLines(k), 5);
            EXPECT_EQ(markers(k), QStringLiteral("OLD,OLD,OLD"));
        }
    }
}

// A walk's keys and its deferred marks go on to a temporary file past their limit (a
// megabyte; here a few bytes): the rows, lines and marks come out as they do in memory.
TEST_F(Lines, AWalkWhoseKeysAndMarksGoOnToAFileSendsTheSame)
{
    const qsizetype before = SpillBuffer::defaultLimit;
    SpillBuffer::defaultLimit = 16;
    for (const ParentKind& k : kParents) {
        SCOPED_TRACE(k.table);
        SetUp();
        seedParents(k);
        only(k.sw);
        EXPECT_EQ(run(), RunEnd::Completed);
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(k.table))).toInt(), 3);
        EXPECT_EQ(mainLines(k), 6);
        EXPECT_EQ(markers(k), QStringLiteral("OLD,OLD,OLD"));
        EXPECT_TRUE(failureLines().isEmpty()) << failureLines().join(QLatin1Char('|')).toStdString();
    }
    SpillBuffer::defaultLimit = before;
}

// A period replacement the main database refuses (a deletion its trigger stops) is rolled
// back whole and passed over: the open transaction does not stay to swallow the sales sent
// after it, which all arrive without a failure line, and nothing of the period is deleted.
TEST_F(Chain, ARefusedPeriodReplacementIsRolledBackAndTheSalesStillGo)
{
    local(QStringLiteral("INSERT INTO REALIZ (REA_NID, REA_DATA, REA_NOMER, REA_KTO, REA_KEY, REA_NEW_OLD) VALUES "
                         "('s1','2010-03-03 00:00:00',1,'F1','F1s1','NEW'),('s2','2010-03-04 00:00:00',2,'F1','F1s2','NEW');"));
    main(QStringLiteral("INSERT INTO REALIZ (REA_NID, REA_DATA, REA_NOMER, REA_KTO, REA_KEY, REA_NEW_OLD) VALUES "
                        "('s1','2010-03-03 00:00:00',1,'F1','F1s1','OLD'),('s8','2010-03-03 00:00:00',8,'F1','F1s8','OLD'),"
                        "('s9','2010-03-04 00:00:00',9,'F1','F1s9','OLD');"
                        "CREATE TRIGGER keep BEFORE DELETE ON REALIZ WHEN OLD.REA_KEY='F1s9' BEGIN SELECT RAISE(ABORT, 'kept by trigger'); END;"));
    only(Switch::Realiz);
    EXPECT_EQ(run(false, QDate(2010, 3, 1), QDate(2010, 3, 5)), RunEnd::Completed);
    EXPECT_TRUE(failureLines().isEmpty()) << failureLines().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(mainValue(QStringLiteral("SELECT group_concat(REA_KEY) FROM (SELECT REA_KEY FROM REALIZ ORDER BY 1)")).toString(),
              QStringLiteral("F1s1,F1s2,F1s8,F1s9"));
    EXPECT_EQ(localValue(QStringLiteral("SELECT group_concat(REA_NEW_OLD) FROM REALIZ")).toString(), QStringLiteral("OLD,OLD"));
}

namespace {
// Reads how many of the walk's rows the branch database shows as sent when the walk reaches
// `pos` on its bar: what another program on the branch sees while the run goes on.
class MarksSeenAt : public RunContext {
public:
    MarksSeenAt(const RunRequest& r, QString file, Bar bar, int pos) : RunContext(r), file_(std::move(file)), bar_(bar), pos_(pos) {}
    void setBarPos(Bar b, int pos) override
    {
        RunContext::setBarPos(b, pos);
        if (b == bar_ && pos >= pos_ && seen < 0)
            seen = varid::testing::TwoDatabases::scalar(file_, QStringLiteral("SELECT COUNT(*) FROM GL_BOOK WHERE G_NEW_OLD='OLD'")).toInt();
    }
    int seen = -1;

private:
    QString file_;
    Bar bar_;
    int pos_;
};
} // namespace

// A long walk's marks are committed on the branch database in groups as it goes, not all at
// its end: the branch's own program sees the rows sent so far, and a break loses at most a
// group's marks (whose rows the next run finds on the main database).
TEST_F(Chain, ALongWalksMarksAreCommittedInGroupsAsItGoes)
{
    local(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 900) "
                         "INSERT INTO GL_BOOK (G_NID, G_DATA, G_NOMER, G_KTO, G_STATYS, G_SUMMA, G_NEW_OLD) "
                         "SELECT 'g' || i, '2010-03-05 00:00:00', i, 'F1', '1', 1, 'NEW' FROM n;"));
    const RunRequest r = dayRequest(Switch::GL_Book);
    DM dm(QStringLiteral("-g"));
    DM2 dm2(dm, QStringLiteral("-g"));
    connectBoth(dm, dm2);
    MarksSeenAt context(r, localFile(), Bar::GL_Book, 850);
    EXPECT_EQ(Transfer(dm, dm2, context, host).run().end, RunEnd::Completed);
    EXPECT_GE(context.seen, 256) << "past row 850 the marks of at least one group are committed";
    EXPECT_EQ(localValue(QStringLiteral("SELECT COUNT(*) FROM GL_BOOK WHERE G_NEW_OLD='OLD'")).toInt(), 900);
}

// In a batch of sales found on the main database, each row's update is decided by its own
// main row: one the main database holds as final ("ДА") is left alone, the others updated.
TEST_F(Chain, EachRowOfABatchIsDecidedByItsOwnMainRow)
{
    local(QStringLiteral("INSERT INTO REALIZ (REA_NID, REA_DATA, REA_NOMER, REA_KTO, REA_KEY, REA_SSUDA, REA_NEW_OLD) VALUES "
                         "('s1','2010-03-05 00:00:00',1,'F1','F1s1',50,'NEW'),('s2','2010-03-05 00:00:00',2,'F1','F1s2',50,'NEW'),"
                         "('s3','2010-03-05 00:00:00',3,'F1','F1s3',50,'NEW'),('s4','2010-03-05 00:00:00',4,'F1','F1s4',50,'NEW');"));
    main(QStringLiteral("INSERT INTO REALIZ (REA_NID, REA_DATA, REA_NOMER, REA_KTO, REA_KEY, REA_SSUDA, REA_NEW_OLD) VALUES "
                        "('s1','2010-03-05 00:00:00',1,'F1','F1s1',10,'ДА'),('s2','2010-03-05 00:00:00',2,'F1','F1s2',10,'OLD'),"
                        "('s3','2010-03-05 00:00:00',3,'F1','F1s3',10,'ДА'),('s4','2010-03-05 00:00:00',4,'F1','F1s4',10,'OLD');"));
    only(Switch::Realiz);
    EXPECT_EQ(run(), RunEnd::Completed);
    EXPECT_EQ(mainValue(QStringLiteral("SELECT group_concat(REA_SSUDA) FROM (SELECT REA_SSUDA FROM REALIZ ORDER BY REA_KEY)")).toString(),
              QStringLiteral("10,50,10,50"));
}

// Vehicles already on the main database are updated in one batch, each on its own row.
TEST_F(Chain, EachVehicleOfABatchUpdatesItsOwnRow)
{
    const QString cars = QStringLiteral("INSERT INTO AUTO (A_NID, A_KTO, A_MARKA, A_COLOR) VALUES ('A1','F1','Lada','%1'),('A2','F1','Lada','%2'),('A3','F1','Lada','%3');");
    local(QStringLiteral("INSERT INTO BILET (B_NID, B_NOMER, B_DATA, B_KTO, B_NEW_OLD) VALUES ('b1', 1, '2010-03-05 00:00:00', 'F1', 'NEW');"
                         "INSERT INTO BILET_LINE (BL_NID, BL_NOMER, BL_DATA, BL_B_NID, BL_I_NID) VALUES "
                         "('l1',1,'2010-03-05 00:00:00','b1','A1'),('l2',2,'2010-03-05 00:00:00','b1','A2'),('l3',3,'2010-03-05 00:00:00','b1','A3');")
          + cars.arg(QStringLiteral("red"), QStringLiteral("blue"), QStringLiteral("green")));
    main(cars.arg(QStringLiteral("white"), QStringLiteral("white"), QStringLiteral("white")));
    only(Switch::Bilet);
    EXPECT_EQ(run(), RunEnd::Completed);
    EXPECT_EQ(mainValue(QStringLiteral("SELECT group_concat(A_NID || '=' || A_COLOR) FROM (SELECT * FROM AUTO ORDER BY A_NID)")).toString(),
              QStringLiteral("A1=red,A2=blue,A3=green"));
}

// A walk's batches end wherever a second row names the same target or the time runs out,
// so they come in every size. Their lookups and their marks must still come to a handful of
// texts (compiled once a connection, kept once by SQL Server), each row's values in its
// place and the padding no more than the batch's last values again.
TEST(BatchTexts, BatchesOfEverySizeTakeAHandfulOfTexts)
{
    QSet<QString> lookupTexts, markTexts;
    for (int n = 1; n <= 100; ++n) {
        SCOPED_TRACE(n);
        QVector<Statement> lookups, marks;
        QVariantList keys;
        for (int i = 0; i < n; ++i) {
            keys << u"k%1"_s.arg(i);
            lookups << Statement(u"Select * FROM KLIENT Where K_NID=%1 "_s, {keys.back()});
            marks << Statement(u"Update KLIENT Set K_NEW_OLD=0 Where K_NID=%1"_s, {keys.back()});
        }
        const int parts = paddedParts(n);
        EXPECT_GE(parts, n);
        EXPECT_LE(parts, std::max(2 * n, 2));
        const Statement lookup = batchLookup(lookups);
        const QVector<Statement> grouped = groupedMarks(marks);
        ASSERT_EQ(grouped.size(), 1);
        for (const Statement& st : {lookup, grouped.front()}) {
            ASSERT_EQ(st.values().size(), parts);
            EXPECT_EQ(st.values().mid(0, n), keys);
            for (int i = n; i < parts; ++i)
                EXPECT_EQ(st.values()[i], keys.back());
        }
        // Each row's tag is its place; the padding's tags lie past the batch. Without the
        // rows' columns, the tags alone, in the same places.
        const Statement tags = batchLookup(lookups, false);
        EXPECT_EQ(tags.values(), lookup.values());
        for (int i = 0; i < parts; ++i) {
            EXPECT_TRUE(lookup.sql().contains(u"Select %1 AS X_ROW, * FROM KLIENT"_s.arg(i))) << i;
            EXPECT_TRUE(tags.sql().contains(u"Select %1 AS X_ROW FROM KLIENT"_s.arg(i))) << i;
        }
        EXPECT_FALSE(tags.sql().contains(QLatin1Char('*')));
        lookupTexts.insert(lookup.sql());
        lookupTexts.insert(tags.sql());
        markTexts.insert(grouped.front().sql());
    }
    EXPECT_LE(lookupTexts.size(), 16); // a row on its own, then 2, 4, … 64 and 100; each two ways
    EXPECT_LE(markTexts.size(), 8);
    // A lookup of another shape cannot go in a batch.
    EXPECT_TRUE(batchLookup({Statement(u"Select K_NID FROM KLIENT Where K_NID=%1"_s, {u"k"_s}),
                             Statement(u"Select K_NID FROM KLIENT Where K_NID=%1"_s, {u"l"_s})}).isEmpty());
}

// A batch's lookup is its rows' own lookups, each tagged with its place, joined: whether the
// rows share one text (made once and reused) or not, with marks out of order and repeated,
// batch after batch of shapes taken in turn.
TEST(BatchTexts, ABatchIsItsRowsLookupsJoined)
{
    const QString outOfOrder = u"Select * FROM PRODLENIE Where PRO_KTO=%2 and PRO_DATA=%1 and PRO_B_NID=%3 and PRO_KTO=%2"_s;
    const QString plain = u"Select * FROM KLIENT Where K_NID=%1 "_s;
    const auto rowsOf = [&](const QString& text, int n, int seed) {
        QVector<Statement> rows;
        for (int i = 0; i < n; ++i)
            rows << Statement(text, {QDateTime(QDate(2010, 3, 1 + i % 28), QTime(0, 0)), u"F%1"_s.arg(seed), QVariant(seed * 1000 + i)});
        return rows;
    };
    const auto joined = [](const QVector<Statement>& rows, bool whole) {
        QVector<Statement> tagged;
        const int parts = paddedParts(int(rows.size()));
        for (int i = 0; i < parts; ++i)
            tagged << taggedLookup(rows[std::min<qsizetype>(i, rows.size() - 1)], i, whole);
        return Statement::join(tagged, u" UNION ALL "_s);
    };
    for (int round = 0; round < 2; ++round) {
        for (const int n : {1, 2, 3, 7, 33, 64, 65, 100}) {
            for (const bool whole : {true, false}) {
                SCOPED_TRACE(::testing::Message() << "round " << round << ", " << n << " rows, whole " << whole);
                QVector<Statement> mixed = rowsOf(outOfOrder, n, round);
                if (n > 1) // one row of another text in the middle
                    mixed[n / 2] = Statement(u"Select * FROM PRODLENIE Where PRO_DATA=%1 and PRO_KTO=%2 and PRO_B_NID=%3"_s,
                                             mixed[n / 2].values());
                for (const QVector<Statement>& rows : {rowsOf(outOfOrder, n, n), rowsOf(plain, n, n), mixed}) {
                    const Statement expected = joined(rows, whole);
                    EXPECT_EQ(batchLookup(rows, whole), expected);
                    EXPECT_EQ(batchLookup(rows, whole), expected); // made before: the same
                }
            }
        }
    }
}

// Marks of the one-key shape go together a text at a time; any other mark goes as it stands,
// in its place.
TEST(BatchTexts, MarksGroupByTheirTextAndKeepTheirOrder)
{
    const QString bilet = u"Update BILET Set B_NEW_OLD='OLD' Where B_NID=%1"_s;
    const QString line = u"Update BILET_LINE Set BL_NEW_OLD='OLD' Where BL_NID=%1"_s;
    const Statement other(u"Update BILET Set B_NEW_OLD='OLD' Where B_NID=%1 and B_KTO=%2"_s, {u"b9"_s, u"F1"_s});
    const QVector<Statement> marks{Statement(bilet, {u"b1"_s}), Statement(bilet, {u"b2"_s}), Statement(line, {u"l1"_s}),
                                   other, Statement(line, {u"l2"_s}), Statement(bilet, {u"b3"_s})};
    for (int round = 0; round < 2; ++round) {
        const QVector<Statement> grouped = groupedMarks(marks);
        ASSERT_EQ(grouped.size(), 5);
        EXPECT_EQ(grouped[0], Statement(u"Update BILET Set B_NEW_OLD='OLD' Where B_NID IN (%1, %2) "_s, {u"b1"_s, u"b2"_s}));
        EXPECT_EQ(grouped[1], Statement(u"Update BILET_LINE Set BL_NEW_OLD='OLD' Where BL_NID IN (%1) "_s, {u"l1"_s}));
        EXPECT_EQ(grouped[2], other);
        EXPECT_EQ(grouped[3], Statement(u"Update BILET_LINE Set BL_NEW_OLD='OLD' Where BL_NID IN (%1) "_s, {u"l2"_s}));
        EXPECT_EQ(grouped[4], Statement(u"Update BILET Set B_NEW_OLD='OLD' Where B_NID IN (%1) "_s, {u"b3"_s}));
    }
}

// Every kind of the contract goes up in batches: 150 new rows of it cost the main database
// two lookups of its table, not one a row. A step whose lookup stops batching (a text
// reworded so the batch no longer takes it) fails here by its table's name, whether or not
// the demo holds rows of it.
TEST_F(Chain, EveryKindSentUpLooksUpAHundredRowsInOneStatement)
{
    QTemporaryDir traceDir;
    ASSERT_TRUE(traceDir.isValid());
    const QString trace = traceDir.filePath(QStringLiteral("statements.trace"));
    ASSERT_TRUE(StatementTrace::open(trace));
    const int rows = 150;
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.table.toStdString());
        SetUp();
        for (int i = 0; i < rows; ++i)
            local(k.insert.arg(QStringLiteral("b%1").arg(i), QStringLiteral("F1"), QStringLiteral("NEW")));
        only(k.sw);
        const qint64 from = QFileInfo(trace).size();
        EXPECT_EQ(run(), RunEnd::Completed);
        EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 LIKE 'b%'").arg(k.table, k.key)).toInt(), rows);
        QFile f(trace);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        f.seek(from);
        // A lookup is a selection on the main database whose first table is the kind's.
        const QRegularExpression firstTable(QStringLiteral("\\bFROM\\s+(\\w+)"), QRegularExpression::CaseInsensitiveOption);
        int lookups = 0;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            const QStringList cols = QString::fromUtf8(raw).split(QLatin1Char('\t'));
            if (cols.size() < 3 || cols[1] != QStringLiteral("ГлС") || !cols[2].startsWith(QStringLiteral("select"), Qt::CaseInsensitive))
                continue;
            const QRegularExpressionMatch m = firstTable.match(cols[2]);
            if (m.hasMatch() && m.captured(1).compare(k.table, Qt::CaseInsensitive) == 0)
                ++lookups;
        }
        // Two batches, and the few selections a step makes there besides (the sales read the
        // incoming ones); a lookup a row would be 150.
        EXPECT_LE(lookups, 2 + 3) << lookups << " lookups for " << rows << " rows";
    }
}
