// A connection's statements on the embedded file's own handle: prepared once a text, bound
// as QSQLITE binds, without Qt's per-value and per-row layers.
#include "data/connection.h"
#include "data/connection_p.h"
#include "data/statementtrace.h"
#include "data/values.h"

#include <QCoreApplication>
#include <QSqlDriver>
#include <QSqlError>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace varid {

using detail::dbError;

QSqlQuery Connection::prepareNative(const QString& sql)
{
    if (!connected())
        throw DbError(u"Connection is closed"_s, true);
    QSqlQuery q(QSqlDatabase::database(name_, false));
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    if (!q.prepare(sql))
        throw dbError(errorSource(), q.lastError());
    return q;
}

namespace {
// A value bound as QSQLITE binds it, so the file holds what it always held. A text goes as
// UTF-8 written at `texts`, which moves past it; SQLite reads it there (it stays put until
// the statement is bound again).
int bindAsQt(sqlite3_stmt* st, int i, const QVariant& v, char*& texts)
{
    bool null = isNullValue(v);
    if (!null) {
        switch (v.typeId()) {
        case QMetaType::QString: null = static_cast<const QString*>(v.constData())->isNull(); break;
        case QMetaType::QByteArray: null = static_cast<const QByteArray*>(v.constData())->isNull(); break;
        case QMetaType::QDateTime: null = !static_cast<const QDateTime*>(v.constData())->isValid(); break;
        case QMetaType::QDate: null = !static_cast<const QDate*>(v.constData())->isValid(); break;
        case QMetaType::QTime: null = !static_cast<const QTime*>(v.constData())->isValid(); break;
        default: break;
        }
    }
    if (null)
        return sqlite3_bind_null(st, i);
    switch (v.typeId()) {
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return sqlite3_bind_blob(st, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
    case QMetaType::Int:
    case QMetaType::Bool:
        return sqlite3_bind_int(st, i, v.toInt());
    case QMetaType::Double:
        return sqlite3_bind_double(st, i, v.toDouble());
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(st, i, v.toLongLong());
    case QMetaType::QString: {
        // As UTF-8, the file's own encoding, so SQLite need not translate it; a text with a
        // broken surrogate pair goes as UTF-16, for SQLite to translate it as it always did.
        const QString* s = static_cast<const QString*>(v.constData());
        const qsizetype size = toUtf8Checked(*s, texts);
        if (size < 0)
            return sqlite3_bind_text16(st, i, s->utf16(), int(s->size() * sizeof(QChar)), SQLITE_TRANSIENT);
        const char* const text = size > 0 ? texts : ""; // an empty text, never a null pointer (NULL)
        texts += size;
        return sqlite3_bind_text64(st, i, text, sqlite3_uint64(size), SQLITE_STATIC, SQLITE_UTF8);
    }
    case QMetaType::QDateTime: {
        const QByteArray s = v.toDateTime().toString(Qt::ISODateWithMs).toLatin1();
        return sqlite3_bind_text(st, i, s.constData(), int(s.size()), SQLITE_TRANSIENT);
    }
    case QMetaType::QTime: {
        const QString s = v.toTime().toString(u"hh:mm:ss.zzz");
        return sqlite3_bind_text16(st, i, s.utf16(), int(s.size() * sizeof(QChar)), SQLITE_TRANSIENT);
    }
    default: {
        const QString s = v.toString();
        return sqlite3_bind_text16(st, i, s.utf16(), int(s.size() * sizeof(QChar)), SQLITE_TRANSIENT);
    }
    }
}

// The failure as QSQLITE reports it: its class and its text stay what they were.
QSqlError nativeError(sqlite3* h, const char* what, QSqlError::ErrorType type, int code)
{
    return QSqlError(QCoreApplication::translate("QSQLiteResult", what),
                     QString(reinterpret_cast<const QChar*>(sqlite3_errmsg16(h))), type, QString::number(code));
}
} // namespace

void Connection::dropNative()
{
    for (const Native& n : std::as_const(native_))
        sqlite3_finalize(n.st); // before the texts bound to it go
    native_.clear();
}

Connection::Native* Connection::nativeStatement(const QString& sql, int& rc)
{
    auto it = native_.find(sql);
    if (it != native_.end())
        return &*it;
    if (native_.size() >= 256)
        dropNative();
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v3(handle_, sql.toUtf8().constData(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    it = native_.insert(sql, Native{st, {}});
    return &*it;
}

sqlite3_stmt* Connection::handleStatement(const QString& sql, int& rc)
{
    rc = SQLITE_MISUSE;
    Native* const n = handle_ ? nativeStatement(sql, rc) : nullptr;
    return n ? n->st : nullptr;
}

QSqlError Connection::bindNative(Native& n, const QVariantList& binds)
{
    sqlite3_stmt* const st = n.st;
    if (sqlite3_bind_parameter_count(st) != binds.size())
        return QSqlError(QCoreApplication::translate("QSQLiteResult", "Parameter count mismatch"), QString(),
                         QSqlError::StatementError);
    // Room for every text at 3 bytes a character, made before the first is bound: the texts
    // of one binding never move once SQLite has been given them.
    size_t room = 0;
    for (const QVariant& v : binds)
        if (v.typeId() == QMetaType::QString)
            room += size_t(static_cast<const QString*>(v.constData())->size()) * 3;
    if (n.texts.size() < room)
        n.texts.resize(room);
    char* texts = n.texts.data();
    for (int i = 0; i < binds.size(); ++i) {
        const int rc = bindAsQt(st, i + 1, binds[i], texts);
        if (rc != SQLITE_OK) {
            sqlite3_reset(st);
            return nativeError(handle_, "Unable to bind parameters", QSqlError::StatementError, rc);
        }
    }
    return QSqlError();
}

std::shared_ptr<Connection::Shape> Connection::shapeOf(const Statement& st, QVariantList& values)
{
    // The same statement with other values (a lookup, a send marker) is translated once: its
    // values are bound to the cached shape. A text with its values written in is translated
    // each time and cached by its translated text.
    std::optional<Bindable> literal;
    if (st.values().isEmpty())
        literal = bindable(st);
    const QString& key = literal ? literal->sql : st.sql();
    auto it = cache_.find(key);
    if (it == cache_.end()) {
        if (cache_.size() >= 256)
            cache_.clear();
        auto shape = std::make_shared<Shape>();
        shape->bindable = literal ? *literal : bindable(st);
        it = cache_.insert(key, shape);
    }
    values = literal ? literal->fixed : (*it)->bindable.bind(st);
    return *it;
}

int Connection::execNative(const QString& sql, const QVariantList& binds, Wording wording)
{
    const qint64 t0 = StatementTrace::active() ? StatementTrace::now() : 0;
    const auto fail = [&](const QSqlError& e) {
        traceStatement(sql, binds, &e, 0, t0);
        return dbError(errorSource(), e);
    };
    int prepared = SQLITE_OK;
    Native* const native = nativeStatement(sql, prepared);
    if (!native)
        throw fail(nativeError(handle_, "Unable to execute statement", QSqlError::StatementError, prepared));
    if (const QSqlError e = bindNative(*native, binds); e.isValid())
        throw fail(e);
    sqlite3_stmt* const st = native->st;
    const int totalBefore = sqlite3_total_changes(handle_);
    int rc = sqlite3_step(st);
    while (rc == SQLITE_ROW) // a write that returns rows: they are not read
        rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
        // As QSQLITE words it: a commit without a code, any other statement with one.
        const QSqlError e = wording == Wording::Commit
            ? QSqlError(QCoreApplication::translate("QSQLiteDriver", "Unable to commit transaction"),
                        QString(reinterpret_cast<const QChar*>(sqlite3_errmsg16(handle_))), QSqlError::TransactionError)
            : nativeError(handle_, "Unable to fetch row", QSqlError::ConnectionError,
                          rc == SQLITE_ERROR ? sqlite3_reset(st) : rc);
        sqlite3_reset(st);
        throw fail(e);
    }
    // A statement that changed nothing (a transaction's BEGIN, a write that found no row)
    // says 0, not the count of the last write that did.
    const int rows = sqlite3_total_changes(handle_) != totalBefore ? sqlite3_changes(handle_) : 0;
    sqlite3_reset(st);
    if (StatementTrace::active())
        traceStatement(sql, binds, nullptr, rows, t0);
    return rows;
}

int Connection::execBound(const QString& sql, const QVariantList& binds)
{
    if (backend_ != Backend::Sqlite || viaOdbc_ || !handle_) {
        QSqlQuery& q = runBound(sql, binds);
        const int rows = q.numRowsAffected();
        q.finish();
        return rows;
    }
    if (!connected())
        throw DbError(u"Connection is closed"_s, true);
    ++statements_;
    auto it = translated_.constFind(sql);
    if (it == translated_.constEnd()) {
        if (translated_.size() >= 256)
            translated_.clear();
        it = translated_.insert(sql, translate(sql));
    }
    return execNative(*it, binds);
}

int Connection::execCached(const Statement& st)
{
    if (backend_ != Backend::Sqlite || viaOdbc_ || !handle_) {
        QSqlQuery& q = runCached(st);
        const int rows = q.isSelect() ? -1 : q.numRowsAffected();
        q.finish();
        return rows;
    }
    if (!connected())
        throw DbError(u"Connection is closed"_s, true);
    ++statements_;
    if (st.values().isEmpty()) {
        const Bindable b = bindable(st);
        return execNative(b.sql, b.fixed);
    }
    QVariantList values;
    const std::shared_ptr<Shape> shape = shapeOf(st, values);
    return execNative(shape->bindable.sql, values);
}

bool Connection::selectNative(const Statement& st, const std::function<bool(sqlite3_stmt*)>& columns,
                              const std::function<void(sqlite3_stmt*)>& row)
{
    if (backend_ != Backend::Sqlite || viaOdbc_ || !handle_)
        return false;
    if (!connected())
        throw DbError(u"Connection is closed"_s, true);
    QVariantList values;
    const std::shared_ptr<Shape> shape = shapeOf(st, values);
    const QString& sql = shape->bindable.sql;
    const qint64 t0 = StatementTrace::active() ? StatementTrace::now() : 0;
    const auto fail = [&](const QSqlError& e) {
        traceStatement(sql, values, &e, 0, t0);
        return dbError(errorSource(), e);
    };
    int prepared = SQLITE_OK;
    Native* const native = nativeStatement(sql, prepared);
    if (!native) {
        ++statements_;
        throw fail(nativeError(handle_, "Unable to execute statement", QSqlError::StatementError, prepared));
    }
    sqlite3_stmt* const s = native->st;
    if (!columns(s))
        return false;
    ++statements_;
    if (const QSqlError e = bindNative(*native, values); e.isValid())
        throw fail(e);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        row(s);
    if (rc != SQLITE_DONE) {
        const QSqlError e = nativeError(handle_, "Unable to fetch row", QSqlError::ConnectionError,
                                        rc == SQLITE_ERROR ? sqlite3_reset(s) : rc);
        sqlite3_reset(s);
        throw fail(e);
    }
    sqlite3_reset(s);
    if (StatementTrace::active())
        traceStatement(sql, values, nullptr, -1, t0);
    return true;
}


Connection::Bindable Connection::bindable(const Statement& st) const
{
    // Each value's place gets a quoted stand-in that no translation rule touches; the
    // translated text's quoted literals then become the bound parameters, the stand-ins
    // taking the statement's values and the text's own literals their text.
    static const QChar tag(0x1);
    QString marked;
    marked.reserve(st.sql().size() + 8 * st.values().size());
    st.split([&marked](QStringView piece) { marked += piece; },
             [&marked](int i) { marked += QLatin1Char('\'') + tag + QString::number(i) + QLatin1Char('\''); });
    const ParameterizedStatement p = parameterize(sqliteText(marked, false));
    Bindable b;
    b.sql = p.sql;
    for (const QVariant& v : p.values) {
        const QString text = v.toString();
        if (text.startsWith(tag)) {
            b.slots << text.mid(1).toInt();
            b.fixed << QVariant();
        } else {
            b.slots << -1;
            b.fixed << v;
        }
    }
    return b;
}

QVariantList Connection::Bindable::bind(const Statement& st) const
{
    QVariantList out;
    out.reserve(slots.size());
    for (qsizetype k = 0; k < slots.size(); ++k) {
        if (slots[k] < 0) {
            out << fixed[k];
            continue;
        }
        // As stored: a date in the embedded form, a null as the empty text it was as a literal.
        const QVariant& v = st.values()[slots[k]];
        if (isNullValue(v))
            out << QVariant(QString(QLatin1String("")));
        else if (v.typeId() == QMetaType::QDateTime)
            out << QVariant(storageText(v.toDateTime()));
        else if (v.typeId() == qMetaTypeId<Stamp>())
            out << QVariant(storageText(v.value<Stamp>().at));
        else if (v.typeId() == QMetaType::QDate)
            out << QVariant(storageText(wallClock(v.toDate())));
        else
            out << v;
    }
    return out;
}
QSqlQuery& Connection::runCachedNative(const Statement& st)
{
    if (!connected())
        throw DbError(u"Connection is closed"_s, true);
    ++statements_;
    QVariantList values;
    const std::shared_ptr<Shape> found = shapeOf(st, values);
    Shape& shape = *found;
    if (!shape.query) { // prepared through Qt once a text, on its first use here
        std::optional<QSqlQuery> prepared;
        prepared.emplace(QSqlDatabase::database(name_, false));
        prepared->setForwardOnly(true);
        prepared->setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
        if (!prepared->prepare(shape.bindable.sql))
            throw dbError(errorSource(), prepared->lastError());
        shape.query = std::move(prepared);
    }
    QSqlQuery& q = *shape.query;
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    const qint64 t0 = StatementTrace::active() ? StatementTrace::now() : 0;
    if (!q.exec()) {
        const QSqlError e = q.lastError();
        traceStatement(shape.bindable.sql, values, &e, 0, t0);
        q.finish();
        throw dbError(errorSource(), e);
    }
    if (StatementTrace::active())
        traceStatement(shape.bindable.sql, values, nullptr, q.isSelect() ? -1 : q.numRowsAffected(), t0);
    return q;
}

} // namespace varid
