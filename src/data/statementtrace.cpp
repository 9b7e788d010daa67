/*
 * Writes one tab-separated line per statement to a single process-wide file. record measures the
 * time since startedNs, names the outcome, builds the line with line() and appends it under a
 * mutex, flushing after each line. Every line first passes through mask, which hides the values of
 * columns whose name contains "PASS", whether they are '?' binds or quoted literals. Until open
 * succeeds, record still builds the line and then drops it; reopen replaces a rotated file under
 * the same name.
 */
#include "data/statementtrace.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlError>

#include <memory>

using namespace Qt::StringLiterals;

namespace varid {

std::atomic<bool> StatementTrace::active_{false};

namespace {
QMutex& mutex()
{
    // Function-local statics make the mutex, the file and the clock exist before first use,
    // whatever the order of static initialisation.
    static QMutex m;
    return m;
}
std::unique_ptr<QFile>& file()
{
    static std::unique_ptr<QFile> f;
    return f;
}
const QElapsedTimer& clock()
{
    // Started once, on the first call; now() counts from then.
    static const QElapsedTimer t = [] { QElapsedTimer e; e.start(); return e; }();
    return t;
}
QString oneLine(QString s)
{
    // "\r\n" is replaced first so that it becomes one blank, not two.
    s.replace(QLatin1String("\r\n"), QLatin1String(" "));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return s;
}
} // namespace

bool StatementTrace::open(const QString& path, QString* error)
{
    QMutexLocker lock(&mutex());
    // The new file replaces the current one only after it opens, so a failed open leaves the
    // running trace writing.
    auto f = std::make_unique<QFile>(path);
    // The trace holds the branch's data: Varid's user alone reads it, a file that was
    // there already included.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!f->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, ownerOnly)) {
        if (error)
            *error = path + u": "_s + f->errorString();
        return false;
    }
    // The permissions given to open apply only to a file it creates, so an existing file with
    // wider bits is narrowed here.
    if (f->permissions() & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser))
        f->setPermissions(ownerOnly);
    file() = std::move(f);
    // Starts the monotonic clock here if nothing has started it yet.
    clock();
    active_.store(true);
    return true;
}

bool StatementTrace::reopen(QString* error)
{
    // The lock is released before open, which takes the same mutex itself; holding it across that
    // call would deadlock.
    QString path;
    {
        QMutexLocker lock(&mutex());
        if (!file())
            return true;
        path = file()->fileName();
    }
    return open(path, error);
}

qint64 StatementTrace::now()
{
    return clock().nsecsElapsed();
}

QString StatementTrace::valueText(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return u"NULL"_s;
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return v.toDateTime().toString(u"dd.MM.yyyy hh:mm:ss"_s);
    case QMetaType::QDate:
        return v.toDate().toString(u"dd.MM.yyyy"_s);
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort:
        return v.toString();
    case QMetaType::Double: case QMetaType::Float:
        // 17 significant digits are enough to give back the exact double.
        return QString::number(v.toDouble(), 'g', 17);
    case QMetaType::QByteArray:
        return u"<%1 bytes>"_s.arg(v.toByteArray().size());
    default: {
        QString s = v.toString();
        // Quotes are doubled as in an SQL literal, so the logged value reads as SQL would.
        s.replace(QLatin1Char('\''), u"''"_s);
        return QLatin1Char('\'') + oneLine(s) + QLatin1Char('\'');
    }
    }
}

namespace {

bool secretColumn(QStringView name)
{
    // The match ignores case, so "Password", "USER_PASS" and "pass" all count.
    return name.contains(u"PASS", Qt::CaseInsensitive);
}

bool identChar(QChar c)
{
    // '@' counts as part of a name, so a procedure parameter written before '=' is read whole.
    return c.isLetterOrNumber() || c == u'_' || c == u'@';
}

// The identifier that ends just before `end` (blanks skipped), or an empty view.
QStringView identBefore(QStringView text, qsizetype end)
{
    while (end > 0 && text[end - 1].isSpace())
        --end;
    qsizetype start = end;
    while (start > 0 && identChar(text[start - 1]))
        --start;
    return text.mid(start, end - start);
}

// The length of a quoted literal starting at `i` ('...' with '' inside), or 0.
qsizetype literalLength(QStringView text, qsizetype i)
{
    if (i >= text.size() || text[i] != u'\'')
        return 0;
    for (qsizetype j = i + 1; j < text.size(); ++j) {
        if (text[j] != u'\'')
            continue;
        // A doubled quote is an escaped quote inside the literal, not its end.
        if (j + 1 < text.size() && text[j + 1] == u'\'') {
            ++j;
            continue;
        }
        return j - i + 1;
    }
    // An unclosed literal runs to the end of the text.
    return text.size() - i;
}

} // namespace

StatementTrace::Masked StatementTrace::mask(const QString& sql, const QVariantList& binds)
{
    Masked m{sql, binds};
    // A statement with no "PASS" anywhere is returned unchanged, without a scan.
    if (!sql.contains(u"PASS", Qt::CaseInsensitive))
        return m;
    static const QString hidden = u"***"_s;
    // The columns of an INSERT's list, for the values in the same places of its VALUES.
    QList<QStringView> insertColumns;
    const QStringView text(sql);
    const qsizetype values = text.indexOf(u"VALUES", 0, Qt::CaseInsensitive);
    if (text.trimmed().startsWith(u"INSERT", Qt::CaseInsensitive) && values > 0) {
        // The first pair of parentheses must close before VALUES to count as the column list. For
        // example, "INSERT INTO T (ID, PASS) VALUES (?, ?)" gives the columns ID and PASS, so the
        // second '?' is hidden.
        const qsizetype open = text.indexOf(u'(');
        const qsizetype close = open >= 0 ? text.indexOf(u')', open) : -1;
        if (open >= 0 && close > open && close < values)
            for (QStringView c : text.mid(open + 1, close - open - 1).split(u','))
                insertColumns << c.trimmed();
    }
    QString out;
    int mark = 0;
    int valuePlace = -1; // the place within VALUES (...), or -1 outside it
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        // The first '(' after VALUES opens the value list; each comma then advances the place, and
        // ')' closes the list.
        if (values > 0 && i > values && c == u'(' && valuePlace < 0) {
            valuePlace = 0;
        } else if (valuePlace >= 0 && c == u',') {
            ++valuePlace;
        } else if (valuePlace >= 0 && c == u')') {
            valuePlace = -2; // the list has ended
        }
        const bool isValue = c == u'?' || c == u'\'';
        if (!isValue) {
            out += c;
            ++i;
            continue;
        }
        // The column a value belongs to: "COL = value" (SET, WHERE, EXEC @P=value), or its place
        // in an INSERT's VALUES.
        QStringView column;
        qsizetype before = i;
        while (before > 0 && text[before - 1].isSpace())
            --before;
        // For example, in "SET PASS = 'x'" the blanks before the literal are skipped, the '=' is
        // found, and PASS is read just before it.
        if (before > 0 && text[before - 1] == u'=')
            column = identBefore(text, before - 1);
        else if (valuePlace >= 0 && valuePlace < insertColumns.size())
            column = insertColumns[valuePlace];
        const bool secret = !column.isEmpty() && secretColumn(column);
        if (c == u'?') {
            // mark counts every '?' in order, so it indexes the bind that this '?' takes even when
            // earlier ones were not hidden.
            if (secret && mark < m.binds.size())
                m.binds[mark] = hidden;
            ++mark;
            out += c;
            ++i;
        } else {
            const qsizetype n = literalLength(text, i);
            // The literal is skipped whole, so any quote or '?' inside it is not taken for a
            // value.
            out += secret ? u"'***'"_s : text.mid(i, n).toString();
            i += n;
        }
    }
    m.sql = out;
    return m;
}

QString StatementTrace::line(const QString& connection, const QString& rawSql, const QVariantList& rawBinds,
                             const QString& outcome, double ms)
{
    // A password never reaches the file: the values of columns named for one are "***".
    const Masked masked = mask(rawSql, rawBinds);
    const QString& sql = masked.sql;
    QStringList values;
    for (const QVariant& v : masked.binds)
        values << (v.typeId() == QMetaType::QString && v.toString() == QLatin1String("***") ? v.toString() : valueText(v));
    return QDateTime::currentDateTime().toString(u"dd.MM.yyyy hh:mm:ss.zzz"_s) + QLatin1Char('\t') + connection
        + QLatin1Char('\t') + oneLine(sql).trimmed() + QLatin1Char('\t') + QLatin1Char('[') + values.join(u", "_s)
        + QLatin1Char(']') + QLatin1Char('\t') + oneLine(outcome) + QLatin1Char('\t') + QString::number(ms, 'f', 3)
        + u" ms"_s;
}

void StatementTrace::record(const QString& connection, const QString& sql, const QVariantList& binds, const QSqlError* error,
                            int rows, qint64 startedNs)
{
    // startedNs must come from now(), so that both readings are on the same clock.
    const double ms = double(now() - startedNs) / 1e6;
    // A valid error gives "ошибка:" followed by its text, rows of -1 gives "выборка", and anything
    // else gives the row count.
    const QString outcome = error && error->isValid() ? u"ошибка: "_s + error->text().trimmed()
        : rows < 0                                   ? u"выборка"_s
                                                     : u"строк: %1"_s.arg(rows);
    const QByteArray bytes = line(connection, sql, binds, outcome, ms).toUtf8() + '\n';
    QMutexLocker lock(&mutex());
    // With no open file the line is dropped.
    if (file()) {
        file()->write(bytes);
        file()->flush();
    }
}

} // namespace varid
