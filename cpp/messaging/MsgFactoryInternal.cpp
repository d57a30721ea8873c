// The internal message factory of a service message end point.
#include <messaging/MsgFactoryInternal.h>

#include <messaging/EventListenerRef.h>
#include <messaging/ServiceMsg.h>
#include <messaging/ServiceMsgEndPoint.h>

#include <util/CriticalSectionLock.h>

namespace Vantrel {
namespace Messaging {

// Turns an arriving stream into a pooled ServiceMsg, borrowing the owner's service factory for the
// deserialization only.
MsgFactoryInternal::MsgFactoryInternal(ServiceMsgEndPoint* owner) : owner_(owner) {}

void MsgFactoryInternal::ForgetOwner() {
    Util::CriticalSectionLock lock(&lock_);
    owner_ = nullptr;
}

IServiceMsgFactory* MsgFactoryInternal::TakeServiceFactory() {
    Util::CriticalSectionLock lock(&lock_);
    // Called under the lock, so ForgetOwner cannot return while the owner is still being used
    // here.
    return owner_ != nullptr ? owner_->GetMsgFactory() : nullptr;
}

IMsg* MsgFactoryInternal::CreateMsg(Util::InMsgStream* stream) {
    IServiceMsgFactory* factory = TakeServiceFactory();
    EventListenerRef releaseFactory(factory);
    ServiceMsg* msg = gServiceMsgPool.Allocate(false);
    Util::ScopedRelease releaseMsg(msg);
    msg->SetFactory(factory);
    msg->Deserialize(stream);
    // The message must not keep the factory pointer, as releaseFactory drops the reference behind
    // it on return.
    msg->SetFactory(nullptr);
    // Hands the message's reference to the caller; until here an exception would have released it.
    releaseMsg.Detach();
    return msg;
}

}  // namespace Messaging
}  // namespace Vantrel
