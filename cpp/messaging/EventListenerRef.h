// A scope guard for a listener or factory taken from its holder with a new
// reference.
#ifndef VANTREL_MESSAGING_EVENTLISTENERREF_H
#define VANTREL_MESSAGING_EVENTLISTENERREF_H

#include <util/EventSource.h>
#include <util/RefCountedObject.h>

namespace Vantrel {
namespace Messaging {

// Gives up the reference of the listener (null allowed) when it goes out of
// scope, through the listener's counted object.
class EventListenerRef {
public:
    explicit EventListenerRef(Util::IEventListener* listener) : listener_(listener) {}
    EventListenerRef(const EventListenerRef&) = delete;
    EventListenerRef& operator=(const EventListenerRef&) = delete;
    ~EventListenerRef() {
        if (listener_ == nullptr) return;
        Util::IRefCountedObject* counted = listener_->GetRefCountedObject();
        if (counted != nullptr) counted->Release();
    }

private:
    Util::IEventListener* listener_;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
