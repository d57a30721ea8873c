// The message-level end of a channel: sends IMsgs as payloads of its channel
// and turns each payload the channel delivers into an IMsg for its listener,
// optionally writing every message to the log hook.
//
// A message-log line (one log-hook call per message) is
//   "[" time "] " connection-name [":[" channel-name "]"] direction "\n"
//   the message's Print output "\n"
// where the channel part appears only for a named channel, the direction is
// " Sent msg:" or " Received msg:", and the time is the local time of day:
// "%H:%M:%S", ".", then the microseconds within the second without leading
// zeros ("[12:00:00.7] " for 7 µs).
#ifndef VANTREL_MESSAGING_MSGENDPOINT_H
#define VANTREL_MESSAGING_MSGENDPOINT_H

#include <messaging/IChannel.h>
#include <messaging/IMsg.h>
#include <messaging/IMsgEndPoint.h>

#include <util/EventSource.h>
#include <util/RefCountedObject.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Vantrel {
namespace Messaging {

// Made and attached by its channel (IChannel::CreateMsgEndPoint), which holds
// it and outlives it. Receiving runs on the connection's dispatcher, one
// message at a time; Send runs on any thread. The factory and the listener
// sit in holders with counted references; neither holder's lock is held
// while the factory or the listener runs.
class MsgEndPoint : public Util::RefCountedObject,
                    public IMsgEndPoint,
                    public IMsgStreamEndPointEventListener {
public:
    MsgEndPoint();
    // Releases the factory and the listener.
    ~MsgEndPoint() override;

    // Stores the stream end point (not counted) and puts the factory and the
    // listener (either may be null) into their holders.
    void Attach(IMsgStreamEndPoint* streamEndPoint, IMsgFactory* factory,
                IMsgEndPointEventListener* listener);
    // Drops the listener; the stream end point and the factory stay, so Send
    // still reaches the channel and later messages are dropped as "not set".
    void Detach();
    // The listener with a new reference, or null (the channel raises status
    // changes on it).
    IMsgEndPointEventListener* GetEventListener();

    // IMsgEndPoint.
    IChannel* GetChannel() override;
    IMsgFactory* GetMsgFactory() override;
    void SetMsgFactory(IMsgFactory* factory) override;
    void SetEventListener(IMsgEndPointEventListener* listener) override;
    bool GetMsgLogging() override;
    void SetMsgLogging(bool logging) override;
    // Logs the message (when logging is on), serializes it into a stream of
    // the stream end point and sends it there. Failures before the write is
    // issued (not connected, a dead receiver, Serialize) reach the caller;
    // the stream is released either way.
    void Send(IMsg* msg) override;

    // IMsgStreamEndPointEventListener: the receive path. Without factory or
    // listener writes "msg dropped because MsgFactory or EventListener not
    // set" through the log hook and drops the message. Otherwise the factory
    // makes the message, it is logged (when logging is on) and handed to the
    // listener's OnMsgArrived. An exception of the factory or the listener
    // passes to the caller; every reference taken is released.
    void OnMsg(IMsgStreamEndPoint* sender, MsgStreamArrivedEventArgs* args) override;
    Util::IRefCountedObject* GetRefCountedObject() override;

private:
    void LogMsg(const char* direction, IMsg* msg);

    IMsgStreamEndPoint* streamEndPoint_;  // not counted; set by Attach
    std::atomic<bool> msgLogging_;        // false at construction
    Util::EventSource factory_;           // an IMsgFactory
    Util::EventSource eventListener_;     // an IMsgEndPointEventListener
};

// The message-log clock: microseconds since 1970-01-01 00:00:00 UTC.
typedef int64_t (*LogClockFunction)();

// The system clock in microseconds since 1970.
int64_t SystemClockMicroseconds();

// Test seam: every later time stamp reads clock (null: the system clock
// again); returns the clock it replaces (null for the system clock).
LogClockFunction SetLogClock(LogClockFunction clock);

// The time stamp of a message-log line for a time in microseconds since 1970:
// its local time of day "%H:%M:%S", ".", and the microseconds within the
// second as a plain decimal number (".5" for 5 µs, ".250000" for 250000 µs).
std::string FormatLogTime(int64_t microsecondsSince1970);
// The same for the log clock's time now.
std::string FormatLogTime();

}  // namespace Messaging
}  // namespace Vantrel

#endif
