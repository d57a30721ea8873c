// Helpers of the channel and end-point tests: a connection that records what
// is written to it, received messages made from bytes, and small counted
// messages, factories and listeners.
#ifndef VANTREL_MESSAGING_TEST_MESSAGINGTESTSUPPORT_H
#define VANTREL_MESSAGING_TEST_MESSAGINGTESTSUPPORT_H

#include <messaging/IChannel.h>
#include <messaging/IConnection.h>
#include <messaging/IMsg.h>
#include <messaging/IMsgEndPoint.h>

#include <MsgFramingTestSupport.h>

#include <util/DefaultMsgFrameParser.h>
#include <util/EventSource.h>
#include <util/RefCountedObject.h>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {

using UtilTest::Bytes;

// The name the fake connection reports.
extern const char kConnectionName[];

// The references held on a counted object (probed with AddRef and Release).
int RefCount(Util::IRefCountedObject* object);

// An IConnection without a stream. CreateOutMsg makes real streams from
// gOutMsgStreamPool with the default frame generator. WriteAsync, when
// connected, finishes the stream and keeps it with a reference; when not, it
// throws GetName() + " - is not connected\n". The connection listener is held
// with a counted reference: clear it before the end of a test. Operations the
// channel code never calls throw std::logic_error.
class FakeConnection : public Util::RefCountedObject, public IConnection {
public:
    FakeConnection();
    // Releases the streams written.
    ~FakeConnection() override;

    int GetChannelCount() override;
    IChannel* GetPassthroughChannel() override;
    IChannel* CreateChannel(const char* name) override;
    int RemoveChannel(IChannel* channel) override;
    const char* GetName() override { return kConnectionName; }
    bool IsConnected() override { return connected_.load(); }
    void SetMsgFrameProtocol(Util::MsgFrameProtocol* protocol, bool force) override;
    Util::MsgFrameProtocol* GetMsgFrameProtocol() override;
    Util::BufferOptimizer* GetBufferOptimizer() override;
    void SetBufferOptimizer(Util::BufferOptimizer* optimizer) override;
    void SetConnectionListener(IConnectionEventListener* listener) override;
    void SetStatusListener(IConnectionStatusEventListener* listener) override;
    Util::IAsyncResult* BeginOpen(bool autoStart, Util::AsyncCallback callback, void* state,
                                  void* context) override;
    void EndOpen(Util::IAsyncResult* result) override;
    void Start() override;
    void Stop() override;
    void Send(Util::OutMsgStream* msg) override;
    Util::IAsyncResult* WriteAsync(Util::OutMsgStream* msg) override;
    Util::IAsyncResult* BeginSend(Util::OutMsgStream* msg, Util::AsyncCallback callback,
                                  void* state, void* context) override;
    void EndSend(Util::IAsyncResult* result) override;
    Util::OutMsgStream* CreateOutMsg() override;

    void SetConnected(bool connected) { connected_ = connected; }
    // The listener set last (no new reference), or null.
    IConnectionEventListener* GetConnectionListener();
    // Calls of WriteAsync, successful or not.
    int WriteCalls() const { return writeCalls_.load(); }
    // The whole frame of every stream written, in order.
    std::vector<Bytes> Frames();
    // The payload of every stream written (the frame without header and tail).
    std::vector<Bytes> Payloads();

private:
    std::atomic<bool> connected_;
    std::atomic<int> writeCalls_;
    Util::EventSource listener_;
    std::mutex mutex_;
    std::vector<Util::OutMsgStream*> written_;  // one reference each; mutex_
};

// A lock-release token that only records its release.
class FakeLockReleaseToken : public Util::ILockReleaseToken {
public:
    bool IsReleased() override { return released_; }
    void Release() override { released_ = true; }

private:
    bool released_ = false;
};

// Received messages made from payload bytes: each is framed, handed to a
// default frame parser and parsed back, so the stream is what a connection
// delivers.
class InMsgMaker {
public:
    InMsgMaker();
    ~InMsgMaker();
    InMsgMaker(const InMsgMaker&) = delete;
    InMsgMaker& operator=(const InMsgMaker&) = delete;

    // A stream over payload (not empty), one reference for the caller.
    Util::InMsgStream* Make(const Bytes& payload);

private:
    UtilTest::CountingBufferPool pool_;
    Util::DefaultMsgFrameParser* parser_;
};

// Delivers payload to listener as the connection's dispatcher does, with the
// token given; the stream is released afterwards, also when OnMsg throws.
void Deliver(InMsgMaker& maker, IConnectionEventListener* listener, IConnection* connection,
             const Bytes& payload, Util::ILockReleaseToken* token);

// A message whose payload is its text; prints as "TextMsg{" text "}".
// Counts the messages alive.
class TextMsg : public Util::RefCountedObject, public IMsg {
public:
    explicit TextMsg(const std::string& text);
    ~TextMsg() override;

    void Serialize(Util::OutMsgStream* stream) override;
    void Deserialize(Util::InMsgStream* stream) override;
    void Print(std::ostream& out) override;

    const std::string& Text() const { return text_; }
    // Serialize throws std::runtime_error with this text when it is not empty.
    void FailSerialize(const std::string& text) { serializeFailure_ = text; }

    static int Alive() { return alive_.load(); }

private:
    static std::atomic<int> alive_;
    std::string text_;
    std::string serializeFailure_;
};

// Makes a TextMsg of the rest of the stream, or throws its failure text.
class TextMsgFactory : public Util::RefCountedObject, public IMsgFactory {
public:
    Util::IRefCountedObject* GetRefCountedObject() override { return this; }
    IMsg* CreateMsg(Util::InMsgStream* stream) override;

    void Fail(const std::string& text) { failure_ = text; }
    int Calls() const { return calls_.load(); }

private:
    std::atomic<int> calls_{0};
    std::string failure_;
};

// Records the texts of the messages that arrive, their senders and tokens,
// and the statuses raised; the hooks run inside the calls.
class RecordingMsgListener : public Util::RefCountedObject, public IMsgEndPointEventListener {
public:
    Util::IRefCountedObject* GetRefCountedObject() override { return this; }
    void OnMsgArrived(IMsgEndPoint* sender, MsgArrivedEventArgs& args) override;
    void OnEndPointStatusChanged(IMsgEndPoint* sender, EndPointStatusChangedEventArgs& args) override;

    std::vector<std::string> texts;
    std::vector<IMsgEndPoint*> senders;
    std::vector<Util::ILockReleaseToken*> tokens;
    std::vector<int> statuses;
    std::vector<IMsgEndPoint*> statusSenders;
    std::function<void()> onMsg;
    std::function<void(int)> onStatus;
};

// Records the raw messages of a channel (the bytes left after the header),
// their senders and the statuses raised; the hook runs inside the status call.
class RecordingStreamListener : public Util::RefCountedObject,
                                public IMsgStreamEndPointEventListener {
public:
    Util::IRefCountedObject* GetRefCountedObject() override { return this; }
    void OnMsg(IMsgStreamEndPoint* sender, MsgStreamArrivedEventArgs* args) override;
    void OnEndPointStatusChanged(IMsgStreamEndPoint* sender,
                                 EndPointStatusChangedEventArgs& args) override;

    std::vector<Bytes> payloads;
    std::vector<IMsgStreamEndPoint*> senders;
    std::vector<int> statuses;
    std::vector<IMsgStreamEndPoint*> statusSenders;
    std::function<void(int)> onStatus;
};

// Records the texts of the TextMsgs that reach a message end point and the
// statuses raised on it, under its own lock: for end points fed by a real
// connection's dispatcher while the test thread looks.
class GuardedMsgRecorder : public Util::RefCountedObject, public IMsgEndPointEventListener {
public:
    Util::IRefCountedObject* GetRefCountedObject() override { return this; }
    void OnMsgArrived(IMsgEndPoint* sender, MsgArrivedEventArgs& args) override;
    void OnEndPointStatusChanged(IMsgEndPoint* sender, EndPointStatusChangedEventArgs& args) override;

    std::vector<std::string> Texts();
    std::vector<int> Statuses();
    // Waits up to timeoutMs until at least count messages have arrived.
    bool WaitForTexts(size_t count, int timeoutMs);

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;  // mutex_
    std::vector<int> statuses_;       // mutex_
};

// Records the failures a connection reports to its status listener, under its
// own lock.
class RecordingStatusListener : public Util::RefCountedObject,
                                public IConnectionStatusEventListener {
public:
    Util::IRefCountedObject* GetRefCountedObject() override { return this; }
    void OnError(IConnection* sender, const std::exception& error) override;

    std::vector<std::string> Errors();

private:
    std::mutex mutex_;
    std::vector<std::string> errors_;  // mutex_
};

// Opens a server and a client connection of one transport: the server's
// BeginOpen first (it listens), then the client's, both with autoStart, each
// ended by its callback on the thread that completed it. Returns "" when both
// opened within timeoutMs, else what failed ("server: <text>", "client:
// <text>", or "<role>: open did not complete"). An open that does not complete
// keeps its small record for good, so that its late callback finds it.
std::string OpenPair(IConnection* server, IConnection* client, int timeoutMs);

// Opens one connection the same way: "" when it opened within timeoutMs, else
// the open's failure text as it was thrown (or "open did not complete"). A
// throw of BeginOpen itself passes to the caller.
std::string OpenOne(IConnection* connection, int timeoutMs);

}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel

#endif
