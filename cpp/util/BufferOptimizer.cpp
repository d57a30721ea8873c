// Adaptive read and write buffer sizes.
#include <util/BufferOptimizer.h>

namespace Vantrel {
namespace Util {

namespace {

// The 32-bit build computes in the x87 unit's wider format; storing a value
// rounds it to float, so 0.7f * 100 truncates to 70 as in single precision.
float InSinglePrecision(float value) {
    volatile float stored = value;
    return stored;
}

}  // namespace

uint32_t BufferOptimizer::Window::Add(uint32_t sample) {
    if (count == kWindow) {
        sum -= samples[first];
        samples[first] = sample;
        first = (first + 1) % kWindow;
    } else {
        samples[(first + count) % kWindow] = sample;
        ++count;
    }
    sum += sample;
    return sum / static_cast<uint32_t>(count);
}

BufferOptimizer::BufferOptimizer()
    : enabled_(true),
      minSize_(1024),
      maxSize_(65536),
      readSize_(1024),
      writeSize_(1024),
      readFillAverage_(0),
      writeAverage_(0),
      readBusy_(0),
      writeBusy_(0) {}

// Up to the next multiple of 1024 (0 stays 0), then into [1024, 65536].
uint32_t BufferOptimizer::Round(uint32_t size) const {
    uint32_t rounded = ((size - 1) & ~static_cast<uint32_t>(1023)) + 1024;
    if (rounded < minSize_) return minSize_;
    if (rounded > maxSize_) return maxSize_;
    return rounded;
}

void BufferOptimizer::OnReadFill(float fill) {
    int32_t idle = 0;
    if (!enabled_ || !readBusy_.compare_exchange_strong(idle, 1)) return;
    uint32_t sample = static_cast<uint32_t>(InSinglePrecision(fill * 100.0f));
    readFillAverage_ = readFills_.Add(sample);
    uint32_t size = readSize_.load(std::memory_order_relaxed);
    if (sample == 100) {
        readSize_.store(Round(size + 1024), std::memory_order_relaxed);
    } else if (readFillAverage_ < 80) {
        readSize_.store(Round(size - 1024), std::memory_order_relaxed);
    }
    readBusy_.store(0);
}

void BufferOptimizer::OnMsgWritten(unsigned size) {
    int32_t idle = 0;
    if (!enabled_ || !writeBusy_.compare_exchange_strong(idle, 1)) return;
    writeAverage_ = msgSizes_.Add(size);
    writeSize_.store(Round(writeAverage_), std::memory_order_relaxed);
    writeBusy_.store(0);
}

}  // namespace Util
}  // namespace Vantrel
