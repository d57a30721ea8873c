// The record of one queued request of the throttling bus.
#include <terminalapi/PendingRequest.h>

namespace vantrel {
namespace ruk {
namespace terminalapi {

Vantrel::Messaging::IRequest* PendingRequest::AddRefed(Vantrel::Messaging::IRequest* request) {
    if (request != nullptr) request->AddRef();
    return request;
}

PendingRequest::PendingRequest(const ResponseHandler& handler,
                               const std::shared_ptr<IAsyncExceptionState>& state,
                               Vantrel::Messaging::IRequest* request, int requestReleaseWaitMs)
    : handler(handler),
      state(state),
      request(AddRefed(request), requestReleaseWaitMs),
      requestReleaseWaitMs(requestReleaseWaitMs) {}

PendingRequest::PendingRequest(const PendingRequest& other)
    : handler(other.handler),
      state(other.state),
      request(AddRefed(other.request.Get()), other.requestReleaseWaitMs),
      requestReleaseWaitMs(other.requestReleaseWaitMs) {}

PendingRequest& PendingRequest::operator=(const PendingRequest& other) {
    if (this == &other) return *this;
    // The new reference first: other may hold the only other one.
    request.Reset(AddRefed(other.request.Get()), other.requestReleaseWaitMs);
    requestReleaseWaitMs = other.requestReleaseWaitMs;
    state = other.state;
    handler = other.handler;
    return *this;
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
