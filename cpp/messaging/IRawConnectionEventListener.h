// What a raw connection tells its one listener: received buffers, in stream
// order, and its once-only failure report.
#ifndef VANTREL_MESSAGING_IRAWCONNECTIONEVENTLISTENER_H
#define VANTREL_MESSAGING_IRAWCONNECTIONEVENTLISTENER_H

#include <util/EventSource.h>
#include <util/IBuffer.h>
#include <util/ThreadNeutralDispatcher.h>

#include <exception>

namespace Vantrel {
namespace Messaging {

class RawConnection;

// One delivery: 1 to 32 read buffers in stream order, and the lock-release
// token of the dispatcher callback that delivers them. It lives on that
// callback's stack and is valid during the call only; the buffers are
// released after the call, so a listener that keeps one takes its own
// reference.
struct ReceivedBuffers {
    Util::IBuffer** buffers;
    int count;
    Util::ILockReleaseToken* lockReleaseToken;
};

// The listener of a raw connection (the connection implements it).
class IRawConnectionEventListener : public virtual Util::IEventListener {
public:
    // The raw connection could not go on reading and no read buffer carries
    // the failure. Made once until the next RawConnection::Start, on the
    // thread where the failure happened; whatever it throws is swallowed.
    virtual void OnError(RawConnection* sender, const std::exception& error) = 0;

    // Buffers of finished reads, in the order the reads were issued, one
    // delivery at a time. A buffer whose flags carry kBufferEndOfStream or
    // kBufferError has length 0; an error buffer holds the read's failure
    // (IBuffer::GetError). What this throws reaches the raw connection's
    // dispatcher, which logs it.
    virtual void OnBuffersReceived(RawConnection* sender, ReceivedBuffers* buffers) = 0;

protected:
    ~IRawConnectionEventListener() = default;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
