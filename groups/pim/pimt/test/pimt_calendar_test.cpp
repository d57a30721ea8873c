// pimt_calendar_test.cpp                                             -*-C++-*-
#include <pimt_calendarcache.h>
#include <pimt_posixcalendar.h>
#include <pimt_prolepticcalendar.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace VantrelLP::pimt;

namespace {

// Checks both calendars against an independent day-by-day walk, against fixed dates and at the
// limits of int, and checks the lookup tables against the computing conversions. DayWalker
// supplies the expected date for each consecutive day number, while posixYmd and prolepticYmd wrap
// the pointer-style conversions so that results compare and print as one Ymd value. The walker
// holds its own leap year and month length rules, so an error in the calendars' arithmetic is not
// repeated in the expectation.
const int k_LAST_DAY = 3652061;            // 9999-12-31
// Two less than the other calendar's last day: that one has 13 extra Julian leap days (100 to
// 1700, without the years divisible by 400) but lacks eleven days of 1752, and 13 - 11 = 2.
const int k_LAST_PROLEPTIC_DAY = 3652059;  // 9999-12-31

struct Ymd {
    int year;
    int month;
    int day;
};

// EXPECT_EQ and ASSERT_EQ on Ymd values need this operator.
bool operator==(const Ymd &a, const Ymd &b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

// Lets a failed check print the date in readable form.
std::ostream &operator<<(std::ostream &s, const Ymd &v)
{
    return s << v.year << '-' << v.month << '-' << v.day;
}

// Steps a date forward by one day, knowing nothing of day numbers.
class DayWalker {
  public:
    explicit DayWalker(bool proleptic) : d_proleptic(proleptic) {}

    const Ymd &date() const { return d_date; }

    void next()
    {
        // The only irregular step of the walk: September 2 is followed by September 14. The
        // proleptic walk goes on to September 3.
        if (!d_proleptic && d_date.year == 1752 && d_date.month == 9 && d_date.day == 2) {
            d_date.day = 14;
            return;
        }
        // The month length is read after the day is raised but before month or year changes, so it
        // is still the length of the month being left.
        if (++d_date.day > monthLength()) {
            d_date.day = 1;
            if (++d_date.month > 12) {
                d_date.month = 1;
                ++d_date.year;
            }
        }
    }

  private:
    bool leap() const
    {
        const int y = d_date.year;
        if (y % 4 != 0) {
            return false;
        }
        // The last condition makes 1700 a leap year in the mixed calendar only; 1800 is a common
        // year in both.
        return y % 100 != 0 || y % 400 == 0 || (!d_proleptic && y <= 1752);
    }

    int monthLength() const
    {
        static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        return d_date.month == 2 && leap() ? 29 : lengths[d_date.month - 1];
    }

    bool d_proleptic;
    Ymd d_date{1, 1, 1};
};

Ymd posixYmd(int n)
{
    Ymd v{};
    PosixCalendar::dayNumberToYmd(&v.year, &v.month, &v.day, n);
    return v;
}

Ymd prolepticYmd(int n)
{
    Ymd v{};
    ProlepticCalendar::dayNumberToYmd(&v.year, &v.month, &v.day, n);
    return v;
}

}  // close unnamed namespace

TEST(PimtPosixCalendar, EveryDayOfTheRangeConvertsBothWays)
{
    DayWalker walker(false);
    int failures = 0;
    // The loop has no bound on n: it ends at the last day or after five failures, so a broken
    // conversion does not print millions of messages.
    for (int n = 1; failures < 5; walker.next(), ++n) {
        // A reference into the walker, so it shows the next date as soon as next() runs; it is
        // used only within one pass.
        const Ymd &date = walker.date();
        const Ymd back = posixYmd(n);
        const int number = PosixCalendar::ymdToDayNumber(date.year, date.month, date.day);
        int year = 0, dayOfYear = 0, month = 0, day = 0;
        // Splitting by way of the day of year must lead to the same date as the direct conversion,
        // including after the 1752 gap.
        PosixCalendar::dayNumberToYearDay(&year, &dayOfYear, n);
        PosixCalendar::yearDayToMonthDay(&month, &day, year, dayOfYear);
        const bool ok = back == date && number == n && year == date.year &&
                        Ymd{year, month, day} == date &&
                        PosixCalendar::isValidYearMonthDay(date.year, date.month, date.day) &&
                        PosixCalendar::dayNumberToYear(n) == date.year &&
                        PosixCalendar::dayNumberToMonth(n) == date.month &&
                        PosixCalendar::dayNumberToDay(n) == date.day;
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "day " << n << ": walked " << date << ", converted " << back
                          << ", back " << number;
        }
        // Leaving here skips the walker's next step, so the check after the loop sees the date of
        // the last day itself. A run stopped early by failures fails that check too.
        if (n == k_LAST_DAY) {
            break;
        }
    }
    EXPECT_EQ((Ymd{9999, 12, 31}), walker.date());
}

TEST(PimtProlepticCalendar, EveryDayOfTheRangeConvertsBothWays)
{
    DayWalker walker(true);
    int failures = 0;
    for (int n = 1; failures < 5; walker.next(), ++n) {
        const Ymd &date = walker.date();
        const Ymd back = prolepticYmd(n);
        const int number = ProlepticCalendar::ymdToDayNumber(date.year, date.month, date.day);
        int year = 0, dayOfYear = 0, month = 0, day = 0;
        ProlepticCalendar::dayNumberToYearDay(&year, &dayOfYear, n);
        ProlepticCalendar::yearDayToMonthDay(&month, &day, year, dayOfYear);
        const bool ok = back == date && number == n && Ymd{year, month, day} == date &&
                        ProlepticCalendar::isValidYearMonthDay(date.year, date.month, date.day);
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "day " << n << ": walked " << date << ", converted " << back
                          << ", back " << number;
        }
        // Confirms that the walk needs exactly this many days to reach the end of 9999 when no
        // days are skipped.
        if (n == k_LAST_PROLEPTIC_DAY) {
            break;
        }
    }
    EXPECT_EQ((Ymd{9999, 12, 31}), walker.date());
}

TEST(PimtCalendarCache, TablesEqualTheComputationOverTheirWholeSpan)
{
    // One index serves both calendars, each adding its own first day: 1980-01-01 is day 722,817 in
    // one and 722,815 in the other. From there on the dates agree, so one table can answer for
    // both.
    for (int i = 0; i < CalendarCache::k_NUM_DAYS; ++i) {
        Ymd cached{};
        // ASSERT ends the test at the first mismatch, since one wrong table entry could otherwise
        // repeat for thousands of days.
        ASSERT_TRUE(CalendarCache::indexToYmd(&cached.year, &cached.month, &cached.day, i));
        Ymd posix{}, proleptic{};
        PosixCalendar::dayNumberToYmdUncached(
            &posix.year, &posix.month, &posix.day, CalendarCache::k_FIRST_POSIX_DAY + i);
        ProlepticCalendar::dayNumberToYmdUncached(&proleptic.year, &proleptic.month,
                                                  &proleptic.day,
                                                  CalendarCache::k_FIRST_PROLEPTIC_DAY + i);
        ASSERT_EQ(posix, cached) << i;
        ASSERT_EQ(proleptic, cached) << i;
    }
    Ymd none{};
    // The indexes just before and just after the table must be refused, because the callers rely
    // on that result to fall back to computing.
    EXPECT_FALSE(CalendarCache::indexToYmd(&none.year, &none.month, &none.day, -1));
    EXPECT_FALSE(CalendarCache::indexToYmd(&none.year, &none.month, &none.day,
                                           CalendarCache::k_NUM_DAYS));

    for (int year = CalendarCache::k_FIRST_YEAR; year <= CalendarCache::k_LAST_YEAR; ++year) {
        for (int month = 1; month <= 12; ++month) {
            // Days 0 and 29 to 32 are included on purpose: the lookup must treat days that do not
            // exist in the month exactly as the computation does.
            for (int day = 0; day <= 32; ++day) {
                ASSERT_EQ(PosixCalendar::ymdToDayNumberUncached(year, month, day),
                          PosixCalendar::ymdToDayNumber(year, month, day))
                    << year << '-' << month << '-' << day;
            }
            ASSERT_EQ(PosixCalendar::daysInMonth(year, month),
                      CalendarCache::monthLength(year, month));
            // The first of the month is enough here, since both proleptic forms simply add the day
            // to the month's start.
            ASSERT_EQ(ProlepticCalendar::ymdToDayNumberUncached(year, month, 1),
                      ProlepticCalendar::ymdToDayNumber(year, month, 1));
        }
    }
}

TEST(PimtPosixCalendar, AnchorsAndTheGapOf1752)
{
    struct Row {
        Ymd date;
        int dayNumber;
    };
    // The rows sit on both sides of each edge: the 1752 gap, the start and end of the lookup
    // tables (1980 and 2040), and the ends of the range. The last row is a leap day that only the
    // Julian rule has.
    const Row rows[] = {
        {{1, 1, 1}, 1},           {{1752, 9, 2}, 639798},    {{1752, 9, 14}, 639799},
        {{1753, 1, 1}, 639908},   {{1979, 12, 31}, 722816},  {{1980, 1, 1}, 722817},
        {{2040, 12, 31}, 745097}, {{2041, 1, 1}, 745098},    {{9999, 12, 31}, 3652061},
        {{1700, 2, 29}, 620619},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.dayNumber,
                  PosixCalendar::ymdToDayNumber(row.date.year, row.date.month, row.date.day))
            << row.date;
        EXPECT_EQ(row.date, posixYmd(row.dayNumber));
        EXPECT_EQ(row.dayNumber, PosixCalendar::ymdToDayNumberUncached(
                                     row.date.year, row.date.month, row.date.day));
    }
    // The missing days must be reported as invalid and convert to 0, not to the number of a
    // neighbouring day.
    for (int day = 3; day <= 13; ++day) {
        EXPECT_FALSE(PosixCalendar::isValidYearMonthDay(1752, 9, day)) << day;
        EXPECT_EQ(0, PosixCalendar::ymdToDayNumber(1752, 9, day)) << day;
    }
    EXPECT_EQ(19, PosixCalendar::daysInMonth(1752, 9));
    // A leap year of 366 days less the eleven missing ones.
    EXPECT_EQ(355, PosixCalendar::ymdToDayNumber(1753, 1, 1) - PosixCalendar::ymdToDayNumber(1752, 1, 1));

    int year = 0, dayOfYear = 0;
    PosixCalendar::dayNumberToYearDay(&year, &dayOfYear, 639799);
    EXPECT_EQ(1752, year);
    // September 2 is day 244 + 2 = 246 of the leap year 1752, and the day of year runs on without
    // a gap, so September 14 is 247.
    EXPECT_EQ(247, dayOfYear);

    // Mostly pairs around a limit: leap and common centuries, years 0 and 10000, months 0 and 13,
    // and days past the month's end. September 1752 still ends on the 30th although it has only 19
    // days.
    const struct {
        Ymd date;
        bool valid;
    } validity[] = {
        {{1700, 2, 29}, true},  {{1800, 2, 29}, false}, {{1900, 2, 29}, false},
        {{2000, 2, 29}, true},  {{2024, 2, 29}, true},  {{2023, 2, 29}, false},
        {{0, 12, 31}, false},   {{10000, 1, 1}, false}, {{2024, 0, 1}, false},
        {{2024, 13, 1}, false}, {{2024, 4, 31}, false}, {{2024, 1, 0}, false},
        {{1752, 9, 2}, true},   {{1752, 9, 14}, true},  {{1752, 9, 30}, true},
        {{1752, 9, 31}, false},
    };
    for (const auto &row : validity) {
        EXPECT_EQ(row.valid, PosixCalendar::isValidYearMonthDay(row.date.year, row.date.month,
                                                               row.date.day))
            << row.date;
    }
}

TEST(PimtProlepticCalendar, AnchorsAndJulianOnlyLeapDays)
{
    EXPECT_EQ(722815, ProlepticCalendar::ymdToDayNumber(1980, 1, 1));
    EXPECT_EQ(737425, ProlepticCalendar::ymdToDayNumber(2020, 1, 1));
    EXPECT_EQ(1, ProlepticCalendar::ymdToDayNumber(1, 1, 1));
    EXPECT_EQ((Ymd{2020, 1, 1}), prolepticYmd(737425));

    // The unchecked conversion adds fields up; the check tells the cases apart.
    EXPECT_FALSE(ProlepticCalendar::isValidYearMonthDay(1700, 2, 29));
    // Both add up to day 60 of 1700: 31 + 29 for the February date and 59 + 1 for March 1.
    EXPECT_EQ(ProlepticCalendar::ymdToDayNumber(1700, 3, 1),
              ProlepticCalendar::ymdToDayNumber(1700, 2, 29));
    EXPECT_TRUE(ProlepticCalendar::isValidYearMonthDay(1600, 2, 29));
    // This day is missing from the mixed calendar but exists here, where no days were dropped.
    EXPECT_TRUE(ProlepticCalendar::isValidYearMonthDay(1752, 9, 5));
    EXPECT_FALSE(ProlepticCalendar::isValidYearMonthDay(2023, 2, 29));
    EXPECT_FALSE(ProlepticCalendar::isValidYearMonthDay(10000, 1, 1));
}

TEST(PimtCalendars, ExtremeArgumentsDoNotOverflow)
{
    const int kMin = std::numeric_limits<int>::min();
    const int kMax = std::numeric_limits<int>::max();

    // The unchecked conversion gives the number its fields add up to, kept
    // in an int as its 32 low bits; the tables and the computation agree.
    const auto wrapped = [](std::int64_t sum) {
        // Going through the unsigned type takes the sum modulo 2 to the power 32, which is well
        // defined for a sum of either sign.
        return static_cast<int>(static_cast<std::uint32_t>(sum));
    };
    // Held in 64 bits so that the sums below do not overflow themselves. Day 1 of 2000 is 730,120,
    // so the first row adds up to 2,148,213,766, which wraps to -2,146,753,530.
    const std::int64_t first2000 = ProlepticCalendar::ymdToDayNumber(2000, 1, 1);
    // The year 2000 goes through the lookup tables and 2100 lies beyond them, so both paths meet
    // the extreme day.
    const struct {
        int year;
        int day;
        int expected;
    } sums[] = {
        {2000, kMax, wrapped(first2000 - 1 + kMax)},
        {2000, kMin, wrapped(first2000 - 1 + kMin)},
        {2100, kMax, wrapped(ProlepticCalendar::ymdToDayNumber(2100, 1, 1) - 1 + std::int64_t(kMax))},
    };
    for (const auto &row : sums) {
        EXPECT_EQ(row.expected, ProlepticCalendar::ymdToDayNumber(row.year, 1, row.day))
            << row.year << ' ' << row.day;
        EXPECT_EQ(row.expected, ProlepticCalendar::ymdToDayNumberUncached(row.year, 1, row.day))
            << row.year << ' ' << row.day;
    }

    // Years at the ends of the int's range: 400 years are 146,097 days.
    for (int year : {kMin, kMax - 400}) {
        // The numbers themselves may have lost their high bits, but unsigned subtraction still
        // gives the true distance between them. The upper start year is the int's maximum less 400
        // so that adding 400 stays in range.
        const std::uint32_t from = ProlepticCalendar::ymdToDayNumber(year, 1, 1);
        const std::uint32_t to = ProlepticCalendar::ymdToDayNumber(year + 400, 1, 1);
        EXPECT_EQ(146097u, to - from) << year;
    }

    // Day numbers far outside the range read as the first day, or (above
    // it) as a date of the computed calendar, the same as the computation.
    for (int dayNumber : {kMin, kMin + 1, -1, 0, kMax}) {
        // The int's minimum would overflow if the table's first day were subtracted from it, so
        // this also exercises the range test made before the lookup.
        Ymd cached = posixYmd(dayNumber), computed{};
        PosixCalendar::dayNumberToYmdUncached(&computed.year, &computed.month, &computed.day,
                                              dayNumber);
        EXPECT_EQ(computed, cached) << dayNumber;
        cached = prolepticYmd(dayNumber);
        ProlepticCalendar::dayNumberToYmdUncached(&computed.year, &computed.month,
                                                  &computed.day, dayNumber);
        EXPECT_EQ(computed, cached) << dayNumber;
        // Zero and negative day numbers must all give the first day; the largest int is only
        // required to match the computation.
        if (dayNumber < 1) {
            EXPECT_EQ((Ymd{1, 1, 1}), posixYmd(dayNumber)) << dayNumber;
            EXPECT_EQ((Ymd{1, 1, 1}), prolepticYmd(dayNumber)) << dayNumber;
        }
    }
}
