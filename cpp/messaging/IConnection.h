// A framed-message connection with its channel container, and the listeners
// it reports to.
#ifndef VANTREL_MESSAGING_ICONNECTION_H
#define VANTREL_MESSAGING_ICONNECTION_H

#include <util/AsyncResult.h>
#include <util/BufferOptimizer.h>
#include <util/EventSource.h>
#include <util/InMsgStream.h>
#include <util/MsgFrameProtocol.h>
#include <util/OutMsgStream.h>
#include <util/RefCountedObject.h>
#include <util/ThreadNeutralDispatcher.h>

#include <exception>

namespace Vantrel {
namespace Messaging {

class IChannel;
class IConnection;

// One received message as the connection hands it on, valid for the call
// only: the stream is released afterwards, so a listener that keeps it takes
// a reference. The token is that of the connection dispatcher's callback: a
// listener about to wait for something that needs that dispatcher releases it
// first.
struct MsgStreamArrivedEventArgs {
    Util::InMsgStream* msgStream;
    Util::ILockReleaseToken* lockReleaseToken;
};

// The channels a connection carries. Channels are returned without a new
// reference: the container keeps them.
class IChannelContainer {
public:
    virtual int GetChannelCount() = 0;
    virtual IChannel* GetPassthroughChannel() = 0;
    virtual IChannel* CreateChannel(const char* name) = 0;
    // Returns the number of channels left.
    virtual int RemoveChannel(IChannel* channel) = 0;

protected:
    ~IChannelContainer() = default;
};

// Receives every message of a connection, in stream order, one at a time.
class IConnectionEventListener : public virtual Util::IEventListener {
public:
    virtual void OnMsg(IConnection* connection, MsgStreamArrivedEventArgs* args) = 0;

protected:
    ~IConnectionEventListener() = default;
};

// Told once when the connection's stream ends or fails.
class IConnectionStatusEventListener : public virtual Util::IEventListener {
public:
    virtual void OnError(IConnection* connection, const std::exception& error) = 0;

protected:
    ~IConnectionStatusEventListener() = default;
};

// A connection over one stream.
class IConnection : public IChannelContainer, public virtual Util::IRefCountedObject {
public:
    // The stream's display name.
    virtual const char* GetName() = 0;
    virtual bool IsConnected() = 0;
    virtual void SetMsgFrameProtocol(Util::MsgFrameProtocol* protocol, bool force) = 0;
    virtual Util::MsgFrameProtocol* GetMsgFrameProtocol() = 0;
    // Without a new reference.
    virtual Util::BufferOptimizer* GetBufferOptimizer() = 0;
    virtual void SetBufferOptimizer(Util::BufferOptimizer* optimizer) = 0;
    // Null clears.
    virtual void SetConnectionListener(IConnectionEventListener* listener) = 0;
    virtual void SetStatusListener(IConnectionStatusEventListener* listener) = 0;
    virtual Util::IAsyncResult* BeginOpen(bool autoStart, Util::AsyncCallback callback,
                                          void* state, void* context) = 0;
    // Rethrows a failed open.
    virtual void EndOpen(Util::IAsyncResult* result) = 0;
    // Starts reading.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Returns when the message is written; rethrows a failure.
    virtual void Send(Util::OutMsgStream* msg) = 0;
    // Fire-and-forget: the result belongs to the send.
    virtual Util::IAsyncResult* WriteAsync(Util::OutMsgStream* msg) = 0;
    virtual Util::IAsyncResult* BeginSend(Util::OutMsgStream* msg, Util::AsyncCallback callback,
                                          void* state, void* context) = 0;
    // Rethrows a failed send.
    virtual void EndSend(Util::IAsyncResult* result) = 0;
    // A stream for one outgoing message, with one reference for the caller.
    virtual Util::OutMsgStream* CreateOutMsg() = 0;

protected:
    ~IConnection() = default;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
