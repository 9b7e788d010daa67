// Data access on two real embedded databases: what the steps rely on.
#include "data/statement.h"
#include "fixture.h"

#include "data/dialect.h"
#include "data/spillbuffer.h"
#include "data/typedbinds.h"
#include "data/values.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QFileInfo>
#include <QStringDecoder>

#include <random>

#include <sqlite3.h>

using namespace varid;
using varid::testing::TwoDatabases;

TEST(TextForm, ValuesAsDisplayed)
{
    const struct { QVariant v; const char* text; } cases[] = {
        {QVariant(), ""},
        {QVariant(QMetaType(QMetaType::QString)), ""},
        {QDateTime(QDate(2010, 3, 1), QTime(0, 0)), "01.03.2010"},
        {QDateTime(QDate(2010, 3, 1), QTime(9, 5, 7)), "01.03.2010 09:05:07"},
        {qlonglong(42), "42"},
        {-7, "-7"},
        {1234.5, "1234.5"},
        {1000.0, "1000"},
        {0.1 + 0.2, "0.3"},
        {123456789012.34, "123456789012.34"},
        {QStringLiteral("ДА"), "ДА"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textForm(c.v), QString::fromUtf8(c.text)) << c.v.typeName();
}

TEST(TextForm, DateTexts)
{
    EXPECT_EQ(parseDateText(QStringLiteral("05.03.2010"))->date(), QDate(2010, 3, 5));
    EXPECT_EQ(parseDateText(QStringLiteral("05.03.2010 13:14:15"))->time(), QTime(13, 14, 15));
    for (const char* bad : {"2010-03-05", "31.02.2010", "5.3.10", "", "05.03.2010 25:00:00", "x05.03.2010"})
        EXPECT_FALSE(parseDateText(QString::fromLatin1(bad))) << bad;
}

// Both date readers against the patterns they stand for, on the texts a date column may
// hold and on many near misses: the same date, or none, for every one; and the stored form
// written back as its format gives it.
TEST(TextForm, DateReadersReadWhatTheirPatternsMatch)
{
    const auto byPattern = [](const QRegularExpression& re, const QString& text, int y, int m, int d) -> std::optional<QDateTime> {
        const QRegularExpressionMatch k = re.match(text);
        if (!k.hasMatch())
            return std::nullopt;
        const QDate date(k.captured(y).toInt(), k.captured(m).toInt(), k.captured(d).toInt());
        QTime time(0, 0);
        if (k.capturedLength(4) > 0)
            time = QTime(k.captured(4).toInt(), k.captured(5).toInt(), k.captured(6).toInt());
        if (!date.isValid() || !time.isValid())
            return std::nullopt;
        return wallClock(date, time);
    };
    const QRegularExpression shown(QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})(?: (\\d{1,2}):(\\d{2}):(\\d{2}))?$"));
    const QRegularExpression stored(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:[ T](\\d{2}):(\\d{2})(?::(\\d{2}))?(?:\\.\\d+)?)?$"));
    QStringList texts{QStringLiteral("05.03.2010"), QStringLiteral("5.3.2010 7:05:09"), QStringLiteral("29.02.2012"),
                      QStringLiteral("29.02.2011"), QStringLiteral("05.03.2010\n"), QStringLiteral("05.03.2010 24:00:00"),
                      QStringLiteral("2010-03-05 13:14:15"), QStringLiteral("2010-03-05T13:14"), QStringLiteral("2010-03-05 13:14:15.250"),
                      QStringLiteral("2010-03-05 13:14.5"), QStringLiteral("2010-03-05\n"), QStringLiteral("2010-03-05 13:14:15\n"),
                      QStringLiteral("2010-13-05"), QStringLiteral("2010-03-05 13:14:15."), QStringLiteral("٠٥.٠٣.٢٠١٠"),
                      QStringLiteral("2010-03-05 13:14:15.12345678901234567890"), QString(), QStringLiteral(" 05.03.2010")};
    std::mt19937 random(20101);
    const QString alphabet = QStringLiteral("0123456789012345.-: T\n");
    for (int i = 0; i < 20000; ++i) {
        // A valid text with one or two characters changed, dropped or added, or noise.
        QString t = i % 3 == 0 ? QStringLiteral("05.03.2010 13:14:15") : QStringLiteral("2010-03-05 13:14:15.5");
        if (i % 7 == 6) {
            t.clear();
            for (int k = int(random() % 22); k > 0; --k)
                t += alphabet[int(random() % alphabet.size())];
        }
        for (int k = 1 + int(random() % 2); k > 0; --k) {
            const int at = int(random() % (t.size() + 1));
            const QChar c = alphabet[int(random() % alphabet.size())];
            switch (random() % 3) {
            case 0: if (at < t.size()) t[at] = c; break;
            case 1: if (at < t.size()) t.remove(at, 1); break;
            default: t.insert(at, c);
            }
        }
        texts << t;
    }
    int read = 0;
    for (const QString& t : texts) {
        const auto a = parseDateText(t);
        EXPECT_EQ(a, byPattern(shown, t, 3, 2, 1)) << t.toStdString();
        const auto b = parseStorageText(t);
        EXPECT_EQ(b, byPattern(stored, t, 1, 2, 3)) << t.toStdString();
        read += (a ? 1 : 0) + (b ? 1 : 0);
        for (const auto& date : {a, b}) {
            if (date) {
                ASSERT_EQ(storageText(*date), date->toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
            }
        }
    }
    // And written back: the stored form of any date, as the format gives it.
    for (const QDateTime& dt : {wallClock(QDate(1, 1, 1), QTime(0, 0)), wallClock(QDate(999, 12, 31), QTime(23, 59, 59)),
                                wallClock(QDate(9999, 12, 31), QTime(1, 2, 3)), wallClock(QDate(10000, 1, 1), QTime(0, 0)),
                                wallClock(QDate(-5, 3, 1), QTime(0, 0)), QDateTime(), wallClock(QDate(2010, 3, 5), QTime(13, 14, 15, 999))})
        EXPECT_EQ(storageText(dt), dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))) << dt.toString().toStdString();
    EXPECT_GT(read, 1000); // not a comparison of two empty answers
}

TEST(Dialect, DateLiteralsOnlyWhereADateColumnMeetsThem)
{
    const auto isDate = [](const QString& c) { return c.endsWith(QLatin1String("DATA"), Qt::CaseInsensitive); };
    const struct { const char* in; const char* out; } cases[] = {
        {"Where G_NID='01.02.2010' ", "Where G_NID='01.02.2010' "},
        {"Where G_DATA='01.02.2010' and G_NID='01.02.2010'", "Where G_DATA='2010-02-01 00:00:00' and G_NID='01.02.2010'"},
        {"G_DATA Between'01.03.2010' and '05.03.2010'", "G_DATA Between'2010-03-01 00:00:00' and '2010-03-05 00:00:00'"},
        {"B_DATA not Between'01.03.2010' and '05.03.2010'", "B_DATA not Between'2010-03-01 00:00:00' and '2010-03-05 00:00:00'"},
        {"G_NID Between'01.03.2010' and '05.03.2010'", "G_NID Between'01.03.2010' and '05.03.2010'"},
        {"G_DATA<>'01.03.2010'", "G_DATA<>'2010-03-01 00:00:00'"},
        {"X_NAME='01.03.2010' and G_DATA >= '01.03.2010'", "X_NAME='01.03.2010' and G_DATA >= '2010-03-01 00:00:00'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sqliteTranslate(QString::fromUtf8(c.in), isDate), QString::fromUtf8(c.out)) << c.in;
}

TEST(Dialect, SqliteTranslation)
{
    const struct { const char* in; const char* out; } cases[] = {
        {"B_DATA Between'01.03.2010' and '05.03.2010'", "B_DATA Between'2010-03-01 00:00:00' and '2010-03-05 00:00:00'"},
        {"OO_DATA='10.12.2026' ", "OO_DATA='2026-12-10 00:00:00' "},
        {"AV_DATA='05.03.2010 10:15:00'", "AV_DATA='2010-03-05 10:15:00'"},
        {"Set REA_KEY=REA_KTO+REA_NID Where", "Set REA_KEY=tsql_add(REA_KTO,REA_NID) Where"},
        {"Sum(AV_SUM1+AV_SUM2+AV_SUM3)", "Sum(tsql_add(tsql_add(AV_SUM1,AV_SUM2),AV_SUM3))"},
        {"SUM(O_DEBET)+SUM(O_KREDIT)", "SUM(O_DEBET)+SUM(O_KREDIT)"},
        {"K_NID='A+B' and K_FIO='01.02.2003x'", "K_NID='A+B' and K_FIO='01.02.2003x'"},
        {"X_KOL+1", "X_KOL+1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sqliteTranslate(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
}

// A walk's keys are sorted, not read in an index's order: each term of the statement's own
// ORDER BY gets a unary "+", and nothing else changes.
TEST(Dialect, AWalksOrderIsSortedNotReadFromAnIndex)
{
    const struct { const char* in; const char* out; } cases[] = {
        {"SELECT * FROM PRODLENIE Where PRO_NEW_OLD='NEW' Order By PRO_DATA",
         "SELECT * FROM PRODLENIE Where PRO_NEW_OLD='NEW' Order By +PRO_DATA"},
        {"SELECT * FROM REALIZ Order By REA_DATA, REA_NOMER ", "SELECT * FROM REALIZ Order By +REA_DATA, +REA_NOMER "},
        {"SELECT * FROM T ORDER BY a DESC,b COLLATE NOCASE", "SELECT * FROM T ORDER BY +a DESC,+b COLLATE NOCASE"},
        {"SELECT * FROM T order by coalesce(a, b), 2", "SELECT * FROM T order by +coalesce(a, b), 2"},
        {"SELECT * FROM T Order By +a", "SELECT * FROM T Order By +a"},
        // a subquery's order, and words in texts, are not the statement's
        {"SELECT * FROM T Where a In (SELECT b FROM U Order By b) and c='Order By c'",
         "SELECT * FROM T Where a In (SELECT b FROM U Order By b) and c='Order By c'"},
        {"SELECT * FROM T Where a In (SELECT b FROM U Order By b) Order By a LIMIT 5, 10",
         "SELECT * FROM T Where a In (SELECT b FROM U Order By b) Order By +a LIMIT 5, 10"},
        {"SELECT * FROM T", "SELECT * FROM T"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sortedNotByIndex(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(Dialect, OdbcConnectionAndCall)
{
    // A password cannot add attributes: a value holding ';' or braces goes braced, and one
    // holding "};" is refused.
    ConnectionSettings main{QStringLiteral("10.0.0.5"), QStringLiteral("Main"), QStringLiteral("sa"), QStringLiteral("x;Trusted_Connection=yes"), false, {}, 15};
    EXPECT_TRUE(odbcConnectionString(main).contains(QStringLiteral(";UID=sa;PWD={x;Trusted_Connection=yes};")));
    EXPECT_FALSE(odbcConnectionString(main).contains(QStringLiteral("Trusted_Connection=yes;")));
    main.password = QStringLiteral("a}b;c");
    EXPECT_TRUE(odbcConnectionString(main).contains(QStringLiteral(";PWD={a}b;c};")));
    main.password = QStringLiteral("x};y");
    EXPECT_THROW(odbcConnectionString(main), DbError);
    EXPECT_EQ(odbcAttributeValue(QStringLiteral("a}b;")), QStringLiteral("{a}}b;}"));
    EXPECT_EQ(odbcCallText(QStringLiteral("Del_GL_BOOK;1"), {QStringLiteral("@G_KTO"), QStringLiteral("@G_DATA_C"), QStringLiteral("@G_DATA_PO")}),
              QStringLiteral("SET NOCOUNT ON; EXEC Del_GL_BOOK;1 @G_KTO=?, @G_DATA_C=?, @G_DATA_PO=?"));
}

TEST(Dialect, ATransactionInOneBatch)
{
    // SQL Server: begin, call and commit in one text, rolled back on the server by XACT_ABORT
    // when the call fails.
    EXPECT_EQ(odbcTransactionText(QStringLiteral("Ins_GL_Book;1"), {QStringLiteral("@G_NID"), QStringLiteral("@G_DATA")}),
              QStringLiteral("SET NOCOUNT ON; SET XACT_ABORT ON; BEGIN TRAN; EXEC Ins_GL_Book;1 @G_NID=?, @G_DATA=?; COMMIT TRAN; SELECT 1 AS COMMITTED"));
    EXPECT_EQ(odbcBatchRollbackText(), QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRAN"));
    // A batch of rows: the calls in walk order in one transaction, one text, one commit.
    EXPECT_EQ(odbcBatchText({odbcCallText(QStringLiteral("Ins_GL_Book;1"), {QStringLiteral("@G_NID")}),
                             odbcCallText(QStringLiteral("Up_GL_Book;1"), {QStringLiteral("@G_NID"), QStringLiteral("@G_SUMMA")}),
                             odbcCallText(QStringLiteral("Ins_GL_Book;1"), {QStringLiteral("@G_NID")})}),
              QStringLiteral("SET NOCOUNT ON; SET XACT_ABORT ON; BEGIN TRAN; EXEC Ins_GL_Book;1 @G_NID=?; "
                             "EXEC Up_GL_Book;1 @G_NID=?, @G_SUMMA=?; EXEC Ins_GL_Book;1 @G_NID=?; COMMIT TRAN; SELECT 1 AS COMMITTED"));
    // The embedded file through ODBC: values written into the text, each as the literal that
    // reads back as itself, whatever it holds.
    const PositionalStatement st = positionalParams(
        QStringLiteral("UPDATE T SET A=@A, B='@not' WHERE C=@C AND (coalesce(@D, '')='' OR D=@D)"));
    ASSERT_EQ(st.params, (QStringList{QStringLiteral("@A"), QStringLiteral("@C"), QStringLiteral("@D"), QStringLiteral("@D")}));
    EXPECT_EQ(withLiterals(st, {QStringLiteral("O'Нил; DROP TABLE T; --"), 42LL, QVariant(), 1.5}),
              QStringLiteral("UPDATE T SET A='O''Нил; DROP TABLE T; --', B='@not' WHERE C=42 AND (coalesce(NULL, '')='' OR D=1.5)"));
    const struct { QVariant value; const char* literal; } cases[] = {
        {QVariant(QMetaType(QMetaType::QString)), "NULL"},
        {QVariant(QMetaType(QMetaType::Double)), "NULL"},
        {QVariant(0.1 + 0.2), "0.30000000000000004"},
        {QVariant(-7), "-7"},
        {QVariant(QStringLiteral("2010-03-05 00:00:00")), "'2010-03-05 00:00:00'"},
        {QVariant(QString()), "NULL"},
        {QVariant(QStringLiteral("")), "''"},
        {QVariant(QByteArray("\x01\xff", 2)), "X'01ff'"},
        {QVariant(QDateTime(QDate(2010, 3, 5), QTime(10, 15))), "'2010-03-05 10:15:00'"},
        {QVariant(QDateTime()), "NULL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sqliteLiteral(c.value), QString::fromUtf8(c.literal)) << c.literal;
}

TEST(StatementText, ValuesAreWrittenInAsTheStepsWroteThem)
{
    const QDateTime midnight = wallClock(QDate(2010, 3, 1));
    const QDateTime noon = wallClock(QDate(2010, 3, 5), QTime(12, 0, 5));
    const struct { Statement st; const char* text; } cases[] = {
        // A date its text form (the time only where it has one), a text with its quote doubled.
        {Statement(QStringLiteral("SELECT * FROM BILET Where B_DATA Between%2 and %3 and B_KTO=%1 "),
                   {QStringLiteral("O'F"), midnight, noon}),
         "SELECT * FROM BILET Where B_DATA Between'01.03.2010' and '05.03.2010 12:00:05' and B_KTO='O''F' "},
        // A null as the empty literal, a number as its digits, a day's bound with its time.
        {Statement(QStringLiteral("X=%1 and Y=%2 and Z=%3"), {QVariant(), 7, QVariant::fromValue(Stamp{midnight})}),
         "X='' and Y='7' and Z='01.03.2010 00:00:00'"},
        // Marks inside quotes and past the values stay text; a fixed text is as it stands.
        {Statement(QStringLiteral("A='%1' and B=%1 and C=%2"), {QStringLiteral("v")}), "A='%1' and B='v' and C=%2"},
        {Statement(QStringLiteral("LIKE '%1%' or 100%2")), "LIKE '%1%' or 100%2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.st.text(), QString::fromUtf8(c.text));
}

class DataAccess : public TwoDatabases {
protected:
    void SetUp() override
    {
        TwoDatabases::SetUp();
        connectBoth(dm, dm2);
    }
    DM dm;
    DM2 dm2{dm};
};

// What a run may open ahead of its connect sequence: embedded files on their own handles,
// never an ODBC connection (SQL Server, or an embedded file through the ODBC driver).
TEST(EmbeddedNative, OnlyEmbeddedFilesOnTheirOwnHandles)
{
    const struct { const char* database; bool viaOdbc; bool native; } cases[] = {
        {"local.db", false, true},
        {"/srv/branch/LOCAL.DB", false, true},
        {"Lombard", false, false},
        {"local.db", true, false},
    };
    const QByteArray saved = qgetenv("VARID_EMBEDDED_DRIVER");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.database);
        if (c.viaOdbc)
            qputenv("VARID_EMBEDDED_DRIVER", "odbc");
        else
            qunsetenv("VARID_EMBEDDED_DRIVER");
        EXPECT_EQ(Connection::embeddedNative({ConnectionSettings{QString(), QString::fromUtf8(c.database), {}, {}, true, {}, 15}, QStringLiteral("/tmp")}),
                  c.native);
    }
    if (saved.isNull())
        qunsetenv("VARID_EMBEDDED_DRIVER");
    else
        qputenv("VARID_EMBEDDED_DRIVER", saved);
}

TEST_F(DataAccess, MissingEmbeddedFileIsAFailureAndIsNotCreated)
{
    Connection c(QStringLiteral("missing"));
    c.setConnectionString({QString(), QStringLiteral("nothere.db"), {}, {}, true, {}, 15}, home());
    EXPECT_THROW(c.connect(), DbError);
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("nothere.db"))));
}

// A file's column kinds are read once a process for every connection to files declared
// alike, and read again wherever a declaration differs: a file made again under the same
// name (its schema's version the same), a column added.
TEST_F(DataAccess, ColumnKindsFollowEachFilesOwnDeclarations)
{
    const QString file = dir_.filePath(QStringLiteral("kinds.db"));
    const auto make = [&](const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    const ConnectionSettings settings{QString(), QStringLiteral("kinds.db"), {}, {}, true, {}, 15};
    Connection first(QStringLiteral("kinds-first")), second(QStringLiteral("kinds-second"));
    first.setConnectionString(settings, home());
    second.setConnectionString(settings, home());
    const auto expect = [&](Connection& c, const char* column, ColumnKind kind) {
        c.connect();
        EXPECT_EQ(c.kindOf(QString::fromLatin1(column)), kind) << column;
        c.disconnect();
    };

    make("CREATE TABLE T (A DATETIME, B VARCHAR(10))");
    expect(first, "A", ColumnKind::Date);
    expect(second, "B", ColumnKind::Text);
    ASSERT_TRUE(QFile::remove(file));
    QFile::remove(file + QStringLiteral("-wal"));
    QFile::remove(file + QStringLiteral("-shm"));
    make("CREATE TABLE T (A VARCHAR(10), B DATETIME)");
    expect(first, "A", ColumnKind::Text);
    expect(second, "B", ColumnKind::Date);
    make("ALTER TABLE T ADD COLUMN C INTEGER");
    expect(first, "C", ColumnKind::Integer);
    expect(second, "A", ColumnKind::Text);
}

TEST_F(DataAccess, RowSetIsASnapshotAndSetTextCloses)
{
    local(QStringLiteral("INSERT INTO KLIENT (K_NID, K_FIO) VALUES ('1','Б'),('2','А');"));
    Query q(dm.ADOC1);
    q.setSql(QStringLiteral("SELECT * FROM KLIENT Order By K_FIO"));
    q.open();
    ASSERT_EQ(q.rowCount(), 2);
    EXPECT_EQ(q.text(QStringLiteral("K_NID")), QStringLiteral("2"));
    Query write(dm.ADOC1);
    write.setSql(QStringLiteral("INSERT INTO KLIENT (K_NID, K_FIO) VALUES ('3','В')"));
    write.exec();
    EXPECT_EQ(q.rowCount(), 2); // opened before the write
    int walked = 0;
    for (q.first(); !q.eof(); q.next()) {
        ++walked;
        EXPECT_EQ(q.recNo(), walked);
    }
    EXPECT_EQ(walked, 2);
    q.setSql(QStringLiteral("SELECT * FROM KLIENT"));
    EXPECT_FALSE(q.active());
    q.open();
    EXPECT_EQ(q.rowCount(), 3);

    q.setSql(QStringLiteral("SELECT * FROM KLIENT Where K_NID='none'"));
    q.open();
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(q.text(QStringLiteral("K_FIO")), QString()); // an empty set reads empty
    EXPECT_THROW(q.text(QStringLiteral("NO_SUCH")), DbError);
}

// A reader readied before a run's first walk holds no snapshot: the walk sees what was
// written after it, by this connection and by another program.
TEST_F(DataAccess, AReadiedReaderTakesItsSnapshotAtTheWalk)
{
    local(QStringLiteral("INSERT INTO KLIENT (K_NID, K_FIO) VALUES ('1','Б');"));
    dm.ADOC1.readyReader();
    Query write(dm.ADOC1);
    write.setSql(QStringLiteral("INSERT INTO KLIENT (K_NID, K_FIO) VALUES ('2','А')"));
    write.exec();
    local(QStringLiteral("INSERT INTO KLIENT (K_NID, K_FIO) VALUES ('3','В');"));
    Query q(dm.ADOC1);
    q.setSql(QStringLiteral("SELECT * FROM KLIENT Order By K_FIO"));
    q.openWalk();
    QStringList ids;
    for (q.first(); !q.eof(); q.next())
        ids << q.text(QStringLiteral("K_NID"));
    EXPECT_EQ(ids, (QStringList{QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3")}));
}

// A walk of one table over several chunks, its rows marked as it goes in transactions of
// its own connection that stay open across chunks, as a run's marks are: every row of the
// walk's set once, in its order, marked or not; a row another program adds is not walked,
// one it deletes is passed over, one it changes is read as it stands.
TEST_F(DataAccess, AWalkOverChunksKeepsItsSetWhileItsRowsAreMarked)
{
    QStringList values;
    QStringList expected;
    for (int i = 0; i < 700; ++i) {
        const QString id = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        // inserted out of the walk's order, so a chunk's rows lie apart in the file
        const QString placed = QStringLiteral("%1").arg((i * 389) % 700, 4, 10, QLatin1Char('0'));
        values << QStringLiteral("('%1','%1','NEW')").arg(placed);
        if (id != QStringLiteral("0520") || dm.ADOC1.viaOdbc())
            expected << id;
    }
    local(QStringLiteral("INSERT INTO KLIENT (K_NID, K_FIO, K_EXPORT) VALUES %1;").arg(values.join(QLatin1Char(','))));
    Query q(dm.ADOC1);
    q.setSql(QStringLiteral("SELECT * FROM KLIENT Where K_EXPORT='NEW' Order By K_NID"));
    q.openWalk();
    EXPECT_EQ(q.rowCount(), 700);
    Query mark(dm.ADOC1);
    QStringList walked;
    QString changed;
    bool newMarked = false;
    for (q.first(); !q.eof(); q.next()) {
        const QString id = q.text(QStringLiteral("K_NID"));
        walked << id;
        EXPECT_EQ(q.text(QStringLiteral("K_EXPORT")), QStringLiteral("NEW")) << id.toStdString();
        if (id == QStringLiteral("0300")) {
            // another program, before the chunk of the rows it touches: one row added, one deleted, one changed
            if (dm.ADOC1.inTransaction())
                dm.ADOC1.commit();
            local(QStringLiteral("INSERT INTO KLIENT (K_NID, K_FIO, K_EXPORT) VALUES ('0301a','x','NEW');"
                                 "DELETE FROM KLIENT WHERE K_NID='0520';"
                                 "UPDATE KLIENT SET K_FIO='changed' WHERE K_NID='0600';"));
        }
        if (id == QStringLiteral("0600"))
            changed = q.text(QStringLiteral("K_FIO"));
        if (!dm.ADOC1.inTransaction())
            dm.ADOC1.beginTransaction();
        mark.setSql(QStringLiteral("UPDATE KLIENT SET K_EXPORT='OLD' WHERE K_NID='%1'").arg(id));
        mark.exec();
        if (walked.size() % 100 == 0) // groups that end neither at a chunk nor at the walk's end
            dm.ADOC1.commit();
        newMarked = true;
    }
    if (dm.ADOC1.inTransaction())
        dm.ADOC1.commit();
    EXPECT_TRUE(newMarked);
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(changed, dm.ADOC1.viaOdbc() ? QStringLiteral("0600") : QStringLiteral("changed"));
    Query left(dm.ADOC1);
    left.setSql(QStringLiteral("SELECT * FROM KLIENT Where K_EXPORT='NEW'"));
    left.open();
    ASSERT_EQ(left.rowCount(), 1);
    EXPECT_EQ(left.text(QStringLiteral("K_NID")), QStringLiteral("0301a"));
}

// A connection that wrote many rows leaves the branch's log empty when it closes, so the
// next process does not read it again; a few rows leave it as it is (emptying it syncs), and
// so does another program's open read, which is not waited for. Every row stays either way.
TEST_F(DataAccess, AConnectionThatWroteManyRowsLeavesItsLogEmpty)
{
    if (dm.ADOC1.viaOdbc())
        GTEST_SKIP() << "the log is the driver's";
    const struct { int rows; bool readerOpen; bool emptied; } cases[] = {
        {1500, false, true},
        {10, false, false},
        {1500, true, false},
    };
    int total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows, a reader open: " << c.readerOpen);
        if (!dm.ADOC1.connected())
            dm.ADOC1.connect();
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(localFile().toUtf8().constData(), &other), SQLITE_OK);
        if (c.readerOpen) {
            ASSERT_EQ(sqlite3_exec(other, "BEGIN; SELECT COUNT(*) FROM KLIENT;", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        dm.ADOC1.beginTransaction();
        for (int i = 0; i < c.rows; ++i)
            dm.ADOC1.execBound(QStringLiteral("INSERT INTO KLIENT (K_NID, K_FIO) VALUES (?, ?)"),
                               {QString::number(total + i), QStringLiteral("Имя")});
        dm.ADOC1.commit();
        total += c.rows;
        dm.ADOC1.disconnect();
        const qint64 log = QFileInfo(localFile() + QStringLiteral("-wal")).size();
        EXPECT_EQ(log == 0, c.emptied) << log << " bytes in the log";
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        EXPECT_EQ(localValue(QStringLiteral("SELECT COUNT(*) FROM KLIENT")).toInt(), total);
    }
}

TEST_F(DataAccess, LocateIsExactAndStaysOnFailure)
{
    local(QStringLiteral("INSERT INTO ONOFF (OO_NAME, OO_DATA, OO_KTO, OO_ON) VALUES "
                         "('Ким','2010-03-01 00:00:00','F1','09:00'),('Ким','2010-03-02 00:00:00','F1','10:00'),"
                         "('ким','2010-03-02 00:00:00','F1','11:00');"));
    Query q(dm.ADOC1);
    q.setSql(QStringLiteral("SELECT * FROM ONOFF"));
    q.open();
    q.next();
    ASSERT_EQ(q.recNo(), 2);
    EXPECT_FALSE(q.locate(QStringLiteral("OO_NAME; OO_DATA; OO_KTO"),
                          {QStringLiteral("КИМ"), QStringLiteral("02.03.2010"), QStringLiteral("F1")}));
    EXPECT_EQ(q.recNo(), 2);
    EXPECT_FALSE(q.locate(QStringLiteral("OO_NAME"), QStringLiteral("Ки")));
    ASSERT_TRUE(q.locate(QStringLiteral("OO_NAME; OO_DATA; OO_KTO"),
                         {QStringLiteral("ким"), QStringLiteral("02.03.2010"), QStringLiteral("F1")}));
    EXPECT_EQ(q.text(QStringLiteral("OO_ON")), QStringLiteral("11:00"));
    ASSERT_TRUE(q.locate(QStringLiteral("OO_DATA"), QDateTime(QDate(2010, 3, 1), QTime(0, 0))));
    EXPECT_EQ(q.recNo(), 1);
}

TEST_F(DataAccess, TypedValuesOfEachKind)
{
    local(QStringLiteral("INSERT INTO GL_BOOK (G_NID, G_DATA, G_NOMER_N, G_SUMMA, G_SODER) VALUES "
                         "('g1','2010-03-05 00:00:00',7,1500.25,NULL),('g2','2010-03-05 14:30:00',NULL,NULL,'x');"));
    Query q(dm.ADOC1);
    q.setSql(QStringLiteral("SELECT * FROM GL_BOOK Order By G_NID"));
    q.open();
    EXPECT_EQ(q.value(QStringLiteral("G_DATA")).typeId(), QMetaType::QDateTime);
    EXPECT_EQ(q.text(QStringLiteral("G_DATA")), QStringLiteral("05.03.2010"));
    EXPECT_EQ(q.integer(QStringLiteral("G_NOMER_N")), 7);
    EXPECT_DOUBLE_EQ(q.number(QStringLiteral("G_SUMMA")), 1500.25);
    EXPECT_TRUE(q.value(QStringLiteral("G_SODER")).isNull());
    EXPECT_EQ(q.text(QStringLiteral("G_SODER")), QString());
    q.next();
    EXPECT_EQ(q.text(QStringLiteral("G_DATA")), QStringLiteral("05.03.2010 14:30:00"));
    EXPECT_DOUBLE_EQ(q.number(QStringLiteral("G_SUMMA")), 0.0); // a null reads as 0
    EXPECT_TRUE(q.value(QStringLiteral("g_summa")).isNull());
}

TEST_F(DataAccess, DateLiteralsSelectWhatSqlServerWould)
{
    local(QStringLiteral("INSERT INTO BILET (B_NID, B_DATA) VALUES ('a','2010-02-28 00:00:00'),('b','2010-03-01 00:00:00'),"
                         "('c','2010-03-05 00:00:00'),('d','2010-03-05 10:00:00'),('e','2010-03-06 00:00:00');"));
    Query q(dm.ADOC1);
    q.setSql(QStringLiteral("SELECT * FROM BILET Where B_DATA Between'01.03.2010' and '05.03.2010' Order By B_NID"));
    q.open();
    QStringList ids;
    for (q.first(); !q.eof(); q.next()) ids << q.text(QStringLiteral("B_NID"));
    EXPECT_EQ(ids, (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    q.setSql(QStringLiteral("SELECT * FROM BILET Where B_DATA='05.03.2010 10:00:00' "));
    q.open();
    EXPECT_EQ(q.rowCount(), 1);
}

// The embedded database binds a statement's values as they are: a date as the stored date,
// a key that looks like a date as the text it is; the same text with other values is
// translated and prepared once.
TEST_F(DataAccess, StatementValuesAreBoundByTheirType)
{
    local(QStringLiteral("INSERT INTO BILET (B_NID, B_DATA) VALUES ('01.03.2010','2010-03-01 00:00:00'),('b','2010-03-05 10:00:00'),"
                         "('c','2010-03-06 00:00:00');"));
    const struct { Statement st; const char* ids; } cases[] = {
        {Statement(QStringLiteral("SELECT * FROM BILET Where B_DATA Between%1 and %2 Order By B_NID"),
                   {wallClock(QDate(2010, 3, 1)), wallClock(QDate(2010, 3, 5), QTime(23, 59, 59))}), "01.03.2010,b"},
        {Statement(QStringLiteral("SELECT * FROM BILET Where B_NID=%1 "), {QStringLiteral("01.03.2010")}), "01.03.2010"},
        {Statement(QStringLiteral("SELECT * FROM BILET Where B_NID=%1 "), {QStringLiteral("c")}), "c"},
        {Statement(QStringLiteral("SELECT * FROM BILET Where B_DATA=%1 "), {QVariant::fromValue(Stamp{wallClock(QDate(2010, 3, 6))})}), "c"},
    };
    EXPECT_TRUE(dm.ADOC1.isDateColumn(QStringLiteral("B_DATA"))); // the column kinds are read at the first question
    const qint64 before = dm.ADOC1.statementCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.st.text().toStdString());
        Query q(dm.ADOC1);
        q.setSql(c.st);
        q.open();
        QStringList ids;
        for (q.first(); !q.eof(); q.next())
            ids << q.text(QStringLiteral("B_NID"));
        EXPECT_EQ(ids.join(QLatin1Char(',')), QString::fromUtf8(c.ids));
        // The same statement through the driver that SQL Server's path uses: its text.
        EXPECT_EQ(q.sql(), c.st.text());
    }
    EXPECT_EQ(dm.ADOC1.statementCount() - before, 4);
    const Connection::Bindable b = dm.ADOC1.bindable(cases[0].st);
    EXPECT_EQ(b.sql.count(QLatin1Char('?')), 2);
    EXPECT_EQ(b.bind(cases[0].st), (QVariantList{QStringLiteral("2010-03-01 00:00:00"), QStringLiteral("2010-03-05 23:59:59")}));
}

// What a walk remembers of every row goes on to a file past its limit and comes back byte for
// byte, in order and out of it, across the seam between file and memory, and again after a
// clear.
TEST(SpillBuffer, GivesBackWhatWasAppendedWhereverItLies)
{
    for (const qsizetype limit : {qsizetype(7), qsizetype(64), qsizetype(1) << 20}) {
        SCOPED_TRACE(limit);
        SpillBuffer b(limit);
        QByteArray expected;
        std::mt19937 rng{static_cast<unsigned>(limit)};
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 5000; ++i) {
                const int n = int(rng() % 9);
                QByteArray piece;
                for (int k = 0; k < n; ++k)
                    piece.append(char(rng()));
                if (n == 1)
                    b.append(piece[0]);
                else
                    b.append(piece);
                expected += piece;
            }
            ASSERT_EQ(b.size(), expected.size());
            EXPECT_EQ(b.mid(0, b.size()), expected);
            for (int probe = 0; probe < 200; ++probe) {
                const qsizetype at = qsizetype(rng() % quint32(expected.size()));
                const qsizetype n = std::min<qsizetype>(qsizetype(rng() % 300), expected.size() - at);
                ASSERT_EQ(b[at], expected[at]) << at;
                ASSERT_EQ(b.mid(at, n), expected.mid(at, n)) << at << '+' << n;
            }
            b.clear();
            expected.clear();
            EXPECT_TRUE(b.isEmpty());
        }
    }
    KeyList keys;
    for (qint64 k = -3; k < 300000; k += 7)
        keys.append(k * 1000003);
    ASSERT_EQ(keys.size(), (300000 + 3 + 6) / 7);
    for (qsizetype i = 0; i < keys.size(); i += 997)
        EXPECT_EQ(keys[i], (-3 + 7 * i) * 1000003) << i;
    EXPECT_EQ(keys[keys.size() - 1], (-3 + 7 * (keys.size() - 1)) * 1000003);
}

TEST_F(DataAccess, TextPlusConcatenatesNumericPlusAdds)
{
    local(QStringLiteral("INSERT INTO REALIZ (REA_NID, REA_KTO, REA_KEY) VALUES ('17','F1',NULL),('18','F1','KEEP');"
                         "INSERT INTO AVANS (AV_NID, AV_SUM1, AV_SUM2, AV_SUM3) VALUES ('a',1.5,2,3);"));
    Query q(dm.ADOC1);
    q.setSql(QStringLiteral("Update REALIZ Set REA_KEY=REA_KTO+REA_NID Where REA_KEY is NULL "));
    q.exec();
    EXPECT_EQ(localValue(QStringLiteral("SELECT REA_KEY FROM REALIZ WHERE REA_NID='17'")).toString(), QStringLiteral("F117"));
    EXPECT_EQ(localValue(QStringLiteral("SELECT REA_KEY FROM REALIZ WHERE REA_NID='18'")).toString(), QStringLiteral("KEEP"));
    q.setSql(QStringLiteral("Select Sum(AV_SUM1+AV_SUM2+AV_SUM3) as AV_SUMMA From AVANS"));
    q.open();
    EXPECT_DOUBLE_EQ(q.number(QStringLiteral("AV_SUMMA")), 6.5);
}

TEST_F(DataAccess, ApostropheInAValueIsMatchedAsItStands)
{
    local(QStringLiteral("INSERT INTO KLIENT (K_NID, K_FIO) VALUES ('O''1','О''Нил');"));
    Query q(dm.ADOC1);
    q.setSql(QStringLiteral("SELECT * FROM KLIENT Where K_NID='") + sqlValue(QStringLiteral("O'1")) + QStringLiteral("' "));
    q.open();
    ASSERT_EQ(q.rowCount(), 1);
    EXPECT_EQ(q.text(QStringLiteral("K_FIO")), QStringLiteral("О'Нил"));
}

TEST_F(DataAccess, TransactionsAreOneLevel)
{
    Connection& c = dm2.ADOC2;
    EXPECT_THROW(c.commit(), DbError);
    EXPECT_THROW(c.rollback(), DbError);
    c.beginTransaction();
    EXPECT_THROW(c.beginTransaction(), DbError);
    Query q(dm2.ADOC2);
    q.setSql(QStringLiteral("INSERT INTO KTO (KTO_KOD) VALUES ('X')"));
    q.exec();
    c.rollback();
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM KTO")).toInt(), 0);
    c.beginTransaction();
    q.exec();
    c.commit();
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM KTO")).toInt(), 1);
    EXPECT_THROW(c.rollback(), DbError);
}

// A transaction SQLite rolled back itself (a full disk, an I/O error): the commit names the
// file and the room left on its disk, not only "no transaction is active", and counts as the
// database not taking writes now; the connection is out of its transaction.
TEST_F(DataAccess, ACommitSQLiteRolledBackItselfNamesTheFile)
{
    Connection& c = dm.ADOC1;
    c.beginTransaction();
    c.run(QStringLiteral("ROLLBACK")).finish(); // what SQLite does on SQLITE_FULL
    try {
        c.commit();
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.unavailable());
        EXPECT_TRUE(e.message().contains(QStringLiteral("rolled the transaction back itself"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("MB free on its disk"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("local.db"))) << e.message().toStdString();
    }
    EXPECT_FALSE(c.inTransaction());
}

TEST_F(DataAccess, PostWritesByTheTablesKeyAndFailsWhenTheRowIsGone)
{
    local(QStringLiteral("INSERT INTO TERRORIST (T_NAME, T_IIN, T_NOMER) VALUES ('Двойник','1','a'),('Двойник','1','a');"));
    Query q(dm.ADOC1);
    q.setSql(QStringLiteral("SELECT * FROM TERRORIST Where T_IIN='1' and T_NAME='Двойник' "));
    q.open();
    q.next();
    q.edit();
    q.set(QStringLiteral("T_NOMER"), QStringLiteral("b"));
    q.post();
    EXPECT_EQ(q.text(QStringLiteral("T_NOMER")), QStringLiteral("b"));
    // The cursor writes by the table's key (T_IIN, T_NAME): every row holding it.
    EXPECT_EQ(localValue(QStringLiteral("SELECT group_concat(T_NOMER, ',') FROM (SELECT T_NOMER FROM TERRORIST ORDER BY rowid)")).toString(),
              QStringLiteral("b,b"));

    // A row deleted between the read and the post: the post fails instead of writing nothing.
    TableCursor& staff = dm.T_PERSONAL;
    local(QStringLiteral("INSERT INTO PERSONAL (P_NID, P_NAME) VALUES ('P1','Иванов');"));
    staff.open();
    ASSERT_TRUE(staff.locate(QStringLiteral("P_NID"), QStringLiteral("P1")));
    local(QStringLiteral("DELETE FROM PERSONAL;"));
    staff.edit();
    staff.set(QStringLiteral("P_NAME"), QStringLiteral("Петров"));
    EXPECT_THROW(staff.post(), DbError);
    staff.cancel();

    // Insert through a table cursor; a date assigned as text is stored as a date.
    TableCursor& kto = dm.T_KTO;
    kto.open();
    kto.insert();
    kto.set(QStringLiteral("KTO_KOD"), QStringLiteral("F9"));
    kto.set(QStringLiteral("KTO_EXPORT"), QStringLiteral("05.03.2010 10:00:00"));
    kto.post();
    EXPECT_EQ(kto.rowCount(), 1);
    EXPECT_EQ(localValue(QStringLiteral("SELECT KTO_EXPORT FROM KTO")).toString(), QStringLiteral("2010-03-05 10:00:00"));
    EXPECT_THROW(kto.set(QStringLiteral("KTO_KOD"), QStringLiteral("x")), DbError); // not in edit
}

TEST_F(DataAccess, ProceduresByNameInAnyCase)
{
    StoredProc& ins = dm2.Ins_Avans_Line;
    ins.set(QStringLiteral("@avl_av_nid"), QStringLiteral("AV1"));
    ins.set(QStringLiteral("@AVL_DATA"), QStringLiteral("05.03.2010"));
    ins.set(QStringLiteral("@AVL_SUMMA"), 12.5);
    dm2.ADOC2.beginTransaction();
    ins.execute();
    dm2.ADOC2.commit();
    EXPECT_EQ(mainValue(QStringLiteral("SELECT AVL_DATA FROM AVANS_LINE")).toString(), QStringLiteral("2010-03-05 00:00:00"));
    EXPECT_TRUE(mainValue(QStringLiteral("SELECT AVL_OPIS FROM AVANS_LINE")).isNull()); // never set: null

    StoredProc& del = dm2.Del_Avans_Line; // declares @AVl_AV_NID
    del.set(QStringLiteral("@AVL_AV_NID"), QStringLiteral("AV1"));
    del.execute();
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM AVANS_LINE")).toInt(), 0);

    EXPECT_THROW(ins.set(QStringLiteral("@AVL_DATA"), QStringLiteral("2010-03-05")), DbError);
    EXPECT_THROW(ins.set(QStringLiteral("@NO_SUCH"), 1), DbError);
    StoredProc missing(dm2.ADOC2, QStringLiteral("No_Such_Proc;1"), {});
    EXPECT_THROW(missing.execute(), DbError);
}

TEST_F(DataAccess, AProcedureInItsOwnTransactionIsWholeOrNothing)
{
    // Two statements; the second refuses a second row with the same key.
    main(QStringLiteral("INSERT INTO SYS_PROC (PROC_NAME, PROC_STEP, PROC_SQL) VALUES "
                        "('Two_Steps', 1, 'INSERT INTO KTO (KTO_KOD, KTO_NAME) VALUES (@KOD, @NAME)'),"
                        "('Two_Steps', 2, 'INSERT INTO KTO (KTO_KOD, KTO_NAME) VALUES (@KOD2, ''second'')');"
                        "CREATE UNIQUE INDEX KTO_ONE ON KTO (KTO_KOD);"));
    Connection& c = dm2.ADOC2;
    StoredProc two(c, QStringLiteral("Two_Steps;1"),
                   {{QStringLiteral("@KOD"), ParamType::Text, 10}, {QStringLiteral("@NAME"), ParamType::Text, 50},
                    {QStringLiteral("@KOD2"), ParamType::Text, 10}});
    two.set(QStringLiteral("@KOD"), QStringLiteral("F1"));
    two.set(QStringLiteral("@NAME"), QStringLiteral("O'Нил"));
    two.set(QStringLiteral("@KOD2"), QStringLiteral("F2"));
    two.executeInTransaction();
    EXPECT_FALSE(c.inTransaction());
    EXPECT_EQ(mainValue(QStringLiteral("SELECT group_concat(KTO_NAME, '|') FROM (SELECT KTO_NAME FROM KTO ORDER BY KTO_KOD)")).toString(),
              QStringLiteral("O'Нил|second"));

    // Refused at its second statement: the first is undone with it, and the connection is
    // left in the transaction for the caller's rollback, as after any refused write.
    two.set(QStringLiteral("@KOD"), QStringLiteral("F3"));
    two.set(QStringLiteral("@KOD2"), QStringLiteral("F1"));
    EXPECT_THROW(two.executeInTransaction(), DbError);
    EXPECT_TRUE(c.inTransaction());
    c.rollback();
    EXPECT_FALSE(c.inTransaction());
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM KTO WHERE KTO_KOD='F3'")).toInt(), 0);

    // Refused at its first statement: nothing was begun on the server side to speak of, and
    // the rollback still succeeds; the connection takes the next call.
    two.set(QStringLiteral("@KOD"), QStringLiteral("F1"));
    EXPECT_THROW(two.executeInTransaction(), DbError);
    c.rollback();
    two.set(QStringLiteral("@KOD"), QStringLiteral("F4"));
    two.set(QStringLiteral("@KOD2"), QStringLiteral("F5"));
    const qint64 before = c.statementCount();
    two.executeInTransaction();
    EXPECT_EQ(mainValue(QStringLiteral("SELECT COUNT(*) FROM KTO")).toInt(), 4);
    if (c.batchesTransactions()) {
        EXPECT_EQ(c.statementCount() - before, 1); // one round trip: begin, both statements, commit
    }
}

TEST_F(DataAccess, PeriodDeletionProcedureKeepsBoundsAndOtherBranches)
{
    main(QStringLiteral("INSERT INTO GL_BOOK (G_NID, G_KTO, G_DATA) VALUES "
                        "('1','F1','2010-03-01 00:00:00'),('2','F1','2010-03-05 00:00:00'),('3','F1','2010-03-06 00:00:00'),"
                        "('4','F2','2010-03-02 00:00:00'),('5','F1','2010-02-28 00:00:00');"));
    StoredProc& del = dm2.Del_GL_Book;
    del.set(QStringLiteral("@G_KTO"), QStringLiteral("F1"));
    del.set(QStringLiteral("@G_DATA_C"), QStringLiteral("01.03.2010"));
    del.set(QStringLiteral("@G_DATA_PO"), QStringLiteral("05.03.2010"));
    del.execute();
    EXPECT_EQ(mainValue(QStringLiteral("SELECT group_concat(G_NID, ',') FROM (SELECT G_NID FROM GL_BOOK ORDER BY G_NID)")).toString(),
              QStringLiteral("3,4,5"));
}

// Writes on the embedded file's handle store what QSQLITE's binding stores, value by value
// (a null text as NULL, an empty text as '', numbers as numbers, dates as QSQLITE writes
// them), and a refused write fails with QSQLITE's own words and class.
TEST_F(DataAccess, WritesOnTheHandleStoreWhatQtStored)
{
    if (dm.ADOC1.viaOdbc())
        GTEST_SKIP() << "through the ODBC driver the writes are Qt's own";
    const QVariantList values{QVariant(QMetaType(QMetaType::QString)), QString(QLatin1String("")), QStringLiteral("Ключ 'к'"),
                              QVariant(42), QVariant(qlonglong(1) << 40), QVariant(2.25), QVariant(true),
                              QDateTime(QDate(2010, 3, 5), QTime(10, 0, 1)), QDate(2010, 3, 6), QVariant(),
                              QByteArray("\x01\x02", 2), QVariant(7u), QString::fromUtf8("пара \xF0\x9F\x98\x80 суррогатов"),
                              QString(QChar(0xD800)) + QStringLiteral("x"), QString(QChar(0xDC00))};
    for (int i = 0; i < values.size(); ++i)
        local(QStringLiteral("INSERT INTO GL_BOOK (G_NID) VALUES ('q%1'),('n%1');").arg(i));
    QSqlDatabase side = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("qt-binds"));
    side.setDatabaseName(localFile());
    ASSERT_TRUE(side.open());
    QSqlQuery qt(side);
    ASSERT_TRUE(qt.prepare(QStringLiteral("UPDATE GL_BOOK SET G_SODER=? WHERE G_NID=?")));
    for (int i = 0; i < values.size(); ++i) {
        qt.bindValue(0, values[i]);
        qt.bindValue(1, QStringLiteral("q%1").arg(i));
        ASSERT_TRUE(qt.exec()) << i;
        EXPECT_EQ(dm.ADOC1.execBound(QStringLiteral("UPDATE GL_BOOK SET G_SODER=? WHERE G_NID=?"),
                                     {values[i], QStringLiteral("n%1").arg(i)}), 1) << i;
    }
    qt.finish();
    // An empty text as the only text of its statement is an empty text, not NULL.
    local(QStringLiteral("INSERT INTO GL_BOOK (G_NID, G_SODER) VALUES ('e0', 'x');"));
    EXPECT_EQ(dm.ADOC1.execBound(QStringLiteral("UPDATE GL_BOOK SET G_SODER=? WHERE G_NID='e0'"), {QString(QLatin1String(""))}), 1);
    EXPECT_EQ(localValue(QStringLiteral("SELECT typeof(G_SODER) FROM GL_BOOK WHERE G_NID='e0'")).toString(), QStringLiteral("text"));
    for (int i = 0; i < values.size(); ++i) {
        const auto stored = [&](const char* prefix) {
            return localValue(QStringLiteral("SELECT typeof(G_SODER) || ':' || hex(G_SODER) FROM GL_BOOK WHERE G_NID='%1%2'")
                                  .arg(QLatin1String(prefix)).arg(i)).toString();
        };
        EXPECT_EQ(stored("n"), stored("q")) << i;
    }
    local(QStringLiteral("CREATE TRIGGER no_x BEFORE UPDATE ON GL_BOOK WHEN NEW.G_SODER='x' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    QSqlQuery refused(side);
    ASSERT_TRUE(refused.prepare(QStringLiteral("UPDATE GL_BOOK SET G_SODER=? WHERE G_NID=?")));
    refused.bindValue(0, QStringLiteral("x"));
    refused.bindValue(1, QStringLiteral("q0"));
    ASSERT_FALSE(refused.exec());
    const QString qtText = refused.lastError().text().trimmed();
    try {
        dm.ADOC1.execBound(QStringLiteral("UPDATE GL_BOOK SET G_SODER=? WHERE G_NID=?"), {QStringLiteral("x"), QStringLiteral("n0")});
        FAIL() << "the refused write went through";
    } catch (const DbError& e) {
        EXPECT_EQ(e.message(), qtText);
        EXPECT_FALSE(e.unavailable());
    }
    refused.finish();
    side.close();
    side = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("qt-binds"));
}

// A selection read on the embedded file's handle gives each value as the same rows read
// through Qt give it (a table cursor reads through Qt): texts of any script, empty and null
// texts, dates, numbers, typed nulls; a lookup's row tag as an integer; a failing selection
// with Qt's own words.
TEST_F(DataAccess, ReadsOnTheHandleGiveWhatQtGave)
{
    if (dm.ADOC1.viaOdbc())
        GTEST_SKIP() << "through the ODBC driver the reads are Qt's own";
    local(QStringLiteral("INSERT INTO GL_BOOK (G_NID, G_DATA, G_NOMER, G_SUMMA, G_KTO, G_SODER, G_NEW_OLD) VALUES "
                         "('r1','2010-03-05 10:00:01','N 1',12.5,'F1','Ключ ''к''','NEW'),"
                         "('r2',NULL,'',0,'F1',NULL,'NEW'),"
                         "('r3','2010-03-06 00:00:00','3',-1e10,NULL,'',NULL),"
                         "('r4','2010-03-07 00:00:00','4',1,'F1','','NEW');"));
    // A text outside the basic plane, and bytes that are not UTF-8 (written by another program).
    dm.ADOC1.execBound(QStringLiteral("UPDATE GL_BOOK SET G_KTO=? WHERE G_NID='r2'"), {QString::fromUtf8("\xF0\x9F\x98\x80")});
    local(QStringLiteral("UPDATE GL_BOOK SET G_KTO=CAST(X'41C3FF42' AS TEXT) WHERE G_NID='r3';"));
    // A text that begins with a byte order mark keeps it as its first character.
    local(QStringLiteral("UPDATE GL_BOOK SET G_SODER=CAST(X'EFBBBF41' AS TEXT) WHERE G_NID='r4';"));
    TableCursor all(dm.ADOC1, QStringLiteral("GL_BOOK"));
    all.open();
    Query q(dm.ADOC1);
    q.setSql(Statement(QStringLiteral("SELECT * FROM GL_BOOK Where G_NID=%1"), {QStringLiteral("r1")}));
    for (const char* nid : {"r1", "r2", "r3", "r4"}) {
        q.setSql(Statement(QStringLiteral("SELECT * FROM GL_BOOK Where G_NID=%1"), {QString::fromLatin1(nid)}));
        q.open();
        ASSERT_EQ(q.rowCount(), 1) << nid;
        ASSERT_TRUE(all.locate(QStringLiteral("G_NID"), QString::fromLatin1(nid))) << nid;
        ASSERT_EQ(q.columns(), all.columns());
        for (const QString& c : all.columns()) {
            const QVariant mine = q.value(c), qt = all.value(c);
            EXPECT_EQ(mine.metaType(), qt.metaType()) << nid << " " << qPrintable(c);
            EXPECT_EQ(mine.isNull(), qt.isNull()) << nid << " " << qPrintable(c);
            EXPECT_EQ(mine, qt) << nid << " " << qPrintable(c);
        }
        // Written through like a row read through Qt.
        q.edit();
        q.set(QStringLiteral("G_NOMER"), QStringLiteral("через %1").arg(QString::fromLatin1(nid)));
        q.post();
    }
    EXPECT_EQ(localValue(QStringLiteral("SELECT G_NOMER FROM GL_BOOK WHERE G_NID='r2'")).toString(), QStringLiteral("через r2"));
    q.setSql(Statement(QStringLiteral("SELECT 0 AS X_ROW, * FROM GL_BOOK Where G_NID=%1 UNION ALL "
                                      "SELECT 1 AS X_ROW, * FROM GL_BOOK Where G_NID=%2 Order By X_ROW"),
                       {QStringLiteral("r3"), QStringLiteral("nobody")}));
    q.open();
    ASSERT_EQ(q.rowCount(), 1);
    EXPECT_EQ(q.integer(QStringLiteral("X_ROW")), 0);
    EXPECT_EQ(q.text(QStringLiteral("G_NOMER")), QStringLiteral("через r3"));
    QSqlDatabase side = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("qt-reads"));
    side.setDatabaseName(localFile());
    ASSERT_TRUE(side.open());
    {
        QSqlQuery qt(side);
        ASSERT_FALSE(qt.prepare(QStringLiteral("SELECT * FROM GL_BOOK Where G_NIX=?")));
        const QString qtText = qt.lastError().text().trimmed();
        q.setSql(Statement(QStringLiteral("SELECT * FROM GL_BOOK Where G_NIX=%1"), {QStringLiteral("r1")}));
        try {
            q.open();
            FAIL() << "a selection of a missing column was read";
        } catch (const DbError& e) {
            EXPECT_EQ(e.message(), qtText);
        }
    }
    side.close();
    side = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("qt-reads"));
}

// The embedded file's texts between UTF-8 and UTF-16, both ways as Qt converts them where
// the input is sound, and refused where it is not: every character's own bytes, the edges of
// each length, and many random byte strings and texts.
TEST(CodePage, Utf8BothWaysAsQtHasItAndNothingBrokenPasses)
{
    const auto decodes = [](const QByteArray& bytes) {
        QString mine;
        const bool ok = fromUtf8Checked(bytes.constData(), bytes.size(), mine);
        EXPECT_EQ(ok, QByteArrayView(bytes).isValidUtf8()) << bytes.toHex().toStdString();
        if (ok) {
            // A leading byte order mark is a character of the text, as SQLite reads it.
            QStringDecoder qt(QStringDecoder::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            EXPECT_EQ(mine, QString(qt.decode(bytes))) << bytes.toHex().toStdString();
        }
    };
    const auto encodes = [](const QString& text) {
        QByteArray mine(text.size() * 3, Qt::Uninitialized);
        const qsizetype n = toUtf8Checked(text, mine.data());
        EXPECT_EQ(n >= 0, text.isValidUtf16()) << QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2).toHex().toStdString();
        if (n >= 0) {
            EXPECT_EQ(mine.left(n), text.toUtf8());
        }
    };
    for (char32_t c = 0; c <= 0x10FFFF; c += (c < 0x20000 ? 1 : 97)) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const QString one = QString::fromUcs4(&c, 1);
        encodes(one);
        decodes(one.toUtf8());
    }
    for (const char* hex : {"", "41", "efbbbf41", "c080", "c1bf", "c2", "e08080", "e0a080", "eda080", "edbfbf", "ee8080",
                            "f08f8080", "f0908080", "f48fbfbf", "f4908080", "f5808080", "80", "bf41", "ff", "fe", "e282", "d0bfd0"})
        decodes(QByteArray::fromHex(hex));
    for (const QString& text : {QString(), QString(QChar(0xD800)), QString(QChar(0xDC00)) + QChar(0xD800), QString(QChar(0xDBFF)) + QLatin1Char('a'),
                                QLatin1String("x") + QChar(0xDC00), QString::fromUtf16(u"\U0001F600\U0010FFFF")})
        encodes(text);
    std::mt19937 random(1251);
    const char pieces[][5] = {"a", "\xd0\xb0", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x80", "\xc3", "\xed\xa0\x80", "\xf8"};
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes;
        QString text;
        for (int k = int(random() % 8); k > 0; --k) {
            bytes += pieces[random() % (round % 2 ? 8 : 4)];
            text += QChar(char16_t(random() % 3 ? random() % 0x500 : 0xD700 + random() % 0x900));
        }
        decodes(bytes);
        encodes(text);
    }
}

// SQL Server's parameters: a statement's values leave the text, each compared as its literal
// was; a value is declared to the driver by its own type.
TEST(TypedValues, StatementValuesBecomeParametersThatCompareAsTheirLiterals)
{
    const QDateTime noon = wallClock(QDate(2010, 3, 5), QTime(12, 0, 5));
    const Statement st(QStringLiteral("Where A=%1 and B='%2' and C=%3 and D=%4 and E=%2 and F=%5"),
                       {QStringLiteral("Әлия 'O'"), 7, QVariant(), QVariant::fromValue(Stamp{noon}), QDate(2010, 3, 1)});
    const Statement::Parameters p = st.parameters();
    EXPECT_EQ(p.sql, QStringLiteral("Where A=? and B='%2' and C=? and D=? and E=? and F=?"));
    ASSERT_EQ(p.values.size(), 5);
    EXPECT_EQ(p.values[0], QVariant(QStringLiteral("Әлия 'O'")));   // the text as it is, quote and all
    EXPECT_EQ(p.values[1], QVariant(QStringLiteral("")));           // a null as the empty literal was
    EXPECT_EQ(p.values[2], QVariant(noon));                          // a date as a date-time
    EXPECT_EQ(p.values[3], QVariant(QStringLiteral("7")));           // a number as its literal's text
    EXPECT_EQ(p.values[4], QVariant(wallClock(QDate(2010, 3, 1))));
    EXPECT_EQ(Statement(QStringLiteral("SELECT 1")).parameters().sql, QStringLiteral("SELECT 1"));
}

TEST(TypedValues, EachValueIsDeclaredByItsOwnType)
{
    const struct { QVariant value; const char* type; } cases[] = {
        {QVariant(QStringLiteral("Ұлы")), "NVARCHAR(4000)"},
        {QVariant(QString(4001, QLatin1Char('x'))), "NVARCHAR(MAX)"},
        {QVariant(QMetaType(QMetaType::QString)), "NVARCHAR(4000) NULL"},
        {QVariant(), "NVARCHAR(4000) NULL"},
        {QVariant(QDateTime(QDate(2010, 3, 5), QTime(0, 0))), "DATETIME"},
        {QVariant(QMetaType(QMetaType::QDateTime)), "DATETIME NULL"},
        {QVariant(85850.5), "DECIMAL(38,10)"},
        {QVariant(QMetaType(QMetaType::Double)), "DECIMAL(38,10) NULL"},
        {QVariant(30), "BIGINT"},
        {QVariant(QMetaType(QMetaType::Int)), "BIGINT NULL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TypedBinds::sqlTypeOf(c.value), QString::fromUtf8(c.type)) << c.type;
    // An amount as the exact decimal it reads as, at most ten places after the point.
    const struct { double value; const char* text; } decimals[] = {
        {85850, "85850"}, {0.5, "0.5"}, {-1234.5678, "-1234.5678"}, {0.1 + 0.2, "0.3"}, {1e15, "1000000000000000"},
        {1.0 / 3, "0.3333333333"},
    };
    for (const auto& d : decimals)
        EXPECT_EQ(TypedBinds::decimalText(d.value), QString::fromUtf8(d.text)) << d.text;
}

// A transaction on the embedded file takes the write lock when it begins, not at its first
// write: another writer waits (here: is refused at once) from the begin on, so a transaction
// that has read never finds the file changed under it when it comes to write.
TEST_F(DataAccess, ATransactionTakesTheWriteLockWhenItBegins)
{
    for (Connection* c : {&dm.ADOC1, &dm2.ADOC2}) {
        const QString file = c == &dm.ADOC1 ? localFile() : mainFile();
        SCOPED_TRACE(file.toStdString());
        if (c->batchesTransactions())
            continue; // its writes go as one batch, led by its own "BEGIN IMMEDIATE;"
        const QString name = QStringLiteral("other-writer");
        bool refused = false;
        c->beginTransaction();
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            other.setDatabaseName(file);
            other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
            ASSERT_TRUE(other.open());
            QSqlQuery q(other);
            refused = !q.exec(QStringLiteral("INSERT INTO KTO (KTO_KOD) VALUES ('W')"));
            other.close();
        }
        QSqlDatabase::removeDatabase(name);
        c->rollback();
        EXPECT_TRUE(refused) << "another writer got in while the transaction was open";
    }
}
