// The message bus's listener on its message end point.
#include <terminalapi/MessageEndPointEventListener.h>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// In each initialiser the name outside the parentheses is the member and the one inside is the
// parameter, which is copied.
MessageEndPointEventListener::MessageEndPointEventListener(
    const MsgArrivedFunction& onMsgArrived, const StatusChangedFunction& onEndPointStatusChanged)
    : onMsgArrived(onMsgArrived), onEndPointStatusChanged(onEndPointStatusChanged) {}

Vantrel::Util::IRefCountedObject* MessageEndPointEventListener::GetRefCountedObject() {
    return this;
}

void MessageEndPointEventListener::OnMsgArrived(Vantrel::Messaging::IMsgEndPoint*,
                                                Vantrel::Messaging::MsgArrivedEventArgs& args) {
    // The call runs synchronously on the raising thread, so args need only live until it returns.
    // The sender is dropped because the function takes no such argument.
    onMsgArrived(args);
}

void MessageEndPointEventListener::OnEndPointStatusChanged(
    Vantrel::Messaging::IMsgEndPoint*, Vantrel::Messaging::EndPointStatusChangedEventArgs& args) {
    onEndPointStatusChanged(args);
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
