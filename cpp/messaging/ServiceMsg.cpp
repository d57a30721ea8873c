// The service message: header, inner message and printing.
#include <messaging/ServiceMsg.h>

#include <util/LogHook.h>

#include <stdexcept>

namespace Vantrel {
namespace Messaging {

// Carries a request or response behind a sixteen-byte header of four 32-bit integers. On the
// sending side, InitRequest or InitResponse copies the header values from the inner object and
// Serialize writes them out. On the receiving side, SetFactory has to come before Deserialize,
// because the factory builds the inner object from the rest of the stream. References taken on
// either path are held until the message is destroyed or the object is replaced by another Init
// call.
const char kNoServiceFactoryText[] = "msg dropped because ServiceMsgFactory not set";

ServiceMsg::ServiceMsg()
    : msgType_(0),
      correlationId_(0),
      flags_(0),
      factory_(nullptr),
      request_(nullptr),
      response_(nullptr),
      pool_(nullptr) {}

ServiceMsg::~ServiceMsg() {
    if (request_ != nullptr) request_->Release();
    if (response_ != nullptr) response_->Release();
}

void ServiceMsg::InitRequest(IRequest* request) {
    // AddRef comes before the old reference is released, so passing the request already held
    // cannot destroy it in between.
    request->AddRef();
    if (request_ != nullptr) request_->Release();
    request_ = request;
    msgType_ = kServiceMsgRequest;
    correlationId_ = request->GetCorrelationId();
    flags_ = request->IsOneWay() ? kServiceMsgOneWayFlag : 0;
}

void ServiceMsg::InitResponse(IResponse* response) {
    response->AddRef();
    if (response_ != nullptr) response_->Release();
    response_ = response;
    msgType_ = kServiceMsgResponse;
    correlationId_ = response->GetCorrelationId();
    flags_ = 0;
}

void ServiceMsg::Serialize(Util::OutMsgStream* stream) {
    // The order must match the reads in Deserialize. A one-way request with id 5 gives 0x44440000,
    // 0, 5, 1, then the request's own bytes.
    stream->WriteInt32(kServiceMsgMarker);
    stream->WriteInt32(msgType_);
    stream->WriteInt32(correlationId_);
    stream->WriteInt32(flags_);
    if (msgType_ == kServiceMsgRequest && request_ != nullptr) request_->Serialize(stream);
    if (msgType_ == kServiceMsgResponse && response_ != nullptr) response_->Serialize(stream);
}

void ServiceMsg::Deserialize(Util::InMsgStream* stream) {
    // The marker is checked before a field is assigned, so a mismatch leaves type, id and flags as
    // they were.
    if (stream->ReadInt32() != kServiceMsgMarker) {
        Util::gLogHook("msg dropped because service protocol vesion not supported");
        throw std::runtime_error("protocol error");
    }
    msgType_ = stream->ReadInt32();
    correlationId_ = stream->ReadInt32();
    flags_ = stream->ReadInt32();
    bool hasInner = msgType_ == kServiceMsgRequest || msgType_ == kServiceMsgResponse;
    if (hasInner && factory_ == nullptr) throw std::runtime_error(kNoServiceFactoryText);
    if (msgType_ == kServiceMsgRequest) {
        // The factory's result is stored without AddRef; the destructor releases it. Only bit 0
        // decides one-way: flags 3 gives true, flags 2 gives false.
        request_ = factory_->CreateRequest(correlationId_, (flags_ & kServiceMsgOneWayFlag) != 0,
                                           stream);
    } else if (msgType_ == kServiceMsgResponse) {
        response_ = factory_->CreateResponse(correlationId_, stream);
    }
}

void ServiceMsg::Print(std::ostream& out) {
    if (request_ != nullptr) {
        request_->Print(out);
    } else if (response_ != nullptr) {
        response_->Print(out);
    }
}

void ServiceMsg::OnFinalRelease() {
    if (pool_ != nullptr) {
        pool_->Release(this);
    } else {
        delete this;
    }
}

}  // namespace Messaging
}  // namespace Vantrel
