// The counters, and the replacement of the global allocation functions (or,
// under ThreadSanitizer, the allocation hook) that feeds them. Kept in this
// one object file with the counter functions, so that a program that reads
// the counts gets the replacement with them.
#include "KestrineHeapCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The tests are nested because a compiler without __has_feature could not parse its use in the
// same condition.
#define KESTRINE_HEAPCOUNT_THROUGH_SANITIZER_HOOK 1
#endif
#endif

#if defined(KESTRINE_HEAPCOUNT_THROUGH_SANITIZER_HOOK)
#include <sanitizer/allocator_interface.h>
#endif

namespace {

// Both counters are constant-initialised, so they are ready for allocations made by static
// initialisers in other files.
std::atomic<std::uint64_t> gCalls{0};
std::atomic<std::size_t> gLargestRequest{0};

void CountCall(std::size_t size) {
    // Relaxed order is enough: the counters are plain statistics, and no other memory is published
    // through them.
    gCalls.fetch_add(1, std::memory_order_relaxed);
    std::size_t largest = gLargestRequest.load(std::memory_order_relaxed);
    // A failed exchange reloads largest, so a smaller size never overwrites a larger one stored
    // meanwhile by another thread.
    while (size > largest &&
           !gLargestRequest.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
    }
}

#if defined(KESTRINE_HEAPCOUNT_THROUGH_SANITIZER_HOOK)
void OnMalloc(const volatile void*, std::size_t size) { CountCall(size); }
// Frees are not counted, but the hooks are installed as a pair.
void OnFree(const volatile void*) {}
// The variable exists for its initialiser, which installs the hooks; allocations made before it
// runs are not counted.
[[maybe_unused]] const int kHooks = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
#else
void* CountedAllocate(std::size_t size) {
    // Counted before the attempt, with the size as asked, so a failed request counts too and a
    // request for 0 is recorded as 0.
    CountCall(size);
    // malloc(0) may return null, which would be taken for exhaustion, while operator new must give
    // a non-null pointer even for size 0.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
#endif

}  // namespace

namespace KestrineHeapCount {

std::uint64_t Calls() { return gCalls.load(std::memory_order_relaxed); }

std::size_t LargestRequest() { return gLargestRequest.load(std::memory_order_relaxed); }

// Calls() has no reset; a caller measuring a stretch of code subtracts two readings.
void ResetLargestRequest() { gLargestRequest.store(0, std::memory_order_relaxed); }

}  // namespace KestrineHeapCount

#if !defined(KESTRINE_HEAPCOUNT_THROUGH_SANITIZER_HOOK)
void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
// Goes through the same counting path and turns the exception into the null that this form
// promises.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return CountedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
// The blocks come from malloc, so these forms of delete must end in free. The sized forms have no
// use for the size, and the nothrow forms run when a constructor throws after a nothrow new.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#endif
