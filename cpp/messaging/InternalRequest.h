// The asynchronous result of one request sent through a service end point:
// it presents the user's request to the layer below and receives the
// response.
#ifndef VANTREL_MESSAGING_INTERNALREQUEST_H
#define VANTREL_MESSAGING_INTERNALREQUEST_H

#include <messaging/IMsg.h>
#include <messaging/OwnedObjectPool.h>

#include <util/AsyncResult.h>
#include <util/IObjectPool.h>
#include <util/RefCountedObject.h>

#include <cstdint>
#include <ostream>

namespace Vantrel {
namespace Messaging {

// Every IRequest and IMsg operation forwards to the user's request, so the
// layer below numbers, files and serializes the user's request through it;
// IsCancelled answers for the request and the result alike. Holds one
// reference on the user's request and, once it has arrived, one on the
// response, which TakeResponse hands over; a response nobody took is
// released when the object goes back to its pool (gInternalRequestPool).
class InternalRequest : public Util::RefCountedObject, public Util::AsyncResult, public IRequest {
public:
    // No request, no response, no pool; a fresh result.
    InternalRequest();
    // Releases the user's request and a response not taken.
    ~InternalRequest() override;

    // Holds the user's request with a new reference.
    void SetRequest(IRequest* request);
    // The user's request, without a new reference.
    IRequest* GetRequest() const { return request_; }
    // Holds the response with a new reference (before the result completes).
    void SetResponse(IResponse* response);
    // The response, whose reference passes to the caller; null when none
    // arrived or it was taken.
    IResponse* TakeResponse();

    // IRequest and IMsg, forwarded to the user's request.
    int32_t GetCorrelationId() override;
    void SetCorrelationId(int32_t id) override;
    // Also IAsyncResult::IsCancelled.
    bool IsCancelled() override;
    void SetCancelled(bool cancelled) override;
    bool IsOneWay() override;
    void SetOneWay(bool oneWay) override;
    void Serialize(Util::OutMsgStream* stream) override;
    void Deserialize(Util::InMsgStream* stream) override;
    void Print(std::ostream& out) override;

    // Set by the pool that hands the object out.
    void SetPool(Util::IObjectPool<InternalRequest>* pool) { pool_ = pool; }

protected:
    // Back to the pool; without one the object deletes itself.
    void OnFinalRelease() override;

private:
    IRequest* request_;    // one reference
    IResponse* response_;  // one reference until taken
    Util::IObjectPool<InternalRequest>* pool_;
};

typedef OwnedObjectPool<InternalRequest> InternalRequestPool;

// The process-wide pool of internal requests (256, 1, no limit, 60000 ms).
extern InternalRequestPool gInternalRequestPool;

}  // namespace Messaging
}  // namespace Vantrel

#endif
