/*
 * Converts values between the program's forms: wall-clock dates held as UTC QDateTime, the
 * dd.MM.yyyy display texts, the embedded databases' yyyy-MM-dd storage texts, SQL literals with
 * doubled quotes, money compared at four decimal places, and UTF-8 to and from UTF-16 with
 * validation. The date parsers share DateReader, a cursor whose take calls advance only on a
 * match. Each parser is a fixed sequence of reads that gives up at the first -1 or false.
 * storageText and parseStorageText each keep a per-thread copy of their last input and result.
 * Period's text and date members are built here from shortDate and wallClock.
 */
#include "data/values.h"
#include "data/period.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace varid {

// Reuses the date and time fields as UTC, so no wall-clock time is skipped or repeated by a
// daylight-saving change. For example, 02:30 on a spring-forward day stays 02:30.
QDateTime wallClock(const QDate& d, const QTime& t)
{
    return QDateTime(d, t, Qt::UTC);
}

// Keeps local's own date and time fields and drops its zone. The instant therefore changes unless
// local was already UTC.
QDateTime wallClock(const QDateTime& local)
{
    return QDateTime(local.date(), local.time(), Qt::UTC);
}

QString monthName(int month)
{
    static const char* const names[12] = {"январь", "февраль", "март", "апрель", "май", "июнь",
                                          "июль", "август", "сентябрь", "октябрь", "ноябрь", "декабрь"};
    // 0 and 13 give an empty QString, and month 1 maps to names[0].
    if (month < 1 || month > 12)
        return QString();
    return QString::fromUtf8(names[month - 1]);
}

QString shortDate(const QDate& d)
{
    return d.toString(u"dd.MM.yyyy"_s);
}

QString dateTimeText(const QDateTime& dt)
{
    // Only exact midnight, seconds and milliseconds included, drops the time. 00:00:01 still shows
    // the full form.
    if (dt.time() == QTime(0, 0))
        return shortDate(dt.date());
    return dt.toString(u"dd.MM.yyyy hh:mm:ss"_s);
}

// Only the type id counts, so Bool, and text holding digits, are not numeric.
bool isNumeric(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Double: case QMetaType::Float:
    case QMetaType::Long: case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

QString textForm(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return u""_s; // empty, not null: a text parameter from it is '' on the server
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return dateTimeText(v.toDateTime());
    case QMetaType::QDate:
        return shortDate(v.toDate());
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Short: case QMetaType::Long:
        return QString::number(v.toLongLong());
    case QMetaType::UInt: case QMetaType::ULongLong: case QMetaType::UShort: case QMetaType::ULong:
        return QString::number(v.toULongLong());
    case QMetaType::Double: case QMetaType::Float:
        // 15 significant digits hide the noise of double arithmetic. For example, 0.1+0.2 shows as
        // "0.3", while 1e20 comes out in exponent form.
        return QString::number(v.toDouble(), 'g', 15);
    case QMetaType::Bool:
        // Gives capitalised "True" and "False", not the lower-case words of toString().
        return v.toBool() ? u"True"_s : u"False"_s;
    default:
        return v.toString();
    }
}

namespace {
// A date's text read field by field: digits only where the format has them, its separators
// where it has them. A hand reader, as both texts are read for every date value that comes
// by, and a pattern would first be compiled at every start.
class DateReader {
public:
    explicit DateReader(QStringView text) : t_(text)
    {
        if (t_.endsWith(u'\n')) // as "$" reads it: before a last line break
            t_.chop(1);
    }
    // `min` to `max` digits: their number, or -1.
    int number(int min, int max)
    {
        // Reads up to `max` digits greedily and never backs up. For example, "123" with (1,2)
        // takes "12" and leaves "3" for the next call; fewer than `min` digits gives -1, with the
        // cursor already past those read.
        int n = 0;
        int digits = 0;
        while (digits < max && at_ < t_.size() && t_[at_] >= u'0' && t_[at_] <= u'9') {
            n = n * 10 + (t_[at_].unicode() - u'0');
            ++at_;
            ++digits;
        }
        return digits >= min ? n : -1;
    }
    bool take(char16_t c)
    {
        // Advances only on a match, so a failed take leaves the position for another try, which
        // takeAny relies on.
        if (at_ < t_.size() && t_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool takeAny(char16_t a, char16_t b) { return take(a) || take(b); }
    // Any number of digits: how many there were.
    qsizetype skipDigits()
    {
        // Used for a fraction's digits, which may be any number and are not kept.
        const qsizetype from = at_;
        while (at_ < t_.size() && t_[at_] >= u'0' && t_[at_] <= u'9')
            ++at_;
        return at_ - from;
    }
    // Each parser checks this last, so any trailing text rejects the whole date.
    bool atEnd() const { return at_ == t_.size(); }

private:
    // This is a view, not a copy, so the reader must not outlive the text it was given.
    QStringView t_;
    qsizetype at_ = 0;
};

// QDate and QTime reject impossible fields. So 31.02.2020 or 24:00:00 give nothing rather than a
// rolled-over date.
std::optional<QDateTime> dateOf(int year, int month, int day, int hour, int minute, int second)
{
    const QDate d(year, month, day);
    const QTime t(hour, minute, second);
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    return wallClock(d, t);
}
} // namespace

std::optional<QDateTime> parseDateText(const QString& text)
{
    // d.m.yyyy or dd.mm.yyyy, then perhaps " h:mm:ss".
    DateReader r(text);
    // Traces "7.3.2021 9:05:00" as day 7, month 3, year 2021 and hour 9, then two-digit minutes
    // and seconds. "07.03.2021 9:5:00" fails at the minutes.
    const int day = r.number(1, 2);
    if (day < 0 || !r.take(u'.'))
        return std::nullopt;
    const int month = r.number(1, 2);
    if (month < 0 || !r.take(u'.'))
        return std::nullopt;
    // The year must be exactly four digits. A two-digit year fails, and a fifth digit is left for
    // atEnd to reject.
    const int year = r.number(4, 4);
    if (year < 0)
        return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    // The time part is all or nothing: a space must be followed by a full h:mm:ss.
    if (r.take(u' ')) {
        hour = r.number(1, 2);
        if (hour < 0 || !r.take(u':') || (minute = r.number(2, 2)) < 0 || !r.take(u':') || (second = r.number(2, 2)) < 0)
            return std::nullopt;
    }
    if (!r.atEnd())
        return std::nullopt;
    return dateOf(year, month, day, hour, minute, second);
}

QString storageText(const QDateTime& dt)
{
    // A walk's rows share few dates: the last one written is kept, per thread.
    thread_local QDateTime lastDate;
    thread_local QString lastText;
    // The time spec is compared too, because QDateTime equality compares instants, so a UTC value
    // and a local value of one moment are equal but format differently. The isNull test stops a
    // first invalid dt from matching the default lastDate.
    if (dt == lastDate && !lastText.isNull() && dt.timeSpec() == lastDate.timeSpec())
        return lastText;
    const QDate d = dt.date();
    const QTime t = dt.time();
    // Invalid or out-of-range dates use Qt's formatting, because put writes a fixed number of
    // digits and a negative or five-digit year does not fit it.
    if (!dt.isValid() || d.year() < 0 || d.year() > 9999) {
        lastText = dt.toString(u"yyyy-MM-dd hh:mm:ss"_s);
    } else {
        // "yyyy-MM-dd hh:mm:ss" put together digit by digit: the format is not read again
        // for each of a walk's dates.
        char16_t text[19];
        // Writes `digits` digits from right to left, padding with zeros. For example, put(5, 3, 2)
        // writes "03" at positions 5 and 6.
        const auto put = [&](int at, int value, int digits) {
            for (int k = digits - 1; k >= 0; --k, value /= 10)
                text[at + k] = char16_t(u'0' + value % 10);
        };
        put(0, d.year(), 4);
        text[4] = u'-';
        put(5, d.month(), 2);
        text[7] = u'-';
        put(8, d.day(), 2);
        text[10] = u' ';
        put(11, t.hour(), 2);
        text[13] = u':';
        put(14, t.minute(), 2);
        text[16] = u':';
        put(17, t.second(), 2);
        lastText = QString(reinterpret_cast<const QChar*>(text), 19);
    }
    lastDate = dt;
    return lastText;
}

// Accepts "2021-03-07", "2021-03-07 09:05" and "2021-03-07T09:05:30.123". The fraction is skipped,
// so times keep whole seconds.
std::optional<QDateTime> parseStorageText(const QString& text)
{
    // The same for reading: the last text read, and what it gave.
    thread_local QString lastText;
    thread_local std::optional<QDateTime> lastDate;
    // A failed parse is cached too, so the same bad text returns nothing again without being read.
    if (!lastText.isNull() && text == lastText)
        return lastDate;
    // yyyy-mm-dd, then perhaps " hh:mm" or "Thh:mm", ":ss" and a fraction of a second.
    lastDate = [&]() -> std::optional<QDateTime> {
        DateReader r(text);
        const int year = r.number(4, 4);
        int month = -1, day = -1;
        if (year < 0 || !r.take(u'-') || (month = r.number(2, 2)) < 0 || !r.take(u'-') || (day = r.number(2, 2)) < 0)
            return std::nullopt;
        int hour = 0, minute = 0, second = 0;
        if (r.takeAny(u' ', u'T')) {
            hour = r.number(2, 2);
            if (hour < 0 || !r.take(u':') || (minute = r.number(2, 2)) < 0)
                return std::nullopt;
            if (r.take(u':') && (second = r.number(2, 2)) < 0)
                return std::nullopt;
            // A point must bring at least one digit, so "2021-03-07 09:05:30." is rejected.
            if (r.take(u'.') && r.skipDigits() == 0)
                return std::nullopt;
        }
        if (!r.atEnd())
            return std::nullopt;
        return dateOf(year, month, day, hour, minute, second);
    }();
    lastText = text;
    return lastDate;
}

QString sqlValue(const QString& value)
{
    QString v = value;
    v.replace(QLatin1Char('\''), u"''"_s);
    return v;
}

QString quoted(const QString& value)
{
    return QLatin1Char('\'') + sqlValue(value) + QLatin1Char('\'');
}

namespace {
// Rounds to whole ten-thousandths, with halves away from zero. For example, 0.1+0.2 and 0.3 both
// give 3000, so sameAmount sees them as equal.
qint64 scaled(double v) { return std::llround(v * 10000.0); }
} // namespace

bool sameAmount(double a, double b) { return scaled(a) == scaled(b); }
// Strict at the same scale: two amounts that scale to the same integer are not less than each
// other.
bool lessAmount(double a, double b) { return scaled(a) < scaled(b); }

} // namespace varid

namespace varid {

QString Period::startText() const { return shortDate(from); }
QString Period::endText() const { return shortDate(to); }
// Decodes in one pass straight into out's UTF-16 storage. out is sized to `size` first, since each
// byte yields at most one UTF-16 unit (a 4-byte sequence gives two), and is then truncated to what
// was written.
bool fromUtf8Checked(const char* bytes, qsizetype size, QString& out)
{
    out = QString(size, Qt::Uninitialized); // never more characters than bytes
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* const end = s + size;
    const auto follows = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (s < end) {
        const unsigned char c = *s;
        if (c < 0x80) {
            *o++ = c;
            ++s;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (end - s < 2 || !follows(s[1]))
                return false;
            *o++ = char16_t(((c & 0x1F) << 6) | (s[1] & 0x3F));
            s += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (end - s < 3 || !follows(s[1]) || !follows(s[2]))
                return false;
            const char32_t u = ((c & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
            if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF)) // overlong, or a surrogate
                return false;
            *o++ = char16_t(u);
            s += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (end - s < 4 || !follows(s[1]) || !follows(s[2]) || !follows(s[3]))
                return false;
            const char32_t u = ((c & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
            if (u < 0x10000 || u > 0x10FFFF)
                return false;
            *o++ = char16_t(0xD800 + ((u - 0x10000) >> 10));
            *o++ = char16_t(0xDC00 + ((u - 0x10000) & 0x3FF));
            s += 4;
        } else {
            return false; // a continuation byte on its own, or a lead byte UTF-8 never uses
        }
    }
    out.truncate(o - reinterpret_cast<char16_t*>(out.data()));
    return true;
}

// The caller supplies `out` with room for 3 bytes per UTF-16 unit, and a pair writes 4 bytes for 2
// units, so that bound holds. It returns the number of bytes written; on -1, the bytes written so
// far stay in `out`.
qsizetype toUtf8Checked(QStringView text, char* out)
{
    auto* o = reinterpret_cast<unsigned char*>(out);
    const char16_t* s = text.utf16();
    const char16_t* const end = s + text.size();
    while (s < end) {
        const char32_t c = *s++;
        if (c < 0x80) {
            *o++ = (unsigned char)c;
        } else if (c < 0x800) {
            *o++ = (unsigned char)(0xC0 | (c >> 6));
            *o++ = (unsigned char)(0x80 | (c & 0x3F));
        } else if (c < 0xD800 || c > 0xDFFF) {
            *o++ = (unsigned char)(0xE0 | (c >> 12));
            *o++ = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            *o++ = (unsigned char)(0x80 | (c & 0x3F));
        } else {
            if (c > 0xDBFF || s == end || *s < 0xDC00 || *s > 0xDFFF)
                return -1; // a low surrogate first, or a high one without its low one
            // Rebuilds the code point from the pair. For example, D83D DE00 gives 0x1F600, written
            // as F0 9F 98 80.
            const char32_t u = 0x10000 + ((c - 0xD800) << 10) + (*s++ - 0xDC00);
            *o++ = (unsigned char)(0xF0 | (u >> 18));
            *o++ = (unsigned char)(0x80 | ((u >> 12) & 0x3F));
            *o++ = (unsigned char)(0x80 | ((u >> 6) & 0x3F));
            *o++ = (unsigned char)(0x80 | (u & 0x3F));
        }
    }
    return reinterpret_cast<char*>(o) - out;
}

// Both ends go through wallClock's date overload, so each is midnight of its day as a UTC
// wall-clock value.
QVariant Period::start() const { return wallClock(from); }
QVariant Period::end() const { return wallClock(to); }
QString Period::text() const { return u"с "_s + startText() + u" по "_s + endText(); }

} // namespace varid
