// Warnings about a slow dispatcher consumer.
//
// A dispatcher reports every new queue depth and, before each callback, how
// long the item waited. The monitor compares them with watermarks and writes a
// "[WARN]" line through the log hook when one is crossed, at most once per
// warning interval for each kind.
#ifndef VANTREL_UTIL_DISPATCHERPERFORMANCEMONITOR_H
#define VANTREL_UTIL_DISPATCHERPERFORMANCEMONITOR_H

#include <util/ThreadNeutralDispatcher.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Vantrel {
namespace Util {

// Watermarks and warning interval, fixed when made.
struct DispatcherMonitorSettings {
    // Makes the settings; the delay watermark in performance-counter ticks is
    // computed now (0 on a machine without a performance counter).
    DispatcherMonitorSettings(int queueDepthWatermark, int delayWatermarkMs,
                              int warningIntervalMs);

    int32_t queueDepthWatermark;     // items; 0 or below: no depth warnings
    int32_t delayWatermarkMs;        // milliseconds
    int64_t delayWatermarkTicks;     // the same in counter ticks
    int32_t warningIntervalMs;       // 0 or below: every crossing warns
};

// The process-wide settings: depth 20, delay 200 ms, interval 2000 ms.
extern DispatcherMonitorSettings gDispatcherMonitorSettings;

// Writes the "[WARN]" lines for one dispatcher. The last-warning times take
// no lock: a race between posting threads can at worst let two warnings of
// one kind through in one interval.
class DispatcherPerformanceMonitor : public ThreadNeutralDispatcher::IPerformanceMonitor {
public:
    // Reads its limits from settings, which must outlive the monitor.
    explicit DispatcherPerformanceMonitor(const DispatcherMonitorSettings* settings);
    DispatcherPerformanceMonitor(const DispatcherPerformanceMonitor&) = delete;
    DispatcherPerformanceMonitor& operator=(const DispatcherPerformanceMonitor&) = delete;
    ~DispatcherPerformanceMonitor() override;

    // The name written in every line (empty until set).
    void SetName(const std::string& name);
    const std::string& GetName() const;

    // Warns when depth reached the depth watermark and a warning is due.
    void OnQueueDepth(int depth) override;
    // Warns when the wait (dequeue - enqueue) reached the delay watermark and
    // a warning is due.
    void OnDispatchDelay(const int64_t* enqueueTicks, const int64_t* dequeueTicks) override;

private:
    // Whether a warning of the kind whose last warning is at lastWarning may
    // be written now; records now as the last warning when it may.
    bool WarningDue(std::atomic<int64_t>* lastWarning) const;

    const DispatcherMonitorSettings* settings_;
    std::string name_;
    std::atomic<int64_t> lastQueueDepthWarning_;  // counter ticks, 0: none yet
    std::atomic<int64_t> lastDelayWarning_;       // counter ticks, 0: none yet
};

}  // namespace Util
}  // namespace Vantrel

#endif
