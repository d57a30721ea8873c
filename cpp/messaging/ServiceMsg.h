// The message of the service layer: the service header and the user's
// request or response behind it.
//
// The service header opens the payload (after the multiplexing header on a
// named channel); its integers are 32-bit little-endian:
//
//   marker          0x44440000 (bytes 00 00 44 44)
//   message type    0 request, 1 response
//   correlation id  1 to 0x7FFFFFFF
//   flags           bit 0 one-way (requests only); other bits 0
//   inner message   the request's or response's own form, to the payload's end
//
// The inner message carries no length of its own; the user's service factory
// reads it.
#ifndef VANTREL_MESSAGING_SERVICEMSG_H
#define VANTREL_MESSAGING_SERVICEMSG_H

#include <messaging/IMsg.h>
#include <messaging/OwnedObjectPool.h>

#include <util/IObjectPool.h>
#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>
#include <util/RefCountedObject.h>

#include <cstdint>
#include <ostream>

namespace Vantrel {
namespace Messaging {

// The word that opens every service header.
const int32_t kServiceMsgMarker = 0x44440000;

// The message type of the service header.
enum ServiceMsgType {
    kServiceMsgRequest = 0,
    kServiceMsgResponse = 1,
};

// The flag bits of the service header.
const int32_t kServiceMsgOneWayFlag = 1;

// What Deserialize throws for a request or response when no service factory
// is set: the message is dropped.
extern const char kNoServiceFactoryText[];

// One service message: lives for one send or one delivery and goes back to
// the pool that made it (gServiceMsgPool) with its last reference. Holds one
// reference on its request or response.
class ServiceMsg : public Util::RefCountedObject, public IMsg {
public:
    // Type, id and flags 0; no factory, request, response or pool.
    ServiceMsg();
    // Releases the request and the response.
    ~ServiceMsg() override;

    // Makes a request message: type 0, the request's correlation id, flags 1
    // when it is one-way (else 0), the request with a new reference.
    void InitRequest(IRequest* request);
    // Makes a response message: type 1, the response's correlation id, flags
    // 0, the response with a new reference.
    void InitResponse(IResponse* response);
    // The factory Deserialize reads the inner message with (not owned).
    void SetFactory(IServiceMsgFactory* factory) { factory_ = factory; }

    int32_t GetMsgType() const { return msgType_; }
    int32_t GetCorrelationId() const { return correlationId_; }
    int32_t GetFlags() const { return flags_; }
    // The inner request or response, without a new reference; null when the
    // message has none (a type other than 0 and 1).
    IRequest* GetRequest() const { return request_; }
    IResponse* GetResponse() const { return response_; }

    // IMsg. Serialize writes the header, then the inner message (when there
    // is one). Deserialize reads the header and, for types 0 and 1, the inner
    // message through the factory; a marker other than 0x44440000 writes "msg
    // dropped because service protocol vesion not supported" through the log
    // hook and throws "protocol error"; without a factory a request or
    // response throws kNoServiceFactoryText; any other type reads no inner
    // message. Print prints the inner message only (nothing without one).
    void Serialize(Util::OutMsgStream* stream) override;
    void Deserialize(Util::InMsgStream* stream) override;
    void Print(std::ostream& out) override;

    // Set by the pool that hands the message out.
    void SetPool(Util::IObjectPool<ServiceMsg>* pool) { pool_ = pool; }

protected:
    // Back to the pool; without one the message deletes itself.
    void OnFinalRelease() override;

private:
    int32_t msgType_;
    int32_t correlationId_;
    int32_t flags_;
    IServiceMsgFactory* factory_;  // not owned
    IRequest* request_;            // one reference; type 0
    IResponse* response_;          // one reference; type 1
    Util::IObjectPool<ServiceMsg>* pool_;
};

typedef OwnedObjectPool<ServiceMsg> ServiceMsgPool;

// The process-wide pool of service messages (256, 1, no limit, 60000 ms).
extern ServiceMsgPool gServiceMsgPool;

}  // namespace Messaging
}  // namespace Vantrel

#endif
