// Counts the heap calls of a program that links kestrine_heapcount: every
// call of any form of the global operator new, on every thread, and the
// largest size asked for. Under ThreadSanitizer, whose runtime owns the
// global operator new, the calls are counted through the sanitizer's
// allocation hook (which sees malloc too); elsewhere through this library's
// replacement of the global allocation functions, malloc and free
// underneath. Calling either function below is what pulls the replacement
// into the program.
#ifndef KESTRINE_HEAPCOUNT_KESTRINEHEAPCOUNT_H
#define KESTRINE_HEAPCOUNT_KESTRINEHEAPCOUNT_H

#include <cstddef>
#include <cstdint>

namespace KestrineHeapCount {

// The heap calls so far.
std::uint64_t Calls();

// The largest size asked for since the start or the last ResetLargestRequest.
std::size_t LargestRequest();
void ResetLargestRequest();

}  // namespace KestrineHeapCount

#endif
