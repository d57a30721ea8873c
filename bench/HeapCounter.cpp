// The program's replacement of the global allocation functions: malloc and
// free underneath, one relaxed increment per allocation.
#include "HeapCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized, so allocations made by static constructors before main are counted too.
std::atomic<uint64_t> gHeapCalls{0};

void* Allocate(std::size_t size) {
    // Counted before malloc, so a failed attempt counts as well. Relaxed order is enough because
    // no other data is published through the counter.
    gHeapCalls.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the next line would take for exhausted memory.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

namespace kestrine_bench {

uint64_t HeapCalls() { return gHeapCalls.load(std::memory_order_relaxed); }

}  // namespace kestrine_bench

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // An exception leaving a noexcept function would end the program, so failure becomes null
    // here.
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    // Forwards to the scalar form, which counts the call once.
    return operator new(size, std::nothrow);
}
// Every form of new above gets its block from malloc, so each delete must use free; the size
// arguments aren't needed.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
