// The message bus's listener on its message end point.
//
// It forwards the end point's two events to the functions it was made with;
// the bus makes them hold only weak references to itself, so that the end
// point, which keeps the listener, never keeps the bus alive.
#ifndef VANTREL_RUK_TERMINALAPI_MESSAGEENDPOINTEVENTLISTENER_H
#define VANTREL_RUK_TERMINALAPI_MESSAGEENDPOINTEVENTLISTENER_H

#include <terminalapi/ClassBase.h>

#include <messaging/IChannel.h>
#include <messaging/IMsgEndPoint.h>
#include <util/RefCountedObject.h>

#include <functional>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// Made with one reference (its creator's); the end point takes its own when
// the listener is set on it. The functions are set at construction and only
// read afterwards, so any thread may raise the events.
class MessageEndPointEventListener : public Vantrel::Util::RefCountedObject,
                                     public Vantrel::Messaging::IMsgEndPointEventListener,
                                     public ClassBase {
public:
    typedef std::function<void(Vantrel::Messaging::MsgArrivedEventArgs&)> MsgArrivedFunction;
    typedef std::function<void(Vantrel::Messaging::EndPointStatusChangedEventArgs&)>
        StatusChangedFunction;

    MessageEndPointEventListener(const MsgArrivedFunction& onMsgArrived,
                                 const StatusChangedFunction& onEndPointStatusChanged);

    // Its own count.
    Vantrel::Util::IRefCountedObject* GetRefCountedObject() override;

    // Calls onMsgArrived with args; an empty function throws
    // std::bad_function_call. What the function throws goes to the caller.
    void OnMsgArrived(Vantrel::Messaging::IMsgEndPoint* sender,
                      Vantrel::Messaging::MsgArrivedEventArgs& args) override;

    // Calls onEndPointStatusChanged with args, as OnMsgArrived does.
    void OnEndPointStatusChanged(Vantrel::Messaging::IMsgEndPoint* sender,
                                 Vantrel::Messaging::EndPointStatusChangedEventArgs& args) override;

private:
    MsgArrivedFunction onMsgArrived;
    StatusChangedFunction onEndPointStatusChanged;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
