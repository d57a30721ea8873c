// The internal request: forwarding to the user's request, the response it
// keeps.
#include <messaging/InternalRequest.h>

namespace Vantrel {
namespace Messaging {

InternalRequest::InternalRequest() : request_(nullptr), response_(nullptr), pool_(nullptr) {}

InternalRequest::~InternalRequest() {
    if (response_ != nullptr) response_->Release();
    if (request_ != nullptr) request_->Release();
}

void InternalRequest::SetRequest(IRequest* request) {
    // The new reference is taken before the old one is given up, so setting the request already
    // held cannot drop its last reference midway. A null request is not allowed here.
    request->AddRef();
    if (request_ != nullptr) request_->Release();
    request_ = request;
}

void InternalRequest::SetResponse(IResponse* response) {
    response->AddRef();
    if (response_ != nullptr) response_->Release();
    response_ = response;
}

// Clearing the field without a Release moves the reference to the caller: a second call returns
// null, and the destructor has nothing left to release.
IResponse* InternalRequest::TakeResponse() {
    IResponse* response = response_;
    response_ = nullptr;
    return response;
}

// Like the other plain forwards, this needs SetRequest to have come first.
int32_t InternalRequest::GetCorrelationId() { return request_->GetCorrelationId(); }

void InternalRequest::SetCorrelationId(int32_t id) { request_->SetCorrelationId(id); }

// Without a request this answers false, so the result can be asked before SetRequest.
bool InternalRequest::IsCancelled() { return request_ != nullptr && request_->IsCancelled(); }

void InternalRequest::SetCancelled(bool cancelled) { request_->SetCancelled(cancelled); }

bool InternalRequest::IsOneWay() { return request_->IsOneWay(); }

void InternalRequest::SetOneWay(bool oneWay) { request_->SetOneWay(oneWay); }

void InternalRequest::Serialize(Util::OutMsgStream* stream) { request_->Serialize(stream); }

void InternalRequest::Deserialize(Util::InMsgStream* stream) { request_->Deserialize(stream); }

void InternalRequest::Print(std::ostream& out) { request_->Print(out); }

void InternalRequest::OnFinalRelease() {
    // Neither branch may be followed by member access.
    if (pool_ != nullptr) {
        pool_->Release(this);
    } else {
        delete this;
    }
}

}  // namespace Messaging
}  // namespace Vantrel
