// Counts the calls of the global operator new in a benchmark program: the
// program's own replacement of the global allocation functions increments one
// counter per call, so a benchmark can report heap calls per operation.
#ifndef KESTRINE_BENCH_HEAPCOUNTER_H
#define KESTRINE_BENCH_HEAPCOUNTER_H

#include <cstdint>

namespace kestrine_bench {

// Calls of any form of the global operator new so far, on every thread.
uint64_t HeapCalls();

}  // namespace kestrine_bench

#endif
