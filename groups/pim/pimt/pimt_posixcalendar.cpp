// pimt_posixcalendar.cpp                                             -*-C++-*-
#include <pimt_posixcalendar.h>

#include <pimt_calendarcache.h>

#include <cstdint>

namespace VantrelLP {
namespace pimt {
namespace {

// Converts between year, month and day and a serial day number in which 0001-01-01 is 1, with
// Julian leap years through 1752 and Gregorian ones after it. Both directions try the
// CalendarCache tables first and fall back to arithmetic outside their span. The arithmetic splits
// a day number into year and day of year, then walks a table of month starts. September 1752 lacks
// days 3 to 13, so validation and both conversions treat it specially. No state is kept between
// calls.
const int k_REFORM_YEAR = 1752;
const int k_MIN_YEAR = 1;
const int k_MAX_YEAR = 9999;

// Days before the first of each month, and the year's length last.
const int k_STARTS_COMMON[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
const int k_STARTS_LEAP[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
// September has 19 days here (263 - 244), which makes the year 355 days long.
const int k_STARTS_1752[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 263, 294, 324, 355};

const int *monthStarts(int year)
{
    if (year == k_REFORM_YEAR) {
        return k_STARTS_1752;
    }
    return PosixCalendar::isLeapYear(year) ? k_STARTS_LEAP : k_STARTS_COMMON;
}

// Days before January 1 of 'year' (year >= 1): Julian counting through 1752,
// Gregorian counting after it, shifted so that 1753-01-01 is day 639,908.
std::int64_t daysBeforeYear(int year)
{
    const std::int64_t y = year - 1;
    if (year <= k_REFORM_YEAR) {
        return 365 * y + y / 4;
    }
    // The + 2 joins the two countings: 1753 gives 639,480 + 438 - 17 + 4 + 2 = 639,907, which is
    // 1752's 639,552 plus its 355 days.
    return 365 * y + y / 4 - y / 100 + y / 400 + 2;
}

int clampDayNumber(int dayNumber)
{
    return dayNumber < 1 ? 1 : dayNumber;
}

// Finds the year holding 'dayNumber' (>= 1) and its 1-based day of year.
void computeYearDay(int *year, int *dayOfYear, int dayNumber)
{
    // The Gregorian mean year (146,097 days in 400 years) gives a guess that the loops below
    // correct either way. Day 366 first gives year 1, then moves to 2 because 365 days precede
    // year 2.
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

// Tested before subtracting: a day number near the int's minimum would
// overflow.
bool lookUpYmd(int *year, int *month, int *day, int dayNumber)
{
    return dayNumber >= CalendarCache::k_FIRST_POSIX_DAY &&
           CalendarCache::indexToYmd(
               year, month, day, dayNumber - CalendarCache::k_FIRST_POSIX_DAY);
}

}  // close unnamed namespace

bool PosixCalendar::isLeapYear(int year)
{
    // Century years up to the reform stay leap: 1700 is, 1800 is not.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0 || year <= k_REFORM_YEAR);
}

bool PosixCalendar::isValidYearMonthDay(int year, int month, int day)
{
    if (year < k_MIN_YEAR || year > k_MAX_YEAR || month < 1 || month > 12 || day < 1) {
        return false;
    }
    if (year == k_REFORM_YEAR && month == 9 && day >= 3 && day <= 13) {
        return false;
    }
    const int *starts = monthStarts(year);
    // The last day of September 1752 is still numbered 30, although the table difference is 19.
    const int length = year == k_REFORM_YEAR && month == 9 ? 30 : starts[month] - starts[month - 1];
    return day <= length;
}

// Counts days that exist, so September 1752 gives 19, not its last day's number. The month must be
// 1 to 12, as it indexes the table unchecked.
int PosixCalendar::daysInMonth(int year, int month)
{
    const int *starts = monthStarts(year);
    return starts[month] - starts[month - 1];
}

int PosixCalendar::ymdToDayNumber(int year, int month, int day)
{
    if (CalendarCache::isCachedYear(year) && month >= 1 && month <= 12) {
        // An impossible date gives 0, which no valid date maps to.
        if (day < 1 || day > CalendarCache::monthLength(year, month)) {
            return 0;
        }
        return CalendarCache::k_FIRST_POSIX_DAY + CalendarCache::indexBeforeMonth(year, month) + day;
    }
    return ymdToDayNumberUncached(year, month, day);
}

int PosixCalendar::ymdToDayNumberUncached(int year, int month, int day)
{
    if (!isValidYearMonthDay(year, month, day)) {
        return 0;
    }
    int dayOfYear = monthStarts(year)[month - 1] + day;
    // Closes the gap: 1752-09-14 becomes day of year 258 - 11 = 247, right after 246 for September
    // 2.
    if (year == k_REFORM_YEAR && month == 9 && day >= 14) {
        dayOfYear -= 11;
    }
    return static_cast<int>(daysBeforeYear(year) + dayOfYear);
}

void PosixCalendar::dayNumberToYmd(int *year, int *month, int *day, int dayNumber)
{
    if (!lookUpYmd(year, month, day, dayNumber)) {
        dayNumberToYmdUncached(year, month, day, dayNumber);
    }
}

void PosixCalendar::dayNumberToYmdUncached(int *year, int *month, int *day, int dayNumber)
{
    int dayOfYear = 0;
    // Must run first, since the month lookup needs the year it stores. Numbers below 1 are read as
    // day 1.
    computeYearDay(year, &dayOfYear, clampDayNumber(dayNumber));
    yearDayToMonthDay(month, day, *year, dayOfYear);
}

int PosixCalendar::dayNumberToYear(int dayNumber)
{
    int year = 0, month = 0, day = 0;
    dayNumberToYmd(&year, &month, &day, dayNumber);
    return year;
}

int PosixCalendar::dayNumberToMonth(int dayNumber)
{
    int year = 0, month = 0, day = 0;
    dayNumberToYmd(&year, &month, &day, dayNumber);
    return month;
}

int PosixCalendar::dayNumberToDay(int dayNumber)
{
    int year = 0, month = 0, day = 0;
    dayNumberToYmd(&year, &month, &day, dayNumber);
    return day;
}

void PosixCalendar::dayNumberToYearDay(int *year, int *dayOfYear, int dayNumber)
{
    computeYearDay(year, dayOfYear, clampDayNumber(dayNumber));
}

void PosixCalendar::yearDayToMonthDay(int *month, int *day, int year, int dayOfYear)
{
    const int *starts = monthStarts(year);
    if (dayOfYear < 1) {
        dayOfYear = 1;
    }
    // This bound also ends the month search at 12 at the latest.
    if (dayOfYear > starts[12]) {
        dayOfYear = starts[12];
    }
    int m = 1;
    while (dayOfYear > starts[m]) {
        ++m;
    }
    int d = dayOfYear - starts[m - 1];
    // Reverses the shift made in ymdToDayNumberUncached: day of year 247 gives d = 3, hence
    // September 14.
    if (year == k_REFORM_YEAR && m == 9 && d >= 3) {
        d += 11;
    }
    *month = m;
    *day = d;
}

}  // close namespace pimt
}  // close namespace VantrelLP
