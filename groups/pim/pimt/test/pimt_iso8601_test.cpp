// pimt_iso8601_test.cpp                                              -*-C++-*-
#include <pimt_iso8601.h>

#include <pimt_posixcalendar.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace VantrelLP::pimt;

namespace {

// Checks the ISO 8601 reader and writer separately against literal text, then against each other
// by writing and reading back values spread over the date range. Parsing starts from a known
// earlier result where a failure has to leave it alone, and the writing tests prefill their
// buffers so that stray or missing bytes show. Expected local times come from 'make', which
// reports a failure when the fields are refused.
Datetime make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0, int us = 0)
{
    Datetime value;
    EXPECT_EQ(0, value.assignIfValid(y, mo, d, h, mi, s, ms, us));
    return value;
}

std::string generated(const DatetimeWithOffset &value, int precision)
{
    Iso8601Options options;
    options.setPrecision(precision);
    char buffer[40];
    // With the buffer full of '#', 'strlen' matches the returned length only if the generator
    // wrote the terminator itself. The longest text here has 32 characters, so it always fits.
    std::memset(buffer, '#', sizeof buffer);
    const int length = generateIso8601(buffer, sizeof buffer, value, options);
    EXPECT_EQ(static_cast<int>(std::strlen(buffer)), length);
    return buffer;
}

}  // close unnamed namespace

TEST(PimtIso8601Parse, AcceptsAndRejectsAsTheTableSays)
{
    const DatetimeWithOffset k_PREVIOUS(make(1999, 9, 9, 9, 9, 9), -99);
    // 'us' is the whole fraction in microseconds. Digits past the sixth round half up: .1234567
    // gives 123457, .0000005 gives 1 and .0000004999 gives 0. Second 60 becomes the start of the
    // next minute, and the carry may change the year or cross the 1752 gap, from September 2 to
    // the 14th.
    const struct Row {
        const char *text;
        int y, mo, d, h, mi, s, us, offset;
    } accepted[] = {
        {"2016-12-31T23:59:60Z", 2017, 1, 1, 0, 0, 0, 0, 0},
        {"2024-01-01T10:00:00.1234567+0530", 2024, 1, 1, 10, 0, 0, 123457, 330},
        {"2024-01-01T10:00:00,5Z", 2024, 1, 1, 10, 0, 0, 500000, 0},
        {"2024-01-01T10:00:00.9999996-05:00", 2024, 1, 1, 10, 0, 1, 0, -300},
        {"2024-01-01T10:00:00.0000005Z", 2024, 1, 1, 10, 0, 0, 1, 0},
        {"2024-01-01T10:00:00.0000004999Z", 2024, 1, 1, 10, 0, 0, 0, 0},
        {"2024-01-01T10:00:00.00000049999999Z", 2024, 1, 1, 10, 0, 0, 0, 0},
        {"2024-01-01T10:00:00.12345678901234+01:00", 2024, 1, 1, 10, 0, 0, 123457, 60},
        {"2024-12-31T23:59:59.9999999+14:00", 2025, 1, 1, 0, 0, 0, 0, 840},
        {"2024-01-01T24:00:00Z", 2024, 1, 1, 24, 0, 0, 0, 0},
        {"2024-01-01T24:00:00.000", 2024, 1, 1, 24, 0, 0, 0, 0},
        {"2024-01-01t10:00:00z", 2024, 1, 1, 10, 0, 0, 0, 0},
        {"2024-01-01T10:00:00", 2024, 1, 1, 10, 0, 0, 0, 0},
        {"2024-01-01T10:00:00-23:59", 2024, 1, 1, 10, 0, 0, 0, -1439},
        {"1752-09-14T00:00:00Z", 1752, 9, 14, 0, 0, 0, 0, 0},
        {"1752-09-02T23:59:60Z", 1752, 9, 14, 0, 0, 0, 0, 0},
        {"9999-12-31T23:59:59.999999Z", 9999, 12, 31, 23, 59, 59, 999999, 0},
    };
    // The first two rows are well formed but would carry past 9999-12-31. The 24:00 rows fail on a
    // nonzero offset or on anything after the hour, even a fraction too small to survive rounding.
    const char *const rejected[] = {
        "9999-12-31T23:59:60Z",
        "9999-12-31T23:59:59.9999996Z",
        "2024-01-01T24:00:00+01:00",
        "2024-01-01T24:00:01Z",
        "2024-01-01T24:00:00.0000001Z",
        "2024-01-01T24:00:60Z",
        "2024-01-01T10:00:00+24:00",
        "2024-01-01T10:00:00+05:60",
        "2024-01-01T10:00:00+05:3",
        "2024-01-01T10:00:00+053",
        "2024-01-01T10:00:00+05:300",
        "2024-1-01T00:00:00Z",
        "2024-01-01 10:00:00Z",
        "2024-01-0110:00:00Z",
        "2024-01-01T10:00:0",
        "2024-01-01T10:00:00Zx",
        "2024-01-01T10:00:00+01:00 ",
        "2024-01-01T10:00:00.",
        "2024-01-01T10:00:00.Z",
        "2024-01-01T10:00:00Q",
        "2024-01-01T10:0a:00Z",
        "2024-01-01T25:00:00Z",
        "2024-01-01T10:60:00Z",
        "2024-02-30T10:00:00Z",
        "1752-09-05T10:00:00Z",
        "0000-01-01T00:00:00Z",
        "+024-01-01T00:00:00Z",
        "2024-01-01T10:00:61Z",
        "",
    };
    for (const char *text : rejected) {
        DatetimeWithOffset result = k_PREVIOUS;
        EXPECT_EQ(-1, parseIso8601(&result, text, static_cast<int>(std::strlen(text)))) << text;
        // A failed parse has to leave the earlier result as it was, offset included.
        EXPECT_EQ(k_PREVIOUS, result) << text;
    }
    for (const Row &row : accepted) {
        DatetimeWithOffset result = k_PREVIOUS;
        ASSERT_EQ(0, parseIso8601(&result, row.text, static_cast<int>(std::strlen(row.text))))
            << row.text;
        // 123457 splits into 123 milliseconds and 457 microseconds.
        EXPECT_EQ(DatetimeWithOffset(make(row.y, row.mo, row.d, row.h, row.mi, row.s,
                                          row.us / 1000, row.us % 1000),
                                     row.offset),
                  result)
            << row.text;
    }
}

TEST(PimtIso8601Parse, ReadsOnlyTheGivenLengthAndFailsBelow19Characters)
{
    const char text[] = "2024-03-05T14:07:09.123+01:00garbage";
    DatetimeWithOffset result;
    // The 29 characters end with the offset. One more takes in the 'g', which fails because
    // nothing may follow the offset.
    ASSERT_EQ(0, parseIso8601(&result, text, 29));
    EXPECT_EQ(DatetimeWithOffset(make(2024, 3, 5, 14, 7, 9, 123), 60), result);
    EXPECT_EQ(-1, parseIso8601(&result, text, 30));

    const DatetimeWithOffset before = result;
    EXPECT_EQ(-1, parseIso8601(&result, text, 18));
    // Null text fails even with a length that would otherwise be enough.
    EXPECT_EQ(-1, parseIso8601(&result, nullptr, 25));
    EXPECT_EQ(before, result);
    // 19 characters end right after the seconds, and a text without an offset reads as offset 0.
    ASSERT_EQ(0, parseIso8601(&result, text, 19));
    EXPECT_EQ(DatetimeWithOffset(make(2024, 3, 5, 14, 7, 9), 0), result);
}

TEST(PimtIso8601Generate, WritesEachPrecision)
{
    const DatetimeWithOffset value(make(2024, 3, 5, 14, 7, 9, 123, 456), 60);
    // The fraction is cut to the precision, not rounded, and precision 0 drops the point as well.
    const char *const expected[7] = {
        "2024-03-05T14:07:09+01:00",        "2024-03-05T14:07:09.1+01:00",
        "2024-03-05T14:07:09.12+01:00",     "2024-03-05T14:07:09.123+01:00",
        "2024-03-05T14:07:09.1234+01:00",   "2024-03-05T14:07:09.12345+01:00",
        "2024-03-05T14:07:09.123456+01:00",
    };
    for (int p = 0; p <= 6; ++p) {
        EXPECT_EQ(expected[p], generated(value, p)) << p;
    }
    EXPECT_EQ("0001-01-01T24:00:00.000+00:00", generated(DatetimeWithOffset(), 3));
    // The year is padded to four digits, which the fixed layout read by the parser needs.
    EXPECT_EQ("0999-01-02T00:00:00.000-23:59",
              generated(DatetimeWithOffset(make(999, 1, 2), -1439), 3));
    EXPECT_EQ("9999-12-31T23:59:59.999999+00:05",
              generated(DatetimeWithOffset(make(9999, 12, 31, 23, 59, 59, 999, 999), 5), 6));
    EXPECT_EQ(3, Iso8601Options().precision());
}

TEST(PimtIso8601Generate, ShortBufferGetsTheTextsStartAndTheFullLength)
{
    const DatetimeWithOffset value(make(2024, 3, 5, 14, 7, 9, 123), 60);
    // The text has 29 characters, so the sizes cover an empty buffer, a cut text, an exact fit and
    // room to spare.
    for (int size = 0; size <= 31; ++size) {
        char buffer[40];
        std::memset(buffer, '#', sizeof buffer);
        ASSERT_EQ(29, generateIso8601(buffer, size, value)) << size;
        const int copied = size < 29 ? size : 29;
        EXPECT_EQ(0, std::memcmp(buffer, "2024-03-05T14:07:09.123+01:00", copied)) << size;
        // The terminator is written only when there is room after the whole text. At size 29 the
        // text fills the buffer and byte 29 keeps its '#', so callers have to go by the returned
        // length.
        EXPECT_EQ(size > 29 ? '\0' : '#', buffer[copied]) << size;
        // For larger sizes this looks just past the terminator, otherwise at the first byte beyond
        // the given size. Neither may be written.
        EXPECT_EQ('#', buffer[size > 29 ? 30 : size]) << size;
    }
    char ten[10];
    EXPECT_EQ(29, generateIso8601(ten, sizeof ten, value));
    EXPECT_EQ(0, std::memcmp(ten, "2024-03-05", 10));
}

TEST(PimtIso8601Generate, RefusesWhatTheParserWouldNotReadBack)
{
    // Two rows pair 24:00 with a nonzero offset, the second through the default value. Two have
    // offsets one minute too large, and the last holds day index 3,652,061, which is day
    // 3,652,062, one past 9999-12-31.
    const DatetimeWithOffset refused[] = {
        DatetimeWithOffset(make(2024, 3, 5, 24), 60),
        DatetimeWithOffset(Datetime(), -1),
        DatetimeWithOffset(make(2024, 3, 5, 12), 1440),
        DatetimeWithOffset(make(2024, 3, 5, 12), -1440),
        DatetimeWithOffset(Datetime::fromStoredWord((1ULL << 63) | (3652061ULL << 37)), 0),
    };
    for (const DatetimeWithOffset &value : refused) {
        char buffer[40] = "untouched";
        EXPECT_EQ(-1, generateIso8601(buffer, sizeof buffer, value));
        // A refusal empties the buffer, so a caller that ignores the result does not go on with
        // old text.
        EXPECT_STREQ("", buffer);
    }
}

TEST(PimtIso8601, GeneratedTextReadsBackAsTheSameValue)
{
    // Days spread over the whole range, the 1752 change, and times that
    // exercise every field; precision 6 keeps every microsecond.
    const int offsets[] = {0, 1, -1, 330, -300, 1439, -1439};
    int checked = 0;
    // The step gives 3,664 starting days, and three values for each make 10,992 checks, which the
    // count at the end confirms were not skipped.
    for (int dayNumber = 1; dayNumber <= 3652061; dayNumber += 997) {
        for (int k = 0; k < 3; ++k) {
            // The second choice moves among 639,798 to 639,800, on both sides of the 1752 gap, and
            // the third is always the last day of the range.
            const int n = k == 0 ? dayNumber : k == 1 ? 639798 + dayNumber % 3 : 3652061;
            int y = 0, mo = 0, d = 0;
            PosixCalendar::dayNumberToYmd(&y, &mo, &d, n);
            // The remainder runs from 0 to 24, so hour 24 occurs as well. It then needs offset 0
            // and zero smaller fields, since no other combination is valid.
            const int h = n % 25;
            const int offset = h == 24 ? 0 : offsets[n % 7];
            const Datetime local = h == 24 ? make(y, mo, d, 24)
                                           : make(y, mo, d, h, n % 60, (n / 7) % 60, n % 1000,
                                                  (n / 3) % 1000);
            const DatetimeWithOffset value(local, offset);
            Iso8601Options options;
            options.setPrecision(6);
            char text[40];
            const int length = generateIso8601(text, sizeof text, value, options);
            DatetimeWithOffset back;
            ASSERT_EQ(0, parseIso8601(&back, text, length)) << text;
            ASSERT_EQ(value, back) << text;
            ++checked;
        }
    }
    EXPECT_LT(10000, checked);
}
