#include <util/PerformanceCounter.h>

#include <util/CriticalSectionLock.h>
#include <util/ScopedHandle.h>
#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <thread>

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
    EXPECT_DOUBLE_EQ(0.0, SecondsSince(0));
    EXPECT_DOUBLE_EQ(0.0, TicksToSeconds(12345));
    EXPECT_EQ(0, SecondsToTicks(200 / 1000.0));
}

TEST(ScopedHandleTest, ClosesOnceAndBecomesEmpty) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, event);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    {
        ScopedHandle holder(event);
        EXPECT_EQ(event, holder.Get());
        holder.Close();
        EXPECT_EQ(INVALID_HANDLE_VALUE, holder.Get());
        holder.Close();  // nothing left to close
        holder.Reset(copy);
    }
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(copy, &flags));  // closed by the destructor
}

TEST(CriticalSectionLockTest, OptionalLockEntersOnlyWhenAsked) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    {
        OptionalCriticalSectionLock skipped(false, &section);
        CriticalSectionLock none(nullptr);
    }
    {
        CriticalSectionLock lock(&section);
        OptionalCriticalSectionLock nested(true, &section);  // recursive
    }
    bool freeAfterwards = false;
    std::thread other([&] {
        freeAfterwards = TryEnterCriticalSection(&section) != 0;
        if (freeAfterwards) LeaveCriticalSection(&section);
    });
    other.join();
    EXPECT_TRUE(freeAfterwards);
    DeleteCriticalSection(&section);
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
