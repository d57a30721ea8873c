// Size-class buffer pool and the process-wide instance.
#include <util/MultiScaleBufferPool.h>

#include <util/CriticalSectionLock.h>

#include <stdexcept>

namespace Vantrel {
namespace Util {

// Rounds each request to a size class and serves it from that class's own pool, which ClassPool
// makes on first use. Allocate marks the buffer with this pool as its owner, and Free finds the
// way back from the buffer's capacity alone, so capacity and map key must stay equal. lock_ guards
// the class map; buffers are taken from and given back to the class pools outside it.
MultiScaleBufferPool::MultiScaleBufferPool(unsigned defaultSize, unsigned minSize,
                                           unsigned maxSize, unsigned bytesPerStaticPool)
    : defaultSize_(defaultSize),
      minSize_(minSize),
      maxSize_(maxSize),
      bytesPerStaticPool_(bytesPerStaticPool) {
}

MultiScaleBufferPool::~MultiScaleBufferPool() {
    classes_.clear();
}

unsigned MultiScaleBufferPool::SizeClass(unsigned size, bool exactSize) const {
    // Size 0 is answered before the exactSize checks, so it gives the default class even when
    // exactSize is set.
    if (size == 0) return defaultSize_;
    if (size < minSize_) {
        if (exactSize) throw std::runtime_error("Requested buffer size less than min buffer size");
        return minSize_;
    }
    if (size > maxSize_) {
        if (exactSize) throw std::runtime_error("Requested buffer size exceeds max buffer size");
        return maxSize_;
    }
    // Doubles from 1 until size fits: 3000 gives 4096, while 4096 stays 4096 and so passes the
    // exactSize test.
    unsigned sizeClass = 1;
    while (sizeClass < size) sizeClass <<= 1;
    if (exactSize && sizeClass != size) {
        throw std::runtime_error("Requested buffer size must be power of 2 if exactSize if true");
    }
    return sizeClass;
}

DynamicBufferPool* MultiScaleBufferPool::ClassPool(unsigned sizeClass) {
    CriticalSectionLock lock(&lock_);
    std::unique_ptr<DynamicBufferPool>& pool = classes_[sizeClass];
    if (!pool) {
        // With 1048576 bytes per static pool, class 1024 gets 1024 buffers and class 65536 gets
        // 16.
        int perStaticPool = static_cast<int>(bytesPerStaticPool_ / sizeClass);
        pool.reset(new DynamicBufferPool(perStaticPool, 0, -1, 60000, static_cast<int>(sizeClass)));
    }
    // The pointer stays good after the lock is gone, because entries are erased only when the
    // whole pool is destroyed.
    return pool.get();
}

IBuffer* MultiScaleBufferPool::Allocate(unsigned size, bool exactSize, bool noThrow) {
    try {
        DynamicBufferPool* pool = ClassPool(SizeClass(size, exactSize));
        Buffer* buffer = pool->Allocate(false);
        buffer->SetOwnerPool(this);
        return buffer;
    } catch (const std::exception&) {
        if (noThrow) return nullptr;
        throw;
    }
}

void MultiScaleBufferPool::Free(IBuffer* buffer) {
    Buffer* pooled = dynamic_cast<Buffer*>(buffer);
    if (pooled == nullptr) return;
    DynamicBufferPool* pool = nullptr;
    {
        CriticalSectionLock lock(&lock_);
        auto found = classes_.find(static_cast<unsigned>(pooled->GetCapacity()));
        if (found != classes_.end()) pool = found->second.get();
    }
    if (pool != nullptr) pool->Release(pooled);
}

// Allocate and Free change the class pools outside lock_, so under traffic the sum is no exact
// snapshot.
int MultiScaleBufferPool::GetBuffersInUse() {
    CriticalSectionLock lock(&lock_);
    int inUse = 0;
    for (auto& entry : classes_) inUse += entry.second->GetObjectsInUse();
    return inUse;
}

MultiScaleBufferPool gMultiScaleBufferPool(1024, 1024, 65536, 1048576);
IBufferPool* gDefaultBufferPool = &gMultiScaleBufferPool;

}  // namespace Util
}  // namespace Vantrel
