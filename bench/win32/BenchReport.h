// The bench program's output: Google Benchmark's JSON format (a context
// object and one entry per figure, real_time the median nanoseconds per
// operation) and one human-readable line per figure.
#ifndef KESTRINE_BENCH_BENCHREPORT_H
#define KESTRINE_BENCH_BENCHREPORT_H

#include "BenchTiming.h"

#include <string>
#include <utility>
#include <vector>

namespace vantrel {
namespace bench {

// One figure of the table.
struct Figure {
    std::string name;  // "win32/round_trip/run_function"
    Measurement measurement;
    // Extra numbers of the entry, in order ("bytes_per_second", ...).
    std::vector<std::pair<std::string, double>> counters;
};

// A member of the context object: a name and its value as JSON text.
typedef std::pair<std::string, std::string> ContextMember;

// text as a JSON string, quotation marks included.
std::string JsonString(const std::string& text);
// A number as JSON: finite values with up to 6 significant decimals after
// the point; anything else as 0.
std::string JsonNumber(double value);

// The whole JSON document, ending with a new line.
std::string JsonReport(const std::vector<ContextMember>& context, const std::vector<Figure>& figures);

// "win32/memcpy/140  12.3 ns/op  median of 15 runs of 65536 (11.9 .. 13.0)"
// plus the counters.
std::string HumanLine(const Figure& figure);

}  // namespace bench
}  // namespace vantrel

#endif
