// The record of one request that waits for its answer: kept in a request
// table under the request's correlation id.
#ifndef VANTREL_MESSAGING_REQUESTRECORD_H
#define VANTREL_MESSAGING_REQUESTRECORD_H

#include <messaging/IMsg.h>
#include <messaging/OwnedObjectPool.h>

#include <util/IObjectPool.h>
#include <util/RefCountedObject.h>

#include <cstdint>

namespace Vantrel {
namespace Messaging {

// Holds one reference on its request and two performance-counter stamps that
// nothing in the library reads: when the record was made and when its
// request was answered. Goes back to the pool that made it (gRequestRecordPool)
// with its last reference.
class RequestRecord : public Util::RefCountedObject {
public:
    // No request; made-at taken now, answered-at 0; no pool.
    RequestRecord();
    // Releases the request.
    ~RequestRecord() override;

    // Holds the request with a new reference (replacing one held before).
    void SetRequest(IRequest* request);
    // The request, without a new reference; null before SetRequest.
    IRequest* GetRequest() const { return request_; }

    // Takes the answered-at stamp now.
    void StampAnswered();
    int64_t GetMadeAt() const { return madeAt_; }
    int64_t GetAnsweredAt() const { return answeredAt_; }

    // Set by the pool that hands the record out.
    void SetPool(Util::IObjectPool<RequestRecord>* pool) { pool_ = pool; }

protected:
    // Back to the pool; without one the record deletes itself.
    void OnFinalRelease() override;

private:
    IRequest* request_;  // one reference
    int64_t madeAt_;
    int64_t answeredAt_;
    Util::IObjectPool<RequestRecord>* pool_;
};

typedef OwnedObjectPool<RequestRecord> RequestRecordPool;

// The process-wide pool of request records (256, 1, no limit, 60000 ms).
extern RequestRecordPool gRequestRecordPool;

}  // namespace Messaging
}  // namespace Vantrel

#endif
