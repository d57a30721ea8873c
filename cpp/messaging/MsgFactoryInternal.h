// The message factory a service message end point gives its message end
// point: every arriving payload becomes a ServiceMsg.
#ifndef VANTREL_MESSAGING_MSGFACTORYINTERNAL_H
#define VANTREL_MESSAGING_MSGFACTORYINTERNAL_H

#include <messaging/IMsg.h>

#include <util/InMsgStream.h>
#include <util/Platform.h>
#include <util/RefCountedObject.h>

namespace Vantrel {
namespace Messaging {

class ServiceMsgEndPoint;

// Made and owned by its ServiceMsgEndPoint (not counted back: the end point
// forgets itself here before it goes).
class MsgFactoryInternal : public Util::RefCountedObject, public IMsgFactory {
public:
    explicit MsgFactoryInternal(ServiceMsgEndPoint* owner);

    // The owner is going: from now on every payload is refused as with no
    // service factory.
    void ForgetOwner();

    Util::IRefCountedObject* GetRefCountedObject() override { return this; }
    // A ServiceMsg from gServiceMsgPool (one reference for the caller)
    // deserialized from the stream with the service factory now set on the
    // owner. What Deserialize throws (a bad marker, no service factory, the
    // user's factory) reaches the caller, and no message is left behind.
    IMsg* CreateMsg(Util::InMsgStream* stream) override;

private:
    // The owner's service factory with a new reference, or null.
    IServiceMsgFactory* TakeServiceFactory();

    Util::CriticalSection lock_;
    ServiceMsgEndPoint* owner_;  // not counted; lock_
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
