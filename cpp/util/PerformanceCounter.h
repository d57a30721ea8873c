// Time measured with the performance counter.
//
// Stamps are counter ticks (ReadPerformanceCounter); the conversions use the
// counter frequency, queried once on first use. On a machine without a
// performance counter every conversion gives 0.
//
// Tests can put a manual clock in place of the counter; every user of these
// functions (pool trimming, buffer-pool fallback, dispatcher timing) then runs
// on the test's time.
#ifndef VANTREL_UTIL_PERFORMANCECOUNTER_H
#define VANTREL_UTIL_PERFORMANCECOUNTER_H

#include <cstdint>

namespace Vantrel {
namespace Util {

// The counter now, in ticks (the manual clock's value while one is in use).
int64_t ReadPerformanceCounter();

// Seconds from stamp to now: (now - stamp) / frequency; 0.0 without a counter.
double SecondsSince(int64_t stamp);

// ticks / frequency; 0.0 without a counter.
double TicksToSeconds(int64_t ticks);

// frequency * seconds, truncated towards zero; 0 without a counter.
int64_t SecondsToTicks(double seconds);

// Test seam: replaces the counter by a manual clock that reads startTicks and
// counts frequency ticks per second; a frequency of 0 or below acts as a
// machine without a performance counter.
void UseManualPerformanceClock(int64_t startTicks, int64_t frequency);

// Test seam: moves the manual clock on by ticks.
void AdvanceManualPerformanceClock(int64_t ticks);

// Test seam: goes back to the real performance counter.
void UseSystemPerformanceClock();

}  // namespace Util
}  // namespace Vantrel

#endif
