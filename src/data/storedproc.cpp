/*
 * Runs a named stored procedure whose parameters are set by name or by place into values_, one
 * slot per declared parameter. On SQLite the body is read from SYS_PROC as a series of statements,
 * each prepared once and bound from values_ through parameter indexes. Over ODBC, a call text
 * binding every parameter in declared order is sent instead. executeInTransaction wraps either
 * path in a transaction, sent as one batch where the connection batches transactions, and prepared
 * bodies are rebuilt when the connection's generation changes.
 */
#include "data/storedproc.h"

#include "data/values.h"

using namespace Qt::StringLiterals;

namespace varid {

StoredProc::StoredProc(Connection& c, const QString& procName, QVector<ParamDef> params)
    : conn_(&c), name_(procName), params_(std::move(params)), values_(params_.size())
{
}

int StoredProc::indexOf(const QString& param) const
{
    // Names compare without case, and the first match wins.
    for (int i = 0; i < params_.size(); ++i)
        if (params_[i].name.compare(param, Qt::CaseInsensitive) == 0)
            return i;
    throw DbError(u"Parameter '%1' not found in %2"_s.arg(param, name_));
}

void StoredProc::set(const QString& param, const QVariant& value)
{
    setAt(indexOf(param), value);
}

void StoredProc::setAt(int i, const QVariant& value)
{
    if (isNullValue(value)) {
        values_[i] = QVariant(); // every parameter may be null; a null date stays null
        return;
    }
    // A date parameter given as text is parsed here, so a bad date fails when it is set rather
    // than in the database.
    if (params_[i].type == ParamType::DateTime && value.typeId() == QMetaType::QString) {
        const QString s = value.toString();
        const auto dt = parseDateText(s);
        if (!dt)
            throw DbError(u"'%1' is not a valid date and time"_s.arg(s));
        values_[i] = *dt;
        return;
    }
    values_[i] = value;
}

const QVector<int>& StoredProc::sourceColumns(const QStringList& columns, const QStringList& skip)
{
    // Equal lists that share their data compare at once: a walk's rows share one.
    if (!sources_.at.isEmpty() && sources_.columns == columns && sources_.skip == skip)
        return sources_.at;
    sources_.columns = columns;
    sources_.skip = skip;
    sources_.at.clear();
    for (const ParamDef& p : params_) {
        // A column matches the parameter's name without its first character.
        const QString name = p.name.mid(1);
        if (!skip.isEmpty() && skip.contains(name, Qt::CaseInsensitive)) {
            // -2 marks a skipped parameter and -1 a parameter with no column of its name.
            sources_.at << -2;
            continue;
        }
        int at = -1; // of two columns of one name, the last, as a row's lookup by name finds
        for (qsizetype c = columns.size() - 1; c >= 0 && at < 0; --c)
            if (columns[c].compare(name, Qt::CaseInsensitive) == 0)
                at = int(c);
        sources_.at << at;
    }
    return sources_.at;
}

QVariant StoredProc::param(const QString& param) const { return values_[indexOf(param)]; }

void StoredProc::clear() { values_ = QVector<QVariant>(params_.size()); }

void StoredProc::loadEmbeddedBody()
{
    // A changed generation forces the body to be read and prepared again.
    if (bodyGeneration_ == conn_->generation() && !body_.empty())
        return;
    body_.clear();
    QString base = name_;
    const int semi = base.indexOf(QLatin1Char(';'));
    // Only the part before the first ';' is looked up in SYS_PROC.
    if (semi >= 0) base.truncate(semi);
    QSqlQuery q = conn_->run(
        u"SELECT PROC_SQL FROM SYS_PROC WHERE upper(PROC_NAME)=upper(?) ORDER BY PROC_STEP"_s,
        QVariantList{base});
    QStringList statements;
    while (q.next())
        statements << q.value(0).toString();
    q.finish();
    // With no rows nothing has been prepared, so body_ stays empty and the next call looks the
    // procedure up again.
    if (statements.isEmpty())
        throw DbError(u"Could not find stored procedure '%1'"_s.arg(base));
    for (const QString& statement : statements) {
        const PositionalStatement st = positionalParams(statement);
        Compiled c{conn_->prepareNative(st.sql), {}, st};
        for (const QString& p : st.params)
            c.params << indexOf(p);
        body_.push_back(std::move(c));
    }
    bodyGeneration_ = conn_->generation();
}

namespace {
ColumnKind kindOfParam(ParamType t)
{
    switch (t) {
    case ParamType::DateTime: return ColumnKind::Date;
    case ParamType::Text: return ColumnKind::Text;
    // SmallInt counts as an integer, and any type not listed falls to Number.
    case ParamType::Integer: case ParamType::SmallInt: return ColumnKind::Integer;
    default: return ColumnKind::Number;
    }
}

QMetaType metaOf(ParamType t)
{
    switch (t) {
    case ParamType::DateTime: return QMetaType(QMetaType::QDateTime);
    case ParamType::Text: return QMetaType(QMetaType::QString);
    case ParamType::Integer: case ParamType::SmallInt: return QMetaType(QMetaType::Int);
    default: return QMetaType(QMetaType::Double);
    }
}
} // namespace

void StoredProc::execute()
{
    if (conn_->backend() == Backend::Sqlite) {
        loadEmbeddedBody();
        for (Compiled& c : body_)
            conn_->execPrepared(c.query, storageValues(c.params));
        return;
    }
    QStringList names;
    for (const ParamDef& p : params_)
        names << p.name;
    conn_->runBound(odbcCallText(name_, names), odbcBinds()).finish();
}

QVariantList StoredProc::storageValues(const QVector<int>& params) const
{
    QVariantList values;
    values.reserve(params.size());
    for (int i : params)
        values << conn_->toStorage(values_[i], kindOfParam(params_[i].type));
    return values;
}

void StoredProc::executeInTransaction()
{
    // Without batching there are three separate calls: begin, the body, then commit.
    if (!conn_->batchesTransactions()) {
        conn_->beginTransaction();
        execute();
        conn_->commit();
        return;
    }
    if (conn_->backend() == Backend::Odbc) {
        QStringList names;
        for (const ParamDef& p : params_)
            names << p.name;
        conn_->runTransaction(odbcTransactionText(name_, names), odbcBinds());
        return;
    }
    // The embedded file through the ODBC driver: it runs several statements in one call but
    // binds values to the first only, so the values are written into the text as literals.
    conn_->runTransaction(u"BEGIN IMMEDIATE;"_s + literalBody() + u"\nCOMMIT"_s);
}

QString StoredProc::literalBody()
{
    loadEmbeddedBody();
    QString body;
    for (const Compiled& c : body_) {
        // Values are written in as literals and trailing semicolons are stripped, so each
        // statement ends in exactly one.
        QString statement = withLiterals(c.text, storageValues(c.params)).trimmed();
        while (statement.endsWith(QLatin1Char(';')))
            statement.chop(1);
        body += QLatin1Char('\n') + statement + QLatin1Char(';');
    }
    return body;
}

QString StoredProc::odbcCall() const
{
    QStringList names;
    for (const ParamDef& p : params_)
        names << p.name;
    return odbcCallText(name_, names);
}

QVariantList StoredProc::odbcBinds() const
{
    QVariantList binds;
    for (int i = 0; i < params_.size(); ++i) {
        QVariant v = conn_->toStorage(values_[i], kindOfParam(params_[i].type));
        // A null becomes a null of the declared type, and any other value is converted to that
        // type.
        if (v.isNull())
            v = QVariant(metaOf(params_[i].type)); // a typed null, so the driver knows the type
        else if (v.metaType() != metaOf(params_[i].type))
            v.convert(metaOf(params_[i].type));   // the declared type, whatever the column gave
        binds << v;
    }
    return binds;
}

} // namespace varid
