// A connection's statements through Qt SQL: SQL Server through QODBC, each value bound by
// its own type on a statement kept for its text; the embedded file through the ODBC driver.
#include "data/connection.h"
#include "data/connection_p.h"
#include "data/statementtrace.h"
#include "data/typedbinds.h"

#include <QSqlError>

using namespace Qt::StringLiterals;

namespace varid {

using detail::dbError;

void Connection::execPrepared(QSqlQuery& q, const QVariantList& binds)
{
    if (!connected())
        throw DbError(u"Connection is closed"_s, true);
    if (handle_ && !viaOdbc_) {
        ++statements_;
        execNative(q.lastQuery(), binds);
        return;
    }
    ++statements_;
    for (int i = 0; i < binds.size(); ++i)
        q.bindValue(i, binds[i]);
    const qint64 t0 = StatementTrace::active() ? StatementTrace::now() : 0;
    const bool ok = q.exec();
    const QSqlError error = ok ? QSqlError() : q.lastError();
    if (StatementTrace::active())
        traceStatement(q.lastQuery(), binds, &error, ok && !q.isSelect() ? q.numRowsAffected() : -1, t0);
    q.finish();
    if (!ok)
        throw dbError(errorSource(), error);
}

QSqlQuery Connection::run(const QString& sql, const QVariantList& binds)
{
    if (!connected())
        throw DbError(u"Connection is closed"_s, true);
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    const QString text = backend_ == Backend::Sqlite ? sqliteText(sql, viaOdbc_) : sql;
    ++statements_;
    const qint64 t0 = StatementTrace::active() ? StatementTrace::now() : 0;
    const bool ok = execBinding(q, text, binds);
    settleRun(q, ok, text, binds, t0);
    return q;
}

void Connection::settleRun(const QSqlQuery& q, bool ok, const QString& traced, const QVariantList& binds, qint64 t0) const
{
    if (StatementTrace::active()) {
        const QSqlError e = ok ? QSqlError() : q.lastError();
        traceStatement(traced, binds, &e, ok && !q.isSelect() ? q.numRowsAffected() : -1, t0);
    }
    if (!ok)
        throw dbError(errorSource(), q.lastError());
}

struct Connection::OdbcStatement {
    QSqlQuery query;
    TypedBinds binds;
};

void Connection::settleOdbc()
{
    // Only one request's results can be pending on a link to SQL Server: those of the kept
    // statement run last are read to their end (or dropped) before anything else goes.
    if (lastOdbc_) {
        lastOdbc_->query.finish();
        lastOdbc_.reset();
    }
}

bool Connection::execBinding(QSqlQuery& q, const QString& text, const QVariantList& binds)
{
    if (backend_ == Backend::Odbc)
        settleOdbc();
    if (binds.isEmpty())
        return q.exec(text);
    if (!q.prepare(text))
        return false;
    if (backend_ == Backend::Odbc) {
        // SQL Server: each value by its own type (text as NVARCHAR), bound on the statement.
        TypedBinds typed;
        if (const QString problem = typed.apply(q, binds); !problem.isEmpty())
            throw DbError(problem);
        return q.exec();
    }
    for (const QVariant& b : binds)
        q.addBindValue(b);
    return q.exec();
}

QSqlQuery& Connection::runKept(const QString& text, const QVariantList& binds, bool& ok)
{
    settleOdbc();
    std::shared_ptr<OdbcStatement> st = odbcStatements_.value(text);
    if (!st) {
        if (odbcStatements_.size() >= 64) // a bound on what the server keeps prepared
            odbcStatements_.clear();
        st = std::make_shared<OdbcStatement>();
        st->query = QSqlQuery(QSqlDatabase::database(name_, false));
        st->query.setForwardOnly(true);
        st->query.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
        lastOdbc_ = st;
        if (!st->query.prepare(text)) {
            ok = false;
            return st->query;
        }
        odbcStatements_.insert(text, st);
    }
    lastOdbc_ = st;
    if (const QString problem = st->binds.apply(st->query, binds); !problem.isEmpty())
        throw DbError(problem);
    ok = st->query.exec();
    return st->query;
}

QSqlQuery& Connection::runBound(const QString& sql, const QVariantList& binds)
{
    if (backend_ != Backend::Odbc || binds.isEmpty()) {
        bound_ = std::make_unique<QSqlQuery>(run(sql, binds));
        return *bound_;
    }
    if (!connected())
        throw DbError(u"Connection is closed"_s, true);
    ++statements_;
    const qint64 t0 = StatementTrace::active() ? StatementTrace::now() : 0;
    bool ok = false;
    QSqlQuery& q = runKept(sql, binds, ok);
    settleRun(q, ok, sql, binds, t0);
    return q;
}

QSqlQuery& Connection::runCached(const Statement& st)
{
    if (backend_ == Backend::Odbc) {
        // SQL Server: the values as parameters of their own types, never in the text; the
        // trace shows the text with them written in, as the steps wrote it.
        if (!connected())
            throw DbError(u"Connection is closed"_s, true);
        const Statement::Parameters p = st.parameters();
        ++statements_;
        const qint64 t0 = StatementTrace::active() ? StatementTrace::now() : 0;
        bool ok = false;
        last_.reset();
        if (p.values.isEmpty()) {
            last_ = std::make_unique<QSqlQuery>(QSqlDatabase::database(name_, false));
            last_->setForwardOnly(true);
            last_->setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
            ok = execBinding(*last_, p.sql, {});
        }
        QSqlQuery& q = last_ ? *last_ : runKept(p.sql, p.values, ok);
        settleRun(q, ok, st.text(), {}, t0);
        return q;
    }
    if (viaOdbc_) {
        last_ = std::make_unique<QSqlQuery>(run(st.text()));
        return *last_;
    }
    return runCachedNative(st);
}

} // namespace varid
