/*
 * Times bodies of work and reduces the repeated runs to per-operation figures. TimeOnce is the one
 * place where clocks are read; Calibrate uses it to find an operation count, and AddRun uses it to
 * append one run to a Measurement. MeasureInTurn checks its arguments, interleaves the runs of all
 * phases and calls Summarise once the runs are complete; Measure is the same path with a single
 * phase.
 */
#include "BenchTiming.h"

#include <util/Platform.h>

#include <windows.h>

#include <algorithm>
#include <stdexcept>

namespace vantrel {
namespace bench {

namespace {

// The frequency is asked for once, on the first call, and kept as a factor: 10000000 ticks per
// second gives 100 ns per tick. If the lambda throws, the static stays uninitialised and the next
// call tries again.
double CounterNs(int64_t ticks) {
    static const double nsPerTick = [] {
        int64_t frequency = 0;
        if (!Vantrel::Util::QueryCounterFrequency(&frequency) || frequency <= 0) {
            throw std::runtime_error("the machine has no performance counter");
        }
        return 1e9 / static_cast<double>(frequency);
    }();
    return static_cast<double>(ticks) * nsPerTick;
}

// User and kernel time of the whole process so far, in 100 ns units.
unsigned long long ProcessCpuTime() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    const auto value = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return value(kernel) + value(user);
}

}  // namespace

// Takes a copy, so sorting leaves the caller's run order alone. {4, 1, 3, 2} sorts to 1, 2, 3, 4
// and gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double TimeOnce(const Body& body, long long operations, double* cpuNs) {
    // The CPU clock is read outside the two counter reads, so its own cost stays out of the
    // elapsed time. It covers all threads of the process and can therefore exceed the elapsed
    // time.
    const unsigned long long cpuStart = ProcessCpuTime();
    const int64_t start = Vantrel::Util::QueryCounter();
    body(operations);
    const int64_t end = Vantrel::Util::QueryCounter();
    if (cpuNs) *cpuNs = static_cast<double>(ProcessCpuTime() - cpuStart) * 100.0;
    return CounterNs(end - start);
}

long long Calibrate(const Body& body, double targetMs, long long maxOperations) {
    long long operations = 1;
    while (operations < maxOperations && TimeOnce(body, operations, nullptr) < targetMs * 1e6) operations *= 2;
    // Doubling can step over a limit that is no power of two: with 1000, 512 is followed by 1024,
    // which is cut to 1000 without a timing of its own.
    return std::min(operations, maxOperations);
}

namespace {

void AddRun(const Body& body, Measurement* m) {
    double cpuNs = 0;
    const double ns = TimeOnce(body, m->operations, &cpuNs);
    m->runNs.push_back(ns / static_cast<double>(m->operations));
    m->runCpuNs.push_back(cpuNs / static_cast<double>(m->operations));
}

// Needs at least one run, since the minimum and maximum are dereferenced; MeasureInTurn sees to
// that. The two medians are taken separately and may come from different runs.
void Summarise(Measurement* m) {
    m->medianNs = Median(m->runNs);
    m->medianCpuNs = Median(m->runCpuNs);
    m->minNs = *std::min_element(m->runNs.begin(), m->runNs.end());
    m->maxNs = *std::max_element(m->runNs.begin(), m->runNs.end());
}

}  // namespace

Measurement Measure(const Body& body, long long operations, int runs) {
    Phase phase;
    phase.body = body;
    phase.operations = operations;
    return MeasureInTurn({phase}, runs)[0];
}

std::vector<Measurement> MeasureInTurn(const std::vector<Phase>& phases, int runs) {
    std::vector<Measurement> measurements(phases.size());
    // All phases are checked before the first body runs. AddRun divides by operations, so zero
    // must not get past here.
    for (std::size_t i = 0; i < phases.size(); ++i) {
        if (runs < 1 || phases[i].operations < 1) {
            throw std::invalid_argument("a measurement needs a run and an operation");
        }
        measurements[i].operations = phases[i].operations;
    }
    for (int run = 0; run < runs; ++run) {
        for (std::size_t i = 0; i < phases.size(); ++i) {
            if (phases[i].before) phases[i].before();
            AddRun(phases[i].body, &measurements[i]);
            if (phases[i].after) phases[i].after();
        }
    }
    for (Measurement& m : measurements) Summarise(&m);
    return measurements;
}

}  // namespace bench
}  // namespace vantrel
