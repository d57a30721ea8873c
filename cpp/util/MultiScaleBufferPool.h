// Buffers in power-of-two size classes, one dynamic buffer pool per class.
#ifndef VANTREL_UTIL_MULTISCALEBUFFERPOOL_H
#define VANTREL_UTIL_MULTISCALEBUFFERPOOL_H

#include <util/DynamicBufferPool.h>
#include <util/IBuffer.h>
#include <util/Platform.h>


#include <map>
#include <memory>

namespace Vantrel {
namespace Util {

// Hands out buffers whose capacity is a power-of-two size class between the
// minimum and maximum size; each class's pool holds bytesPerStaticPool bytes
// of buffers per static pool and is made on first use.
class MultiScaleBufferPool : public IBufferPool {
public:
    MultiScaleBufferPool(unsigned defaultSize, unsigned minSize, unsigned maxSize,
                         unsigned bytesPerStaticPool);
    MultiScaleBufferPool(const MultiScaleBufferPool&) = delete;
    MultiScaleBufferPool& operator=(const MultiScaleBufferPool&) = delete;
    ~MultiScaleBufferPool() override;

    // Size 0 gives the default class; below the minimum the minimum class and
    // above the maximum the maximum class (smaller than asked), else the
    // smallest power of two not below size. With exactSize these throw
    // instead: "Requested buffer size less than min buffer size",
    // "Requested buffer size exceeds max buffer size", and for a size that is
    // no power of two "Requested buffer size must be power of 2 if exactSize if true".
    // With noThrow every failure gives null.
    IBuffer* Allocate(unsigned size, bool exactSize, bool noThrow) override;

    // Puts the buffer back into the class of its capacity; a buffer of no
    // class of this pool is ignored.
    void Free(IBuffer* buffer) override;

    // Test seam: buffers now out, over all classes.
    int GetBuffersInUse();

private:
    unsigned SizeClass(unsigned size, bool exactSize) const;
    DynamicBufferPool* ClassPool(unsigned sizeClass);

    const unsigned defaultSize_;
    const unsigned minSize_;
    const unsigned maxSize_;
    const unsigned bytesPerStaticPool_;
    std::map<unsigned, std::unique_ptr<DynamicBufferPool>> classes_;  // guarded by lock_
    CriticalSection lock_;
};

// The process-wide multi-scale pool (1024, 1024, 65536, 1048576).
extern MultiScaleBufferPool gMultiScaleBufferPool;
// The read-buffer pool of a raw connection that is given none.
extern IBufferPool* gDefaultBufferPool;

}  // namespace Util
}  // namespace Vantrel

#endif
