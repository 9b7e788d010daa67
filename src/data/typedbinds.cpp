/*
 * Binds a prepared QODBC statement's parameters directly through ODBC, each value with a C type
 * and an SQL type chosen from its QVariant type. kindOf sorts a value into a kind, and shapeOf
 * turns it into a Shape plus the bytes and length indicator the driver reads. TypedBinds::apply
 * copies those bytes into per-parameter buffers kept in Slots. It calls SQLBindParameter only for
 * a parameter that is unbound, whose shape changed or whose buffer is too small. The slots belong
 * to one statement handle, and a different handle or parameter count resets them all; sqlTypeOf
 * reuses shapeOf to name the server type a value would take.
 */
#include "data/typedbinds.h"

#include "data/statement.h"

#include <QDateTime>
#include <QLocale>
#include <QSqlQuery>
#include <QSqlResult>

#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <sql.h>
#include <sqlext.h>

using namespace Qt::StringLiterals;

namespace varid {

namespace {

// The binding families. Every QVariant type that kindOf does not list falls to Text and is bound
// as its toString().
enum class Kind { Text, Date, Decimal, Integer, Bit, Binary };

// Only the exact type id decides. Long and ULong are not in the integer list, so such a value is
// bound as text.
Kind kindOf(const QVariant& v)
{
    const int t = v.typeId();
    if (t == QMetaType::QDateTime || t == QMetaType::QDate || t == qMetaTypeId<Stamp>())
        return Kind::Date;
    if (t == QMetaType::Double || t == QMetaType::Float)
        return Kind::Decimal;
    if (t == QMetaType::Int || t == QMetaType::UInt || t == QMetaType::LongLong || t == QMetaType::ULongLong
        || t == QMetaType::Short || t == QMetaType::UShort)
        return Kind::Integer;
    if (t == QMetaType::Bool)
        return Kind::Bit;
    if (t == QMetaType::QByteArray)
        return Kind::Binary;
    return Kind::Text;
}

// Reduces the three date kinds to one QDateTime: a Stamp's at member, a QDate at midnight,
// otherwise toDateTime(). Only its date and time fields are used afterwards.
QDateTime dateOf(const QVariant& v)
{
    if (v.typeId() == qMetaTypeId<Stamp>())
        return v.value<Stamp>().at;
    if (v.typeId() == QMetaType::QDate)
        return QDateTime(v.toDate(), QTime(0, 0));
    return v.toDateTime();
}

#ifdef _WIN32
using ::SQLBindParameter;
using ::SQLGetDiagRecW;
#else
// The driver manager's entries, from the copy QODBC loaded (its handles are that copy's). A
// program that never speaks ODBC (the embedded files, a check, the demo) then does not load
// it at every start.
struct DriverManager {
    void* lib = nullptr;
    QString error; // why it could not be loaded
};
// Loaded once per process, on first use. RTLD_NOLOAD first picks up the library already mapped,
// and only if that fails is it loaded afresh; the dlerror text is kept for apply's message.
const DriverManager& driverManager()
{
    static const DriverManager dm = [] {
        DriverManager m;
        m.lib = ::dlopen("libodbc.so.2", RTLD_LAZY | RTLD_NOLOAD);
        if (!m.lib)
            m.lib = ::dlopen("libodbc.so.2", RTLD_LAZY);
        if (!m.lib)
            m.error = QString::fromLocal8Bit(::dlerror());
        return m;
    }();
    return dm;
}
// Looks an entry point up by name. It is null when the library did not load or lacks the symbol,
// and the wrappers below turn that into SQL_ERROR.
template <typename F>
F driverEntry(const char* name)
{
    void* const lib = driverManager().lib;
    return lib ? reinterpret_cast<F>(::dlsym(lib, name)) : nullptr;
}
// Has the same signature as the ODBC call, so apply calls it unchanged on both platforms. The
// symbol is resolved once, on the first bind, and held in the static.
SQLRETURN SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT i, SQLSMALLINT io, SQLSMALLINT cType, SQLSMALLINT sqlType,
                           SQLULEN size, SQLSMALLINT digits, SQLPOINTER buffer, SQLLEN bufferSize, SQLLEN* length)
{
    static const auto entry = driverEntry<decltype(&::SQLBindParameter)>("SQLBindParameter");
    return entry ? entry(stmt, i, io, cType, sqlType, size, digits, buffer, bufferSize, length) : SQLRETURN(SQL_ERROR);
}
SQLRETURN SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLWCHAR* state, SQLINTEGER* native,
                         SQLWCHAR* text, SQLSMALLINT room, SQLSMALLINT* length)
{
    static const auto entry = driverEntry<decltype(&::SQLGetDiagRecW)>("SQLGetDiagRecW");
    return entry ? entry(type, handle, record, state, native, text, room, length) : SQLRETURN(SQL_ERROR);
}
#endif

constexpr SQLULEN kTextSize = 4000;      // NVARCHAR(4000): SQL Server's longest but MAX
// VARBINARY's largest declared length. Longer byte arrays go as SQL_LONGVARBINARY, declared with
// their own size.
constexpr SQLULEN kBinarySize = 8000;
// Precision and scale of the DECIMAL that a floating-point value is declared as. decimalText keeps
// at most kDecimalScale digits after the point to match.
constexpr SQLULEN kDecimalDigits = 38;
constexpr SQLSMALLINT kDecimalScale = 10;

// How a value is declared to the driver, and its bytes.
struct Shape {
    // The defaults describe text, so a default Shape is the Text case until the text's length
    // passes kTextSize.
    SQLSMALLINT cType = SQL_C_WCHAR;
    SQLSMALLINT sqlType = SQL_WVARCHAR;
    SQLULEN size = kTextSize;
    SQLSMALLINT digits = 0;
    bool operator==(const Shape&) const = default;
};

// Fills `bytes` with the value in the driver's C layout and `length` with its byte count or
// SQL_NULL_DATA. A null keeps its kind's shape, so a parameter that turns null between executions
// keeps its declared type. Its bytes are then a placeholder ("0", zero or empty) behind the null
// indicator.
Shape shapeOf(const QVariant& v, QByteArray& bytes, SQLLEN& length)
{
    const bool null = v.isNull() || !v.isValid();
    Shape s;
    bytes.clear();
    switch (kindOf(v)) {
    case Kind::Text: {
        const QString text = null ? QString() : v.toString();
        // Holds UTF-16 code units, two bytes each, with no terminator. For example, "abc" gives 6
        // bytes and a length of 6.
        bytes = QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * qsizetype(sizeof(char16_t)));
        // The limit counts UTF-16 units, not bytes. A text of 4001 units goes as SQL_WLONGVARCHAR
        // declared with size 4001.
        if (SQLULEN(text.size()) > kTextSize) {
            s.sqlType = SQL_WLONGVARCHAR;
            s.size = SQLULEN(text.size());
        }
        break;
    }
    case Kind::Date: {
        // Precision 23 with 3 fraction digits. The struct's fraction field is in nanoseconds, so
        // msec 250 is stored as 250000000.
        s = Shape{SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3};
        const QDateTime dt = dateOf(v);
        if (!null && dt.isValid()) {
            const QDate d = dt.date();
            const QTime t = dt.time();
            const SQL_TIMESTAMP_STRUCT stamp{SQLSMALLINT(d.year()), SQLUSMALLINT(d.month()), SQLUSMALLINT(d.day()),
                                             SQLUSMALLINT(t.hour()), SQLUSMALLINT(t.minute()), SQLUSMALLINT(t.second()),
                                             SQLUINTEGER(t.msec()) * 1000000u};
            bytes = QByteArray(reinterpret_cast<const char*>(&stamp), sizeof(stamp));
        } else {
            bytes = QByteArray(sizeof(SQL_TIMESTAMP_STRUCT), '\0');
            // An invalid date is sent as a null too, with a zeroed struct. The early return keeps
            // the shared length line below from replacing SQL_NULL_DATA with the struct's size.
            length = SQL_NULL_DATA;
            return s;
        }
        break;
    }
    case Kind::Decimal:
        // The value is sent as text that the driver converts to DECIMAL(38,10), so the server gets
        // decimal digits rather than a binary double. For example, 0.1 goes as the bytes "0.1".
        s = Shape{SQL_C_CHAR, SQL_DECIMAL, kDecimalDigits, kDecimalScale};
        bytes = null ? QByteArray("0") : TypedBinds::decimalText(v.toDouble()).toLatin1();
        break;
    case Kind::Integer: {
        // Every listed integer width goes as a 64-bit signed BIGINT.
        s = Shape{SQL_C_SBIGINT, SQL_BIGINT, 19, 0};
        const SQLBIGINT n = null ? 0 : v.toLongLong();
        bytes = QByteArray(reinterpret_cast<const char*>(&n), sizeof(n));
        break;
    }
    case Kind::Bit: {
        s = Shape{SQL_C_BIT, SQL_BIT, 1, 0};
        bytes = QByteArray(1, !null && v.toBool() ? '\1' : '\0');
        break;
    }
    case Kind::Binary:
        s = Shape{SQL_C_BINARY, SQL_VARBINARY, kBinarySize, 0};
        bytes = null ? QByteArray() : v.toByteArray();
        if (SQLULEN(bytes.size()) > kBinarySize) {
            s.sqlType = SQL_LONGVARBINARY;
            s.size = SQLULEN(bytes.size());
        }
        break;
    }
    // Shared by every kind except Date's null path. A null's length is SQL_NULL_DATA whatever
    // placeholder bytes were filled.
    length = null ? SQL_NULL_DATA : SQLLEN(bytes.size());
    return s;
}

} // namespace

// Holds one Slot per parameter, in parameter order, for the handle in `statement`. The driver
// keeps the buffer's address and length's address from SQLBindParameter, so neither may move
// between a bind and the executions that read them.
struct TypedBinds::Slots {
    struct Slot {
        Shape shape;
        std::vector<char> buffer; // the driver reads the value here at each execution
        SQLLEN length = 0;
        // False until SQLBindParameter succeeds, and false again after a failed bind, so the next
        // apply binds that parameter again.
        bool bound = false;
    };
    std::vector<Slot> slot;
    SQLHANDLE statement = nullptr;
};

TypedBinds::TypedBinds() : slots_(std::make_unique<Slots>()) {}

TypedBinds::~TypedBinds() = default;

QString TypedBinds::decimalText(double d)
{
    // The shortest digits that give the number back, then no more than ten after the point.
    QString text = QString::number(d, 'f', QLocale::FloatingPointShortest);
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    // Only a shortest form with more than ten fraction digits is rounded. For example, 1/3 gives
    // sixteen, so it is redone at ten places as "0.3333333333".
    if (point >= 0 && text.size() - point - 1 > kDecimalScale) {
        text = QString::number(d, 'f', kDecimalScale);
        // Rounding to ten places can leave trailing zeros. For example, 0.12300000000001 becomes
        // "0.1230000000" and then "0.123".
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        // When every fraction digit was a zero, as for 1.00000000000001, the bare point is dropped
        // too, giving "1".
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

// Needs `q` already prepared, so that its result carries a native statement handle, and runs
// before each exec(). A new handle, or a different number of values, resets every slot, so all
// parameters are then bound afresh.
QString TypedBinds::apply(QSqlQuery& q, const QVariantList& values)
{
    const QSqlResult* result = q.result();
    const QVariant handle = result ? result->handle() : QVariant();
    if (!handle.isValid() || !handle.constData())
        return u"the statement has no ODBC handle to bind to"_s;
    // The variant's data is read as the SQLHANDLE itself.
    const SQLHANDLE stmt = *static_cast<const SQLHANDLE*>(handle.constData());
    if (stmt != slots_->statement || slots_->slot.size() != std::size_t(values.size())) {
        slots_->statement = stmt;
        slots_->slot.assign(values.size(), Slots::Slot{});
    }
    QByteArray bytes;
    for (qsizetype i = 0; i < values.size(); ++i) {
        Slots::Slot& s = slots_->slot[i];
        SQLLEN length = 0;
        const Shape shape = shapeOf(values[i], bytes, length);
        // Room for the bytes and a terminator, so even the empty text has a buffer.
        const std::size_t need = std::size_t(bytes.size()) + sizeof(char16_t);
        // A same-shaped value that fits is only copied into the bound buffer, which the driver
        // reads at the next execution.
        const bool rebind = !s.bound || !(shape == s.shape) || need > s.buffer.size();
        if (rebind) {
            // Room to grow: a longer value later need not bind the parameter again (FreeTDS
            // would prepare the statement again for it).
            s.shape = shape;
            // Growth at least doubles, from 128 bytes. A 100-byte text needs 102 and gets 128; a
            // later 300-byte text in that slot needs 302 and gets max(302, 256, 128) = 302.
            s.buffer.assign(std::max({need, 2 * s.buffer.size(), std::size_t(128)}), '\0');
        }
        std::memcpy(s.buffer.data(), bytes.constData(), std::size_t(bytes.size()));
        std::memset(s.buffer.data() + bytes.size(), 0, sizeof(char16_t));
        s.length = length;
        // For a slot that is already bound, the copied bytes and the new length are all the driver
        // needs.
        if (!rebind)
            continue;
        // ODBC numbers parameters from 1. The whole buffer's size is passed, while &s.length gives
        // the driver this value's byte count or SQL_NULL_DATA.
        const SQLRETURN r = SQLBindParameter(stmt, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, s.shape.cType, s.shape.sqlType,
                                             s.shape.size, s.shape.digits, s.buffer.data(), SQLLEN(s.buffer.size()),
                                             &s.length);
        if (!SQL_SUCCEEDED(r)) {
            s.bound = false;
#ifndef _WIN32
            // A failed bind with no driver manager loaded has no diagnostics to read, so the load
            // error is reported instead.
            if (!driverManager().lib)
                return u"value %1 could not be bound: the ODBC driver manager (libodbc.so.2) could not be loaded: %2"_s
                    .arg(i + 1)
                    .arg(driverManager().error);
#endif
            SQLWCHAR state[6] = {};
            SQLWCHAR text[512] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT n = 0;
            // Only the first diagnostic record is read. 511 leaves room in the 512-unit buffer,
            // and `n` is the text length it reports.
            SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, text, 511, &n);
            return u"value %1 could not be bound: %2"_s
                .arg(i + 1)
                .arg(QString::fromUtf16(reinterpret_cast<const char16_t*>(text), n));
        }
        s.bound = true;
    }
    return {};
}

// Shapes the value as apply would and names its SQL type. For example, a 5000-character text gives
// "NVARCHAR(MAX)" and a null double gives "DECIMAL(38,10) NULL"; both binary shapes fall to
// "VARBINARY".
QString TypedBinds::sqlTypeOf(const QVariant& v)
{
    QByteArray bytes;
    SQLLEN length = 0;
    const Shape s = shapeOf(v, bytes, length);
    QString type;
    switch (s.sqlType) {
    case SQL_WVARCHAR: type = u"NVARCHAR(%1)"_s.arg(s.size); break;
    case SQL_WLONGVARCHAR: type = u"NVARCHAR(MAX)"_s; break;
    case SQL_TYPE_TIMESTAMP: type = u"DATETIME"_s; break;
    case SQL_DECIMAL: type = u"DECIMAL(%1,%2)"_s.arg(s.size).arg(s.digits); break;
    case SQL_BIGINT: type = u"BIGINT"_s; break;
    case SQL_BIT: type = u"BIT"_s; break;
    default: type = u"VARBINARY"_s; break;
    }
    return length == SQL_NULL_DATA ? type + u" NULL"_s : type;
}

} // namespace varid
