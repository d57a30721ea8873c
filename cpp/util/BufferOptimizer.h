// Sizes a connection's read and write buffers to its traffic.
//
// Watches how full the last 50 read buffers came back and how long the last
// 50 outgoing messages were, and keeps a read size and a write size, both
// multiples of 1024 between 1024 and 65536.
#ifndef VANTREL_UTIL_BUFFEROPTIMIZER_H
#define VANTREL_UTIL_BUFFEROPTIMIZER_H

#include <util/RefCountedObject.h>

#include <atomic>
#include <cstdint>

namespace Vantrel {
namespace Util {

class BufferOptimizer : public RefCountedObject {
public:
    // Enabled, both sizes 1024.
    BufferOptimizer();

    unsigned GetReadSize() const { return readSize_.load(std::memory_order_relaxed); }
    unsigned GetWriteSize() const { return writeSize_.load(std::memory_order_relaxed); }
    // While false nothing adapts and users ask for exact default-size buffers.
    bool IsEnabled() const { return enabled_; }

    // A completed read filled this fraction (0.0 to 1.0) of its buffer: a
    // full buffer grows the read size by 1024, an average fill below 80 %
    // shrinks it by 1024. Skipped while another report is being taken in.
    void OnReadFill(float fill);

    // A message of size bytes, frame included, was finished: the write size
    // becomes the average message size rounded up to 1024. Skipped while
    // another report is being taken in.
    void OnMsgWritten(unsigned size);

private:
    static const int kWindow = 50;

    // The last samples, oldest first, with their running sum.
    struct Window {
        uint32_t samples[kWindow];
        int first;
        int count;
        uint32_t sum;

        Window() : samples(), first(0), count(0), sum(0) {}
        // Adds a sample, dropping the oldest beyond the window; returns the average.
        uint32_t Add(uint32_t sample);
    };

    uint32_t Round(uint32_t size) const;

    bool enabled_;
    const uint32_t minSize_;
    const uint32_t maxSize_;
    std::atomic<uint32_t> readSize_;
    std::atomic<uint32_t> writeSize_;
    uint32_t readFillAverage_;  // guarded by readBusy_; percent
    uint32_t writeAverage_;     // guarded by writeBusy_; bytes
    Window readFills_;          // guarded by readBusy_
    Window msgSizes_;           // guarded by writeBusy_
    std::atomic<int32_t> readBusy_;
    std::atomic<int32_t> writeBusy_;
};

}  // namespace Util
}  // namespace Vantrel

#endif
