#include "FrameBench.h"

#include <util/Buffer.h>
#include <util/DefaultMsgFrameParser.h>
#include <util/InMsgStream.h>

#include <cstring>
#include <stdexcept>

namespace vantrel {
namespace bench {

namespace {

// Keeps the compiler from dropping or merging work whose result nothing reads.
inline void Touch(void* memory) { asm volatile("" : : "r"(memory) : "memory"); }

}  // namespace

std::string MakeFrame(std::size_t frameBytes) {
    if (frameBytes < 9) throw std::invalid_argument("a frame needs at least one payload byte");
    const std::size_t payload = frameBytes - 8;
    std::string frame(frameBytes, '\0');
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((payload >> (8 * i)) & 0xFF);
    for (std::size_t i = 0; i < payload; ++i) frame[4 + i] = static_cast<char>(i * 31 + 7);
    for (int i = 0; i < 4; ++i) frame[4 + payload + i] = 0x55;
    return frame;
}

void FrameParseLoop::Run(long long operations) {
    Vantrel::Util::DefaultMsgFrameParser parser;
    // One buffer over the frame, as a read delivers it; the loop holds its
    // first reference, so the parser's and the streams' come and go.
    Vantrel::Util::Buffer* buffer = new Vantrel::Util::Buffer();
    buffer->SetMemory(&frame_[0], 0, static_cast<int>(frame_.size()));
    buffer->SetEnd(static_cast<int>(frame_.size()));
    Vantrel::Util::IBuffer* received = buffer;
    const int payload = static_cast<int>(frame_.size()) - 8;
    int wrong = 0;
    for (long long i = 0; i < operations; ++i) {
        parser.AddBuffers(&received, 1);
        Vantrel::Util::InMsgStream* stream = parser.Parse();
        if (stream == nullptr) {
            ++wrong;
            break;
        }
        wrong += stream->GetPayloadLength() != payload;
        stream->Release();
    }
    buffer->Release();
    if (wrong) throw std::runtime_error("the parser did not give the frame back");
}

void MemcpyLoop::Run(long long operations) {
    for (long long i = 0; i < operations; ++i) {
        std::memcpy(&copy_[0], frame_.data(), frame_.size());
        Touch(&copy_[0]);
    }
}

}  // namespace bench
}  // namespace vantrel
