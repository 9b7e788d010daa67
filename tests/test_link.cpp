// The link to SQL Server as a branch's IT configures it (odbc.ini, freetds.conf, Link.ini),
// and the secrets around it: what each server value of Path.ini becomes for QODBC, and what
// never reaches a file others can read. The same forms against a TDS peer through the real
// driver: test_freetds.sh.
#include "data/dberror.h"
#include "data/dialect.h"
#include "data/serverlink.h"
#include "data/statementtrace.h"
#include "shell/config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace varid;
using namespace Qt::StringLiterals;

namespace {

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0600)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// The chain's odbc.ini and freetds.conf, in a folder of the test's own (as FreeTDS and
// unixODBC find them through ODBCINI, ODBCSYSINI and FREETDSCONF).
class Configuration : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const char* names[] = {"ODBCINI", "ODBCSYSINI", "FREETDSCONF", "FREETDS"};
        for (int i = 0; i < 4; ++i)
            saved[i] = qgetenv(names[i]);
        qputenv("ODBCINI", QFile::encodeName(dir.filePath(u"odbc.ini"_s)));
        qputenv("ODBCSYSINI", QFile::encodeName(dir.filePath(u"sys"_s)));
        qputenv("FREETDSCONF", QFile::encodeName(dir.filePath(u"freetds.conf"_s)));
        qunsetenv("FREETDS");
        writeFile(dir.filePath(u"odbc.ini"_s),
                  "[BRANCH]\nDriver = FreeTDS\nServer = 10.1.0.5\nPort = 1600\n\n"
                  "[BOTH]\nDriver = FreeTDS\nServer = 10.1.0.6\n\n"
                  "[OLDDRIVER]\nDriver = ODBC Driver 18 for SQL Server\nServer = 10.1.0.7\n\n"
                  "[VIASECTION]\nDriver = FreeTDS\nServername = sect\n");
        writeFile(dir.filePath(u"freetds.conf"_s),
                  "[global]\n\ttds version = auto\n\tport = 2000\n"
                  "[sect]\n\thost = 10.2.0.1\n\tport = 1700\n\ttds version = 7.3\n\tencryption = off\n"
                  "[both]\n\thost = 10.2.0.2\n"
                  "[plain]\n\thost = 10.2.0.3\n");
    }
    void TearDown() override
    {
        const char* names[] = {"ODBCINI", "ODBCSYSINI", "FREETDSCONF", "FREETDS"};
        for (int i = 0; i < 4; ++i)
            saved[i].isNull() ? qunsetenv(names[i]) : qputenv(names[i], saved[i]);
    }
    QTemporaryDir dir;
    QByteArray saved[4];
};

ConnectionSettings mainAt(const char* server, const char* encryption = "")
{
    return {QString::fromUtf8(server), QStringLiteral("MainDb"), QStringLiteral("branch_sa"), QStringLiteral("pw"), false,
            QString::fromUtf8(encryption), 15};
}

} // namespace

TEST_F(Configuration, EachServerFormBecomesItsConnection)
{
    using F = ServerLink::Form;
    const struct {
        const char* server;
        const char* encryption; // Varid's own setting (Link.ini)
        F form;
        const char* starts;     // what the connection string starts with
        const char* holds;      // and holds further on
        const char* where;      // part of what --check and the failures name
        const char* tds;
        const char* encrypted;
    } cases[] = {
        // Addresses: a port after a comma or a colon, else [global]'s, never PORT=1433 over it.
        {"10.1.0.5,1500", "", F::Host, "DRIVER={FreeTDS};SERVER=10.1.0.5;PORT=1500;", "", "10.1.0.5 порт 1500", "7.4", "require"},
        {"10.1.0.5 : 1500", "request", F::Host, "DRIVER={FreeTDS};SERVER=10.1.0.5;PORT=1500;", "Encryption=request;",
         "10.1.0.5 порт 1500", "7.4", "request"},
        {"10.1.0.5", "off", F::Host, "DRIVER={FreeTDS};SERVER=10.1.0.5;PORT=2000;", "", "10.1.0.5 порт 2000", "7.4", "off"},
        {"srv\\BRANCH", "", F::Instance, "DRIVER={FreeTDS};SERVER=srv\\BRANCH;", "", "экземпляр BRANCH", "7.4", "require"},
        // Data sources: by DSN=, by a bare name, before a section of the same name.
        {"DSN=BRANCH", "", F::Dsn, "DSN=BRANCH;DATABASE=MainDb;", "", "сервер 10.1.0.5, порт 1600", "7.4", "require"},
        {"BRANCH", "", F::Dsn, "DSN=BRANCH;DATABASE=MainDb;", "", "DSN BRANCH", "7.4", "require"},
        // A DSN's server without a port takes [global]'s.
        {"BOTH", "", F::Dsn, "DSN=BOTH;", "", "сервер 10.1.0.6, порт 2000", "7.4", "require"},
        // A DSN naming a section takes the section's own version and encryption.
        {"VIASECTION", "", F::Dsn, "DSN=VIASECTION;", "TDS_Version=7.3;Encryption=off;", "раздел [sect] freetds.conf, сервер 10.2.0.1, порт 1700", "7.3", "off"},
        // Sections: FreeTDS applies them by SERVERNAME; theirs is kept, Varid's fills in.
        {"sect", "require", F::Section, "DRIVER={FreeTDS};SERVERNAME=sect;", "TDS_Version=7.3;Encryption=off;",
         "host 10.2.0.1, порт 1700", "7.3", "off"},
        {"plain", "", F::Section, "DRIVER={FreeTDS};SERVERNAME=plain;", "TDS_Version=7.4;Encryption=require;", "[plain]", "7.4", "require"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        const ServerLink link = resolveServerLink(mainAt(c.server, c.encryption));
        EXPECT_EQ(link.form, c.form);
        EXPECT_TRUE(link.connectionString.startsWith(QString::fromUtf8(c.starts))) << link.connectionString.toStdString();
        EXPECT_TRUE(link.connectionString.contains(QString::fromUtf8(c.holds))) << link.connectionString.toStdString();
        EXPECT_TRUE(link.where.contains(QString::fromUtf8(c.where))) << link.where.toStdString();
        EXPECT_EQ(link.tdsVersion, QString::fromUtf8(c.tds));
        EXPECT_EQ(link.encryption, QString::fromUtf8(c.encrypted));
        EXPECT_TRUE(link.connectionString.contains(QStringLiteral("UID=branch_sa;PWD=pw;")));
        EXPECT_TRUE(link.connectionString.contains(QStringLiteral("Timeout=15;")));
        EXPECT_FALSE(describeLink(link, mainAt(c.server)).contains(QStringLiteral("pw"))) << "the password named";
    }
}

TEST_F(Configuration, TheProtocolIsNeverLeftToFallBackToTds5)
{
    // A section asks for 5.0: it still gets 7.4, and IT is told. The system's freetds.conf
    // comes after this one, so its [global] ("auto" on Debian) would win over this one's.
    writeFile(dir.filePath(u"freetds.conf"_s), "[global]\n\tca file = /etc/ssl/chain.pem\n[old]\n\thost = 10.1.0.5\n\ttds version = 5.0\n");
    const ServerLink old = resolveServerLink(mainAt("old"));
    EXPECT_TRUE(old.connectionString.contains(QStringLiteral("TDS_Version=7.4;")));
    ASSERT_EQ(old.notes.size(), 1);
    EXPECT_TRUE(old.notes.first().contains(QStringLiteral("tds version \"5.0\" из freetds.conf [old]")));
    // A CA file of [global] does not reach a server given by address (FreeTDS reads it
    // only with a section), and IT is told that too.
    const ServerLink byAddress = resolveServerLink(mainAt("10.1.0.5"));
    ASSERT_EQ(byAddress.notes.size(), 1);
    EXPECT_TRUE(byAddress.notes.first().contains(QStringLiteral("\"ca file\"")));
    // A DSN of another driver is given only its own settings.
    const ServerLink other = resolveServerLink(mainAt("OLDDRIVER"));
    EXPECT_FALSE(other.freetds);
    EXPECT_FALSE(other.connectionString.contains(QStringLiteral("TDS_Version")));
}

TEST_F(Configuration, ANameFoundNowhereSaysWhereItWasLookedFor)
{
    const ConnectionSettings s = mainAt("nosuchname");
    const ServerLink link = resolveServerLink(s);
    EXPECT_EQ(link.form, ServerLink::Form::Host);
    const QString why = explainConnectFailure(link, s, QStringLiteral("[FreeTDS][SQL Server]Unknown host machine name."));
    EXPECT_TRUE(why.contains(QStringLiteral("\"nosuchname\" — не источник данных ODBC (искали в ") + dir.filePath(u"odbc.ini"_s)));
    EXPECT_TRUE(why.contains(QStringLiteral("не раздел freetds.conf (искали в ") + dir.filePath(u"freetds.conf"_s)));
    EXPECT_TRUE(why.contains(QStringLiteral("база MainDb, логин branch_sa")));
    EXPECT_FALSE(why.contains(QStringLiteral("pw")));
}

TEST_F(Configuration, AValueFreeTdsCannotTakeIsRefusedNotThrown)
{
    // "};" ends a braced value in FreeTDS 1.3: such a password cannot be passed at all, and
    // --check still names the link it would have tried.
    ConnectionSettings s = mainAt("10.1.0.5,1500");
    s.password = QStringLiteral("x};y");
    const ServerLink link = resolveServerLink(s);
    EXPECT_TRUE(link.connectionString.isEmpty());
    EXPECT_TRUE(link.refusal.contains(QStringLiteral("\"};\""))) << link.refusal.toStdString();
    EXPECT_EQ(link.where, QStringLiteral("10.1.0.5 порт 1500"));
    EXPECT_FALSE((describeLink(link, s) + link.refusal).contains(QStringLiteral("x};y")));
    EXPECT_THROW(odbcConnectionString(s), DbError);
}

TEST_F(Configuration, TheLocalLoginIsIntegratedUnlessLinkIniGivesOne)
{
    ConnectionSettings local{QStringLiteral("10.1.0.5,1500"), QStringLiteral("LocalDb"), {}, {}, true, {}, 15};
    EXPECT_TRUE(resolveServerLink(local).connectionString.endsWith(QStringLiteral("Trusted_Connection=yes;ClientCharset=UTF-8;")));
    EXPECT_TRUE(describeLink(resolveServerLink(local), local).contains(QStringLiteral("встроенный вход (Kerberos)")));
    const QString why = explainConnectFailure(resolveServerLink(local), local,
                                              QStringLiteral("[FreeTDS][SQL Server]Adaptive Server connection failed"));
    EXPECT_TRUE(why.contains(QStringLiteral("Kerberos"))) << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("LocalLogin и LocalPass в Link.ini")));
}

TEST(QodbcName, ADataSourceGoesWithoutItsDsnWord)
{
    // QODBC writes "DSN=" before a name that holds neither DRIVER= nor SERVER=.
    EXPECT_EQ(qodbcDatabaseName(QStringLiteral("DSN=BRANCH;DATABASE=x;UID=u;PWD=p;")), QStringLiteral("BRANCH;DATABASE=x;UID=u;PWD=p;"));
    EXPECT_EQ(qodbcDatabaseName(QStringLiteral("DRIVER={FreeTDS};SERVER=h;")), QStringLiteral("DRIVER={FreeTDS};SERVER=h;"));
}

TEST(LinkSettings, ReadWhatIsThereAndWarnOfTheRest)
{
    QTemporaryDir home;
    const struct {
        const char* text;
        const char* encryption;
        int timeout;
        const char* login;
        int warnings;
        const char* warning; // part of the first warning
    } cases[] = {
        {"", "", 15, "", 0, ""},
        {"# comment\r\n; another\r\nEncryption: Request\r\nLoginTimeout: 30\r\n", "request", 30, "", 0, ""},
        {"\xEF\xBB\xBFLocalLogin: \xD1\x84\xD0\xB8\xD0\xBB\xD0\xB8\xD0\xB0\xD0\xBB\x37\nLocalPass: x\n", "", 15, "филиал7", 0, ""},
        {"Encryption: yes\nLoginTimeout: 0\n", "", 15, "", 2, "Encryption \"yes\" is none of require, request, off"},
        // A misspelt key is named without its value, which may be a password.
        {"LocalPas: hunter2\n", "", 15, "", 1, "\"LocalPas\" is not a setting"},
        {"LocalPass: hunter2\n", "", 15, "", 1, "LocalPass without LocalLogin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(home.filePath(u"Link.ini"_s), c.text);
        const LinkIni link = LinkIni::load(home.path());
        EXPECT_EQ(link.encryption, QString::fromUtf8(c.encryption));
        EXPECT_EQ(link.loginTimeout, c.timeout);
        EXPECT_EQ(link.localLogin, QString::fromUtf8(c.login));
        ASSERT_EQ(link.warnings.size(), c.warnings) << link.warnings.join(u'\n').toStdString();
        if (c.warnings) {
            EXPECT_TRUE(link.warnings.first().contains(QString::fromUtf8(c.warning))) << link.warnings.first().toStdString();
        }
        EXPECT_FALSE(link.warnings.join(u'\n').contains(QStringLiteral("hunter2")));
    }
    QFile::remove(home.filePath(u"Link.ini"_s));
    EXPECT_FALSE(LinkIni::load(home.path()).present);
}

TEST(Secrets, AFileWithAPasswordOthersCanReadIsNamed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Path.ini"_s);
    const struct { mode_t mode; const char* warning; } cases[] = {
        {0600, ""}, {0640, ""}, // the group is the program's own here
        {0644, "его может прочесть любой пользователь машины (права 644): chmod 640"},
        {0604, "его может прочесть любой пользователь машины (права 604)"},
    };
    for (const auto& c : cases) {
        writeFile(path, "x", c.mode);
        const QString w = secretFileWarning(path);
        if (*c.warning)
            EXPECT_TRUE(w.contains(QString::fromUtf8(c.warning))) << w.toStdString();
        else
            EXPECT_TRUE(w.isEmpty()) << w.toStdString();
    }
    // A group the program does not run as.
    if (::getegid() != 0 && ::getuid() == 0) {
        writeFile(path, "x", 0640);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), ::getuid(), 0), 0);
        EXPECT_TRUE(secretFileWarning(path).contains(QStringLiteral("группа 0")));
    }
}

TEST(Secrets, ConfigurationTextIsUtf8OnlyWhereItCanBe)
{
    const struct { QByteArray bytes; const char* text; const char* encoding; } cases[] = {
        {"GLServerIP:10.1.0.5", "GLServerIP:10.1.0.5", "Windows-1251"},
        {"\xD1\x84\xD0\xB8\xD0\xBB", "фил", "UTF-8"},          // as nano writes it
        {"\xEF\xBB\xBF\xD1\x84", "ф", "UTF-8"},                 // with its mark
        {"\xF4\xE8\xEB", "фил", "Windows-1251"},                // what the format has
        {"\xD1\x84\xF4", "\xD0\xA1\xE2\x80\x9E\xD1\x84", "Windows-1251"}, // not valid UTF-8
    };
    for (const auto& c : cases) {
        QString encoding;
        EXPECT_EQ(decodeConfigText(c.bytes, &encoding), QString::fromUtf8(c.text)) << c.text;
        EXPECT_EQ(encoding, QString::fromUtf8(c.encoding)) << c.text;
    }
}

TEST(Secrets, TheTraceHidesEveryPasswordColumnsValue)
{
    const struct {
        const char* sql;
        QVariantList binds;
        const char* sqlOut;
        QVariantList bindsOut;
    } cases[] = {
        {"UPDATE PERSONAL SET P_LOGIN=?, P_PASS = ? WHERE P_ID=?", {u"ivan"_s, u"pw1"_s, 5},
         "UPDATE PERSONAL SET P_LOGIN=?, P_PASS = ? WHERE P_ID=?", {u"ivan"_s, u"***"_s, 5}},
        {"INSERT INTO PERSONAL (P_ID, P_LOGIN, P_PASS, P_NAME) VALUES (?, ?, ?, ?)", {1, u"ivan"_s, u"pw1"_s, u"Иван"_s},
         "INSERT INTO PERSONAL (P_ID, P_LOGIN, P_PASS, P_NAME) VALUES (?, ?, ?, ?)", {1, u"ivan"_s, u"***"_s, u"Иван"_s}},
        {"INSERT INTO PERSONAL (P_ID, P_PASS) VALUES ('1', 'it''s')", {},
         "INSERT INTO PERSONAL (P_ID, P_PASS) VALUES ('1', '***')", {}},
        {"SET NOCOUNT ON; EXEC Ins_PERSONAL @P_LOGIN='ivan', @P_PASS='pw1'", {},
         "SET NOCOUNT ON; EXEC Ins_PERSONAL @P_LOGIN='ivan', @P_PASS='***'", {}},
        {"SELECT * FROM PERSONAL WHERE P_LOGIN='ivan'", {}, "SELECT * FROM PERSONAL WHERE P_LOGIN='ivan'", {}},
    };
    for (const auto& c : cases) {
        const auto m = StatementTrace::mask(QString::fromUtf8(c.sql), c.binds);
        EXPECT_EQ(m.sql, QString::fromUtf8(c.sqlOut));
        EXPECT_EQ(m.binds, c.bindsOut) << c.sql;
        const QString line = StatementTrace::line(QStringLiteral("main"), QString::fromUtf8(c.sql), c.binds, QStringLiteral("ok"), 1);
        EXPECT_FALSE(line.contains(QStringLiteral("pw1"))) << line.toStdString();
    }
}

TEST(Secrets, TheTraceFileIsTheUsersAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"trace.txt"_s);
    writeFile(path, "", 0644); // there already, readable by all
    ASSERT_TRUE(StatementTrace::open(path));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
