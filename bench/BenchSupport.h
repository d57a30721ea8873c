// What the host benchmarks share: the messages they code, a buffer that
// lives as long as the benchmark, and the counters they report.
#ifndef KESTRINE_BENCH_BENCHSUPPORT_H
#define KESTRINE_BENCH_BENCHSUPPORT_H

#include <KestrineHeapCount.h>

#include <qevremotecontroller_messages.h>

#include <util/IBuffer.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrine_bench {

// The run-function operation with count application properties: names of
// eight characters, values alternately an int and a short string.
VantrelLP::qevremotecontroller::Operation MakeRunFunction(int count);

// The same properties in the property array, a type of both directions.
VantrelLP::qevremotecontroller::PropertyArray MakePropertyArray(int count);

// The BER octets of value, as the client's encoder writes them.
std::string EncodeOperation(const VantrelLP::qevremotecontroller::Operation& value);
std::string EncodePropertyArray(const VantrelLP::qevremotecontroller::PropertyArray& value);

// The BER octets of the received event of the run-function operation's
// shape: the same identity members around a component property list of the
// count properties (the event type is only decoded, so its octets are put
// together from the property array's encoding).
std::string PropertyEventOctets(int count);

// A buffer over memory of its own that no pool takes back: the benchmark
// holds the first reference, and the last release does nothing.
class BenchBuffer : public Vantrel::Util::IBuffer {
public:
    explicit BenchBuffer(const std::string& bytes) : memory_(bytes.begin(), bytes.end()) {}
    char* GetData() const override { return const_cast<char*>(memory_.data()); }
    int GetOffset() const override { return 0; }
    int GetCapacity() const override { return static_cast<int>(memory_.size()); }
    int GetLength() const override { return static_cast<int>(memory_.size()); }
    int GetEnd() const override { return static_cast<int>(memory_.size()); }
    void SetEnd(int) override {}
    void SetStart(int) override {}
    uint32_t& GetFlags() override { return flags_; }
    std::exception_ptr& GetError() override { return error_; }

protected:
    void OnFinalRelease() override {}

private:
    std::vector<char> memory_;
    uint32_t flags_ = 0;
    std::exception_ptr error_;
};

// Heap calls made since construction, reported per iteration as the counter
// "heap_calls" when Report is called after the benchmark loop.
class HeapCallCount {
public:
    HeapCallCount() : start_(KestrineHeapCount::Calls()) {}
    void Report(benchmark::State& state) const {
        state.counters["heap_calls"] = benchmark::Counter(
            static_cast<double>(KestrineHeapCount::Calls() - start_), benchmark::Counter::kAvgIterations);
    }

private:
    uint64_t start_;
};

}  // namespace kestrine_bench

#endif
