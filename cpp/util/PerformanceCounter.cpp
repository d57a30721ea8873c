// Performance-counter time functions and their manual test clock.
#include <util/PerformanceCounter.h>

#include <util/Platform.h>

#include <atomic>

namespace Vantrel {
namespace Util {

namespace {

// Frequency of the real counter, queried on first use without a lock: two
// first uses at once both query and store the same values.
std::atomic<bool> gFrequencyQueried(false);
std::atomic<bool> gCounterAvailable(false);
std::atomic<int64_t> gCounterFrequency(0);

// The manual clock of the tests.
std::atomic<bool> gManualClock(false);
std::atomic<int64_t> gManualTicks(0);
std::atomic<int64_t> gManualFrequency(0);

// The frequency in ticks per second, or 0 when there is no counter.
int64_t Frequency() {
    if (gManualClock.load()) {
        int64_t f = gManualFrequency.load();
        return f > 0 ? f : 0;
    }
    if (!gFrequencyQueried.load(std::memory_order_acquire)) {
        int64_t f = 0;
        bool ok = QueryCounterFrequency(&f);
        gCounterFrequency.store(ok ? f : 0);
        gCounterAvailable.store(ok && f > 0);
        gFrequencyQueried.store(true, std::memory_order_release);
    }
    return gCounterAvailable.load() ? gCounterFrequency.load() : 0;
}

// The 32-bit build computes in the x87 unit's wider format; storing a value
// rounds it to double, so a product is truncated as a double product would be.
double AsDouble(double value) {
    volatile double stored = value;
    return stored;
}

}  // namespace

int64_t ReadPerformanceCounter() {
    if (gManualClock.load()) return gManualTicks.load();
    return QueryCounter();
}

double SecondsSince(int64_t stamp) {
    int64_t frequency = Frequency();
    if (frequency == 0) return 0.0;
    int64_t elapsed = ReadPerformanceCounter() - stamp;
    return static_cast<double>(elapsed) / static_cast<double>(frequency);
}

double TicksToSeconds(int64_t ticks) {
    int64_t frequency = Frequency();
    if (frequency == 0) return 0.0;
    return static_cast<double>(ticks) / static_cast<double>(frequency);
}

int64_t SecondsToTicks(double seconds) {
    int64_t frequency = Frequency();
    if (frequency == 0) return 0;
    return static_cast<int64_t>(AsDouble(static_cast<double>(frequency) * seconds));
}

void UseManualPerformanceClock(int64_t startTicks, int64_t frequency) {
    gManualTicks.store(startTicks);
    gManualFrequency.store(frequency);
    gManualClock.store(true);
}

void AdvanceManualPerformanceClock(int64_t ticks) { gManualTicks.fetch_add(ticks); }

void UseSystemPerformanceClock() { gManualClock.store(false); }

}  // namespace Util
}  // namespace Vantrel
