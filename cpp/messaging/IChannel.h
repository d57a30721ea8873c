// A logical channel of a connection, the kinds of end point it carries, and
// the channel's own raw message view.
#ifndef VANTREL_MESSAGING_ICHANNEL_H
#define VANTREL_MESSAGING_ICHANNEL_H

#include <messaging/IConnection.h>

#include <util/EventSource.h>
#include <util/OutMsgStream.h>
#include <util/RefCountedObject.h>

namespace Vantrel {
namespace Messaging {

class IMsgEndPoint;
class IMsgFactory;
class IServiceEndPoint;
class IServiceMsgEndPoint;
class IServiceMsgFactory;

// The status of an end point. Created is the initial status and never
// raised; Connected is raised when the connection has opened, Disconnected
// when the peer ended the stream or the transport failed.
enum EndPointStatus {
    kEndPointCreated = 0,
    kEndPointConnected = 1,
    kEndPointDisconnected = 2,
};

// The kind of end point a channel carries.
enum EndPointType {
    kEndPointNone = 0,
    kMsgStreamEndPoint = 1,  // the channel itself
    kMsgEndPoint = 2,
    kServiceMsgEndPoint = 3,
    kServiceEndPoint = 4,
};

// A status change, on the stack of the code that raises it.
class EndPointStatusChangedEventArgs {
public:
    explicit EndPointStatusChangedEventArgs(int status) : status_(status) {}
    virtual ~EndPointStatusChangedEventArgs() = default;
    virtual int GetStatus() { return status_; }

private:
    int status_;
};

class IChannel;
class IMsgStreamEndPoint;

// Receives a channel's raw messages and its status changes.
class IMsgStreamEndPointEventListener : public virtual Util::IEventListener {
public:
    virtual void OnMsg(IMsgStreamEndPoint* sender, MsgStreamArrivedEventArgs* args) = 0;
    virtual void OnEndPointStatusChanged(IMsgStreamEndPoint*, EndPointStatusChangedEventArgs&) {}

protected:
    ~IMsgStreamEndPointEventListener() = default;
};

// A channel's raw message view.
class IMsgStreamEndPoint {
public:
    virtual IChannel* GetChannel() = 0;
    // Null clears.
    virtual void SetEventListener(IMsgStreamEndPointEventListener* listener) = 0;
    // A stream with one reference for the caller, already holding the
    // channel's header when one is written.
    virtual Util::OutMsgStream* CreateOutMsg() = 0;
    virtual void Send(Util::OutMsgStream* stream) = 0;

protected:
    ~IMsgStreamEndPoint() = default;
};

// A logical channel. It carries at most one end point, ever; the getters and
// creators return it without a new reference (the channel keeps it).
class IChannel : public virtual Util::IRefCountedObject {
public:
    virtual const char* GetName() = 0;
    virtual bool IsConnected() = 0;
    virtual IConnection* GetConnection() = 0;
    // An EndPointType.
    virtual int GetEndPointType() = 0;
    virtual IMsgStreamEndPoint* GetMsgStreamEndPoint() = 0;
    virtual IMsgEndPoint* GetMsgEndPoint() = 0;
    virtual IServiceMsgEndPoint* GetServiceMsgEndPoint() = 0;
    virtual IServiceEndPoint* GetServiceEndPoint() = 0;
    virtual IMsgStreamEndPoint* CreateMsgStreamEndPoint() = 0;
    virtual IMsgEndPoint* CreateMsgEndPoint(IMsgFactory* factory) = 0;
    virtual IServiceMsgEndPoint* CreateServiceMsgEndPoint(IServiceMsgFactory* factory) = 0;
    virtual IServiceEndPoint* CreateServiceEndPoint(IServiceMsgFactory* factory) = 0;

protected:
    ~IChannel() = default;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
