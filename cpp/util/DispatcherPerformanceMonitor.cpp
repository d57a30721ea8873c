// The dispatcher monitor's watermark checks and warning lines.
#include <util/DispatcherPerformanceMonitor.h>

#include <util/LogHook.h>
#include <util/PerformanceCounter.h>

#include <sstream>

namespace Vantrel {
namespace Util {

// Turns the queue depths and waiting times a dispatcher reports into warning lines. A report is
// first compared with its watermark, and only a crossing goes on to WarningDue, which limits the
// rate through a separate time for each kind. The delay watermark is converted to ticks once, so
// comparing a delay needs no conversion.
DispatcherMonitorSettings::DispatcherMonitorSettings(int queueDepth, int delayMs, int intervalMs)
    : queueDepthWatermark(queueDepth),
      delayWatermarkMs(delayMs),
      delayWatermarkTicks(SecondsToTicks(delayMs / 1000.0)),
      warningIntervalMs(intervalMs) {}

DispatcherMonitorSettings gDispatcherMonitorSettings(20, 200, 2000);

DispatcherPerformanceMonitor::DispatcherPerformanceMonitor(const DispatcherMonitorSettings* settings)
    : settings_(settings), lastQueueDepthWarning_(0), lastDelayWarning_(0) {}

DispatcherPerformanceMonitor::~DispatcherPerformanceMonitor() = default;

void DispatcherPerformanceMonitor::SetName(const std::string& name) { name_ = name; }

const std::string& DispatcherPerformanceMonitor::GetName() const { return name_; }

bool DispatcherPerformanceMonitor::WarningDue(std::atomic<int64_t>* lastWarning) const {
    if (settings_->warningIntervalMs <= 0) return true;
    int64_t now = ReadPerformanceCounter();
    double sinceMs = TicksToSeconds(now - lastWarning->load(std::memory_order_relaxed)) * 1000;
    // A crossing that is held back leaves the stored time alone, so it does not lengthen the wait:
    // with 2000 ms, crossings at 1500 ms and 2100 ms after a warning give one new line, at 2100.
    if (sinceMs <= settings_->warningIntervalMs) return false;
    lastWarning->store(now, std::memory_order_relaxed);
    return true;
}

void DispatcherPerformanceMonitor::OnQueueDepth(int depth) {
    int watermark = settings_->queueDepthWatermark;
    if (watermark <= 0 || depth < watermark) return;
    // Asked last, because a granted warning may start a new interval.
    if (!WarningDue(&lastQueueDepthWarning_)) return;
    std::ostringstream text;
    text << "[WARN]" << name_ << " - dispatcher queue depth (" << depth
         << ") is above watermark (" << watermark << ")\n";
    gLogHook(text.str().c_str());
}

void DispatcherPerformanceMonitor::OnDispatchDelay(const int64_t* enqueueTicks,
                                                   const int64_t* dequeueTicks) {
    int64_t delay = *dequeueTicks - *enqueueTicks;
    int64_t watermark = settings_->delayWatermarkTicks;
    // A watermark of 0 ticks turns delay warnings off, as on a machine without a performance
    // counter.
    if (watermark <= 0 || delay < watermark) return;
    if (!WarningDue(&lastDelayWarning_)) return;
    std::ostringstream text;
    text << "[WARN]" << name_ << " - dispatcher delay (" << TicksToSeconds(delay) * 1000
         << " ms) is above watermark (" << settings_->delayWatermarkMs << " ms)\n";
    gLogHook(text.str().c_str());
}

}  // namespace Util
}  // namespace Vantrel
