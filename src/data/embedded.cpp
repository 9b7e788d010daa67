/*
 * Creates the embedded SQLite database files and runs scripts on them. Each operation opens the
 * file as a short-lived Qt connection of its own and works directly on its sqlite3 handle.
 * Creating a database deletes any existing file and applies the schema (plus the local schema for
 * the local role) in one WAL-mode transaction. It then stores each procedure's statements, split
 * from the compiled-in scripts, as numbered SYS_PROC rows.
 */
#include "data/embedded.h"

#include "data/dberror.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

// The scripts are compiled into the core library, which is static: register them once.
static void initDbResources() { Q_INIT_RESOURCE(db); }

namespace varid {

namespace {
QString resourceText(const QString& name)
{
    // The static initializer calls initDbResources once, on the first call, before any resource is
    // opened.
    static const bool registered = (initDbResources(), true);
    (void)registered;
    QFile f(u":/db/"_s + name);
    if (!f.open(QIODevice::ReadOnly))
        throw DbError(u"Missing embedded script "_s + name);
    return QString::fromUtf8(f.readAll());
}

// Opens the file as its own short-lived connection and hands the sqlite3 handle to `work`.
template <typename F>
void withSqlite(const QString& file, F work)
{
    // A fresh unique name keeps nested or concurrent calls from sharing or replacing one another's
    // connection.
    const QString name = u"varid-embedded-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(file);
        if (!db.open())
            throw DbError(db.lastError().text());
        sqlite3* handle = *static_cast<sqlite3* const*>(db.driver()->handle().data());
        try {
            work(db, handle);
        } catch (...) {
            db.close();
            throw;
        }
        db.close();
    }
    // The QSqlDatabase has left scope by now, so no copy of it is still using the connection being
    // removed.
    QSqlDatabase::removeDatabase(name);
}

void exec(sqlite3* h, const QString& script)
{
    char* err = nullptr;
    if (sqlite3_exec(h, script.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        // sqlite3_exec may leave err null, so a fixed text is used instead.
        const QString msg = QString::fromUtf8(err ? err : "script failed");
        sqlite3_free(err);
        throw DbError(msg);
    }
}
} // namespace

QVector<ProcBody> parseProcedures(const QString& text)
{
    QVector<ProcBody> out;
    QString current;
    // Lines are trimmed. "-- PROC name" starts a procedure (mid(8) drops the marker), and a line
    // ending in ';' ends a statement without its ';'. Blank lines, other "--" lines and text
    // before the first header are skipped. Example: "-- PROC P", "SELECT 1", "FROM T;" gives P
    // with "SELECT 1\nFROM T".
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("-- PROC "))) {
            out.push_back({line.mid(8).trimmed(), {}});
            current.clear();
            continue;
        }
        if (line.isEmpty() || line.startsWith(QLatin1String("--")) || out.isEmpty())
            continue;
        current += (current.isEmpty() ? QString() : u"\n"_s) + line;
        if (line.endsWith(QLatin1Char(';'))) {
            current.chop(1);
            out.back().statements << current;
            current.clear();
        }
    }
    return out;
}

void runSqliteScript(const QString& file, const QString& script)
{
    withSqlite(file, [&](QSqlDatabase&, sqlite3* h) { exec(h, script); });
}

void createEmbeddedDatabase(const QString& file, DbRole role)
{
    if (QFile::exists(file) && !QFile::remove(file))
        throw DbError(u"Cannot replace "_s + file);
    QString schema = resourceText(u"schema.sql"_s);
    if (role == DbRole::Local)
        schema += resourceText(u"schema_local.sql"_s);
    const auto procs = parseProcedures(resourceText(
        role == DbRole::Local ? u"procs_local.sql"_s : u"procs_main.sql"_s)
        + resourceText(u"procs_realiz.sql"_s));
    withSqlite(file, [&](QSqlDatabase& db, sqlite3* h) {
        exec(h, u"PRAGMA journal_mode=WAL;BEGIN;"_s + schema + u";COMMIT;"_s);
        QSqlQuery q(db);
        // All inserts share one transaction; a failed insert throws before commit, and withSqlite
        // closes the file with it uncommitted.
        db.transaction();
        q.prepare(u"INSERT INTO SYS_PROC (PROC_NAME, PROC_STEP, PROC_SQL) VALUES (?,?,?)"_s);
        for (const ProcBody& p : procs) {
            for (int i = 0; i < p.statements.size(); ++i) {
                q.addBindValue(p.name);
                // PROC_STEP counts from 1, in the order the statements appear in the script.
                q.addBindValue(i + 1);
                q.addBindValue(p.statements[i]);
                if (!q.exec())
                    throw DbError(q.lastError().text());
            }
        }
        db.commit();
    });
}

} // namespace varid
