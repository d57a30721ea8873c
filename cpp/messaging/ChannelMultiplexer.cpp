// Channel management, the multiplexing header and the routing of received
// messages.
#include <messaging/ChannelMultiplexer.h>

#include <messaging/Channel.h>
#include <messaging/MessagingUtil.h>

#include <util/CriticalSectionLock.h>
#include <util/LogHook.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace Vantrel {
namespace Messaging {

// Counted references on channels, given up when it goes out of scope. The
// first few need no heap, so a disconnect reaches the channels of a
// connection (one, in passthrough mode) even when the heap has run out.
class ChannelRefs {
public:
    // inline_ is left uninitialized on purpose: size_ bounds each read, so slots at or past it are
    // not touched.
    ChannelRefs() : size_(0) {}
    ChannelRefs(const ChannelRefs&) = delete;
    ChannelRefs& operator=(const ChannelRefs&) = delete;
    // Release may run a channel's destructor, so the multiplexer's methods let this object go out
    // of scope only after lock_ is left.
    ~ChannelRefs() {
        for (Channel* channel : *this) channel->Release();
    }

    // Takes over the caller's reference.
    void Adopt(Channel* channel) { Add(channel); }
    // Adds a reference of its own, once the channel is held.
    void Hold(Channel* channel) {
        // Add comes first because it may allocate and throw. The channel then has no extra
        // reference and is not in the list, so nothing leaks and nothing is released twice.
        Add(channel);
        channel->AddRef();
    }
    // An empty spill_ means that the entries are in inline_. Once spilled, spill_ holds the first
    // eight as well, so one contiguous range covers them all.
    Channel* const* begin() const { return spill_.empty() ? inline_ : spill_.data(); }
    Channel* const* end() const { return begin() + size_; }

private:
    static const size_t kInline = 8;

    void Add(Channel* channel) {
        if (size_ < kInline && spill_.empty()) {
            inline_[size_++] = channel;
            return;
        }
        // The ninth channel moves the list over: with size_ 8, room for 16 is reserved, the 8
        // inline pointers are copied, and the ninth is pushed. A failed reserve leaves the inline
        // entries and size_ as they were.
        if (spill_.empty()) {
            spill_.reserve(2 * kInline);
            spill_.assign(inline_, inline_ + size_);
        }
        spill_.push_back(channel);
        // Counted only after push_back has succeeded, so size_ matches the entries stored even
        // when growth throws.
        ++size_;
    }

    Channel* inline_[kInline];
    std::vector<Channel*> spill_;  // all of them, once there are more than kInline
    size_t size_;
};

namespace {

void WriteName(Util::OutMsgStream* stream, const char* name) {
    stream->WriteString(name, static_cast<int>(std::strlen(name)));
}

}  // namespace

ChannelMultiplexer::ChannelMultiplexer() : connection_(nullptr), passthroughChannel_(nullptr) {}

ChannelMultiplexer::~ChannelMultiplexer() {
    ChannelRefs released;
    {
        // The inner block ends before released does, so the lock is left first and the channels'
        // destructors run without it.
        Util::CriticalSectionLock lock(&lock_);
        for (auto& entry : namedChannels_) released.Adopt(entry.second);
        namedChannels_.clear();
        if (passthroughChannel_ != nullptr) released.Adopt(passthroughChannel_);
        passthroughChannel_ = nullptr;
    }
}

void ChannelMultiplexer::SetConnection(IConnection* connection) {
    if (connection == nullptr) throw std::runtime_error("connection can't be NULL");
    // Stored before the registration, so a callback that comes as soon as the listener is set
    // already finds the connection.
    connection_ = connection;
    connection->SetConnectionListener(this);
}

IConnection* ChannelMultiplexer::GetConnection() { return connection_; }

IConnection* ChannelMultiplexer::RequireConnection() {
    if (connection_ == nullptr) throw std::runtime_error("connection can't be NULL");
    return connection_;
}

// The caller holds lock_, which is not taken again here.
int ChannelMultiplexer::CountLocked() const {
    return passthroughChannel_ != nullptr ? 1 : static_cast<int>(namedChannels_.size());
}

int ChannelMultiplexer::GetChannelCount() {
    Util::CriticalSectionLock lock(&lock_);
    return CountLocked();
}

IChannel* ChannelMultiplexer::GetPassthroughChannel() {
    Util::CriticalSectionLock lock(&lock_);
    if (passthroughChannel_ != nullptr) return passthroughChannel_;
    if (!namedChannels_.empty()) throw std::runtime_error("Cannot create passthrough channel");
    passthroughChannel_ = new Channel(this, "");
    return passthroughChannel_;
}

IChannel* ChannelMultiplexer::CreateChannel(const char* name) {
    Util::CriticalSectionLock lock(&lock_);
    // Tested before the name, so an empty name is refused too once the passthrough channel exists,
    // whereas GetPassthroughChannel returns the existing one.
    if (passthroughChannel_ != nullptr) {
        throw std::runtime_error("Passthrough channel is already set");
    }
    if (IsNullOrEmpty(name)) {
        if (!namedChannels_.empty()) throw std::runtime_error("Cannot create passthrough channel");
        passthroughChannel_ = new Channel(this, "");
        return passthroughChannel_;
    }
    // Look before making the channel: a refused name costs nothing.
    if (namedChannels_.count(name) != 0) {
        throw std::runtime_error("Cannot insert duplicated key in table");
    }
    Channel* channel = new Channel(this, name);
    // The table takes over the reference the channel was constructed with, so there is no AddRef.
    // If emplace throws, for instance when memory runs out, that reference has no owner yet and is
    // released here.
    try {
        namedChannels_.emplace(channel->GetName(), channel);
    } catch (...) {
        channel->Release();
        throw;
    }
    return channel;
}

int ChannelMultiplexer::RemoveChannel(IChannel* channel) {
    // The cast of a null pointer gives null, so the one test below covers both null and a foreign
    // IChannel.
    Channel* removing = dynamic_cast<Channel*>(channel);
    if (removing == nullptr) throw std::runtime_error("invalid argument");
    ChannelRefs released;  // given up after the lock is left
    // Declared after released because locals are destroyed in reverse order: the lock is left
    // first, then the channel is released.
    Util::CriticalSectionLock lock(&lock_);
    if (removing == passthroughChannel_) {
        released.Adopt(passthroughChannel_);
        passthroughChannel_ = nullptr;
        return 0;
    }
    auto found = namedChannels_.find(removing->GetName());
    // Removing the same channel twice ends here: with two other channels still in the table, the
    // second call returns 2 and changes nothing.
    if (found == namedChannels_.end()) return CountLocked();
    // A name can be reused. If "a" was removed and a new "a" created, removing the old object must
    // not drop the new one, so the addresses are compared as well.
    if (found->second != removing) throw std::runtime_error("address not match");
    released.Adopt(found->second);
    namedChannels_.erase(found);
    return static_cast<int>(namedChannels_.size());
}

Util::IRefCountedObject* ChannelMultiplexer::GetRefCountedObject() { return this; }

Channel* ChannelMultiplexer::TakePassthroughChannel() {
    Util::CriticalSectionLock lock(&lock_);
    // The reference is added while the lock is held. Otherwise a RemoveChannel on another thread
    // could destroy the channel between the lookup and its use.
    if (passthroughChannel_ != nullptr) passthroughChannel_->AddRef();
    return passthroughChannel_;
}

Channel* ChannelMultiplexer::TakeChannel(const std::string& targetName) {
    Util::CriticalSectionLock lock(&lock_);
    Channel* channel = nullptr;
    // OnMsg calls this after finding no passthrough channel, so a header without a target usually
    // gives null here and the message is dropped.
    if (targetName.empty()) {
        channel = passthroughChannel_;
    } else {
        auto found = namedChannels_.find(targetName);
        if (found != namedChannels_.end()) channel = found->second;
    }
    if (channel != nullptr) channel->AddRef();
    return channel;
}

bool ChannelMultiplexer::ReadHeader(Util::InMsgStream* stream, std::string* targetName) {
    if (stream->ReadInt32() != kMultiplexHeaderVersion) {
        Util::gLogHook("msg dropped because protocol version not supported");
        return false;
    }
    // Only the two known bits are tested; other bits are ignored.
    int32_t flags = stream->ReadInt32();
    // ReadString checks each peer-supplied length against the payload left
    // before it allocates, and leaves the text empty for a length below 1.
    if ((flags & kMultiplexTargetFlag) != 0) stream->ReadString(*targetName);
    // The source name is unused but must be consumed, or its bytes would be taken for the start of
    // the message. With flags 3, target "ab" and source "c", the header takes 4 + 4 + (4 + 2) + (4
    // + 1) = 19 bytes.
    if ((flags & kMultiplexSourceFlag) != 0) {
        std::string sourceName;
        stream->ReadString(sourceName);
    }
    return true;
}

void ChannelMultiplexer::OnMsg(IConnection*, MsgStreamArrivedEventArgs* args) {
    // The mode is settled before anything is read: in passthrough mode the payload has no header,
    // and reading one would eat the message's own first bytes.
    Channel* channel = TakePassthroughChannel();
    if (channel == nullptr) {
        std::string targetName;
        if (!ReadHeader(args->msgStream, &targetName)) return;
        channel = TakeChannel(targetName);
    }
    if (channel == nullptr) {
        Util::gLogHook("msg dropped because target channel can't be found");
        return;
    }
    // Gives the reference back when the dispatch returns or throws. Until then the channel stays
    // alive, even if its listener removes it.
    Util::ScopedRelease release(channel);
    channel->DispatchMsg(args);
}

Util::OutMsgStream* ChannelMultiplexer::CreateOutMsg(const char* targetName,
                                                     const char* sourceName) {
    Util::OutMsgStream* stream = RequireConnection()->CreateOutMsg();
    // Releases the stream if a header write below throws; the Detach at the end passes the
    // reference to the caller instead.
    Util::ScopedRelease release(stream);
    bool passthrough;
    {
        Util::CriticalSectionLock lock(&lock_);
        passthrough = passthroughChannel_ != nullptr;
    }
    if (!passthrough) {
        bool hasTarget = !IsNullOrEmpty(targetName);
        bool hasSource = !IsNullOrEmpty(sourceName);
        stream->WriteInt32(kMultiplexHeaderVersion);
        // The flags must announce exactly the names written below, target first. Target "ab"
        // without a source gives flags 1 and a 14-byte header; with neither name the header is
        // still 8 bytes, with flags 0.
        stream->WriteInt32((hasTarget ? kMultiplexTargetFlag : 0) |
                           (hasSource ? kMultiplexSourceFlag : 0));
        if (hasTarget) WriteName(stream, targetName);
        if (hasSource) WriteName(stream, sourceName);
    }
    release.Detach();
    return stream;
}

Util::IAsyncResult* ChannelMultiplexer::Send(Util::OutMsgStream* stream) {
    return RequireConnection()->WriteAsync(stream);
}

void ChannelMultiplexer::HoldChannels(ChannelRefs* snapshot) {
    Util::CriticalSectionLock lock(&lock_);
    // The two modes exclude each other, so one branch reaches every channel. If the snapshot fails
    // to grow midway, its destructor releases the references already taken.
    if (passthroughChannel_ != nullptr) {
        snapshot->Hold(passthroughChannel_);
    } else {
        for (auto& entry : namedChannels_) snapshot->Hold(entry.second);
    }
}

void ChannelMultiplexer::SetStatus(int status) {
    ChannelRefs snapshot;
    HoldChannels(&snapshot);
    // Runs with the lock left, so a status listener may call back into the multiplexer. A channel
    // created after the snapshot does not get this status from this call.
    for (Channel* channel : snapshot) channel->SetStatus(status);
}

// A detach fails pending requests, and their callbacks may remove or create
// channels: they run on the snapshot, with the lock left, and each channel's
// reference keeps its end points alive until its detach has returned.
void ChannelMultiplexer::DetachAll() {
    ChannelRefs snapshot;
    HoldChannels(&snapshot);
    for (Channel* channel : snapshot) channel->Detach();
}

}  // namespace Messaging
}  // namespace Vantrel
