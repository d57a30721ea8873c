// pimt_prolepticcalendar.h                                           -*-C++-*-
#ifndef INCLUDED_PIMT_PROLEPTICCALENDAR
#define INCLUDED_PIMT_PROLEPTICCALENDAR

// The Gregorian calendar carried back to year 1 (day 1 = 0001-01-01,
// 1980-01-01 is day 722,815, 2020-01-01 day 737,425). It serves only the
// binary date form of the BER codec, which carries a 'pimt::Datetime''s
// calendar date (read in the 'PosixCalendar') as the proleptic day number of
// the same year, month and day. Dates that exist only in the Julian part of
// the 'PosixCalendar' (February 29 of 100, 200, ..., 1700, except the years
// divisible by 400) have no proleptic day: check them with
// 'isValidYearMonthDay' before converting, since 'ymdToDayNumber' does not.
//
// For 1980-01-01 to 2040-12-31 the conversions are table lookups.

namespace VantrelLP {
namespace pimt {

// Conversions between proleptic Gregorian day numbers and dates; all static.
struct ProlepticCalendar {
    // Returns true when 'year' is divisible by 4 and not by 100 unless by 400.
    static bool isLeapYear(int year);

    // Returns true for a date of 0001-01-01 to 9999-12-31 that exists in the
    // proleptic Gregorian calendar.
    static bool isValidYearMonthDay(int year, int month, int day);

    // Returns the day number of the date without checking it: an invalid date
    // gives the number its fields add up to (1700-02-29 gives 1700-03-01's),
    // its low 32 bits when the sum does not fit an int.
    static int ymdToDayNumber(int year, int month, int day);

    // Loads the date of the valid 'dayNumber'.
    static void dayNumberToYmd(int *year, int *month, int *day, int dayNumber);

    // Loads the year and the day of year (1-based) of the valid 'dayNumber'.
    static void dayNumberToYearDay(int *year, int *dayOfYear, int dayNumber);

    // Loads the month and the day of month of the valid 'dayOfYear' of 'year'.
    static void yearDayToMonthDay(int *month, int *day, int year, int dayOfYear);

    // Computing forms of the two main conversions, never using the tables;
    // the tables' tests compare against them.
    static int ymdToDayNumberUncached(int year, int month, int day);
    static void dayNumberToYmdUncached(int *year, int *month, int *day, int dayNumber);
};

}  // close namespace pimt
}  // close namespace VantrelLP

#endif
