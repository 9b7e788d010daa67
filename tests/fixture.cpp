/*
 * Shared set-up for the tests: app() makes sure one headless application exists, writePathIni
 * writes a settings file into a test's home, and TwoDatabases gives each test two SQLite files,
 * the branch's and the main one. SetUp creates both files, scalar() reads one value from either
 * file through a connection of its own, and connectBoth points the two data modules at the same
 * files by name.
 */
#include "fixture.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace varid::testing {

QCoreApplication& app()
{
    // A test binary runs on its own as well as under ctest: headless, with a UTF-8 locale.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("LC_ALL"))
        qputenv("LC_ALL", "C.UTF-8");
    static const bool uncounted = Connection::uncountedMemory(); // as the program runs SQLite
    (void)uncounted;
    static int argc = 1;
    static char name[] = "varid-tests";
    static char* argv[] = {name, nullptr};
    // An application is made only when none exists yet, so a test main that builds its own, such
    // as the QGuiApplication in test_act.cpp, is used as it stands. argc and argv are static
    // because QCoreApplication keeps references to them for its whole life.
    static QCoreApplication* a = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)a;
    return *QCoreApplication::instance();
}

void writePathIni(const QString& home, const char* interval, const char* start)
{
    QFile ini(QDir(home).filePath(QStringLiteral("Path.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(QByteArray("GLServerIP:127.0.0.1\r\nServerName:srv\r\nAdminName:sa\r\nAdminPass:secret\r\nInterval:") + interval
              + "\r\nTimeOpen:9:00\r\nTimeClose:19:00\r\nStart:" + start + "\r\nGLAliasName:main.db\r\nLocalAliasName:local.db\r\n");
    ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TwoDatabases::SetUp()
{
    app();
    ASSERT_TRUE(dir_.isValid());
    createEmbeddedDatabase(localFile(), DbRole::Local);
    createEmbeddedDatabase(mainFile(), DbRole::Main);
}

QVariant TwoDatabases::scalar(const QString& file, const QString& sql)
{
    // A fresh connection name on each call, so this read never shares or disturbs a connection the
    // code under test has open on the same file.
    const QString name = QUuid::createUuid().toString();
    QVariant out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        if (!q.exec(sql))
            ADD_FAILURE() << q.lastError().text().toStdString() << " in " << sql.toStdString();
        else if (q.next())
            out = q.value(0);
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

void TwoDatabases::connectBoth(DM& dm, DM2& dm2)
{
    dm.ADOC1.setConnectionString(ConnectionSettings{QString(), QStringLiteral("local.db"), {}, {}, true, {}, 15}, home());
    dm.ADOC1.connect();
    dm2.ADOC2.setConnectionString(ConnectionSettings{QString(), QStringLiteral("main.db"), {}, {}, false, {}, 15}, home());
    dm2.ADOC2.connect();
}

} // namespace varid::testing
