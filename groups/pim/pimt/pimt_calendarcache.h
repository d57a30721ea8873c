// pimt_calendarcache.h                                               -*-C++-*-
#ifndef INCLUDED_PIMT_CALENDARCACHE
#define INCLUDED_PIMT_CALENDARCACHE

// Constant tables that answer the calendar conversions of 1980-01-01 to
// 2040-12-31 (22,281 days) by lookup: the date of each day, the day number of
// the day before the first of each month, and the length of each month. Both
// calendars are Gregorian over the span and differ there by a constant two
// days, so they share the tables. The tables are built at compile time.

namespace VantrelLP {
namespace pimt {

// Lookups into the calendar tables; all static.
struct CalendarCache {
    enum {
        k_FIRST_YEAR = 1980,
        k_LAST_YEAR = 2040,
        k_NUM_DAYS = 22281,
        k_FIRST_POSIX_DAY = 722817,     // 1980-01-01 in the 'PosixCalendar'
        k_FIRST_PROLEPTIC_DAY = 722815  // 1980-01-01 in the 'ProlepticCalendar'
    };

    // Returns true when 'year' lies in 1980 to 2040.
    static bool isCachedYear(int year);

    // Returns true and loads the date when the day 'index' days after
    // 1980-01-01 lies in the span; otherwise returns false.
    static bool indexToYmd(int *year, int *month, int *day, int index);

    // Returns the number of days from 1980-01-01 to the day before the first
    // of 'month' of the cached 'year' (-1 for January 1980); expects a cached
    // year and a month of 1 to 12.
    static int indexBeforeMonth(int year, int month);

    // Returns the length of 'month' of the cached 'year'.
    static int monthLength(int year, int month);
};

}  // close namespace pimt
}  // close namespace VantrelLP

#endif
