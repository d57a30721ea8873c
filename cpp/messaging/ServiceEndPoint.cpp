// The service end point: begin and end of a request, the blocking form,
// one-way sends and the deliveries from the service message end point.
#include <messaging/ServiceEndPoint.h>

#include <messaging/EventListenerRef.h>
#include <messaging/InternalRequest.h>
#include <messaging/LockReleaseTokenScope.h>
#include <messaging/ServiceMsgEndPoint.h>

#include <util/CriticalSectionLock.h>

#include <exception>
#include <stdexcept>
#include <vector>

namespace Vantrel {
namespace Messaging {

// Turns a request sent through the service message end point into a result that a later response
// completes. BeginRequest enters an InternalRequest in begun_ and sends it, OnResponse stores the
// response and completes it, and EndRequest takes it out, waits and hands the response over.
// Whoever takes a result out of begun_ under begunLock_ also takes the caller's reference, so
// EndRequest, a failed send and the destructor do not release it twice. Initialize has to run
// before any call that uses endPoint_.
const char kEndRequestRefusedText[] =
    "Invalid operation - EndRequest already called or result not from BeginRequest";

ServiceEndPoint::ServiceEndPoint() : endPoint_(nullptr), bound_(false), timeoutMs_(-1) {}

ServiceEndPoint::~ServiceEndPoint() {
    std::vector<Util::IAsyncResult*> left;
    {
        Util::CriticalSectionLock lock(&begunLock_);
        // Moved out first, so that the releases below run without begunLock_ held.
        left.assign(begun_.begin(), begun_.end());
        begun_.clear();
    }
    for (Util::IAsyncResult* result : left) static_cast<InternalRequest*>(result)->Release();
}

void ServiceEndPoint::Initialize(ServiceMsgEndPoint* endPoint,
                                 IServiceEndPointEventListener* listener) {
    if (endPoint == nullptr) throw std::runtime_error("ArgumentNullException");
    endPoint_ = endPoint;
    listenerSource_.SetListener(listener, true);
    // Stored last, so a thread that sees true also finds the end point and listener set.
    bound_.store(true);
}

// Leaves endPoint_ in place, so calls passed on to it still have their target after a detach.
void ServiceEndPoint::Detach() {
    listenerSource_.SetListener(nullptr, true);
    bound_.store(false);
}

bool ServiceEndPoint::IsBound() { return bound_.load(); }

IServiceEndPointEventListener* ServiceEndPoint::GetEventListener() {
    return dynamic_cast<IServiceEndPointEventListener*>(listenerSource_.GetListener(true));
}

IChannel* ServiceEndPoint::GetChannel() { return endPoint_->GetChannel(); }

IServiceMsgFactory* ServiceEndPoint::GetMsgFactory() { return endPoint_->GetMsgFactory(); }

void ServiceEndPoint::SetMsgFactory(IServiceMsgFactory* factory) {
    endPoint_->SetMsgFactory(factory);
}

void ServiceEndPoint::SetEventListener(IServiceEndPointEventListener* listener) {
    listenerSource_.SetListener(listener, true);
}

bool ServiceEndPoint::GetMsgLogging() { return endPoint_->GetMsgLogging(); }

void ServiceEndPoint::SetMsgLogging(bool logging) { endPoint_->SetMsgLogging(logging); }

int32_t ServiceEndPoint::GetTimeout() { return timeoutMs_.load(); }

void ServiceEndPoint::SetTimeout(int32_t timeoutMs) { timeoutMs_.store(timeoutMs); }

void ServiceEndPoint::AddBegun(InternalRequest* request) {
    Util::CriticalSectionLock lock(&begunLock_);
    begun_.insert(request);
}

// Compares the pointer's value without touching the object, so null or an ended result just yields
// null. Find and erase share one lock, so of two threads ending the same result, one gets it and
// the other is refused.
InternalRequest* ServiceEndPoint::TakeBegun(Util::IAsyncResult* result) {
    Util::CriticalSectionLock lock(&begunLock_);
    auto found = begun_.find(result);
    if (found == begun_.end()) return nullptr;
    begun_.erase(found);
    return static_cast<InternalRequest*>(result);
}

int ServiceEndPoint::GetBegunCount() {
    Util::CriticalSectionLock lock(&begunLock_);
    return static_cast<int>(begun_.size());
}

Util::IAsyncResult* ServiceEndPoint::BeginRequest(IRequest* request, Util::AsyncCallback callback,
                                                  void* state, void* context) {
    InternalRequest* internal = gInternalRequestPool.Allocate(false);
    try {
        internal->SetCallback(callback, state, context);
        internal->SetRequest(request);
        // Known before the send: a callback may end the result as soon as
        // the response is in, before the send returns.
        AddBegun(internal);
    } catch (...) {
        // AddBegun is the last step of the try, so the result is not in begun_ here and is
        // released directly.
        internal->Release();
        throw;
    }
    bool oneWay = request->IsOneWay();
    try {
        endPoint_->SendRequest(internal);
    } catch (...) {
        // The send threw with the entry still filed: nothing completed the
        // result or ran its callback, and the caller's reference is the
        // last one.
        if (TakeBegun(internal) != nullptr) internal->Release();
        throw;
    }
    // Nothing is filed for a one-way request: no response will complete it.
    if (oneWay) internal->Complete(true);
    return internal;
}

IResponse* ServiceEndPoint::EndRequest(Util::IAsyncResult* result, int32_t timeoutMs) {
    InternalRequest* internal = TakeBegun(result);
    if (internal == nullptr) throw std::runtime_error(kEndRequestRefusedText);
    Util::ScopedRelease releaseCaller(internal);
    Util::ILockReleaseToken* token = LockReleaseTokenScope::Find(this);
    if (token != nullptr) token->Release();
    if (!internal->Wait(timeoutMs)) GiveUp(internal);
    return internal->TakeResponse();
}

// The request leaves the outgoing table first, so that nothing of it stays
// behind, and its id can be used again once its callback runs.
void ServiceEndPoint::GiveUp(InternalRequest* internal) {
    endPoint_->WithdrawRequest(internal);
    std::exception_ptr timedOut = std::make_exception_ptr(std::runtime_error("operation timed out"));
    if (internal->SetException(timedOut, false)) std::rethrow_exception(timedOut);
    // Completed meanwhile: its outcome is stored or about to be (no user
    // code runs before), and it is the outcome.
    internal->Wait(-1);
}

IResponse* ServiceEndPoint::EndRequest(Util::IAsyncResult* result) {
    // Reads the time-out now, not at the begin: after SetTimeout(5000) a request begun under -1
    // waits at most 5000 ms.
    return EndRequest(result, GetTimeout());
}

IResponse* ServiceEndPoint::Request(IRequest* request, int32_t timeoutMs) {
    return EndRequest(BeginRequest(request, nullptr, nullptr, nullptr), timeoutMs);
}

IResponse* ServiceEndPoint::Request(IRequest* request) {
    return Request(request, GetTimeout());
}

void ServiceEndPoint::SendOneWay(IRequest* request) {
    // This method does not set the flag back, so reusing the request object needs care.
    request->SetOneWay(true);
    endPoint_->SendRequest(request);
}

void ServiceEndPoint::SendResponse(IResponse* response) { endPoint_->SendResponse(response); }

void ServiceEndPoint::OnRequest(IServiceMsgEndPoint*, RequestArrivedEventArgs* args) {
    LockReleaseTokenScope scope(this, args->lockReleaseToken);
    IServiceEndPointEventListener* listener = GetEventListener();
    EventListenerRef releaseListener(listener);
    if (listener == nullptr) {
        endPoint_->DiscardRequest(args->request);
        return;
    }
    listener->OnRequest(this, args);
}

void ServiceEndPoint::OnResponse(IServiceMsgEndPoint*, ResponseArrivedEventArgs* args) {
    LockReleaseTokenScope scope(this, args->lockReleaseToken);
    auto* internal = dynamic_cast<InternalRequest*>(args->request);
    if (internal == nullptr) throw std::runtime_error("internal error");
    // Stored before completing, because Complete can let a waiter or callback take the response at
    // once.
    internal->SetResponse(args->response);
    internal->Complete(false);
}

}  // namespace Messaging
}  // namespace Vantrel
