/*
 * Rewrites and builds SQL text for the two backends by working on tokens rather than characters.
 * tokenize splits text into words, numbers, quoted strings, quoted names, runs of space and single
 * punctuation characters, and joining the token texts gives the input back unchanged, so each
 * rewriter copies through whatever it does not touch. For SQLite, sqliteTranslate normalizes date
 * literals and rewrites sums and "+" chains, sortedNotByIndex marks ORDER BY terms, and
 * parameterize, positionalParams and withLiterals move values between literals and "?" markers.
 * For SQL Server, the remaining functions quote connection-string values and build EXEC calls and
 * transactional batches.
 */
#include "data/dialect.h"
#include "data/serverlink.h"

#include "data/dberror.h"

#include "data/values.h"

#include <QRegularExpression>
#include <QVector>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace varid {

namespace {

enum class Tok { Word, Number, String, Quoted, Space, Punct };

struct Token {
    Tok kind;
    QString text;
};

bool isWordStart(QChar c) { return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('@') || c == QLatin1Char('#'); }
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('@') || c == QLatin1Char('#') || c == QLatin1Char('$'); }

// Each token starts where the previous one ended and keeps its exact text, quotes and brackets
// included.
QVector<Token> tokenize(const QString& s)
{
    QVector<Token> out;
    int i = 0;
    const int n = s.size();
    while (i < n) {
        const QChar c = s[i];
        int j = i + 1;
        Tok kind;
        // A doubled quote stays inside the literal, so 'it''s' is one token. A literal that never
        // closes runs to the end of the text.
        if (c == QLatin1Char('\'')) {
            kind = Tok::String;
            while (j < n) {
                if (s[j] == QLatin1Char('\'')) {
                    if (j + 1 < n && s[j + 1] == QLatin1Char('\'')) { j += 2; continue; }
                    ++j;
                    break;
                }
                ++j;
            }
        } else if (c == QLatin1Char('"') || c == QLatin1Char('[')) {
            // A "..." or [...] name has no escape for its closing character. The closing character
            // is included only when it is found.
            kind = Tok::Quoted;
            const QChar close = c == QLatin1Char('"') ? QLatin1Char('"') : QLatin1Char(']');
            while (j < n && s[j] != close) ++j;
            if (j < n) ++j;
        } else if (c.isSpace()) {
            kind = Tok::Space;
            while (j < n && s[j].isSpace()) ++j;
        } else if (c.isDigit()) {
            // Digits followed by letters, digits and dots form one token, e.g. "1.5" or "12abc". A
            // sign before a number is a separate Punct.
            kind = Tok::Number;
            while (j < n && (s[j].isLetterOrNumber() || s[j] == QLatin1Char('.'))) ++j;
        } else if (isWordStart(c)) {
            // "@", "#" and "_" may start a word and "$" may continue one, so @K_NID, @@TRANCOUNT
            // and #tmp are each a single word.
            kind = Tok::Word;
            while (j < n && isWordChar(s[j])) ++j;
        } else {
            // Each punctuation character is its own token, so "<>" and ">=" arrive as two tokens.
            kind = Tok::Punct;
        }
        out.push_back({kind, s.mid(i, j - i)});
        i = j;
    }
    return out;
}

// Returns t.size() when only space follows; prevSolid returns -1 when only space comes before.
int nextSolid(const QVector<Token>& t, int i)
{
    ++i;
    while (i < t.size() && t[i].kind == Tok::Space) ++i;
    return i;
}

int prevSolid(const QVector<Token>& t, int i)
{
    --i;
    while (i >= 0 && t[i].kind == Tok::Space) --i;
    return i;
}

// Any word counts here, keywords and @names included. Only a following "(" rules a word out.
// Quoted names are never bare columns.
bool isBareColumn(const QVector<Token>& t, int i)
{
    if (i < 0 || i >= t.size() || t[i].kind != Tok::Word)
        return false;
    const int nx = nextSolid(t, i);
    return !(nx < t.size() && t[nx].text == QLatin1String("(")); // a function call is no column
}

} // namespace

namespace {

// Compares case-insensitively, so "Between", "BETWEEN" and "between" all match.
bool isWord(const Token& t, const char* word)
{
    return t.kind == Tok::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// The column a string literal at `i` is compared with or assigned to, or "" when none:
// "COL = 'x'", "COL <> 'x'", "COL Between 'x' and 'y'", "COL not Between 'x' and 'y'".
QString dateContext(const QVector<Token>& t, int i)
{
    int p = prevSolid(t, i);
    if (p < 0)
        return QString();
    // A comparison operator, possibly written as two punctuation tokens ("<", ">").
    if (t[p].kind == Tok::Punct && u"=<>"_s.contains(t[p].text)) {
        // Walks back over every operator character, so "COL >= 'x'" and "COL != 'x'" both reach
        // COL. The entry test requires the last one to be "=", "<" or ">".
        while (p >= 0 && t[p].kind == Tok::Punct && u"=<>!"_s.contains(t[p].text))
            p = prevSolid(t, p);
        return p >= 0 && t[p].kind == Tok::Word ? t[p].text : QString();
    }
    if (isWord(t[p], "between")) {
        p = prevSolid(t, p);
        if (p >= 0 && isWord(t[p], "not"))
            p = prevSolid(t, p);
        return p >= 0 && t[p].kind == Tok::Word ? t[p].text : QString();
    }
    // This form needs a string literal as the lower bound: "COL Between @a and 'y'" gives "" and
    // leaves 'y' as written.
    if (isWord(t[p], "and")) {
        // The upper bound of a Between: the token before "and" is its lower bound.
        const int lower = prevSolid(t, p);
        if (lower < 0 || t[lower].kind != Tok::String)
            return QString();
        int b = prevSolid(t, lower);
        if (b < 0 || !isWord(t[b], "between"))
            return QString();
        b = prevSolid(t, b);
        if (b >= 0 && isWord(t[b], "not"))
            b = prevSolid(t, b);
        return b >= 0 && t[b].kind == Tok::Word ? t[b].text : QString();
    }
    return QString();
}

} // namespace

// Works in two passes over one token list: first it rewrites date literals in place, then it
// writes the text out with the sum and "+" rewrites. A null isDateColumn rewrites every literal
// that parses as a date. A null isTextColumn never treats a chain as text.
QString sqliteTranslate(const QString& tsql, const std::function<bool(const QString&)>& isDateColumn,
                        const std::function<bool(const QString&)>& isTextColumn, bool hasTsqlAdd, bool floatSums)
{
    QVector<Token> t = tokenize(tsql);

    for (int i = 0; i < t.size(); ++i) {
        Token& tok = t[i];
        if (tok.kind != Tok::String)
            continue;
        // The quotes are stripped but doubled quotes stay doubled, and only a literal that
        // parseDateText accepts goes on to be rewritten.
        const QString inner = tok.text.mid(1, tok.text.size() - 2);
        const auto dt = parseDateText(inner);
        if (!dt)
            continue;
        if (isDateColumn) {
            const QString column = dateContext(t, i);
            if (column.isEmpty() || !isDateColumn(column))
                continue;
        }
        // The date is written in storageText form, so every date the statement compares with a
        // date column has one spelling.
        tok.text = QLatin1Char('\'') + storageText(*dt) + QLatin1Char('\'');
    }

    QString out;
    out.reserve(tsql.size() + 16);
    for (int i = 0; i < t.size(); ++i) {
        // SQLite's total() returns a float and gives 0.0 where sum() would give NULL for no rows.
        // Only "sum" followed by "(" is renamed.
        if (floatSums && isWord(t[i], "sum")) {
            const int nx = nextSolid(t, i);
            if (nx < t.size() && t[nx].text == QLatin1String("(")) {
                out += u"total"_s;
                continue;
            }
        }
        // A column right after "*", "/", "%" or "-" starts no chain, so "x-b+c" stays as written
        // instead of becoming x-tsql_add(b,c), which would change its meaning.
        if (isBareColumn(t, i)) {
            const int before = prevSolid(t, i);
            const bool afterOperator = before >= 0 && t[before].kind == Tok::Punct
                && u"*/%-"_s.contains(t[before].text);
            QStringList operands{t[i].text};
            int last = i;
            if (!afterOperator) {
                for (;;) {
                    const int plus = nextSolid(t, last);
                    // The chain stops at the first "+" without a bare column on its right, so
                    // "a+b+1" becomes tsql_add(a,b)+1.
                    if (plus >= t.size() || t[plus].text != QLatin1String("+"))
                        break;
                    const int rhs = nextSolid(t, plus);
                    if (!isBareColumn(t, rhs))
                        break;
                    operands << t[rhs].text;
                    last = rhs;
                }
            }
            if (operands.size() > 1) {
                // With all operands text, "a+b+c" becomes ((a||b)||c). Otherwise it becomes
                // tsql_add(tsql_add(a,b),c), or "a+b+c" without tsql_add. The spaces between
                // operands are dropped in every case.
                const bool allText = isTextColumn && std::all_of(operands.begin(), operands.end(), isTextColumn);
                QString expr = operands[0];
                for (int k = 1; k < operands.size(); ++k) {
                    if (allText)
                        expr = u"(%1||%2)"_s.arg(expr, operands[k]);
                    else if (hasTsqlAdd)
                        expr = u"tsql_add(%1,%2)"_s.arg(expr, operands[k]);
                    else
                        expr += QLatin1Char('+') + operands[k];
                }
                out += expr;
                // Skips past the last operand; tokens after it are written normally.
                i = last;
                continue;
            }
        }
        out += t[i].text;
    }
    return out;
}

QString sortedNotByIndex(const QString& sql)
{
    const QVector<Token> t = tokenize(sql);
    // The last ORDER BY outside parentheses: the statement's own, not a subquery's.
    int by = -1;
    int depth = 0;
    // Parentheses inside strings or quoted names are part of those tokens, so they do not change
    // the depth.
    for (int i = 0; i < t.size(); ++i) {
        if (t[i].text == QLatin1String("("))
            ++depth;
        else if (t[i].text == QLatin1String(")"))
            --depth;
        else if (depth == 0 && isWord(t[i], "order")) {
            const int nx = nextSolid(t, i);
            if (nx < t.size() && isWord(t[nx], "by"))
                by = nx;
        }
    }
    // A statement without its own ORDER BY is returned as it came.
    if (by < 0)
        return sql;
    QString out;
    out.reserve(sql.size() + 8);
    for (int i = 0; i <= by; ++i)
        out += t[i].text;
    bool termStart = true;
    depth = 0;
    for (int i = by + 1; i < t.size(); ++i) {
        const Token& tok = t[i];
        // LIMIT, or a ")" closing a parenthesis opened before the ORDER BY, ends the terms, and
        // the rest is copied unchanged.
        if (depth == 0 && (isWord(tok, "limit") || tok.text == QLatin1String(")"))) {
            for (; i < t.size(); ++i)
                out += t[i].text;
            break;
        }
        // "ORDER BY a, 2 DESC, +b" becomes "ORDER BY +a, 2 DESC, +b". Commas inside a term's
        // parentheses start no new term.
        if (termStart && tok.kind != Tok::Space) {
            // A number is a column's place in the select list, which "+" would make a constant.
            if (tok.kind != Tok::Number && tok.text != QLatin1String("+"))
                out += QLatin1Char('+');
            termStart = false;
        }
        if (tok.text == QLatin1String("("))
            ++depth;
        else if (tok.text == QLatin1String(")"))
            --depth;
        else if (depth == 0 && tok.text == QLatin1String(","))
            termStart = true;
        out += tok.text;
    }
    return out;
}

// Every string literal becomes "?" and its unescaped text becomes a QString value in the same
// order, so "n = 'O''Neil'" gives "n = ?" with O'Neil. Date literals stay text values.
ParameterizedStatement parameterize(const QString& sql)
{
    ParameterizedStatement p;
    p.sql.reserve(sql.size());
    for (const Token& tok : tokenize(sql)) {
        if (tok.kind == Tok::String) {
            QString v = tok.text.mid(1, tok.text.size() - 2);
            v.replace(u"''"_s, u"'"_s);
            p.values << v;
            p.sql += QLatin1Char('?');
        } else {
            p.sql += tok.text;
        }
    }
    return p;
}

// "EXEC p @a, @b" gives sql "EXEC p ?, ?", params [@a, @b] and pieces ["EXEC p ", ", ", ""]. There
// is always one more piece than there are params, and an @ inside a string literal stays text.
PositionalStatement positionalParams(const QString& body)
{
    PositionalStatement st;
    QString piece;
    for (const Token& tok : tokenize(body)) {
        if (tok.kind == Tok::Word && tok.text.startsWith(QLatin1Char('@'))) {
            st.params << tok.text;
            st.sql += QLatin1Char('?');
            st.pieces << piece;
            piece.clear();
        } else {
            st.sql += tok.text;
            piece += tok.text;
        }
    }
    st.pieces << piece;
    return st;
}

QString sqliteLiteral(const QVariant& value)
{
    // Null as the drivers bind it: no value, or a null text, byte array or date.
    if (!value.isValid() || value.isNull()
        || (value.typeId() == QMetaType::QString && static_cast<const QString*>(value.constData())->isNull())
        || (value.typeId() == QMetaType::QByteArray && static_cast<const QByteArray*>(value.constData())->isNull())
        || (value.typeId() == QMetaType::QDateTime && !value.toDateTime().isValid()))
        return u"NULL"_s;
    switch (value.typeId()) {
    case QMetaType::Bool:
        // SQLite has no boolean type, so true is written as 1.
        return value.toBool() ? u"1"_s : u"0"_s;
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort:
        return value.toString();
    case QMetaType::Double: case QMetaType::Float: {
        const double d = value.toDouble();
        // SQLite has no literal for NaN or infinity, so those are written as NULL.
        if (!std::isfinite(d))
            return u"NULL"_s;
        // Seventeen significant digits keep a double exact when read back, so 0.1 is written as
        // 0.10000000000000001.
        return QString::number(d, 'g', 17);
    }
    case QMetaType::QDateTime:
        return QLatin1Char('\'') + storageText(value.toDateTime()) + QLatin1Char('\'');
    case QMetaType::QByteArray:
        // A byte array becomes a blob literal in lowercase hex, e.g. bytes 01 AB give X'01ab'.
        return u"X'"_s + QString::fromLatin1(value.toByteArray().toHex()) + QLatin1Char('\'');
    default:
        // Anything else, a QDate for one, goes in through its string form passed to sqlValue,
        // inside quotes.
        return QLatin1Char('\'') + sqlValue(value.toString()) + QLatin1Char('\'');
    }
}

QString withLiterals(const PositionalStatement& st, const QVariantList& values)
{
    // With pieces ["EXEC p ", ", ", ""] and values [5, true], the result is "EXEC p 5, 1". In a
    // build without asserts, a missing value is invalid and becomes NULL.
    Q_ASSERT(values.size() == st.params.size() && st.pieces.size() == st.params.size() + 1);
    QString text = st.pieces.value(0);
    for (int i = 0; i < st.params.size(); ++i)
        text += sqliteLiteral(values.value(i)) + st.pieces.value(i + 1);
    return text;
}

// A value that contains ";", "{" or "}", or that has leading or trailing space, is braced with
// each "}" doubled, so "a;b}" becomes "{a;b}}}". Any other value is returned as it is.
QString odbcAttributeValue(const QString& value)
{
    if (!value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('}'))
        && !value.contains(QLatin1Char('{')) && value.trimmed() == value)
        return value;
    QString v = value;
    v.replace(QLatin1Char('}'), u"}}"_s);
    return QLatin1Char('{') + v + QLatin1Char('}');
}

QString freetdsAttributeValue(const QString& value)
{
    if (!value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('}'))
        && !value.contains(QLatin1Char('{')) && value.trimmed() == value)
        return value;
    // FreeTDS ends a braced value at its first "}" followed by ";" and takes "}}" as two
    // braces: a "}" inside is written as it stands, and "};" cannot be passed at all.
    if (value.contains(QLatin1String("};")))
        throw DbError(u"значение связи содержит \"};\", которое FreeTDS не принимает: измените его в Path.ini и на сервере"_s);
    // Braced with no doubling, so "p}w;x" becomes "{p}w;x}".
    return QLatin1Char('{') + value + QLatin1Char('}');
}

QString odbcConnectionString(const ConnectionSettings& s)
{
    const ServerLink link = resolveServerLink(s);
    // A link the settings cannot make throws its refusal text rather than returning a partial
    // string.
    if (!link.refusal.isEmpty())
        throw DbError(link.refusal);
    return link.connectionString;
}

// Parameters are passed by name, so ["@K_NID", "@K_FIO"] give "SET NOCOUNT ON; EXEC p @K_NID=?,
// @K_FIO=?". With no names the result is just "SET NOCOUNT ON; EXEC p". NOCOUNT keeps row-count
// messages out of the results.
QString odbcCallText(const QString& procName, const QStringList& paramNames)
{
    QStringList assigns;
    for (const QString& p : paramNames)
        assigns << p + u"=?"_s;
    QString text = u"SET NOCOUNT ON; EXEC "_s + procName;
    if (!assigns.isEmpty())
        text += QLatin1Char(' ') + assigns.join(u", "_s);
    return text;
}

QString odbcTransactionText(const QString& procName, const QStringList& paramNames)
{
    return odbcBatchText({odbcCallText(procName, paramNames)});
}

// XACT_ABORT makes a run-time error roll back the whole transaction. Each call's own leading
// NOCOUNT is dropped because the batch sets it once. The final SELECT returns a row only after
// COMMIT has run, e.g. two calls give "...BEGIN TRAN; EXEC a; EXEC b; COMMIT TRAN; SELECT 1 AS
// COMMITTED".
QString odbcBatchText(const QStringList& calls)
{
    QString text = u"SET NOCOUNT ON; SET XACT_ABORT ON; BEGIN TRAN; "_s;
    static const QString noCount = u"SET NOCOUNT ON; "_s;
    for (const QString& c : calls)
        text += (c.startsWith(noCount) ? c.mid(noCount.size()) : c) + u"; "_s;
    return text + u"COMMIT TRAN; SELECT 1 AS COMMITTED"_s;
}

// Rolls back only when a transaction is still open, so it does nothing after a batch that
// committed or was already rolled back.
QString odbcBatchRollbackText()
{
    return u"IF @@TRANCOUNT > 0 ROLLBACK TRAN"_s;
}

} // namespace varid
