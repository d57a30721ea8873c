// The outgoing half of a frame protocol.
#ifndef VANTREL_UTIL_MSGFRAMEGENERATOR_H
#define VANTREL_UTIL_MSGFRAMEGENERATOR_H

#include <util/RefCountedObject.h>

namespace Vantrel {
namespace Util {

class OutMsgStream;

// Wraps each outgoing message in its frame while it is written. Shared by any
// number of streams at once, so an implementation keeps no per-message state.
class MsgFrameGenerator : public RefCountedObject {
public:
    // Called by the stream when it takes its first buffer: reserves the header.
    virtual void BeginFrame(OutMsgStream* stream) = 0;
    // Called by the stream's Finish: writes the tail and completes the header.
    virtual void EndFrame(OutMsgStream* stream) = 0;
};

}  // namespace Util
}  // namespace Vantrel

#endif
