// pimt_posixcalendar.h                                               -*-C++-*-
#ifndef INCLUDED_PIMT_POSIXCALENDAR
#define INCLUDED_PIMT_POSIXCALENDAR

// The calendar of every 'pimt::Datetime': Julian through 1752-09-02 and
// Gregorian from 1752-09-14, the eleven days between missing. Days are
// numbered consecutively from day 1 = 0001-01-01 to day 3,652,061 =
// 9999-12-31 (1752-09-02 is day 639,798, 1752-09-14 day 639,799).
//
// For 1980-01-01 to 2040-12-31 the conversions are table lookups
// (pimt_calendarcache); elsewhere they are computed, with identical results.

namespace VantrelLP {
namespace pimt {

// Conversions between day numbers and calendar dates; all static.
struct PosixCalendar {
    // Returns true when 'year' is a leap year: divisible by 4 and either not
    // divisible by 100, divisible by 400, or not later than 1752.
    static bool isLeapYear(int year);

    // Returns true for a date of 0001-01-01 to 9999-12-31 that exists in this
    // calendar (February 29 only in leap years, none of 1752-09-03..13).
    static bool isValidYearMonthDay(int year, int month, int day);

    // Returns the number of days of 'month' in 'year' (19 for 1752-09);
    // expects a valid year and month.
    static int daysInMonth(int year, int month);

    // Returns the day number of a valid date, 0 when the date is invalid.
    static int ymdToDayNumber(int year, int month, int day);

    // Loads the date of the valid 'dayNumber'.
    static void dayNumberToYmd(int *year, int *month, int *day, int dayNumber);

    // Return one part of the date of the valid 'dayNumber'.
    static int dayNumberToYear(int dayNumber);
    static int dayNumberToMonth(int dayNumber);
    static int dayNumberToDay(int dayNumber);

    // Loads the year and the day of year (1-based) of the valid 'dayNumber'.
    static void dayNumberToYearDay(int *year, int *dayOfYear, int dayNumber);

    // Loads the month and the day of month of the valid 'dayOfYear' of 'year'
    // (for 1752 a September day from 3 on is shifted by the eleven missing
    // days).
    static void yearDayToMonthDay(int *month, int *day, int year, int dayOfYear);

    // Computing forms of the two main conversions, never using the tables;
    // the tables' tests compare against them.
    static int ymdToDayNumberUncached(int year, int month, int day);
    static void dayNumberToYmdUncached(int *year, int *month, int *day, int dayNumber);
};

}  // close namespace pimt
}  // close namespace VantrelLP

#endif
