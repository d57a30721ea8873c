// The pool of outgoing messages: sequential while its memory budget lasts,
// size classes for the next 300 seconds once the budget ran out.
#ifndef VANTREL_UTIL_HYBRIDBUFFERPOOL_H
#define VANTREL_UTIL_HYBRIDBUFFERPOOL_H

#include <util/IBuffer.h>
#include <util/MultiScaleBufferPool.h>
#include <util/SequentialBufferPool.h>

#include <atomic>
#include <cstdint>

namespace Vantrel {
namespace Util {

// Owns a sequential pool whose chunks are limited by the budget and a
// multi-scale pool of its own. Every buffer it hands out has the hybrid pool
// as owner and the sub-pool that made it as its pool2.
class HybridBufferPool : public IBufferPool {
public:
    // budgetMb of chunks (0 or below: no limit), in static pools of two chunks.
    explicit HybridBufferPool(int budgetMb);

    // From the sequential pool, unless it failed less than 300 seconds ago:
    // then, and when it fails now, from the multi-scale pool with the caller's
    // arguments. A sub-pool buffer with pool2 already set throws
    // "Internal error - _pool2 should be null".
    IBuffer* Allocate(unsigned size, bool exactSize, bool noThrow) override;

    // Hands the buffer back to the sub-pool that made it; a buffer this pool
    // did not hand out throws "buffer was not allocated from this wbuffer pool".
    void Free(IBuffer* buffer) override;

    // Whether allocations are now served by the multi-scale pool.
    bool IsInFallback() const { return fallback_.load() != 0; }

    // Test seam: buffers now out, from both sub-pools.
    int GetBuffersInUse() { return sequential_.GetBuffersInUse() + multiScale_.GetBuffersInUse(); }

private:
    void LeaveFallbackWhenDue();
    void EnterFallback();

    SequentialBufferPool sequential_;
    MultiScaleBufferPool multiScale_;
    std::atomic<int32_t> busy_;      // taken by compare-and-swap; guards the two below
    std::atomic<int32_t> fallback_;  // 1 while allocating from the multi-scale pool
    int64_t fallbackStart_;          // counter ticks
};

// The process-wide hybrid pool (budget 100 MB), made on first use and never
// destroyed; the pool of every out-stream.
HybridBufferPool* GetHybridBufferPool();

}  // namespace Util
}  // namespace Vantrel

#endif
