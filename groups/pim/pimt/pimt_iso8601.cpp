// pimt_iso8601.cpp                                                   -*-C++-*-
#include <pimt_iso8601.h>

#include <pimt_daynumber.h>
#include <pimt_posixcalendar.h>

#include <cstdint>
#include <cstring>

namespace VantrelLP {
namespace pimt {
namespace {

// Turns local times with an offset into ISO 8601 text and back. Writing first refuses values the
// parser would reject, then composes the text directly in the caller's buffer or, when that is
// short, in a scratch array that is copied in part. Parsing moves one cursor through date, time
// and offset, collecting the numbers in a Fields record. Only then is a Datetime built, with leap
// seconds and rounding applied as a carry afterwards.
const std::int64_t k_PER_DAY = DatetimeSpan::k_MICROSECONDS_PER_DAY;
const int k_SIGNIFICANT_FRACTION_DIGITS = 10;

// ---- generation ------------------------------------------------------------

// Writes 'value' in exactly 'width' decimal digits (its low digits).
char *putDigits(char *out, std::int64_t value, int width)
{
    // Fills from the right, so leading zeros appear by themselves; 'value' must not be negative.
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// Composes the whole text of a valid value at 'out' (no NUL) and returns
// its length.
int composeText(char *out, const DatetimeWithOffset &value, int precision)
{
    const Datetime &local = value.localDatetime();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0, us = 0;
    local.getYearMonthDay(&year, &month, &day);
    local.getTime(&hour, &minute, &second, &ms, &us);

    char *p = out;
    p = putDigits(p, year, 4);
    *p++ = '-';
    p = putDigits(p, month, 2);
    *p++ = '-';
    p = putDigits(p, day, 2);
    *p++ = 'T';
    p = putDigits(p, hour, 2);
    *p++ = ':';
    p = putDigits(p, minute, 2);
    *p++ = ':';
    p = putDigits(p, second, 2);
    if (precision > 0) {
        // Drops one digit per missing place: 123 ms and 456 us at precision 3 go from 123456 to
        // 123. The precision must lie in 0 to 6.
        std::int64_t fraction = ms * 1000 + us;
        for (int i = precision; i < 6; ++i) {
            fraction /= 10;
        }
        *p++ = '.';
        p = putDigits(p, fraction, precision);
    }
    const int offset = value.offset();
    const int magnitude = offset < 0 ? -offset : offset;
    *p++ = offset < 0 ? '-' : '+';
    p = putDigits(p, magnitude / 60, 2);
    *p++ = ':';
    p = putDigits(p, magnitude % 60, 2);
    return static_cast<int>(p - out);
}

// A value is written only when the parser reads its text back as the same
// value.
bool isWritable(const DatetimeWithOffset &value)
{
    const Datetime &local = value.localDatetime();
    return DayNumber::isValid(local.dayNumber()) &&
           local.timeOfDay().microsecondsSinceMidnight() <= Time::k_END_OF_DAY &&
           value.isValid();
}

// ---- parsing ---------------------------------------------------------------

// The characters still to parse.
struct Cursor {
    const char *p;
    const char *end;

    bool has(int n) const { return end - p >= n; }
    bool atEnd() const { return p == end; }
    bool take(char c)
    {
        if (!atEnd() && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads exactly 'count' decimal digits.
bool readNumber(Cursor *c, int count, int *value)
{
    // The length is checked before any character is read, and the cursor moves only after all
    // digits pass, so a failure leaves it in place.
    if (!c->has(count)) {
        return false;
    }
    int v = 0;
    for (int i = 0; i < count; ++i) {
        if (!isDigit(c->p[i])) {
            return false;
        }
        v = v * 10 + (c->p[i] - '0');
    }
    c->p += count;
    *value = v;
    return true;
}

// The initial values stand for parts the text may omit: without a fraction or an offset, both stay
// 0.
struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int64_t fractionUnits = 0;  // in units of 1e-10 second
    int microseconds = 0;
    bool leapSecond = false;
    int offset = 0;
};

// Checks only the shape; whether the date exists is left to assignIfValid in makeValue.
bool parseDate(Cursor *c, Fields *f)
{
    return c->has(10) && readNumber(c, 4, &f->year) && c->take('-') &&
           readNumber(c, 2, &f->month) && c->take('-') && readNumber(c, 2, &f->day);
}

// Reads the digits after the decimal sign: at least one; ten count, the rest
// are skipped; rounded half up to microseconds.
bool parseFraction(Cursor *c, Fields *f)
{
    if (c->atEnd() || !isDigit(*c->p)) {
        return false;
    }
    std::int64_t units = 0;
    int digits = 0;
    // Digits after the tenth are still consumed, so that the cursor ends at the offset.
    for (; !c->atEnd() && isDigit(*c->p); ++c->p) {
        if (digits < k_SIGNIFICANT_FRACTION_DIGITS) {
            units = units * 10 + (*c->p - '0');
            ++digits;
        }
    }
    // Scales short fractions to ten digits: ".5" becomes 5,000,000,000 units, which needs 64 bits.
    for (; digits < k_SIGNIFICANT_FRACTION_DIGITS; ++digits) {
        units *= 10;
    }
    f->fractionUnits = units;
    // May give 1,000,000, a whole second: ".9999995" is 9,999,995,000 units, and adding 5,000
    // reaches the next second. makeValue turns this into a carry.
    f->microseconds = static_cast<int>((units + 5000) / 10000);
    return true;
}

bool parseTime(Cursor *c, Fields *f)
{
    if (!c->has(8) || !readNumber(c, 2, &f->hour) || !c->take(':') ||
        !readNumber(c, 2, &f->minute) || !c->take(':') || !readNumber(c, 2, &f->second)) {
        return false;
    }
    if ((c->take('.') || c->take(',')) && !parseFraction(c, f)) {
        return false;
    }
    // Stored as 59 plus a flag, because the extra second is added later as a carry: 23:59:60 ends
    // up as 00:00:00 of the next day.
    if (f->second == 60) {
        f->second = 59;
        f->leapSecond = true;
    }
    return true;
}

bool parseOffset(Cursor *c, Fields *f)
{
    if (c->atEnd()) {
        return true;
    }
    if (c->take('Z') || c->take('z')) {
        // Nothing may follow the letter; the offset stays 0.
        return c->atEnd();
    }
    // The sign must be noted before take() moves past it.
    const bool negative = *c->p == '-';
    if (!c->take('+') && !c->take('-')) {
        return false;
    }
    int hours = 0, minutes = 0;
    if (!c->has(4) || !readNumber(c, 2, &hours) || hours >= 24) {
        return false;
    }
    // The four characters checked above may include the colon, so two digits must be confirmed
    // again: "+05:3" passes the first check and fails here.
    if (c->take(':') && !c->has(2)) {
        return false;
    }
    if (!readNumber(c, 2, &minutes) || minutes >= 60 || !c->atEnd()) {
        return false;
    }
    // "-05:30" gives -330; the sign applies to hours and minutes together.
    f->offset = (hours * 60 + minutes) * (negative ? -1 : 1);
    return true;
}

// Tests the unrounded units, not the microseconds, so 24:00:00.00000001 is refused although its
// fraction rounds to 0.
bool isValidEndOfDay(const Fields &f)
{
    return f.hour != 24 ||
           (f.minute == 0 && f.second == 0 && !f.leapSecond && f.fractionUnits == 0 &&
            f.offset == 0);
}

// Adds 'carry' to 'value'; fails past 9999-12-31T23:59:59.999999.
bool addCarry(Datetime *value, const DatetimeSpan &carry)
{
    // Day 1 starts at microsecond 0, so the last valid microsecond is one below the day count
    // times the length of a day. For the same reason 1 is added to the quotient below.
    const std::int64_t last = static_cast<std::int64_t>(DayNumber::k_MAX) * k_PER_DAY - 1;
    const std::int64_t sum = value->microsecondsSinceEpoch() + carry.totalMicroseconds();
    if (sum > last || sum < 0) {
        return false;
    }
    const int dayNumber = static_cast<int>(sum / k_PER_DAY) + 1;
    const std::int64_t micros = sum % k_PER_DAY;
    int year = 0, month = 0, day = 0;
    // Going through the day number lets the calendar handle month ends, year ends and the 1752
    // gap.
    PosixCalendar::dayNumberToYmd(&year, &month, &day, dayNumber);
    return value->assignIfValid(year, month, day, static_cast<int>(micros / 3600000000LL),
                                static_cast<int>(micros / 60000000 % 60),
                                static_cast<int>(micros / 1000000 % 60),
                                static_cast<int>(micros / 1000 % 1000),
                                static_cast<int>(micros % 1000)) == 0;
}

// Takes the fields by copy, as it changes them. The two carries can add up: 23:59:60.9999996 is
// stored as 23:59:59 plus two seconds, giving 00:00:01 of the next day.
bool makeValue(Datetime *value, Fields f)
{
    DatetimeSpan carry;
    if (f.leapSecond) {
        carry.addSeconds(1);
    }
    if (f.microseconds == 1000000) {
        carry.addSeconds(1);
        f.microseconds = 0;
    }
    // The written date and time must be valid by themselves before a carry is added.
    if (value->assignIfValid(f.year, f.month, f.day, f.hour, f.minute, f.second,
                             f.microseconds / 1000, f.microseconds % 1000) != 0) {
        return false;
    }
    return carry.isZero() || addCarry(value, carry);
}

}  // close unnamed namespace

int generateIso8601(char *buffer, int bufferLength, const DatetimeWithOffset &value,
                    const Iso8601Options &options)
{
    if (!isWritable(value)) {
        if (bufferLength > 0) {
            buffer[0] = '\0';
        }
        return -1;
    }
    const int precision = options.precision();
    // composeText does not check bounds, so it writes straight to the buffer only when the longest
    // text fits. A text of 32 characters in a buffer of 32 gets no NUL.
    if (bufferLength >= k_ISO8601_MAX_LENGTH) {
        const int length = composeText(buffer, value, precision);
        if (length < bufferLength) {
            buffer[length] = '\0';
        }
        return length;
    }
    char scratch[k_ISO8601_MAX_LENGTH];
    const int length = composeText(scratch, value, precision);
    // A negative length counts as 0, which keeps the size passed to memcpy from wrapping to a huge
    // value.
    const int copied = bufferLength < length ? (bufferLength > 0 ? bufferLength : 0) : length;
    std::memcpy(buffer, scratch, static_cast<std::size_t>(copied));
    if (length < bufferLength) {
        buffer[length] = '\0';
    }
    return length;
}

int parseIso8601(DatetimeWithOffset *result, const char *text, int length)
{
    // 19 is the length of "YYYY-MM-DDThh:mm:ss", the shortest accepted text.
    if (!text || length < 19) {
        return -1;
    }
    Cursor c{text, text + length};
    Fields f;
    // The end-of-day check comes last because it needs the fraction and the offset.
    if (!parseDate(&c, &f) || !(c.take('T') || c.take('t')) || !parseTime(&c, &f) ||
        !parseOffset(&c, &f) || !isValidEndOfDay(f)) {
        return -1;
    }
    Datetime value;
    if (!makeValue(&value, f)) {
        return -1;
    }
    *result = DatetimeWithOffset(value, f.offset);
    return 0;
}

}  // close namespace pimt
}  // close namespace VantrelLP

