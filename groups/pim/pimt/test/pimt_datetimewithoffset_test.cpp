// pimt_datetimewithoffset_test.cpp                                   -*-C++-*-
#include <pimt_datetimewithoffset.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace VantrelLP::pimt;

namespace {

// Checks which pairs of local time and minute offset are valid and how a pair is printed. The
// constructor takes offsets outside the valid range, which lets the printing test cover the text
// for those as well. Local times come from 'make', which reports a failure when the fields are
// refused.
Datetime make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0, int us = 0)
{
    Datetime value;
    EXPECT_EQ(0, value.assignIfValid(y, mo, d, h, mi, s, ms, us));
    return value;
}

// The default arguments give the single-line form, without indentation or newline.
std::string printed(const DatetimeWithOffset &value, int level = 0, int spacesPerLevel = -1)
{
    std::ostringstream out;
    value.print(out, level, spacesPerLevel);
    return out.str();
}

}  // close unnamed namespace

TEST(PimtDatetimeWithOffset, ValidityOfOffsetAndEndOfDay)
{
    const Time noon = Time::fromMicrosecondsSinceMidnight(43200000000ULL);
    EXPECT_TRUE(DatetimeWithOffset::isValid(noon, 1439));
    EXPECT_TRUE(DatetimeWithOffset::isValid(noon, -1439));
    EXPECT_FALSE(DatetimeWithOffset::isValid(noon, 1440));
    EXPECT_FALSE(DatetimeWithOffset::isValid(noon, -1440));
    EXPECT_TRUE(DatetimeWithOffset::isValid(Time(), 0));
    // 24:00 is valid only with offset 0.
    EXPECT_FALSE(DatetimeWithOffset::isValid(Time(), 60));
    EXPECT_TRUE(DatetimeWithOffset().isValid());
    EXPECT_EQ(0, DatetimeWithOffset().offset());
    EXPECT_EQ(Datetime(), DatetimeWithOffset().localDatetime());
}

TEST(PimtDatetimeWithOffset, PrintAppendsTheOffsetAsSignHoursAndMinutes)
{
    const Datetime local = make(2024, 3, 5, 13, 45, 7, 123, 456);
    // From 100 hours on, the hours print as 'XX' and the minutes remain: 6001 is 100 hours 1
    // minute, so 'XX01', while 5999 still fits as 9959.
    const struct Row {
        int offset;
        const char *expected;
    } rows[] = {
        {-330, "05MAR2024_13:45:07.123456-0530"}, {0, "05MAR2024_13:45:07.123456+0000"},
        {1439, "05MAR2024_13:45:07.123456+2359"}, {6000, "05MAR2024_13:45:07.123456+XX00"},
        {-6001, "05MAR2024_13:45:07.123456-XX01"}, {5999, "05MAR2024_13:45:07.123456+9959"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.expected, printed(DatetimeWithOffset(local, r.offset))) << r.offset;
    }
    EXPECT_EQ("01JAN0001_24:00:00.000000+0000", printed(DatetimeWithOffset()));
    EXPECT_EQ("        01JAN0001_24:00:00.000000+0000\n", printed(DatetimeWithOffset(), 2, 4));
    // The smallest int has no positive counterpart, so its sign cannot simply be flipped. Its size
    // is 35,791,394 hours and 8 minutes, hence 'XX08'.
    EXPECT_EQ("05MAR2024_13:45:07.123456-XX08", printed(DatetimeWithOffset(local, -2147483647 - 1)));

    std::ostringstream out;
    out << DatetimeWithOffset(local, 60);
    EXPECT_EQ("05MAR2024_13:45:07.123456+0100", out.str());
}

TEST(PimtDatetimeWithOffset, PrintWritesNothingToABadStream)
{
    std::ostringstream out;
    out.setstate(std::ios_base::badbit);
    // Level 1 asks for indentation and a newline, so the empty result covers those as well as the
    // text.
    DatetimeWithOffset().print(out, 1, 4);
    EXPECT_EQ("", out.str());
}
