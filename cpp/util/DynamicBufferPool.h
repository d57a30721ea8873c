// A dynamic pool of buffers of one size, each with its memory in the block of
// its static pool.
#ifndef VANTREL_UTIL_DYNAMICBUFFERPOOL_H
#define VANTREL_UTIL_DYNAMICBUFFERPOOL_H

#include <util/Buffer.h>
#include <util/DynamicObjectPool.h>

namespace Vantrel {
namespace Util {

// Buffers of bufferSize bytes; the pool arguments are those of
// DynamicObjectPool.
class DynamicBufferPool : public DynamicObjectPool<Buffer> {
public:
    // A static pool whose block holds all slots first, then all data areas:
    // slot n covers bufferSize bytes at block + capacity * slot size + n * bufferSize.
    class StaticBufferPool : public StaticPool {
    public:
        StaticBufferPool(int capacity, int bufferSize);
        // A new buffer with its slot's memory.
        PooledObject* Allocate(bool noThrow) override;
        bool Initialize() override;

    private:
        const int bufferSize_;
    };

    DynamicBufferPool(int objectsPerChunk, int primaryChunks, int maxChunks, int trimPeriodMs,
                      int bufferSize);

    int GetBufferSize() const { return bufferSize_; }

protected:
    StaticPool* CreateStaticPool(int capacity) override;

private:
    const int bufferSize_;
};

}  // namespace Util
}  // namespace Vantrel

#endif
