// The record of one queued request of the throttling bus: the request
// itself, its response handler and its exception sink.
#ifndef VANTREL_RUK_TERMINALAPI_PENDINGREQUEST_H
#define VANTREL_RUK_TERMINALAPI_PENDINGREQUEST_H

#include <terminalapi/IAsyncExceptionState.h>
#include <terminalapi/IMessageBus.h>

#include <messaging/IMsg.h>
#include <util/RefCountedObject.h>

#include <memory>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// Making or copying a record copies the handler and the state and takes a
// reference on the request (null allowed). Destroying it gives the
// reference up first, with ReleaseAndWait(requestReleaseWaitMs) when that
// is not 0, else with a plain Release; then the state, then the handler go.
// No lock: the queue that holds records guards them.
class PendingRequest {
public:
    PendingRequest(const ResponseHandler& handler,
                   const std::shared_ptr<IAsyncExceptionState>& state,
                   Vantrel::Messaging::IRequest* request, int requestReleaseWaitMs = 0);
    PendingRequest(const PendingRequest& other);
    // Takes a reference on other's request before giving up its own.
    PendingRequest& operator=(const PendingRequest& other);
    ~PendingRequest() = default;

    ResponseHandler handler;
    std::shared_ptr<IAsyncExceptionState> state;
    // Owns one reference; released with the record's wait time.
    Vantrel::Util::RefCountedHolder<Vantrel::Messaging::IRequest> request;

    int RequestReleaseWaitMs() const { return requestReleaseWaitMs; }

private:
    static Vantrel::Messaging::IRequest* AddRefed(Vantrel::Messaging::IRequest* request);

    int requestReleaseWaitMs;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
