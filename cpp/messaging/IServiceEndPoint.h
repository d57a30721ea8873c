// The service end points of a channel (requests matched to their responses
// by correlation id) and their listeners.
#ifndef VANTREL_MESSAGING_ISERVICEENDPOINT_H
#define VANTREL_MESSAGING_ISERVICEENDPOINT_H

#include <messaging/IChannel.h>
#include <messaging/IMsg.h>

#include <util/AsyncResult.h>
#include <util/ThreadNeutralDispatcher.h>

#include <cstdint>

namespace Vantrel {
namespace Messaging {

// An arrived request, valid for the call only: a handler that keeps the
// request adds a reference.
struct RequestArrivedEventArgs {
    IRequest* request;
    Util::ILockReleaseToken* lockReleaseToken;
};

// An arrived response with the request it answers, valid for the call only.
struct ResponseArrivedEventArgs {
    IResponse* response;
    IRequest* request;
    Util::ILockReleaseToken* lockReleaseToken;
};

class IServiceMsgEndPoint;
class IServiceEndPoint;

// Receives the requests and responses of a service message end point.
class IServiceMsgEndPointEventListener : public virtual Util::IEventListener {
public:
    virtual void OnRequest(IServiceMsgEndPoint* sender, RequestArrivedEventArgs* args) = 0;
    virtual void OnResponse(IServiceMsgEndPoint* sender, ResponseArrivedEventArgs* args) = 0;
    virtual void OnEndPointStatusChanged(IServiceMsgEndPoint*, EndPointStatusChangedEventArgs&) {}

protected:
    ~IServiceMsgEndPointEventListener() = default;
};

// Sends requests and responses as service messages and files the requests
// that wait for an answer.
class IServiceMsgEndPoint : public virtual Util::IRefCountedObject {
public:
    virtual IChannel* GetChannel() = 0;
    // With a new reference, or null.
    virtual IServiceMsgFactory* GetMsgFactory() = 0;
    virtual void SetMsgFactory(IServiceMsgFactory* factory) = 0;
    // Null clears.
    virtual void SetEventListener(IServiceMsgEndPointEventListener* listener) = 0;
    virtual bool GetMsgLogging() = 0;
    virtual void SetMsgLogging(bool logging) = 0;
    virtual void SendRequest(IRequest* request) = 0;
    virtual void SendResponse(IResponse* response) = 0;

protected:
    ~IServiceMsgEndPoint() = default;
};

// Receives the requests of a service end point; responses never reach it,
// they complete the requests they answer.
class IServiceEndPointEventListener : public virtual Util::IEventListener {
public:
    virtual void OnRequest(IServiceEndPoint* sender, RequestArrivedEventArgs* args) = 0;
    virtual void OnEndPointStatusChanged(IServiceEndPoint*, EndPointStatusChangedEventArgs&) {}

protected:
    ~IServiceEndPointEventListener() = default;
};

// Requests with results and time-outs over a service message end point.
class IServiceEndPoint : public virtual Util::IRefCountedObject {
public:
    virtual IChannel* GetChannel() = 0;
    // With a new reference, or null.
    virtual IServiceMsgFactory* GetMsgFactory() = 0;
    virtual void SetMsgFactory(IServiceMsgFactory* factory) = 0;
    // Null clears.
    virtual void SetEventListener(IServiceEndPointEventListener* listener) = 0;
    virtual bool GetMsgLogging() = 0;
    virtual void SetMsgLogging(bool logging) = 0;
    virtual int32_t GetTimeout() = 0;
    virtual void SetTimeout(int32_t timeoutMs) = 0;
    virtual Util::IAsyncResult* BeginRequest(IRequest* request, Util::AsyncCallback callback,
                                             void* state, void* context) = 0;
    virtual IResponse* EndRequest(Util::IAsyncResult* result, int32_t timeoutMs) = 0;
    // With the end point's time-out.
    virtual IResponse* EndRequest(Util::IAsyncResult* result) = 0;
    virtual IResponse* Request(IRequest* request, int32_t timeoutMs) = 0;
    // With the end point's time-out.
    virtual IResponse* Request(IRequest* request) = 0;
    virtual void SendOneWay(IRequest* request) = 0;
    virtual void SendResponse(IResponse* response) = 0;

protected:
    ~IServiceEndPoint() = default;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
