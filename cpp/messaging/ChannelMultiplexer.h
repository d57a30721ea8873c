// The channel container of a connection: it makes and removes the channels,
// writes the multiplexing header in front of every outgoing payload and
// routes every incoming payload to the channel the header names.
//
// The multiplexing header (named mode only) opens the frame payload; integers
// are 32-bit little-endian:
//
//   version  0x55550000 (bytes 00 00 55 55)
//   flags    bit 0: a target name follows; bit 1: a source name follows
//   target   length N >= 1, then N bytes, no terminator   (when bit 0 is set)
//   source   length M >= 1, then M bytes, no terminator   (when bit 1 is set)
//   message  the end point's payload
//
// An empty name is never written. A channel sends with its own name as target
// and no source, so channels pair by equal names at both ends; a received
// source name is read and skipped. In passthrough mode (one channel with the
// empty name) no header is written or read and every message belongs to that
// channel.
#ifndef VANTREL_MESSAGING_CHANNELMULTIPLEXER_H
#define VANTREL_MESSAGING_CHANNELMULTIPLEXER_H

#include <messaging/IChannel.h>
#include <messaging/IConnection.h>

#include <util/AsyncResult.h>
#include <util/OutMsgStream.h>
#include <util/Platform.h>
#include <util/RefCountedObject.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Vantrel {
namespace Messaging {

class Channel;
class ChannelRefs;

// The version word that opens every multiplexing header.
const int32_t kMultiplexHeaderVersion = 0x55550000;
// Flag bits of the multiplexing header.
const int32_t kMultiplexTargetFlag = 1;
const int32_t kMultiplexSourceFlag = 2;

// Made by the connection, which registers it as its connection listener
// (SetConnection). Either one passthrough channel exists and the table of
// named channels is empty, or only the table is used; the first channel made
// decides. The multiplexer holds one reference on every channel; callers of
// CreateChannel and GetPassthroughChannel get pointers without a reference of
// their own. Failures are std::runtime_error with the texts given below.
class ChannelMultiplexer : public Util::RefCountedObject,
                           public IChannelContainer,
                           public IConnectionEventListener {
public:
    ChannelMultiplexer();
    // Releases every channel.
    ~ChannelMultiplexer() override;

    // Remembers the connection (not counted) and registers itself as its
    // connection listener (the connection takes a reference). Null throws
    // "connection can't be NULL".
    void SetConnection(IConnection* connection);
    // The connection given to SetConnection, or null.
    IConnection* GetConnection();

    // 1 in passthrough mode, else the number of named channels.
    int GetChannelCount() override;
    // The passthrough channel; made (with the empty name) when no channel
    // exists. With named channels in place throws "Cannot create passthrough
    // channel".
    IChannel* GetPassthroughChannel() override;
    // A new channel; null or "" asks for the passthrough channel. Throws
    // "Passthrough channel is already set" while a passthrough channel exists
    // (whatever the name), "Cannot create passthrough channel" for an empty
    // name while named channels exist, "Cannot insert duplicated key in table"
    // for a name already taken (names compare exactly).
    IChannel* CreateChannel(const char* name) override;
    // Forgets the channel and gives up the multiplexer's reference on it; a
    // caller that still uses the channel keeps a reference of its own.
    // Returns the number of channels left: 0 for the passthrough channel;
    // for a channel whose name is not held, the current count, and nothing
    // changes. Throws "invalid argument" for an object that is not a Channel
    // (null included) and "address not match" when the name is held by
    // another channel (nothing changes).
    int RemoveChannel(IChannel* channel) override;

    // The receive path, on the connection's dispatcher: reads the header in
    // named mode and hands the message, positioned after the header, to its
    // channel. Logged and dropped: "msg dropped because protocol version not
    // supported", "msg dropped because target channel can't be found". A
    // header shorter than announced throws the stream's "out of boundary";
    // every peer-supplied name length is checked against the payload left
    // before anything is allocated for it.
    void OnMsg(IConnection* connection, MsgStreamArrivedEventArgs* args) override;
    Util::IRefCountedObject* GetRefCountedObject() override;

    // A stream from the connection (one reference for the caller) holding the
    // header for the target and source names (either may be null or empty),
    // unless a passthrough channel exists.
    Util::OutMsgStream* CreateOutMsg(const char* targetName, const char* sourceName);
    // Hands the stream to the connection's fire-and-forget write; returns its
    // result, which belongs to the send.
    Util::IAsyncResult* Send(Util::OutMsgStream* stream);
    // Sets the status on every channel. The channels are taken under the lock
    // and their listeners run after it is left.
    void SetStatus(int status);
    // Detaches every channel's end point (on stop or loss of the connection),
    // in the same way: the channels are taken under the lock and detached
    // after it is left, so the completion callbacks of the requests a detach
    // fails may remove and create channels.
    void DetachAll();

private:
    int CountLocked() const;
    // Adds every channel, with a new reference, to the snapshot.
    void HoldChannels(ChannelRefs* snapshot);
    // The passthrough channel with a new reference, or null.
    Channel* TakePassthroughChannel();
    // The channel for a target name with a new reference, or null: the empty
    // name means the passthrough channel.
    Channel* TakeChannel(const std::string& targetName);
    // Reads the header of a named-mode message; false when it was dropped.
    bool ReadHeader(Util::InMsgStream* stream, std::string* targetName);
    IConnection* RequireConnection();

    IConnection* connection_;  // set once by SetConnection, before traffic
    // Guards passthroughChannel_ and namedChannels_ only; held while a
    // channel is found, never while it dispatches, raises a status or is
    // detached.
    Util::CriticalSection lock_;
    Channel* passthroughChannel_;                              // counted; lock_
    std::unordered_map<std::string, Channel*> namedChannels_;  // counted; lock_
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
