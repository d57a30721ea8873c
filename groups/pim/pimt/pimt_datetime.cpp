// pimt_datetime.cpp                                                  -*-C++-*-
#include <pimt_datetime.h>

#include <pimt_calendarcache.h>
#include <pimt_posixcalendar.h>

#include <qors_review.h>
#include <pimu_blockprinter.h>

#include <atomic>
#include <cstdio>
#include <ostream>

namespace VantrelLP {
namespace pimt {
namespace {

// Packs a date and time into one 64-bit word, and unpacks, compares and prints it. Fields are
// validated before they are packed; reads go through checkedValue, which also accepts the older
// layout and reports it. Calendar arithmetic is left to PosixCalendar and the splitting of the
// time to Time, so the code here mainly places and extracts the bit fields.
const char *const k_MONTH_NAMES[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The invalid-Datetime review site, shared by every read of a Datetime's
// word.
std::atomic<int> gInvalidDatetimeCount{0};

// Takes the next occurrence number from the shared atomic counter and passes it with the failure.
// If the handler returns, checkedValue carries on with the conversion.
void reviewInvalidDatetime()
{
    qors::invokeReviewHandler(
        qors::ReviewFailure("detected invalid 'pimt::Datetime'; see TEAM 579660115",
                            "pimt_datetime",
                            1126,
                            "R-INV",
                            qors::countReviewOccurrence(&gInvalidDatetimeCount)));
}

bool isValidDate(int year, int month, int day)
{
    // The month is tested before the table lookup, which would otherwise index outside its row. A
    // cached year with a bad month falls through to the calendar's own check.
    if (CalendarCache::isCachedYear(year) && month >= 1 && month <= 12) {
        return day >= 1 && day <= CalendarCache::monthLength(year, month);
    }
    return PosixCalendar::isValidYearMonthDay(year, month, day);
}

bool isValidTime(int hour, int minute, int second, int millisecond, int microsecond)
{
    if (hour == 24) {
        return minute == 0 && second == 0 && millisecond == 0 && microsecond == 0;
    }
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
           second <= 59 && millisecond >= 0 && millisecond <= 999 && microsecond >= 0 &&
           microsecond <= 999;
}

// The fraction of the second cut to 'precision' digits.
int fraction(int millisecond, int microsecond, int precision)
{
    const int micros = millisecond * 1000 + microsecond;
    // Indexed by precision, which must be 0 to 6. With 123 ms and 456 us, precision 3 gives 123456
    // / 1000 = 123; digits are dropped, not rounded.
    static const int k_DIVISORS[7] = {1000000, 100000, 10000, 1000, 100, 10, 1};
    return micros / k_DIVISORS[precision];
}

}  // close unnamed namespace

Datetime Datetime::fromStoredWord(std::uint64_t word) noexcept
{
    // The private constructor stores the word unchecked, so a legacy word raises no review until
    // it is read or copied.
    return Datetime(word);
}

bool Datetime::isValid(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, int microsecond)
{
    return isValidDate(year, month, day) &&
           isValidTime(hour, minute, second, millisecond, microsecond);
}

int Datetime::assignIfValid(int year, int month, int day, int hour, int minute, int second,
                            int millisecond, int microsecond)
{
    if (!isValid(year, month, day, hour, minute, second, millisecond, microsecond)) {
        return -1;
    }
    // Calendar day numbers start at 1 but the stored field starts at 0.
    const std::uint64_t dayIndex =
        static_cast<std::uint64_t>(PosixCalendar::ymdToDayNumber(year, month, day) - 1);
    // Widening before multiplying avoids int overflow. The largest sum, 86,400,000,000 for hour
    // 24, fits below 2^37, so it cannot spill into the day field.
    const std::uint64_t micros =
        static_cast<std::uint64_t>(hour) * 3600000000ULL +
        static_cast<std::uint64_t>(minute) * 60000000ULL +
        static_cast<std::uint64_t>(second) * 1000000ULL +
        static_cast<std::uint64_t>(millisecond) * 1000ULL + static_cast<std::uint64_t>(microsecond);
    d_value = k_CURRENT_FORM | dayIndex << k_DAY_SHIFT | micros;
    return 0;
}

std::uint64_t Datetime::checkedValue() const
{
    if (d_value & k_CURRENT_FORM) {
        return d_value;
    }
    reviewInvalidDatetime();
    // Legacy milliseconds reach at most 86,400,000, below 2^31, so a proper legacy word has bit 63
    // clear. Day number 2 with 1000 ms becomes day index 1 and 1,000,000 microseconds.
    const std::uint64_t dayNumber = d_value & 0xFFFFFFFFULL;
    const std::uint64_t milliseconds = d_value >> 32;
    return k_CURRENT_FORM | ((dayNumber - 1) & k_DAY_MASK) << k_DAY_SHIFT |
           (milliseconds * 1000 & k_TIME_MASK);
}

int Datetime::dayNumber() const
{
    // The shift moves the representation flag to bit 26, just above the mask, which removes it.
    return static_cast<int>((checkedValue() >> k_DAY_SHIFT & k_DAY_MASK) + 1);
}

void Datetime::getYearMonthDay(int *year, int *month, int *day) const
{
    PosixCalendar::dayNumberToYmd(year, month, day, dayNumber());
}

int Datetime::year() const
{
    // The single-part readers each fetch the word again, so reading year, month and day separately
    // from a legacy value raises three reviews; getYearMonthDay raises one.
    return PosixCalendar::dayNumberToYear(dayNumber());
}

int Datetime::month() const
{
    return PosixCalendar::dayNumberToMonth(dayNumber());
}

int Datetime::day() const
{
    return PosixCalendar::dayNumberToDay(dayNumber());
}

Time Datetime::timeOfDay() const
{
    return Time::fromMicrosecondsSinceMidnight(checkedValue() & k_TIME_MASK);
}

void Datetime::getTime(int *hour, int *minute, int *second, int *millisecond,
                       int *microsecond) const
{
    timeOfDay().getTime(hour, minute, second, millisecond, microsecond);
}

std::int64_t Datetime::microsecondsSinceEpoch() const
{
    // Read once, so a legacy value is reviewed once and both fields come from the same converted
    // word.
    const std::uint64_t word = checkedValue();
    const std::int64_t dayIndex = static_cast<std::int64_t>(word >> k_DAY_SHIFT & k_DAY_MASK);
    // The remainder turns 24:00 into 0. The default value therefore gives 0, as does 0001-01-01 at
    // 00:00, although the two compare unequal.
    const std::int64_t micros =
        static_cast<std::int64_t>((word & k_TIME_MASK) % Time::k_END_OF_DAY);
    return dayIndex * static_cast<std::int64_t>(Time::k_END_OF_DAY) + micros;
}

int Datetime::format(char *buffer, int size, int precision) const
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0, us = 0;
    getYearMonthDay(&year, &month, &day);
    getTime(&hour, &minute, &second, &ms, &us);
    // A month outside 1 to 12 falls back to the first name rather than indexing past the table.
    const char *name = k_MONTH_NAMES[month >= 1 && month <= 12 ? month - 1 : 0];
    // With a bound of 0 snprintf writes nothing but still returns the full length.
    const std::size_t bound = size > 0 ? static_cast<std::size_t>(size) : 0;
    if (precision <= 0) {
        return std::snprintf(buffer, bound, "%02d%s%04d_%02d:%02d:%02d", day, name, year, hour,
                             minute, second);
    }
    // Caps the index into the seven divisors in fraction.
    const int p = precision > 6 ? 6 : precision;
    // The width p restores leading zeros: 7 ms at precision 3 is the number 7, printed as "007".
    return std::snprintf(buffer, bound, "%02d%s%04d_%02d:%02d:%02d.%0*d", day, name, year,
                         hour, minute, second, p, fraction(ms, us, p));
}

std::ostream &Datetime::print(std::ostream &stream, int level, int spacesPerLevel) const
{
    // A four-digit year gives 25 characters at precision 6, well within the array.
    char text[128];
    format(text, sizeof text, 6);
    pimu::BlockPrinter printer(stream, level, spacesPerLevel);
    printer.printOpening(true);
    stream << text;
    printer.printClosing(true);
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const Datetime &value)
{
    return value.print(stream, 0, -1);
}

bool operator==(const Datetime &a, const Datetime &b)
{
    // Both sides are converted first, so a legacy word equals a current one for the same date and
    // time. 24:00 does not equal 00:00 of the next day.
    return a.checkedValue() == b.checkedValue();
}

bool operator!=(const Datetime &a, const Datetime &b)
{
    return !(a == b);
}

}  // close namespace pimt
}  // close namespace VantrelLP
