// Hybrid buffer pool and its process-wide instance.
#include <util/HybridBufferPool.h>

#include <util/PerformanceCounter.h>

#include <algorithm>
#include <stdexcept>

namespace Vantrel {
namespace Util {

namespace {

// Static pools of two 1 MB chunks that the budget pays for.
int ChunkStaticPools(int budgetMb) {
    if (budgetMb <= 0) return -1;
    // Widened to 64 bits before multiplying, since 2048 MB would already overflow an int. A budget
    // of 100 gives 104857600 / 2097152 = 50 pools; a budget of 1 divides to 0 and is raised to 1.
    int64_t bytes = static_cast<int64_t>(budgetMb) * 1048576;
    return static_cast<int>(std::max<int64_t>(1, bytes / 2097152));
}

std::atomic<HybridBufferPool*> gHybridBufferPool(nullptr);

}  // namespace

HybridBufferPool::HybridBufferPool(int budgetMb)
    : sequential_(ChunkStaticPools(budgetMb)),
      multiScale_(1024, 1024, 65536, 1048576),
      busy_(0),
      fallback_(0),
      fallbackStart_(0) {}

void HybridBufferPool::LeaveFallbackWhenDue() {
    int32_t idle = 0;
    // A thread that finds busy_ taken skips the check instead of waiting; a later Allocate repeats
    // it.
    if (fallback_.load() == 0 || !busy_.compare_exchange_strong(idle, 1)) return;
    if (SecondsSince(fallbackStart_) > 300.0) fallback_.store(0);
    busy_.store(0);
}

void HybridBufferPool::EnterFallback() {
    int32_t idle = 0;
    if (!busy_.compare_exchange_strong(idle, 1)) return;
    int32_t sequential = 0;
    // Only the change from 0 to 1 stamps the time, so further failures do not prolong the period.
    // The flag is set before the time, and busy_ keeps LeaveFallbackWhenDue from reading the old
    // time in between.
    if (fallback_.compare_exchange_strong(sequential, 1)) fallbackStart_ = ReadPerformanceCounter();
    busy_.store(0);
}

IBuffer* HybridBufferPool::Allocate(unsigned size, bool exactSize, bool noThrow) {
    LeaveFallbackWhenDue();
    IBuffer* made = nullptr;
    if (fallback_.load() == 0) {
        // Asked with noThrow whatever the caller passed, because a failure here only means turning
        // to the multi-scale pool.
        made = sequential_.Allocate(size, exactSize, true);
        if (made == nullptr) EnterFallback();
    }
    if (made == nullptr) {
        made = multiScale_.Allocate(size, exactSize, noThrow);
        if (made == nullptr) return nullptr;
    }
    Buffer* buffer = static_cast<Buffer*>(made);
    if (buffer->GetPool2() != nullptr) {
        buffer->Release();
        throw std::runtime_error("Internal error - _pool2 should be null");
    }
    // The maker must be saved before the owner is overwritten; Free needs it to find the way back.
    buffer->SetPool2(buffer->GetOwnerPool());
    buffer->SetOwnerPool(this);
    return buffer;
}

void HybridBufferPool::Free(IBuffer* buffer) {
    Buffer* pooled = dynamic_cast<Buffer*>(buffer);
    if (pooled == nullptr || pooled->GetOwnerPool() != this || pooled->GetPool2() == nullptr) {
        throw std::runtime_error("buffer was not allocated from this wbuffer pool");
    }
    IBufferPool* maker = pooled->GetPool2();
    // Undoes the marking done in Allocate before the sub-pool gets its buffer back, so that it is
    // the owner again and pool2 is null for the next hand-out.
    pooled->SetOwnerPool(maker);
    pooled->SetPool2(nullptr);
    maker->Free(pooled);
}

HybridBufferPool* GetHybridBufferPool() {
    HybridBufferPool* pool = gHybridBufferPool.load(std::memory_order_acquire);
    if (pool != nullptr) return pool;
    HybridBufferPool* made = new HybridBufferPool(100);
    // On failure the exchange loads the winner's pointer into pool, which is what the last line
    // returns.
    if (gHybridBufferPool.compare_exchange_strong(pool, made)) return made;
    delete made;  // another thread installed its pool first
    return pool;
}

}  // namespace Util
}  // namespace Vantrel
