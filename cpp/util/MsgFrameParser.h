// The incoming half of a frame protocol.
#ifndef VANTREL_UTIL_MSGFRAMEPARSER_H
#define VANTREL_UTIL_MSGFRAMEPARSER_H

#include <util/IBuffer.h>
#include <util/RefCountedObject.h>

#include <cstdint>

namespace Vantrel {
namespace Util {

class InMsgStream;

// Collects the buffers that the reads deliver, in stream order, and hands out
// one InMsgStream per complete frame. One parser belongs to one connection and
// is used by one thread at a time.
class MsgFrameParser : public RefCountedObject {
public:
    // Queues count buffers after those already queued, taking a reference to each.
    virtual void AddBuffers(IBuffer** buffers, int count) = 0;
    // The next complete frame (one reference for the caller), or null when more
    // bytes are needed. Damaged input throws BadMsgFormatException.
    virtual InMsgStream* Parse() = 0;
    // Performance-counter ticks at which the length of the frame being
    // assembled became known; 0 when none is being assembled.
    virtual int64_t& GetMsgStartTime() = 0;
    // Drops queued buffers up to a plausible frame start; returns how many.
    virtual int Resync() = 0;
};

}  // namespace Util
}  // namespace Vantrel

#endif
