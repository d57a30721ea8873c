// pimt_datetime_test.cpp                                             -*-C++-*-
#include <pimt_datetime.h>
#include <pimt_datetimespan.h>
#include <pimt_datetimewithoffset.h>
#include <pimt_daynumber.h>
#include <pimt_time.h>

#include <qors_review.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace VantrelLP;
using namespace VantrelLP::pimt;

namespace {

// Exercises the date-time, span, day-number and time-of-day values through their public calls,
// checking packed words as well as decoded fields. The tests of the legacy stored form swap in a
// recording review handler, which leaves one entry in a shared list for each review raised, so
// that they can tell which reads raise one. Most date-times are built through 'make', which
// reports a failure when the fields are refused.
const std::uint64_t k_FLAG = 1ULL << 63;

std::vector<std::string> gReviews;  // comments of the reviews seen

// Joins the fields with '|' so that one string comparison covers the comment, file, line and
// level.
void recordReview(const qors::ReviewFailure &failure)
{
    gReviews.push_back(std::string(failure.comment()) + "|" + failure.file() + "|" +
                       std::to_string(failure.line()) + "|" + failure.level());
}

// Captures the reviews raised while it lives.
class ReviewCapture {
  public:
    // The handler returned here is put back by the destructor, so nested captures have to end in
    // reverse order. The list is shared by all tests and is emptied for each capture.
    ReviewCapture() : d_previous(qors::setReviewHandler(&recordReview)) { gReviews.clear(); }
    ~ReviewCapture() { qors::setReviewHandler(d_previous); }

  private:
    qors::ReviewHandler d_previous;
};

// A refused date is reported but does not stop the test, which then goes on with the default
// value.
Datetime make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0, int us = 0)
{
    Datetime value;
    EXPECT_EQ(0, value.assignIfValid(y, mo, d, h, mi, s, ms, us));
    return value;
}

std::string formatted(const Datetime &value, int precision)
{
    char buffer[128];
    value.format(buffer, sizeof buffer, precision);
    return buffer;
}

}  // close unnamed namespace

TEST(PimtDatetime, DefaultIsTheFirstDayAt2400)
{
    const Datetime value;
    // Day 1 is stored as index 0, so nothing appears between the flag bit and the microseconds.
    EXPECT_EQ(k_FLAG | 86400000000ULL, value.checkedValue());
    EXPECT_EQ(1, value.dayNumber());
    EXPECT_TRUE(value.timeOfDay().isEndOfDay());
    // The default's 24:00 counts as the start of its own day, so the result is 0 and not one day
    // of microseconds.
    EXPECT_EQ(0, value.microsecondsSinceEpoch());
    EXPECT_EQ("01JAN0001_24:00:00.000000", formatted(value, 6));
}

TEST(PimtDatetime, AssignIfValidAcceptsExactlyTheValidFields)
{
    // Hour 24 passes only when every smaller field is zero. The dates follow the 'PosixCalendar',
    // so 1700-02-29 is valid and the days skipped in 1752 are not.
    const struct Row {
        int y, mo, d, h, mi, s, ms, us;
        bool valid;
    } rows[] = {
        {2024, 3, 5, 13, 45, 7, 123, 456, true}, {2024, 3, 5, 24, 0, 0, 0, 0, true},
        {2024, 3, 5, 24, 0, 0, 0, 1, false},     {2024, 3, 5, 24, 1, 0, 0, 0, false},
        {2024, 3, 5, 23, 60, 0, 0, 0, false},    {2024, 3, 5, 23, 59, 60, 0, 0, false},
        {2024, 3, 5, 0, 0, 0, 1000, 0, false},   {2024, 3, 5, 0, 0, 0, 0, 1000, false},
        {2024, 3, 5, -1, 0, 0, 0, 0, false},     {2024, 2, 29, 0, 0, 0, 0, 0, true},
        {2023, 2, 29, 0, 0, 0, 0, 0, false},     {1700, 2, 29, 0, 0, 0, 0, 0, true},
        {1900, 2, 29, 0, 0, 0, 0, 0, false},     {1752, 9, 3, 0, 0, 0, 0, 0, false},
        {1752, 9, 13, 0, 0, 0, 0, 0, false},     {1752, 9, 14, 0, 0, 0, 0, 0, true},
        {9999, 12, 31, 23, 59, 59, 999, 999, true}, {10000, 1, 1, 0, 0, 0, 0, 0, false},
        {0, 12, 31, 0, 0, 0, 0, 0, false},       {2040, 12, 31, 0, 0, 0, 0, 0, true},
        {2040, 12, 32, 0, 0, 0, 0, 0, false},    {1980, 13, 1, 0, 0, 0, 0, 0, false},
    };
    for (const Row &r : rows) {
        // Starts from a value that none of the rows holds, so a refused assignment that had
        // written even some of the fields would show in the word.
        Datetime value = make(2000, 1, 1, 12);
        const std::uint64_t before = value.checkedValue();
        const int rc = value.assignIfValid(r.y, r.mo, r.d, r.h, r.mi, r.s, r.ms, r.us);
        EXPECT_EQ(r.valid ? 0 : -1, rc) << r.y << '-' << r.mo << '-' << r.d << ' ' << r.h;
        if (!r.valid) {
            EXPECT_EQ(before, value.checkedValue());
        }
    }
}

TEST(PimtDatetime, WordHoldsTheDayIndexAndTheMicroseconds)
{
    const Datetime value = make(1980, 1, 1, 1, 2, 3, 4, 5);
    const std::uint64_t micros = 3600000000ULL + 2 * 60000000ULL + 3000000ULL + 4005ULL;
    // The field above the 37 microsecond bits holds the day number less one: day 722,817 is stored
    // as 722,816. The time 01:02:03.004005 fills the low bits with 3,723,004,005.
    EXPECT_EQ(k_FLAG | (722816ULL << 37) | micros, value.checkedValue());
    EXPECT_EQ(722817, value.dayNumber());
    EXPECT_EQ(722816LL * 86400000000LL + static_cast<long long>(micros),
              value.microsecondsSinceEpoch());
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, us = 0;
    value.getYearMonthDay(&y, &mo, &d);
    value.getTime(&h, &mi, &s, &ms, &us);
    EXPECT_EQ((std::vector<int>{1980, 1, 1, 1, 2, 3, 4, 5}),
              (std::vector<int>{y, mo, d, h, mi, s, ms, us}));
    EXPECT_EQ(1980, value.year());
    EXPECT_EQ(1, value.month());
    EXPECT_EQ(1, value.day());

    // 24:00 counts as the start of its own day.
    EXPECT_EQ(722816LL * 86400000000LL, make(1980, 1, 1, 24).microsecondsSinceEpoch());
}

TEST(PimtDatetime, LegacyWordIsReviewedOnEveryReadAndConvertedInCopies)
{
    ReviewCapture capture;
    // Bit 63 is clear, which marks the legacy form: milliseconds in the upper half and the 1-based
    // day number in the lower. 1000 and 2 therefore read as one second past midnight on January 2,
    // held as index 1 and 1,000,000 microseconds in the current form.
    const Datetime legacy = Datetime::fromStoredWord((1000ULL << 32) | 2);
    EXPECT_EQ(k_FLAG | (1ULL << 37) | 1000000ULL, legacy.checkedValue());
    ASSERT_EQ(1u, gReviews.size());
    EXPECT_EQ("detected invalid 'pimt::Datetime'; see TEAM 579660115|pimt_datetime|1126|R-INV",
              gReviews[0]);

    EXPECT_EQ("02JAN0001_00:00:01.000000", formatted(legacy, 6));
    // The entry from the first read is still in the list, so more than one means that formatting
    // raised at least one more. The exact number is left open.
    EXPECT_LT(1u, gReviews.size());

    gReviews.clear();
    const Datetime copy(legacy);  // one read to copy; the copy is current
    EXPECT_EQ(1u, gReviews.size());
    EXPECT_EQ(legacy.checkedValue(), copy.checkedValue());
    // The comparison above read the legacy word again, so the list is emptied before the copy is
    // read on its own.
    gReviews.clear();
    copy.checkedValue();
    EXPECT_TRUE(gReviews.empty());

    // The legacy word is converted while the value is built, so reading the local time back later
    // raises nothing.
    const DatetimeWithOffset withOffset(Datetime::fromStoredWord(2), 60);
    gReviews.clear();
    withOffset.localDatetime().checkedValue();
    EXPECT_TRUE(gReviews.empty());
}

// Digits are dropped, not rounded: .123456 at five digits gives .12345, where rounding would give
// .12346.
TEST(PimtDatetime, FormatCutsTheFractionToThePrecision)
{
    const Datetime value = make(2024, 3, 5, 13, 45, 7, 123, 456);
    const char *const expected[7] = {
        "05MAR2024_13:45:07",        "05MAR2024_13:45:07.1",     "05MAR2024_13:45:07.12",
        "05MAR2024_13:45:07.123",    "05MAR2024_13:45:07.1234",  "05MAR2024_13:45:07.12345",
        "05MAR2024_13:45:07.123456",
    };
    for (int p = 0; p <= 6; ++p) {
        EXPECT_EQ(expected[p], formatted(value, p)) << p;
    }
    EXPECT_EQ("12DEC1999_00:00:00.000", formatted(make(1999, 12, 12), 3));

    char small[8];
    // The result is the full length, 9 for the date, 1 for the underscore, 8 for the time and 7
    // for the fraction, whatever fits. The buffer gets seven characters and the terminator.
    EXPECT_EQ(25, value.format(small, sizeof small, 6));
    EXPECT_STREQ("05MAR20", small);
}

TEST(PimtTime, ShiftMinutesWrapsAndCountsDays)
{
    // 24:00 shifted by 0 turns into 00:00 without counting a day. 00:01 less 1441 minutes gives up
    // one whole day and then one minute, so it ends at 00:00 with a count of -1.
    const struct Row {
        std::uint64_t start;
        int minutes;
        std::uint64_t end;
        int days;
    } rows[] = {
        {(23 * 60 + 30) * 60000000ULL, 45, 15 * 60000000ULL, 1},
        {10 * 60000000ULL, -20, (23 * 60 + 50) * 60000000ULL, -1},
        {86400000000ULL, 0, 0, 0},
        {86400000000ULL, 2880, 0, 2},
        {0, -2880, 0, -2},
        {60000000ULL, -1441, 0, -1},
        {0, 1439, 1439 * 60000000ULL, 0},
    };
    for (const Row &r : rows) {
        Time t = Time::fromMicrosecondsSinceMidnight(r.start);
        EXPECT_EQ(r.days, t.shiftMinutes(r.minutes)) << r.start << " + " << r.minutes;
        EXPECT_EQ(r.end, t.microsecondsSinceMidnight()) << r.start << " + " << r.minutes;
    }
}

TEST(PimtTime, DifferenceTreats2400AsMidnightAndNormalises)
{
    const Time end;  // 24:00
    const Time one = Time::fromMicrosecondsSinceMidnight(3600000000ULL);
    EXPECT_EQ(DatetimeSpan(0, 3600000000LL), one - end);
    // An hour below zero rather than 23 hours, because 24:00 is taken as the start of the day and
    // not as its end.
    EXPECT_EQ(DatetimeSpan(0, -3600000000LL), end - one);
    EXPECT_TRUE((end - Time::fromMicrosecondsSinceMidnight(0)).isZero());
}

TEST(PimtTime, LegacyWordIsReviewedAndReadAsMilliseconds)
{
    ReviewCapture capture;
    const Time legacy = Time::fromStoredWord(1500);
    EXPECT_EQ(1500000u, legacy.microsecondsSinceMidnight());
    ASSERT_EQ(1u, gReviews.size());
    EXPECT_EQ("detected invalid 'pimt::Time'; see TEAM 579660115|pimt_time|203|R-INV",
              gReviews[0]);
    EXPECT_EQ(86400000000ULL, Time().microsecondsSinceMidnight());
    // The default time is in the current form, so reading it adds no review to the one already
    // seen.
    EXPECT_EQ(1u, gReviews.size());
}

TEST(PimtDatetimeSpan, AssignNormalizedAndAddSeconds)
{
    // Both parts end with the same sign or zero, and the microseconds stay below one day in size.
    // In the last row, -3 days plus one day and 1 microsecond is -2 days + 1, which becomes -1 day
    // and -86,399,999,999.
    const struct Row {
        long long days, micros;
        int expectDays;
        long long expectMicros;
    } rows[] = {
        {1, -1, 0, 86399999999LL},
        {-1, 1, 0, -86399999999LL},
        {0, 86400000000LL * 2 + 5, 2, 5},
        {0, -86400000000LL - 5, -1, -5},
        {2, -86400000000LL * 3, -1, 0},
        {-3, 86400000000LL + 1, -1, -86399999999LL},
    };
    for (const Row &r : rows) {
        DatetimeSpan span;
        span.assignNormalized(r.days, r.micros);
        EXPECT_EQ(r.expectDays, span.days()) << r.days << ", " << r.micros;
        EXPECT_EQ(r.expectMicros, span.microseconds()) << r.days << ", " << r.micros;
    }
    DatetimeSpan span;
    span.addSeconds(86401);
    EXPECT_EQ(DatetimeSpan(1, 1000000), span);
    // One day and one second less 86,402 seconds is -1 second, so the sum passes through zero and
    // no day is left over.
    span.addSeconds(-86402);
    EXPECT_EQ(DatetimeSpan(0, -1000000), span);
}

TEST(PimtDayNumber, AddIfValidStaysInTheRange)
{
    DayNumber last(3652061);
    EXPECT_EQ(-1, last.addIfValid(1));
    EXPECT_EQ(3652061, last.value());
    EXPECT_EQ(0, last.addIfValid(0));
    EXPECT_EQ(0, last.addIfValid(-3652060));
    EXPECT_EQ(1, last.value());
    EXPECT_EQ(-1, last.addIfValid(-1));
    // Adding nothing still fails when the starting number is outside the range, so the call also
    // tells whether the number itself is valid.
    EXPECT_EQ(-1, DayNumber(0).addIfValid(0));
    // This sum does not fit in an int, so the refusal cannot rest on adding first and comparing
    // afterwards.
    EXPECT_EQ(-1, DayNumber(5).addIfValid(0x7FFFFFFF));
}

TEST(PimtDatetime, PrintIndentsByLevelAndEndsTheLineUnlessSingleLine)
{
    const Datetime value = make(2024, 3, 5, 13, 45, 7, 123, 456);
    // The two signs act separately. A negative level drops the indentation but keeps the newline,
    // while negative spaces drop the newline and still indent by their size, so 2 and -3 give six
    // spaces.
    const struct Row {
        int level, spacesPerLevel;
        const char *expected;
    } rows[] = {
        {0, 4, "05MAR2024_13:45:07.123456\n"},
        {2, 3, "      05MAR2024_13:45:07.123456\n"},
        {-2, 3, "05MAR2024_13:45:07.123456\n"},
        {2, -3, "      05MAR2024_13:45:07.123456"},
        {0, -1, "05MAR2024_13:45:07.123456"},
    };
    for (const Row &r : rows) {
        std::ostringstream out;
        EXPECT_EQ(&out, &value.print(out, r.level, r.spacesPerLevel));
        EXPECT_EQ(r.expected, out.str()) << r.level << ", " << r.spacesPerLevel;
    }
    std::ostringstream out;
    out << value;
    EXPECT_EQ("05MAR2024_13:45:07.123456", out.str());
}
