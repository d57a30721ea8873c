/*
 * Checks the tick counter and its two conversions, first on the real counter, where only loose
 * facts hold, then under a manual clock built from a start tick and a frequency. While that clock
 * is in scope, reading the counter and converting either way follow its values, so exact results
 * can be expected.
 */
#include <util/PerformanceCounter.h>

#include <UtilTestSupport.h>

#include <gtest/gtest.h>

namespace Vantrel {
namespace Util {
namespace {

TEST(PerformanceCounterTest, RealCounterRunsForward) {
    int64_t stamp = ReadPerformanceCounter();
    EXPECT_GE(SecondsSince(stamp), 0.0);
    EXPECT_GT(SecondsToTicks(1.0), 0);
    EXPECT_DOUBLE_EQ(1.0, TicksToSeconds(SecondsToTicks(1.0)));
}

TEST(PerformanceCounterTest, ManualClockDrivesEveryFunction) {
    UtilTest::ScopedManualClock clock(1000000, 1000);
    int64_t stamp = ReadPerformanceCounter();
    EXPECT_EQ(1000000, stamp);
    clock.AdvanceSeconds(2.5);
    EXPECT_DOUBLE_EQ(2.5, SecondsSince(stamp));
    EXPECT_DOUBLE_EQ(0.25, TicksToSeconds(250));
    // At 1000 ticks a second 1.5 s is 1500 ticks, and 0.0019 s is 1.9 ticks, cut to 1.
    EXPECT_EQ(1500, SecondsToTicks(1.5));
    EXPECT_EQ(1, SecondsToTicks(0.0019));  // truncated towards zero
    EXPECT_EQ(-1, SecondsToTicks(-0.0019));
}

TEST(PerformanceCounterTest, SecondsToTicksTruncatesTheDoubleProduct) {
    UtilTest::ScopedManualClock clock(1000000, 10000000);
    // 1e7 * 0.3 rounds to exactly 3000000 as a double; only a wider format
    // keeps 2999999.99999... and truncates it one tick short.
    EXPECT_EQ(3000000, SecondsToTicks(0.3));
    EXPECT_EQ(7000000, SecondsToTicks(0.7));
    EXPECT_EQ(23000000, SecondsToTicks(2.3));
}

TEST(PerformanceCounterTest, WithoutCounterEverythingIsZero) {
    UtilTest::ScopedManualClock clock(1000000, 0);
    // With a frequency of 0 the conversions give 0 rather than infinity.
    EXPECT_DOUBLE_EQ(0.0, SecondsSince(0));
    EXPECT_DOUBLE_EQ(0.0, TicksToSeconds(12345));
    EXPECT_EQ(0, SecondsToTicks(200 / 1000.0));
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
