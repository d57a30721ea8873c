// Writing the default frame around an outgoing message.
#include <util/DefaultMsgFrameGenerator.h>

#include <util/MsgFrameFormat.h>
#include <util/OutMsgStream.h>

#include <stdexcept>
#include <string>

namespace Vantrel {
namespace Util {

// Frames a message in two steps around the payload, since its length is known only once it is
// written: BeginFrame leaves a gap and EndFrame fills it.
void DefaultMsgFrameGenerator::BeginFrame(OutMsgStream* stream) {
    stream->Skip(kMsgFrameHeaderSize);
}

void DefaultMsgFrameGenerator::EndFrame(OutMsgStream* stream) {
    // A payload above the parser's limit would be dropped by every peer of
    // ours: refused here, before the tail is written.
    const int64_t payload = static_cast<int64_t>(stream->GetTotal()) - kMsgFrameHeaderSize;
    if (payload > static_cast<int64_t>(kMaxMsgFramePayloadLength)) {
        throw std::runtime_error("msg payload length " + std::to_string(payload) +
                                 " exceeds max msg length " +
                                 std::to_string(kMaxMsgFramePayloadLength));
    }
    stream->WriteInt32(static_cast<int32_t>(kMsgFrameTail));
    uint32_t length =
        static_cast<uint32_t>(stream->GetTotal() - kMsgFrameHeaderSize - kMsgFrameTailSize);
    const unsigned char header[kMsgFrameHeaderSize] = {
        static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    stream->Overwrite(0, header, kMsgFrameHeaderSize);
}

}  // namespace Util
}  // namespace Vantrel
