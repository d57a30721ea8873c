// Buffers with their memory laid out behind the slots of a static pool.
#include <util/DynamicBufferPool.h>

namespace Vantrel {
namespace Util {

// Places the bytes of pooled buffers in the same block as their slots. The base pool obtains these
// static pools through CreateStaticPool; Initialize makes the block large enough for both parts,
// and Allocate ties a buffer to its area.
DynamicBufferPool::StaticBufferPool::StaticBufferPool(int capacity, int bufferSize)
    : StaticPool(capacity), bufferSize_(bufferSize) {}

bool DynamicBufferPool::StaticBufferPool::Initialize() {
    size_t slots = static_cast<size_t>(GetCapacity());
    return MakeBlock(slots * (sizeof(PooledObject) + static_cast<size_t>(bufferSize_)));
}

DynamicBufferPool::PooledObject* DynamicBufferPool::StaticBufferPool::Allocate(bool noThrow) {
    PooledObject* slot = StaticPool::Allocate(noThrow);
    if (slot == nullptr) return nullptr;
    char* block = GetBlock();
    // The slot's distance from the block start gives its number: with 1024-byte buffers, slot 2
    // gets the area 2048 bytes behind the last slot.
    size_t index = static_cast<size_t>(reinterpret_cast<char*>(slot) - block) / sizeof(PooledObject);
    char* data = block + static_cast<size_t>(GetCapacity()) * sizeof(PooledObject) +
                 index * static_cast<size_t>(bufferSize_);
    // Needed on each allocation, since Release destroys the object in the slot.
    slot->object.SetMemory(data, 0, bufferSize_);
    return slot;
}

DynamicBufferPool::DynamicBufferPool(int objectsPerChunk, int primaryChunks, int maxChunks,
                                     int trimPeriodMs, int bufferSize)
    : DynamicObjectPool<Buffer>(objectsPerChunk, primaryChunks, maxChunks, trimPeriodMs),
      bufferSize_(bufferSize) {}

DynamicBufferPool::StaticPool* DynamicBufferPool::CreateStaticPool(int capacity) {
    return new StaticBufferPool(capacity, bufferSize_);
}

}  // namespace Util
}  // namespace Vantrel
