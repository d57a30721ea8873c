// pimt_calendarcache.cpp                                             -*-C++-*-
#include <pimt_calendarcache.h>

#include <cstdint>

namespace VantrelLP {
namespace pimt {
namespace {

// Answers calendar lookups for a fixed span of years from tables computed during compilation. A
// single walk over the days fills the tables together, so they agree on the same day index, which
// counts from 0 at the first day. The lookup functions only read the constant result and share no
// changing state.
const int k_YEARS = CalendarCache::k_LAST_YEAR - CalendarCache::k_FIRST_YEAR + 1;

struct DayEntry {
    std::int16_t year;
    std::int8_t month;
    std::int8_t day;
};

struct Tables {
    DayEntry days[CalendarCache::k_NUM_DAYS];
    // Holds the index of the day before the month, so adding the day of the month gives the day's
    // index: 1980-02-29 is 30 + 29 = 59.
    int indexBeforeMonth[k_YEARS][12];
    std::int8_t monthLength[k_YEARS][12];
};

constexpr int gregorianMonthLength(int year, int month)
{
    const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The year 2000 is a leap year through the 400 rule, although it is divisible by 100.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : lengths[month - 1];
}

// Walks the span day by day, month by month, writing each table as it goes.
constexpr Tables makeTables()
{
    Tables t{};
    int index = 0;
    for (int y = 0; y < k_YEARS; ++y) {
        const int year = CalendarCache::k_FIRST_YEAR + y;
        for (int m = 1; m <= 12; ++m) {
            const int length = gregorianMonthLength(year, m);
            // Must be stored before the day loop advances the index past this month.
            t.indexBeforeMonth[y][m - 1] = index - 1;
            t.monthLength[y][m - 1] = static_cast<std::int8_t>(length);
            for (int d = 1; d <= length; ++d) {
                t.days[index].year = static_cast<std::int16_t>(year);
                t.days[index].month = static_cast<std::int8_t>(m);
                t.days[index].day = static_cast<std::int8_t>(d);
                ++index;
            }
        }
    }
    return t;
}

constexpr Tables k_TABLES = makeTables();

// Guards k_NUM_DAYS against the year range: too small a count makes the walk write out of bounds,
// which constant evaluation rejects, and too large a count leaves the last entry zero.
static_assert(k_TABLES.days[CalendarCache::k_NUM_DAYS - 1].year == 2040 &&
                  k_TABLES.days[CalendarCache::k_NUM_DAYS - 1].month == 12 &&
                  k_TABLES.days[CalendarCache::k_NUM_DAYS - 1].day == 31,
              "the span ends on 2040-12-31");

}  // close unnamed namespace

bool CalendarCache::isCachedYear(int year)
{
    return year >= k_FIRST_YEAR && year <= k_LAST_YEAR;
}

bool CalendarCache::indexToYmd(int *year, int *month, int *day, int index)
{
    // On failure the outputs are left untouched.
    if (index < 0 || index >= k_NUM_DAYS) {
        return false;
    }
    const DayEntry &entry = k_TABLES.days[index];
    *year = entry.year;
    *month = entry.month;
    *day = entry.day;
    return true;
}

int CalendarCache::indexBeforeMonth(int year, int month)
{
    // Neither argument is checked, so callers test isCachedYear and the month first.
    return k_TABLES.indexBeforeMonth[year - k_FIRST_YEAR][month - 1];
}

int CalendarCache::monthLength(int year, int month)
{
    return k_TABLES.monthLength[year - k_FIRST_YEAR][month - 1];
}

}  // close namespace pimt
}  // close namespace VantrelLP
