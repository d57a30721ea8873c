// pimt_prolepticcalendar.cpp                                         -*-C++-*-
#include <pimt_prolepticcalendar.h>

#include <pimt_calendarcache.h>

#include <cstdint>

namespace VantrelLP {
namespace pimt {
namespace {

// Converts between dates and day numbers by arithmetic on whole years plus two tables indexed by
// leap year, one of month starts and one giving the month of each day of the year. The two main
// conversions try CalendarCache first and fall back to their Uncached forms. Going back from a day
// number, computeYearDay finds the year and the day within it, and yearDayToMonthDay splits that
// day into month and day. Nothing here changes after start-up, so calls need no order.
const int k_MIN_YEAR = 1;
const int k_MAX_YEAR = 9999;

// Days before the first of each month, and the year's length last.
const int k_STARTS[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

struct MonthOfYearDay {
    std::int8_t month[2][367];  // [leap][day of year], entry 0 unused
};

// Walks each kind of year once, moving to the next month when the day passes the last day of the
// current one: day 60 gives March in a common year and February in a leap year.
constexpr MonthOfYearDay makeMonthOfYearDay()
{
    MonthOfYearDay t{};
    // Must hold the same numbers as k_STARTS: yearDayToMonthDay takes the month from the table
    // built here but the day of month from k_STARTS.
    const int starts[2][13] = {
        {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
        {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
    for (int leap = 0; leap < 2; ++leap) {
        int m = 1;
        for (int doy = 1; doy <= starts[leap][12]; ++doy) {
            while (doy > starts[leap][m]) {
                ++m;
            }
            t.month[leap][doy] = static_cast<std::int8_t>(m);
        }
    }
    return t;
}

constexpr MonthOfYearDay k_MONTH_OF_YEAR_DAY = makeMonthOfYearDay();

int leapIndex(int year)
{
    return ProlepticCalendar::isLeapYear(year) ? 1 : 0;
}

std::int64_t daysBeforeYear(int year)
{
    // Widened before subtracting, so the smallest int year does not overflow. For 2020: 365 * 2019
    // + 504 - 20 + 5 = 737,424, and January 1 is the day after.
    const std::int64_t y = std::int64_t(year) - 1;
    return 365 * y + y / 4 - y / 100 + y / 400;
}

int clampMonth(int month)
{
    return month < 1 ? 1 : month > 12 ? 12 : month;
}

void computeYearDay(int *year, int *dayOfYear, int dayNumber)
{
    // Also keeps the subtraction below from overflowing at the int's minimum.
    if (dayNumber < 1) {
        dayNumber = 1;
    }
    // The average year length gives a near guess that the loops correct. Day 722,815 gives 1979;
    // 722,814 days precede 1980, so the second loop moves on to 1980, day 1.
    int estimate = static_cast<int>(static_cast<std::int64_t>(dayNumber - 1) * 400 / 146097) + 1;
    while (estimate > 1 && daysBeforeYear(estimate) >= dayNumber) {
        --estimate;
    }
    while (daysBeforeYear(estimate + 1) < dayNumber) {
        ++estimate;
    }
    *year = estimate;
    *dayOfYear = static_cast<int>(dayNumber - daysBeforeYear(estimate));
}

}  // close unnamed namespace

bool ProlepticCalendar::isLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

bool ProlepticCalendar::isValidYearMonthDay(int year, int month, int day)
{
    // The month is checked before it indexes the table below.
    if (year < k_MIN_YEAR || year > k_MAX_YEAR || month < 1 || month > 12 || day < 1) {
        return false;
    }
    const int *starts = k_STARTS[leapIndex(year)];
    return day <= starts[month] - starts[month - 1];
}

int ProlepticCalendar::ymdToDayNumber(int year, int month, int day)
{
    if (CalendarCache::isCachedYear(year) && month >= 1 && month <= 12) {
        // Added in 64 bits and kept as the computation keeps it: an extreme
        // day of month must not overflow.
        return static_cast<int>(std::int64_t(CalendarCache::k_FIRST_PROLEPTIC_DAY) +
                                CalendarCache::indexBeforeMonth(year, month) + day);
    }
    return ymdToDayNumberUncached(year, month, day);
}

int ProlepticCalendar::ymdToDayNumberUncached(int year, int month, int day)
{
    const int m = clampMonth(month);
    // Summed in 64 bits, then narrowed. A month outside 1 to 12 counts as the nearest valid one,
    // so the index stays in the table.
    return static_cast<int>(daysBeforeYear(year) + k_STARTS[leapIndex(year)][m - 1] + day);
}

void ProlepticCalendar::dayNumberToYmd(int *year, int *month, int *day, int dayNumber)
{
    // Tested before subtracting: a day number near the int's minimum would
    // overflow.
    if (dayNumber < CalendarCache::k_FIRST_PROLEPTIC_DAY ||
        !CalendarCache::indexToYmd(
            year, month, day, dayNumber - CalendarCache::k_FIRST_PROLEPTIC_DAY)) {
        dayNumberToYmdUncached(year, month, day, dayNumber);
    }
}

void ProlepticCalendar::dayNumberToYmdUncached(int *year, int *month, int *day, int dayNumber)
{
    int dayOfYear = 0;
    computeYearDay(year, &dayOfYear, dayNumber);
    yearDayToMonthDay(month, day, *year, dayOfYear);
}

void ProlepticCalendar::dayNumberToYearDay(int *year, int *dayOfYear, int dayNumber)
{
    computeYearDay(year, dayOfYear, dayNumber);
}

void ProlepticCalendar::yearDayToMonthDay(int *month, int *day, int year, int dayOfYear)
{
    const int leap = leapIndex(year);
    const int length = k_STARTS[leap][12];
    // Day 366 of a common year becomes 365; its table entry is 0, which would index before the
    // month starts.
    const int doy = dayOfYear < 1 ? 1 : dayOfYear > length ? length : dayOfYear;
    const int m = k_MONTH_OF_YEAR_DAY.month[leap][doy];
    *month = m;
    *day = doy - k_STARTS[leap][m - 1];
}

}  // close namespace pimt
}  // close namespace VantrelLP
