// The message-level end of a channel and its listener.
#ifndef VANTREL_MESSAGING_IMSGENDPOINT_H
#define VANTREL_MESSAGING_IMSGENDPOINT_H

#include <messaging/IChannel.h>
#include <messaging/IMsg.h>

#include <util/ThreadNeutralDispatcher.h>

namespace Vantrel {
namespace Messaging {

// One arrived message, on the stack for the call only: the message is
// released afterwards, so a listener that keeps it adds a reference.
struct MsgArrivedEventArgs {
    IMsg* msg;
    Util::ILockReleaseToken* lockReleaseToken;
};

class IMsgEndPoint;

// Receives the messages of a message end point and its status changes.
class IMsgEndPointEventListener : public virtual Util::IEventListener {
public:
    virtual void OnMsgArrived(IMsgEndPoint* sender, MsgArrivedEventArgs& args) = 0;
    virtual void OnEndPointStatusChanged(IMsgEndPoint*, EndPointStatusChangedEventArgs&) {}

protected:
    ~IMsgEndPointEventListener() = default;
};

// Sends messages on its channel and turns the channel's payloads into
// messages through its factory.
class IMsgEndPoint : public virtual Util::IRefCountedObject {
public:
    virtual IChannel* GetChannel() = 0;
    // With a new reference, or null.
    virtual IMsgFactory* GetMsgFactory() = 0;
    virtual void SetMsgFactory(IMsgFactory* factory) = 0;
    // Null clears.
    virtual void SetEventListener(IMsgEndPointEventListener* listener) = 0;
    virtual bool GetMsgLogging() = 0;
    virtual void SetMsgLogging(bool logging) = 0;
    virtual void Send(IMsg* msg) = 0;

protected:
    ~IMsgEndPoint() = default;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
