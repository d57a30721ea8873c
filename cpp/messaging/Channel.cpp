// A channel: its end point, its stream view, status changes and dispatch.
#include <messaging/Channel.h>

#include <messaging/ChannelMultiplexer.h>
#include <messaging/EventListenerRef.h>
#include <messaging/IServiceEndPoint.h>
#include <messaging/MsgEndPoint.h>
#include <messaging/ServiceEndPoint.h>
#include <messaging/ServiceMsgEndPoint.h>

#include <util/LogHook.h>

#include <stdexcept>

namespace Vantrel {
namespace Messaging {

namespace {

const char kNotCreatedText[] = "Invalid operation - endpoint hasn't been created";
const char kMismatchText[] = "Invalid operation - endpoint type mismatch";
const char kOnlyOneText[] = "Invalid operation - only one endpoint is allowed on a channel";

}  // namespace

// A null name becomes "" because building a std::string from a null pointer is undefined. With the
// kind starting at none, getters throw and status changes reach no listener until a create
// operation publishes a kind.
Channel::Channel(ChannelMultiplexer* multiplexer, const char* name)
    : name_(name != nullptr ? name : ""),
      multiplexer_(multiplexer),
      endPointCreated_(0),
      endPointType_(kEndPointNone),
      status_(kEndPointCreated),
      msgEndPoint_(nullptr),
      serviceMsgEndPoint_(nullptr),
      serviceEndPoint_(nullptr) {}

// The layers are given up from the top down: a ServiceEndPoint sits on the ServiceMsgEndPoint,
// which sits on the MsgEndPoint. Kind 1 makes none of them, so all three pointers are null there.
Channel::~Channel() {
    if (serviceEndPoint_ != nullptr) serviceEndPoint_->Release();
    if (serviceMsgEndPoint_ != nullptr) serviceMsgEndPoint_->Release();
    if (msgEndPoint_ != nullptr) msgEndPoint_->Release();
    // streamListener_ releases its listener as a member.
}

const char* Channel::GetName() { return name_.c_str(); }

bool Channel::IsConnected() {
    IConnection* connection = GetConnection();
    return connection != nullptr && connection->IsConnected();
}

IConnection* Channel::GetConnection() { return multiplexer_->GetConnection(); }

int Channel::GetEndPointType() { return endPointType_.load(std::memory_order_acquire); }

// The kind is loaded once so that both checks judge the same value. The match is exact: on a
// channel of kind 4, GetServiceMsgEndPoint throws the mismatch text although serviceMsgEndPoint_
// is set.
void Channel::RequireEndPoint(int type) {
    int created = GetEndPointType();
    if (created == kEndPointNone) throw std::runtime_error(kNotCreatedText);
    if (created != type) throw std::runtime_error(kMismatchText);
}

IMsgStreamEndPoint* Channel::GetMsgStreamEndPoint() {
    RequireEndPoint(kMsgStreamEndPoint);
    return this;
}

IMsgEndPoint* Channel::GetMsgEndPoint() {
    RequireEndPoint(kMsgEndPoint);
    return msgEndPoint_;
}

IServiceMsgEndPoint* Channel::GetServiceMsgEndPoint() {
    RequireEndPoint(kServiceMsgEndPoint);
    return serviceMsgEndPoint_;
}

IServiceEndPoint* Channel::GetServiceEndPoint() {
    RequireEndPoint(kServiceEndPoint);
    return serviceEndPoint_;
}

// Of several threads creating at once, one swaps 0 for 1 and the others throw. The weak form of
// the swap may fail spuriously and would then report a second end point where there is none.
// Between this claim and PublishEndPoint the getters still throw the not-created text.
void Channel::ClaimEndPoint() {
    int32_t expected = 0;
    if (!endPointCreated_.compare_exchange_strong(expected, 1)) {
        throw std::runtime_error(kOnlyOneText);
    }
}

// Must come after the member pointers are stored: the release store pairs with the acquire load in
// GetEndPointType, and the status methods use those pointers without a null check.
void Channel::PublishEndPoint(int type) { endPointType_.store(type, std::memory_order_release); }

IMsgStreamEndPoint* Channel::CreateMsgStreamEndPoint() {
    ClaimEndPoint();
    PublishEndPoint(kMsgStreamEndPoint);
    return this;
}

IMsgEndPoint* Channel::CreateMsgEndPoint(IMsgFactory* factory) {
    ClaimEndPoint();
    MsgEndPoint* endPoint = nullptr;
    try {
        endPoint = new MsgEndPoint();
        endPoint->Attach(this, factory, nullptr);
        // With SetListener as the last step that can throw, the catch block has no listener to
        // take out again.
        streamListener_.SetListener(endPoint, true);
    } catch (...) {
        // Nothing was made: the channel may still get its end point.
        if (endPoint != nullptr) endPoint->Release();
        endPointCreated_.store(0);
        throw;
    }
    msgEndPoint_ = endPoint;
    PublishEndPoint(kMsgEndPoint);
    return endPoint;
}

// Wiring first, the stream listener last: a message that arrives meanwhile
// is dropped by the channel, never handed to a half-made end point.
MsgEndPoint* Channel::MakeServiceMsgEndPoint(IServiceMsgFactory* factory,
                                             IServiceMsgEndPointEventListener* listener,
                                             ServiceMsgEndPoint** made) {
    *made = new ServiceMsgEndPoint();
    // If this allocation throws, the ServiceMsgEndPoint is not lost: *made is already set, and the
    // caller's catch block passes it to AbandonEndPoint.
    MsgEndPoint* endPoint = new MsgEndPoint();
    try {
        endPoint->Attach(this, (*made)->GetInternalMsgFactory(), *made);
        (*made)->Initialize(endPoint, factory, listener);
    } catch (...) {
        // Released here because the caller's own pointer is assigned from the return value and
        // stays null after a throw. *made is left to the caller; releasing it here as well would
        // drop it twice.
        endPoint->Release();
        throw;
    }
    return endPoint;
}

// A pointer is null for a piece the failed create did not reach. The members need no reset, since
// the creators store them after the last step that can throw. The claim is given back last, so no
// other create starts during the cleanup.
void Channel::AbandonEndPoint(MsgEndPoint* msgEndPoint, ServiceMsgEndPoint* serviceMsgEndPoint,
                              ServiceEndPoint* serviceEndPoint) {
    if (serviceEndPoint != nullptr) serviceEndPoint->Release();
    if (serviceMsgEndPoint != nullptr) serviceMsgEndPoint->Release();
    if (msgEndPoint != nullptr) msgEndPoint->Release();
    endPointCreated_.store(0);
}

IServiceMsgEndPoint* Channel::CreateServiceMsgEndPoint(IServiceMsgFactory* factory) {
    ClaimEndPoint();
    ServiceMsgEndPoint* serviceMsgEndPoint = nullptr;
    MsgEndPoint* endPoint = nullptr;
    try {
        endPoint = MakeServiceMsgEndPoint(factory, nullptr, &serviceMsgEndPoint);
        streamListener_.SetListener(endPoint, true);
    } catch (...) {
        AbandonEndPoint(endPoint, serviceMsgEndPoint, nullptr);
        throw;
    }
    msgEndPoint_ = endPoint;
    serviceMsgEndPoint_ = serviceMsgEndPoint;
    PublishEndPoint(kServiceMsgEndPoint);
    return serviceMsgEndPoint;
}

IServiceEndPoint* Channel::CreateServiceEndPoint(IServiceMsgFactory* factory) {
    ClaimEndPoint();
    ServiceEndPoint* serviceEndPoint = nullptr;
    ServiceMsgEndPoint* serviceMsgEndPoint = nullptr;
    MsgEndPoint* endPoint = nullptr;
    try {
        serviceEndPoint = new ServiceEndPoint();
        // The ServiceEndPoint is handed over as listener before its own Initialize, because that
        // call needs the ServiceMsgEndPoint made here.
        endPoint = MakeServiceMsgEndPoint(factory, serviceEndPoint, &serviceMsgEndPoint);
        serviceEndPoint->Initialize(serviceMsgEndPoint, nullptr);
        streamListener_.SetListener(endPoint, true);
    } catch (...) {
        AbandonEndPoint(endPoint, serviceMsgEndPoint, serviceEndPoint);
        throw;
    }
    msgEndPoint_ = endPoint;
    serviceMsgEndPoint_ = serviceMsgEndPoint;
    serviceEndPoint_ = serviceEndPoint;
    PublishEndPoint(kServiceEndPoint);
    return serviceEndPoint;
}

IChannel* Channel::GetChannel() { return this; }

// Meant for kind 1. In kinds 2 to 4 the same slot holds the MsgEndPoint, through which received
// messages reach the end point.
void Channel::SetEventListener(IMsgStreamEndPointEventListener* listener) {
    streamListener_.SetListener(listener, true);
}

Util::OutMsgStream* Channel::CreateOutMsg() {
    return multiplexer_->CreateOutMsg(name_.c_str(), nullptr);
}

void Channel::Send(Util::OutMsgStream* stream) { multiplexer_->Send(stream); }

void Channel::SetStatus(int status) {
    // The exchange stores and compares in one step, so when two threads set the same new status,
    // one of them raises it. A channel starts at kEndPointCreated, so setting that status first
    // raises nothing.
    if (status_.exchange(status) == status) return;
    RaiseStatusChanged(status);
}

int Channel::GetStatus() { return status_.load(); }

void Channel::RaiseStatusChanged(int status) {
    EndPointStatusChangedEventArgs args(status);
    try {
        switch (GetEndPointType()) {
            case kMsgStreamEndPoint:
                RaiseStreamStatus(args);
                break;
            case kMsgEndPoint:
                RaiseMsgEndPointStatus(args);
                break;
            case kServiceMsgEndPoint:
                RaiseServiceMsgEndPointStatus(args);
                break;
            case kServiceEndPoint:
                RaiseServiceEndPointStatus(args);
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        // A std::exception stops here, so such a failure in one listener does not keep
        // ChannelMultiplexer::SetStatus from going on to the remaining channels.
        Util::gLogHook(e.what());
    }
}

void Channel::RaiseStreamStatus(EndPointStatusChangedEventArgs& args) {
    Util::IEventListener* held = streamListener_.GetListener(true);
    // The guard takes the pointer from before the cast, so it also covers a listener that the cast
    // refuses. A dynamic_cast of null gives null, so a missing listener and one of another type
    // both end without a call.
    EventListenerRef release(held);
    auto* listener = dynamic_cast<IMsgStreamEndPointEventListener*>(held);
    if (listener != nullptr) listener->OnEndPointStatusChanged(this, args);
}

void Channel::RaiseMsgEndPointStatus(EndPointStatusChangedEventArgs& args) {
    IMsgEndPointEventListener* listener = msgEndPoint_->GetEventListener();
    EventListenerRef release(listener);
    if (listener != nullptr) listener->OnEndPointStatusChanged(msgEndPoint_, args);
}

void Channel::RaiseServiceMsgEndPointStatus(EndPointStatusChangedEventArgs& args) {
    IServiceMsgEndPointEventListener* listener = serviceMsgEndPoint_->GetEventListener();
    EventListenerRef release(listener);
    if (listener != nullptr) listener->OnEndPointStatusChanged(serviceMsgEndPoint_, args);
}

void Channel::RaiseServiceEndPointStatus(EndPointStatusChangedEventArgs& args) {
    IServiceEndPointEventListener* listener = serviceEndPoint_->GetEventListener();
    EventListenerRef release(listener);
    if (listener != nullptr) listener->OnEndPointStatusChanged(serviceEndPoint_, args);
}

// The MsgEndPoint of kinds 2 to 4 sits in the same slot as the user's listener of kind 1, so
// dispatch need not look at the kind. A message that comes before the slot is filled is dropped,
// not queued.
void Channel::DispatchMsg(MsgStreamArrivedEventArgs* args) {
    Util::IEventListener* held = streamListener_.GetListener(true);
    EventListenerRef release(held);
    auto* listener = dynamic_cast<IMsgStreamEndPointEventListener*>(held);
    if (listener == nullptr) {
        Util::gLogHook("msg dropped because MsgStreamEndPointEventListener not set");
        return;
    }
    listener->OnMsg(this, args);
}

// The acquire load comes first, so the pointers read below are the published ones. For kind 1 they
// are all null and the user's listener stays set. The claim is not reset, so a create after Detach
// still throws.
void Channel::Detach() {
    if (GetEndPointType() == kEndPointNone) return;
    if (msgEndPoint_ != nullptr) msgEndPoint_->Detach();
    if (serviceMsgEndPoint_ != nullptr) serviceMsgEndPoint_->OnDisconnected();
    if (serviceEndPoint_ != nullptr) serviceEndPoint_->Detach();
}

}  // namespace Messaging
}  // namespace Vantrel
