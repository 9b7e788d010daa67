/*
 * Collects stored-procedure calls and plain statements, then runs them all in one transaction.
 * Each added call keeps its own copy of its values. execute takes one of three paths: calls one at
 * a time between begin and commit, one ODBC batch with bound parameters, or one script with the
 * values written in as literals.
 */
#include "data/callbatch.h"

#include "data/dialect.h"

using namespace Qt::StringLiterals;

namespace varid {

void CallBatch::add(StoredProc& proc)
{
    // The values are copied now, so one procedure object can be added many times with different
    // values; execute puts each copy back just before that call runs.
    calls_.push_back(Call{&proc, proc.values(), Statement()});
    binds_ += int(proc.params().size());
}

void CallBatch::add(const Statement& statement)
{
    calls_.push_back(Call{nullptr, {}, statement});
    binds_ += int(statement.values().size());
}

void CallBatch::clear()
{
    calls_.clear();
    binds_ = 0;
}

void CallBatch::execute()
{
    if (calls_.isEmpty())
        return;
    // Without batch support each call runs on its own, inside one transaction begun and committed
    // here.
    if (!conn_.batchesTransactions()) {
        conn_.beginTransaction();
        for (const Call& c : std::as_const(calls_)) {
            if (!c.proc) {
                conn_.execCached(c.statement);
                continue;
            }
            c.proc->setValues(c.values);
            c.proc->execute();
        }
        conn_.commit();
        return;
    }
    if (conn_.backend() == Backend::Odbc) {
        // Every value a parameter of its own type; the trace shows the statements' values
        // written in, as the steps wrote them.
        QStringList texts, traced;
        QVariantList binds, tracedBinds;
        for (const Call& c : std::as_const(calls_)) {
            if (!c.proc) {
                const Statement::Parameters p = c.statement.parameters();
                texts << p.sql;
                binds << p.values;
                traced << c.statement.text();
                continue;
            }
            c.proc->setValues(c.values);
            const QVariantList values = c.proc->odbcBinds();
            texts << c.proc->odbcCall();
            traced << texts.last();
            binds << values;
            tracedBinds << values;
        }
        conn_.runTransaction(odbcBatchText(texts), binds, odbcBatchText(traced), tracedBinds);
        return;
    }
    QString text = u"BEGIN IMMEDIATE;"_s;
    for (const Call& c : std::as_const(calls_)) {
        if (!c.proc) {
            // The statement as the embedded file runs it, its bound values written in.
            const Connection::Bindable b = conn_.bindable(c.statement);
            PositionalStatement st;
            // Splitting on the placeholders gives one more piece than there are markers: "A=? and
            // B=?" yields three pieces and so two parameters.
            st.pieces = b.sql.split(QLatin1Char('?'));
            for (qsizetype k = 1; k < st.pieces.size(); ++k)
                st.params << u"?"_s;
            text += QLatin1Char('\n') + withLiterals(st, b.bind(c.statement)) + QLatin1Char(';');
            continue;
        }
        c.proc->setValues(c.values);
        text += c.proc->literalBody();
    }
    conn_.runTransaction(text + u"\nCOMMIT"_s);
}

} // namespace varid
