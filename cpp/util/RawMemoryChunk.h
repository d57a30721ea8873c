// A counted block of memory that a sequential buffer pool carves buffers from.
#ifndef VANTREL_UTIL_RAWMEMORYCHUNK_H
#define VANTREL_UTIL_RAWMEMORYCHUNK_H

#include <util/IObjectPool.h>
#include <util/RefCountedObject.h>

#include <atomic>
#include <cstdint>

namespace Vantrel {
namespace Util {

// Size bytes of data and a count of the bytes claimed from it. Every buffer
// carved from the chunk holds a reference, so the chunk lives as long as the
// last of them.
template <uint32_t Size>
class RawMemoryChunk : public RefCountedObject {
public:
    static const uint32_t kSize = Size;

    RawMemoryChunk() : used(0), owner(nullptr) {}

    char data[Size];
    // Bytes claimed so far; advanced only by compare-and-swap.
    std::atomic<uint32_t> used;
    // The pool the chunk goes back to; null: it deletes itself.
    IObjectPool<RawMemoryChunk>* owner;

protected:
    void OnFinalRelease() override {
        if (owner != nullptr) {
            owner->Release(this);
        } else {
            delete this;
        }
    }
};

}  // namespace Util
}  // namespace Vantrel

#endif
