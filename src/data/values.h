#pragma once
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <optional>

namespace varid {

// Stored dates, period dates and the dates of SQL texts are calendar dates and wall-clock
// times with no zone. They are held as QDateTime in UTC, where every wall-clock time
// exists: a local-time QDateTime would turn a time inside a daylight-saving gap invalid.
QDateTime wallClock(const QDate& d, const QTime& t = QTime(0, 0));
// A clock reading ("now") as the same wall-clock time, without its zone.
QDateTime wallClock(const QDateTime& local);

// The month-name table, 1 to 12: "январь" to "декабрь"; empty outside it.
QString monthName(int month);

// The short date of the program: day.month.year, "23.12.2007".
QString shortDate(const QDate& d);

// Date and time as the log lines and text forms show them: "dd.mm.yyyy hh:mm:ss",
// the date alone when the time is exactly midnight.
QString dateTimeText(const QDateTime& dt);

// A column value as displayed: null gives "", a date-time its date text (with the time
// unless midnight), an integer its digits, other numbers their shortest form with at most
// 15 significant digits and a '.' separator, text as it stands.
QString textForm(const QVariant& v);

// "dd.mm.yyyy" or "dd.mm.yyyy hh:mm:ss"; nothing for any other text.
std::optional<QDateTime> parseDateText(const QString& text);

// The embedded databases keep dates as "yyyy-mm-dd hh:mm:ss".
QString storageText(const QDateTime& dt);
std::optional<QDateTime> parseStorageText(const QString& text);

bool isNumeric(const QVariant& v);

// No value, or a null one (QVariant::isNull() || !isValid()), decided here: every value
// read, filled in and bound is asked, and the two calls into Qt cost more than the answer.
inline bool isNullValue(const QVariant& v)
{
    const QVariant::Private& d = v.data_ptr();
    if (d.is_null || !d.typeInterface())
        return true;
    if (d.typeInterface()->flags & QMetaType::IsPointer)
        return v.isNull(); // a null pointer is a null value too
    return false;
}

// "'" + value + "'" with the value's quotes doubled: every value placed in an SQL text,
// period texts included, goes through here.
QString quoted(const QString& value);
// A value placed between single quotes in an SQL text: its own single quotes are doubled,
// so "O'Brien" is matched as it stands instead of breaking the statement.
QString sqlValue(const QString& value);

// Money columns have four decimal places: sums are compared at that scale, so the noise of
// adding the same amounts in another order cannot make two equal sums differ.
bool sameAmount(double a, double b);
bool lessAmount(double a, double b);

// The embedded file's texts are UTF-8. Each value read or bound crosses between UTF-8 and
// Qt's UTF-16, so both ways are checked as they are converted, in one pass: `fromUtf8Checked`
// gives false (and leaves `out` unspecified) for bytes that are not UTF-8; `toUtf8Checked`
// writes at most 3 bytes a character to `out` and gives -1 for a broken surrogate pair.
bool fromUtf8Checked(const char* bytes, qsizetype size, QString& out);
qsizetype toUtf8Checked(QStringView text, char* out);

} // namespace varid
