// One logical channel of a connection: its name, its one end point, and its
// own raw message view.
#ifndef VANTREL_MESSAGING_CHANNEL_H
#define VANTREL_MESSAGING_CHANNEL_H

#include <messaging/IChannel.h>
#include <messaging/IConnection.h>

#include <util/EventSource.h>
#include <util/OutMsgStream.h>
#include <util/RefCountedObject.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Vantrel {
namespace Messaging {

class ChannelMultiplexer;
class MsgEndPoint;
class IServiceMsgEndPointEventListener;
class ServiceEndPoint;
class ServiceMsgEndPoint;

// Made by a ChannelMultiplexer, which holds it. A channel carries at most one
// end point, ever, of one kind (EndPointType):
//   1 the channel itself as a raw message-stream end point (the user sets the
//     listener with IMsgStreamEndPoint::SetEventListener);
//   2 a MsgEndPoint, attached to this channel's stream view;
//   3 a ServiceMsgEndPoint over a MsgEndPoint attached with the service
//     message end point's internal factory and that end point as listener;
//   4 a ServiceEndPoint over such a ServiceMsgEndPoint, whose listener it is.
// A create operation that fails leaves nothing wired, and the channel free.
// Getters and creators return the end point without a new reference. Their
// failures are std::runtime_error: "Invalid operation - only one endpoint is
// allowed on a channel" (a second create), "Invalid operation - endpoint
// hasn't been created" (a getter before any create), "Invalid operation -
// endpoint type mismatch" (a getter of another kind).
class Channel : public Util::RefCountedObject, public IChannel, public IMsgStreamEndPoint {
public:
    // name null or "" makes the passthrough channel. The multiplexer is not
    // counted: it outlives its channels.
    Channel(ChannelMultiplexer* multiplexer, const char* name);
    // Releases the end points it made, then the stream listener.
    ~Channel() override;

    // IChannel.
    const char* GetName() override;
    // The connection's IsConnected; false without a connection.
    bool IsConnected() override;
    // The multiplexer's connection, without a new reference.
    IConnection* GetConnection() override;
    int GetEndPointType() override;
    IMsgStreamEndPoint* GetMsgStreamEndPoint() override;
    IMsgEndPoint* GetMsgEndPoint() override;
    IServiceMsgEndPoint* GetServiceMsgEndPoint() override;
    IServiceEndPoint* GetServiceEndPoint() override;
    IMsgStreamEndPoint* CreateMsgStreamEndPoint() override;
    // A MsgEndPoint attached with the factory and no listener; it becomes the
    // channel's stream listener.
    IMsgEndPoint* CreateMsgEndPoint(IMsgFactory* factory) override;
    // Kind 3 with the user's factory and no listener (the user sets it); a
    // null factory throws "ArgumentNullException".
    IServiceMsgEndPoint* CreateServiceMsgEndPoint(IServiceMsgFactory* factory) override;
    // Kind 4 with the user's factory and no listener (the user sets it); a
    // null factory throws "ArgumentNullException".
    IServiceEndPoint* CreateServiceEndPoint(IServiceMsgFactory* factory) override;

    // IMsgStreamEndPoint, the channel's stream view.
    IChannel* GetChannel() override;
    // Kept with a counted reference; null clears.
    void SetEventListener(IMsgStreamEndPointEventListener* listener) override;
    // The multiplexer's stream with this channel's name as target and no
    // source; one reference for the caller.
    Util::OutMsgStream* CreateOutMsg() override;
    // The multiplexer's Send.
    void Send(Util::OutMsgStream* stream) override;

    // Stores a status that differs from the last one and raises it; an equal
    // status is ignored, so each change is raised once.
    void SetStatus(int status);
    // The last status set (EndPointStatus); 0 at construction.
    int GetStatus();
    // Calls the status operation of the end point's listener with the end
    // point as sender; nothing while no end point exists or no listener is
    // set. A std::exception from the listener is written, its text alone,
    // through the log hook.
    void RaiseStatusChanged(int status);
    // Hands a received message to the stream listener; without one writes
    // "msg dropped because MsgStreamEndPointEventListener not set" through
    // the log hook.
    void DispatchMsg(MsgStreamArrivedEventArgs* args);
    // On stop or loss of the connection: the MsgEndPoint drops its listener,
    // the ServiceMsgEndPoint fails its pending requests ("disconnected") and
    // drops its listener, and the ServiceEndPoint drops its listener.
    void Detach();

private:
    // Claims the channel's one end point; throws when it is taken.
    void ClaimEndPoint();
    // Publishes the kind once the end point is wired.
    void PublishEndPoint(int type);
    // The kind, checked against the getter's kind.
    void RequireEndPoint(int type);
    // A MsgEndPoint for kinds 3 and 4, attached with the service message end
    // point's internal factory and that end point as its listener.
    MsgEndPoint* MakeServiceMsgEndPoint(IServiceMsgFactory* factory,
                                        IServiceMsgEndPointEventListener* listener,
                                        ServiceMsgEndPoint** made);
    // Undoes a failed create: releases what was made and frees the channel.
    void AbandonEndPoint(MsgEndPoint* msgEndPoint, ServiceMsgEndPoint* serviceMsgEndPoint,
                         ServiceEndPoint* serviceEndPoint);
    void RaiseStreamStatus(EndPointStatusChangedEventArgs& args);
    void RaiseMsgEndPointStatus(EndPointStatusChangedEventArgs& args);
    void RaiseServiceMsgEndPointStatus(EndPointStatusChangedEventArgs& args);
    void RaiseServiceEndPointStatus(EndPointStatusChangedEventArgs& args);

    const std::string name_;
    ChannelMultiplexer* const multiplexer_;  // not counted
    // The receiver of the channel's raw messages: the MsgEndPoint, or for
    // kind 1 the user. Guards itself.
    Util::EventSource streamListener_;
    std::atomic<int32_t> endPointCreated_;  // 0/1, set by compare-and-swap
    // The EndPointType; stored (release) only after the end point's members
    // below are set, so a reader that sees a kind sees its end point.
    std::atomic<int> endPointType_;
    std::atomic<int> status_;
    // Set before endPointType_ is published, never changed afterwards.
    MsgEndPoint* msgEndPoint_;                // counted; kinds 2, 3 and 4
    ServiceMsgEndPoint* serviceMsgEndPoint_;  // counted; kinds 3 and 4
    ServiceEndPoint* serviceEndPoint_;        // counted; kind 4
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
