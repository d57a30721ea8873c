// The bench program's timing loop: a body run over a number of operations,
// timed by the performance counter, repeated, and the median taken.
#ifndef KESTRINE_BENCH_BENCHTIMING_H
#define KESTRINE_BENCH_BENCHTIMING_H

#include <cstdint>
#include <functional>
#include <vector>

namespace vantrel {
namespace bench {

// Runs the given number of operations; throws when one fails.
typedef std::function<void(long long operations)> Body;

// The outcome of the repeated runs of one body.
struct Measurement {
    long long operations = 0;      // per run
    std::vector<double> runNs;     // nanoseconds per operation of each run, in run order
    std::vector<double> runCpuNs;  // process CPU time per operation of each run
    double medianNs = 0;
    double minNs = 0;
    double maxNs = 0;
    double medianCpuNs = 0;
};

// The median of values (the mean of the middle two for an even count); 0
// for none.
double Median(std::vector<double> values);

// Elapsed nanoseconds of body(operations), by the performance counter.
double TimeOnce(const Body& body, long long operations, double* cpuNs);

// The smallest power of two of operations (at most maxOperations) whose run
// takes at least targetMs, found by running body with 1, 2, 4, ...; the
// runs also warm up what body uses.
long long Calibrate(const Body& body, double targetMs, long long maxOperations);

// runs timed runs of operations each, the median of their per-operation
// times.
Measurement Measure(const Body& body, long long operations, int runs);

// A figure measured in turn with others: its body, what each run needs
// before and after it (outside the timing; may be empty), and its
// operations per run.
struct Phase {
    Body body;
    std::function<void()> before;
    std::function<void()> after;
    long long operations = 1;
};

// runs rounds; each round times one run of every phase in order, so that
// drifts of the machine reach all phases alike. One measurement per phase.
std::vector<Measurement> MeasureInTurn(const std::vector<Phase>& phases, int runs);

}  // namespace bench
}  // namespace vantrel

#endif
