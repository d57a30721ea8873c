// Buffers carved one after another out of 1 MB chunks, so that consecutive
// buffers of one message lie side by side and can be merged into one write.
#ifndef VANTREL_UTIL_SEQUENTIALBUFFERPOOL_H
#define VANTREL_UTIL_SEQUENTIALBUFFERPOOL_H

#include <util/Buffer.h>
#include <util/DynamicObjectPool.h>
#include <util/IBuffer.h>
#include <util/Platform.h>
#include <util/RawMemoryChunk.h>


namespace Vantrel {
namespace Util {

// Claims bytes from its current chunk without a lock (compare-and-swap on the
// chunk's used count) and takes its critical section only to replace the
// chunk. A chunk goes back to the chunk pool once the pool has moved on from
// it and the last buffer carved from it is gone.
class SequentialBufferPool : public IBufferPool {
public:
    typedef RawMemoryChunk<1048576> Chunk;

    // chunkMaxChunks limits the chunk pool's static pools of two chunks each
    // (0 or below: no limit).
    explicit SequentialBufferPool(int chunkMaxChunks);
    SequentialBufferPool(const SequentialBufferPool&) = delete;
    SequentialBufferPool& operator=(const SequentialBufferPool&) = delete;
    ~SequentialBufferPool() override;

    // A buffer of size bytes (0: 1024; above 1048576: 1048576, or with
    // exactSize "Requested buffer size exceeds max buffer size"). Without
    // exactSize the buffer may be shorter, to use up the chunk's rest; with it
    // a chunk too full is left for a new one. Ten chunks in a row used up by
    // other threads give "BufferPool error"; the chunk pool at its limit gives
    // "Reached pool limit". With noThrow every failure gives null.
    IBuffer* Allocate(unsigned size, bool exactSize, bool noThrow) override;

    // Takes back a buffer record; a buffer that is no Buffer throws
    // "buffer was not allocated from this buffer pool".
    void Free(IBuffer* buffer) override;

    // Test seams: buffer records and chunks now out.
    int GetBuffersInUse() { return records_.GetObjectsInUse(); }
    int GetChunksInUse() { return chunks_.GetObjectsInUse(); }

private:
    IBuffer* AllocateOrThrow(unsigned size, bool exactSize);
    IBuffer* MakeBuffer(Chunk* chunk, uint32_t offset, uint32_t count);
    Chunk* NextChunk(Chunk* used);
    Chunk* TakeChunkFromPool();
    static bool Claim(Chunk* chunk, unsigned size, bool exactSize, uint32_t* offset,
                      uint32_t* count);

    const unsigned defaultSize_;
    const unsigned maxSize_;
    Chunk* current_;  // guarded by lock_; the pool's own reference
    DynamicObjectPool<Chunk> chunks_;
    DynamicObjectPool<Buffer> records_;  // buffers without memory of their own
    CriticalSection lock_;
};

}  // namespace Util
}  // namespace Vantrel

#endif
