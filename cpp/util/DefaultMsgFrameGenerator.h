// The generator of the default frame: length header and 55 55 55 55 tail.
#ifndef VANTREL_UTIL_DEFAULTMSGFRAMEGENERATOR_H
#define VANTREL_UTIL_DEFAULTMSGFRAMEGENERATOR_H

#include <util/MsgFrameGenerator.h>

namespace Vantrel {
namespace Util {

// Stateless; one instance is shared by every out-stream of the process.
class DefaultMsgFrameGenerator : public MsgFrameGenerator {
public:
    // Skip(4) on the stream: reserves the length field.
    void BeginFrame(OutMsgStream* stream) override;
    // Writes the tail, then stores the payload length (total - 8) in the four
    // reserved bytes at the start of the message; they run on into the next
    // buffer when the first is shorter (the rest of a sequential chunk).
    // A payload above kMaxMsgFramePayloadLength, which no parser of ours
    // accepts, throws std::runtime_error "msg payload length N exceeds max
    // msg length 16777216" before anything is written.
    void EndFrame(OutMsgStream* stream) override;
};

}  // namespace Util
}  // namespace Vantrel

#endif
