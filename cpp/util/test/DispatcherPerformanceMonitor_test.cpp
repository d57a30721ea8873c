/*
 * Feeds queue depths and dispatch delays to a DispatcherPerformanceMonitor on a clock moved by
 * hand, and compares the warning lines that reach the log. A value has to reach its watermark to
 * warn, and the warning interval then limits how often the same kind may warn again. The fixture
 * supplies clock, log capture, settings and monitor; some tests build a second monitor for other
 * settings, and one lets a real dispatcher do the reporting. The last two tests do without the
 * fixture, since they need a clock without a counter or the process-wide settings.
 */
#include <util/DispatcherPerformanceMonitor.h>

#include <util/PerformanceCounter.h>
#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel {
namespace Util {
namespace {

using UtilTest::LogCapture;
using UtilTest::ScopedManualClock;

// Integer division: the tick values built from this are exact only while the clock's frequency is
// a multiple of 1000.
const int64_t kTicksPerMs = ScopedManualClock::kFrequency / 1000;

// The monitor of one test, on the manual clock, with its lines captured.
class MonitorTest : public ::testing::Test {
protected:
    MonitorTest() : settings_(20, 200, 2000), monitor_(&settings_) { monitor_.SetName("pipe"); }

    // Reports a wait of delayTicks ending now.
    void Delay(int64_t delayTicks) {
        // Both stamps come from one reading, so their difference is exactly delayTicks, and the
        // clock itself stays where it was.
        int64_t now = ReadPerformanceCounter();
        int64_t enqueue = now - delayTicks;
        monitor_.OnDispatchDelay(&enqueue, &now);
    }

    ScopedManualClock clock_;  // first: the settings take the clock's frequency
    LogCapture log_;
    // Declared before the monitor, so it is destroyed after the monitor that was given its
    // address.
    DispatcherMonitorSettings settings_;
    DispatcherPerformanceMonitor monitor_;
};

TEST_F(MonitorTest, SettingsHoldTheDelayInTicks) {
    EXPECT_EQ(20, settings_.queueDepthWatermark);
    EXPECT_EQ(200, settings_.delayWatermarkMs);
    EXPECT_EQ(200 * kTicksPerMs, settings_.delayWatermarkTicks);
    EXPECT_EQ(2000, settings_.warningIntervalMs);
}

// One step of a scenario: move the clock, report, and whether a line came.
struct DepthStep {
    int64_t advanceMs;
    int depth;
    bool warns;
};

TEST_F(MonitorTest, QueueDepthWarnsAtTheWatermarkOncePerInterval) {
    const DepthStep steps[] = {
        {0, 19, false},     // below the watermark
        {0, 20, true},      // the first warning always passes the interval
        {1000, 25, false},  // within 2000 ms
        {1000, 25, false},  // exactly 2000 ms: not more than the interval
        {1, 25, true},      // more than 2000 ms
        {0, 30, false},
    };
    // Running total of expected lines; checking it after each step catches a missing line as well
    // as an extra one.
    size_t lines = 0;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        clock_.AdvanceSeconds(steps[i].advanceMs / 1000.0);
        monitor_.OnQueueDepth(steps[i].depth);
        if (steps[i].warns) ++lines;
        EXPECT_EQ(lines, log_.Count()) << "step " << i;
    }
    ASSERT_EQ(2u, log_.Count());
    EXPECT_EQ("[WARN]pipe - dispatcher queue depth (20) is above watermark (20)\n", log_.Lines()[0]);
    EXPECT_EQ("[WARN]pipe - dispatcher queue depth (25) is above watermark (20)\n", log_.Lines()[1]);
}

TEST_F(MonitorTest, DelayWarnsFromExactlyTheWatermark) {
    // One tick short, so the comparison is made in ticks, not in rounded milliseconds. This silent
    // report must not start the interval, or the next one, at the same clock time, would be
    // swallowed.
    Delay(200 * kTicksPerMs - 1);
    EXPECT_EQ(0u, log_.Count());
    Delay(200 * kTicksPerMs);
    ASSERT_EQ(1u, log_.Count());
    EXPECT_EQ("[WARN]pipe - dispatcher delay (200 ms) is above watermark (200 ms)\n", log_.Lines()[0]);
}

TEST_F(MonitorTest, DelayWarnsOncePerIntervalWithItsMilliseconds) {
    // Multiplied before dividing to keep the half millisecond: 2505 / 10 first would give 250, not
    // 250.5.
    Delay(2505 * kTicksPerMs / 10);
    clock_.AdvanceSeconds(1.0);
    Delay(300 * kTicksPerMs);  // within the interval
    // Now 2.5 s after the first warning but only 1.5 s after the suppressed report, so a
    // suppressed report must not restart the interval.
    clock_.AdvanceSeconds(1.5);
    Delay(1234567 * kTicksPerMs);
    ASSERT_EQ(2u, log_.Count());
    EXPECT_EQ("[WARN]pipe - dispatcher delay (250.5 ms) is above watermark (200 ms)\n", log_.Lines()[0]);
    EXPECT_EQ("[WARN]pipe - dispatcher delay (1.23457e+06 ms) is above watermark (200 ms)\n",
              log_.Lines()[1]);
}

TEST_F(MonitorTest, KindsKeepTheirOwnInterval) {
    monitor_.OnQueueDepth(20);
    // The clock has not moved since the depth warning; one interval shared by both kinds would
    // hold this line back.
    Delay(200 * kTicksPerMs);
    EXPECT_EQ(2u, log_.Count());
}

TEST_F(MonitorTest, WithoutAnIntervalEveryCrossingWarns) {
    DispatcherMonitorSettings noInterval(20, 200, 0);
    DispatcherPerformanceMonitor monitor(&noInterval);
    for (int i = 0; i < 3; ++i) {
        monitor.OnQueueDepth(21);
        int64_t now = ReadPerformanceCounter();
        int64_t enqueue = now - 200 * kTicksPerMs;
        monitor.OnDispatchDelay(&enqueue, &now);
    }
    // Three rounds of two reports, all at the same clock time, give six lines.
    ASSERT_EQ(6u, log_.Count());
    EXPECT_EQ("[WARN] - dispatcher queue depth (21) is above watermark (20)\n", log_.Lines()[0]);
}

TEST_F(MonitorTest, ZeroDepthWatermarkNeverWarns) {
    DispatcherMonitorSettings noDepth(0, 200, 0);
    DispatcherPerformanceMonitor monitor(&noDepth);
    monitor.OnQueueDepth(1000);
    EXPECT_EQ(0u, log_.Count());
}

void Nothing(void*, CallbackArgs*) {}

TEST_F(MonitorTest, DispatcherReportsToTheMonitor) {
    {
        ThreadNeutralDispatcher dispatcher(false, nullptr, &monitor_);
        // Twenty items bring the queue to exactly the depth watermark; nineteen would leave the
        // first line out.
        for (int i = 0; i < 20; ++i) dispatcher.Post(CallbackWorkItem{&Nothing, nullptr, nullptr});
        clock_.AdvanceSeconds(0.3);
        dispatcher.Run();
    }
    // All twenty items waited 300 ms, but the interval lets only one delay line through.
    ASSERT_EQ(2u, log_.Count());
    EXPECT_EQ("[WARN]pipe - dispatcher queue depth (20) is above watermark (20)\n", log_.Lines()[0]);
    EXPECT_EQ("[WARN]pipe - dispatcher delay (300 ms) is above watermark (200 ms)\n", log_.Lines()[1]);
}

TEST(MonitorWithoutCounterTest, WritesNoWarningWhileTheIntervalIsSet) {
    ScopedManualClock clock(ScopedManualClock::kStartTicks, 0);  // no performance counter
    LogCapture log;
    DispatcherMonitorSettings settings(20, 200, 2000);
    DispatcherPerformanceMonitor monitor(&settings);
    EXPECT_EQ(0, settings.delayWatermarkTicks);
    // Depth 50 is above the watermark of 20 and, with a counter, would warn at once as a first
    // report.
    monitor.OnQueueDepth(50);
    int64_t enqueue = 0, dequeue = 1000000000;
    monitor.OnDispatchDelay(&enqueue, &dequeue);
    EXPECT_EQ(0u, log.Count());
}

TEST(DispatcherMonitorSettingsTest, ProcessSettingsAreDepth20Delay200Interval2000) {
    EXPECT_EQ(20, gDispatcherMonitorSettings.queueDepthWatermark);
    EXPECT_EQ(200, gDispatcherMonitorSettings.delayWatermarkMs);
    // No manual clock here, so the expected ticks are computed from the counter in use instead of
    // written as a number.
    EXPECT_EQ(SecondsToTicks(0.2), gDispatcherMonitorSettings.delayWatermarkTicks);
    EXPECT_EQ(2000, gDispatcherMonitorSettings.warningIntervalMs);
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
