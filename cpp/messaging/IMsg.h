// The messages that users of the messaging library send and receive, and the
// factories through which the library asks its users to make them from bytes.
#ifndef VANTREL_MESSAGING_IMSG_H
#define VANTREL_MESSAGING_IMSG_H

#include <util/EventSource.h>
#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>
#include <util/RefCountedObject.h>

#include <cstdint>
#include <ostream>

namespace Vantrel {
namespace Messaging {

// A message: it writes itself as a frame's payload, reads itself from one,
// and prints a readable form for the message log.
class IMsg : public virtual Util::IRefCountedObject {
public:
    virtual void Serialize(Util::OutMsgStream* stream) = 0;
    virtual void Deserialize(Util::InMsgStream* stream) = 0;
    virtual void Print(std::ostream& out) = 0;

protected:
    ~IMsg() = default;
};

// A message that asks for an answer (or, one-way, for none) under its
// correlation id.
class IRequest : public IMsg {
public:
    virtual int32_t GetCorrelationId() = 0;
    virtual void SetCorrelationId(int32_t id) = 0;
    virtual bool IsCancelled() = 0;
    virtual void SetCancelled(bool cancelled) = 0;
    virtual bool IsOneWay() = 0;
    virtual void SetOneWay(bool oneWay) = 0;

protected:
    ~IRequest() = default;
};

// A message that answers the request of its correlation id.
class IResponse : public IMsg {
public:
    virtual int32_t GetCorrelationId() = 0;
    virtual void SetCorrelationId(int32_t id) = 0;

protected:
    ~IResponse() = default;
};

// Turns the payload of an arrived frame into a message.
class IMsgFactory : public virtual Util::IEventListener {
public:
    // Reads the message from the stream's current position (after any
    // multiplexing header) and returns it with one reference for the caller.
    // Never null: a payload it cannot decode makes it throw.
    virtual IMsg* CreateMsg(Util::InMsgStream* stream) = 0;

protected:
    ~IMsgFactory() = default;
};

// Turns the inner message of an arrived service message into a request or a
// response. Each returns an object with one reference for the caller, which
// reports the correlation id (and, for a request, the one-way flag) given.
class IServiceMsgFactory : public virtual Util::IEventListener {
public:
    virtual IRequest* CreateRequest(int32_t correlationId, bool oneWay,
                                    Util::InMsgStream* stream) = 0;
    virtual IResponse* CreateResponse(int32_t correlationId, Util::InMsgStream* stream) = 0;

protected:
    ~IServiceMsgFactory() = default;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
