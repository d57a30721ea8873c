// The service message end point: numbering, filing, matching, failing.
#include <messaging/ServiceMsgEndPoint.h>

#include <messaging/EventListenerRef.h>
#include <messaging/MsgEndPoint.h>
#include <messaging/MsgFactoryInternal.h>
#include <messaging/RequestRecord.h>
#include <messaging/ServiceMsg.h>

#include <util/AsyncResult.h>
#include <util/LogHook.h>

#include <exception>
#include <stdexcept>

namespace Vantrel {
namespace Messaging {

namespace {

// Pairs requests with responses through two tables keyed by correlation id. An outbound request is
// filed, wrapped in a pooled ServiceMsg and passed to the message end point; the arriving response
// removes the entry and goes with its request to the listener. An inbound request is filed before
// the listener sees it, and sending its response removes it. Removing an entry is what decides a
// race between a response, a disconnect, a failed send and a withdrawal: whoever gets the record
// out acts on it and releases it. Initialize must come before any call that reaches the message
// end point.
const char kInternalErrorText[] = "internal error";
const char kCancelledText[] = "Request is cancelled";

// A record holding the request, with one reference for the caller.
RequestRecord* MakeRecord(IRequest* request) {
    RequestRecord* record = gRequestRecordPool.Allocate(false);
    // Gives the record back if SetRequest throws; Detach then leaves the reference to the caller.
    Util::ScopedRelease release(record);
    record->SetRequest(request);
    release.Detach();
    return record;
}

// Files a record of the request under id; on failure nothing stays behind.
void File(RequestTable* table, int32_t id, IRequest* request) {
    RequestRecord* record = MakeRecord(request);
    try {
        // A successful insert hands the record's reference to the table, so only the failure path
        // releases it here.
        table->Insert(id, record);
    } catch (...) {
        record->Release();
        throw;
    }
}

// A cancelled request whose response arrived: the response is dropped, and
// a waiting InternalRequest fails, so its wait ends instead of running on to
// its time-out (for ever with none).
void FailCancelled(IRequest* request) {
    // Only a request that is an AsyncResult has an outcome to set; any other kind is left
    // untouched.
    auto* result = dynamic_cast<Util::AsyncResult*>(request);
    if (result == nullptr) return;
    result->SetException(std::make_exception_ptr(std::runtime_error(kCancelledText)), false);
}

}  // namespace

ServiceMsgEndPoint::ServiceMsgEndPoint()
    : attached_(false), endPoint_(nullptr), counter_(0), internalFactory_(nullptr) {
    internalFactory_ = new MsgFactoryInternal(this);
}

ServiceMsgEndPoint::~ServiceMsgEndPoint() {
    outgoing_.FailAll();
    incoming_.FailAll();
    // Others may still hold the factory after the Release below, so its pointer back to this
    // object has to be cut first.
    internalFactory_->ForgetOwner();
    internalFactory_->Release();
}

IMsgFactory* ServiceMsgEndPoint::GetInternalMsgFactory() { return internalFactory_; }

void ServiceMsgEndPoint::Initialize(MsgEndPoint* endPoint, IServiceMsgFactory* factory,
                                    IServiceMsgEndPointEventListener* listener) {
    // Checked before anything is stored, so a refused call leaves the end point as it was.
    if (endPoint == nullptr || factory == nullptr) {
        throw std::runtime_error("ArgumentNullException");
    }
    endPoint_ = endPoint;
    factorySource_.SetListener(factory, true);
    listenerSource_.SetListener(listener, true);
    // Set last: a thread that sees IsAttached true also finds endPoint_ and the factory in place.
    attached_.store(true);
}

void ServiceMsgEndPoint::OnDisconnected() {
    // The tables close before attached_ is cleared, so IsAttached may still return true while a
    // send is already refused with "disconnected".
    outgoing_.FailAll();
    incoming_.FailAll();
    listenerSource_.SetListener(nullptr, true);
    attached_.store(false);
}

bool ServiceMsgEndPoint::IsAttached() { return attached_.load(); }

IServiceMsgEndPointEventListener* ServiceMsgEndPoint::GetEventListener() {
    return dynamic_cast<IServiceMsgEndPointEventListener*>(listenerSource_.GetListener(true));
}

// Needs Initialize to have run, as endPoint_ is null until then; the same goes for the logging
// pair and for sending.
IChannel* ServiceMsgEndPoint::GetChannel() { return endPoint_->GetChannel(); }

IServiceMsgFactory* ServiceMsgEndPoint::GetMsgFactory() {
    return dynamic_cast<IServiceMsgFactory*>(factorySource_.GetListener(true));
}

void ServiceMsgEndPoint::SetMsgFactory(IServiceMsgFactory* factory) {
    factorySource_.SetListener(factory, true);
}

void ServiceMsgEndPoint::SetEventListener(IServiceMsgEndPointEventListener* listener) {
    listenerSource_.SetListener(listener, true);
}

bool ServiceMsgEndPoint::GetMsgLogging() { return endPoint_->GetMsgLogging(); }

void ServiceMsgEndPoint::SetMsgLogging(bool logging) { endPoint_->SetMsgLogging(logging); }

int32_t ServiceMsgEndPoint::IncrementCounter() {
    // Unsigned arithmetic: the step after 0x7FFFFFFF gives a negative id, not
    // an overflow.
    uint32_t before = static_cast<uint32_t>(counter_.fetch_add(1));
    return static_cast<int32_t>(before + 1u);
}

int32_t ServiceMsgEndPoint::NextCorrelationId() {
    int32_t id = IncrementCounter();
    while (id <= 0) {
        int32_t seen = id;
        // Resets only if the counter still holds this caller's value. From 0x7FFFFFFF the step
        // gives -2147483648, the exchange puts 0 and the next step returns 1. A plain store could
        // set back a counter that another thread had already restarted, and 1 would be handed out
        // twice.
        counter_.compare_exchange_strong(seen, 0);
        id = IncrementCounter();
    }
    return id;
}

void ServiceMsgEndPoint::SendRequest(IRequest* request) {
    int32_t id = request->GetCorrelationId();
    // An id of 1 or more set by the caller is kept and does not move the counter, so a generated
    // id can later meet it and be refused as a duplicate while it is still filed.
    if (id < 1) {
        id = NextCorrelationId();
        request->SetCorrelationId(id);
    }
    bool oneWay = request->IsOneWay();
    // A loss or the response may complete the request during the send, and
    // its callback give up the caller's reference: this one keeps it.
    request->AddRef();
    Util::ScopedRelease keep(request);
    // Stays outside the try: after a refused insert, Withdraw would find no entry, and the catch
    // would take that for a finished request and swallow the error. For a request sent twice it
    // would remove the first send's entry.
    if (!oneWay) File(&outgoing_, id, request);
    try {
        ServiceMsg* msg = gServiceMsgPool.Allocate(false);
        Util::ScopedRelease releaseMsg(msg);
        msg->InitRequest(request);
        SendServiceMsg(msg);
    } catch (...) {
        // Withdraw returning true means nobody else has settled the request, so the error goes to
        // the caller. A request that is no AsyncResult gets the error in either case.
        if (!oneWay && !Withdraw(id, request) && dynamic_cast<Util::AsyncResult*>(request)) {
            // A loss (or the response) took the entry first and gives the
            // result its one outcome: the send's failure is not a second.
            return;
        }
        throw;
    }
}

bool ServiceMsgEndPoint::Withdraw(int32_t id, IRequest* request) {
    RequestRecord* record = nullptr;
    // Matches the request as well as the id, so another request filed under the same id stays.
    if (!outgoing_.Remove(id, request, &record)) return false;
    record->Release();
    return true;
}

void ServiceMsgEndPoint::WithdrawRequest(IRequest* request) {
    Withdraw(request->GetCorrelationId(), request);
}

void ServiceMsgEndPoint::DiscardRequest(IRequest* request) {
    if (request->IsOneWay()) return;
    RequestRecord* record = nullptr;
    if (incoming_.Remove(request->GetCorrelationId(), request, &record)) record->Release();
}

void ServiceMsgEndPoint::SendResponse(IResponse* response) {
    int32_t id = response->GetCorrelationId();
    if (id < 1) throw std::runtime_error("Invalid CorrelationId");
    RequestRecord* record = nullptr;
    // Removing before sending lets just one of two concurrent answers through. After a failed send
    // the entry is not restored, so a second try ends here.
    if (!incoming_.Remove(id, &record)) throw std::runtime_error("Incoming request not found");
    Util::ScopedRelease releaseRecord(record);
    record->StampAnswered();
    ServiceMsg* msg = gServiceMsgPool.Allocate(false);
    Util::ScopedRelease releaseMsg(msg);
    msg->InitResponse(response);
    SendServiceMsg(msg);
}

void ServiceMsgEndPoint::SendServiceMsg(ServiceMsg* msg) { endPoint_->Send(msg); }

void ServiceMsgEndPoint::OnMsgArrived(IMsgEndPoint*, MsgArrivedEventArgs& args) {
    auto* msg = dynamic_cast<ServiceMsg*>(args.msg);
    if (msg == nullptr) throw std::runtime_error(kInternalErrorText);
    IServiceMsgEndPointEventListener* listener = GetEventListener();
    // Keeps the listener alive until this method returns, even if SetEventListener or
    // OnDisconnected drops the stored reference on another thread during the callback.
    EventListenerRef releaseListener(listener);
    switch (msg->GetMsgType()) {
        case kServiceMsgRequest:
            OnRequestArrived(msg, listener, args.lockReleaseToken);
            break;
        case kServiceMsgResponse:
            OnResponseArrived(msg, listener, args.lockReleaseToken);
            break;
        default:
            Util::gLogHook("Invalid MsgType");
            break;
    }
}

void ServiceMsgEndPoint::OnRequestArrived(ServiceMsg* msg,
                                          IServiceMsgEndPointEventListener* listener,
                                          Util::ILockReleaseToken* token) {
    IRequest* request = msg->GetRequest();
    if (request == nullptr) throw std::runtime_error(kInternalErrorText);
    bool owesAnswer = !request->IsOneWay();
    int32_t id = request->GetCorrelationId();
    // An answer with such an id is refused, so the entry would stay.
    if (owesAnswer && id < 1) {
        Util::gLogHook("Invalid CorrelationId");
        return;
    }
    // Nobody to hand it to, so nobody to answer it: nothing is filed.
    if (listener == nullptr) return;
    // Filed before the callback because the listener may call SendResponse from inside OnRequest.
    // A duplicate id throws here, leaving the first request filed and the listener uncalled.
    if (owesAnswer) File(&incoming_, id, request);
    RequestArrivedEventArgs arrived = {request, token};
    listener->OnRequest(this, &arrived);
}

void ServiceMsgEndPoint::OnResponseArrived(ServiceMsg* msg,
                                           IServiceMsgEndPointEventListener* listener,
                                           Util::ILockReleaseToken* token) {
    IResponse* response = msg->GetResponse();
    if (response == nullptr) throw std::runtime_error(kInternalErrorText);
    RequestRecord* record = nullptr;
    // Taken out before the cancellation check, so a cancelled request leaves the table too. If two
    // responses carry id 5, the first gets the record and the second is logged and dropped.
    if (!outgoing_.Remove(response->GetCorrelationId(), &record)) {
        Util::gLogHook("Response is ignored because Request not found");
        return;
    }
    // The request is used below through the record, which therefore has to last until the listener
    // returns.
    Util::ScopedRelease releaseRecord(record);
    record->StampAnswered();
    IRequest* request = record->GetRequest();
    if (request->IsCancelled()) {
        Util::gLogHook(kCancelledText);
        FailCancelled(request);
        return;
    }
    if (listener == nullptr) return;
    ResponseArrivedEventArgs arrived = {response, request, token};
    listener->OnResponse(this, &arrived);
}

}  // namespace Messaging
}  // namespace Vantrel
