// Helpers of the channel and end-point tests.
#include <MessagingTestSupport.h>

#include <util/DefaultMsgFrameProtocol.h>
#include <util/IBuffer.h>
#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>

#include <util/Platform.h>

#include <UtilTestSupport.h>

#include <stdexcept>
#include <string>

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {

namespace {

// Declared noreturn so that the methods below which return a value need no return statement after
// the call.
[[noreturn]] void NotUsed(const char* operation) {
    throw std::logic_error(std::string("FakeConnection::") + operation + " is not used here");
}

}  // namespace

const char kConnectionName[] = "[pipe][1:terminal_api][client]";

int RefCount(Util::IRefCountedObject* object) {
    // AddRef is taken to return the new count: with 2 holders it gives 3, so 2 is reported. The
    // object must be alive, and the number is only a snapshot if other threads hold it.
    int count = object->AddRef() - 1;
    object->Release();
    return count;
}

// Starts out connected, so WriteAsync works without any open, which this fake does not offer.
FakeConnection::FakeConnection() : connected_(true), writeCalls_(0) {}

FakeConnection::~FakeConnection() {
    // Gives back the references WriteAsync took, so streams obtained from Frames' source list must
    // not be used after this.
    for (Util::OutMsgStream* stream : written_) stream->Release();
}

// From here to EndSend the operations throw std::logic_error, so code under test that strays
// beyond the supported calls fails loudly instead of passing on a default value.
int FakeConnection::GetChannelCount() { NotUsed("GetChannelCount"); }
IChannel* FakeConnection::GetPassthroughChannel() { NotUsed("GetPassthroughChannel"); }
IChannel* FakeConnection::CreateChannel(const char*) { NotUsed("CreateChannel"); }
int FakeConnection::RemoveChannel(IChannel*) { NotUsed("RemoveChannel"); }
void FakeConnection::SetMsgFrameProtocol(Util::MsgFrameProtocol*, bool) {
    NotUsed("SetMsgFrameProtocol");
}
Util::MsgFrameProtocol* FakeConnection::GetMsgFrameProtocol() { NotUsed("GetMsgFrameProtocol"); }
Util::BufferOptimizer* FakeConnection::GetBufferOptimizer() { NotUsed("GetBufferOptimizer"); }
void FakeConnection::SetBufferOptimizer(Util::BufferOptimizer*) { NotUsed("SetBufferOptimizer"); }
void FakeConnection::SetStatusListener(IConnectionStatusEventListener*) {
    NotUsed("SetStatusListener");
}
Util::IAsyncResult* FakeConnection::BeginOpen(bool, Util::AsyncCallback, void*, void*) {
    NotUsed("BeginOpen");
}
void FakeConnection::EndOpen(Util::IAsyncResult*) { NotUsed("EndOpen"); }
void FakeConnection::Start() { NotUsed("Start"); }
void FakeConnection::Stop() { NotUsed("Stop"); }
void FakeConnection::Send(Util::OutMsgStream*) { NotUsed("Send"); }
Util::IAsyncResult* FakeConnection::BeginSend(Util::OutMsgStream*, Util::AsyncCallback, void*,
                                              void*) {
    NotUsed("BeginSend");
}
void FakeConnection::EndSend(Util::IAsyncResult*) { NotUsed("EndSend"); }

void FakeConnection::SetConnectionListener(IConnectionEventListener* listener) {
    listener_.SetListener(listener, true);
}

IConnectionEventListener* FakeConnection::GetConnectionListener() {
    // Null when no listener is set, as a dynamic_cast of null gives null, and also when the stored
    // object has another type.
    return dynamic_cast<IConnectionEventListener*>(listener_.GetListener(false));
}

Util::IAsyncResult* FakeConnection::WriteAsync(Util::OutMsgStream* msg) {
    // Counted before the connection check, so refused writes count as well while only accepted
    // ones reach written_.
    ++writeCalls_;
    if (!IsConnected()) throw std::runtime_error(std::string(GetName()) + " - is not connected\n");
    // The message is finished before it is stored, so that Frames reads it in its final form.
    msg->Finish();
    // The list keeps its own reference; the caller's one is untouched and still has to be released
    // by the caller.
    msg->AddRef();
    std::lock_guard<std::mutex> lock(mutex_);
    written_.push_back(msg);
    // There is no operation to wait for: the write is over when the call returns.
    return nullptr;
}

Util::OutMsgStream* FakeConnection::CreateOutMsg() {
    Util::OutMsgStream* stream = Util::gOutMsgStreamPool.Allocate(false);
    // Set on each message taken from the pool, so that it is framed by the default protocol.
    stream->set_MsgFrameGenerator(Util::GetDefaultMsgFrameProtocol()->GetGenerator());
    return stream;
}

std::vector<Bytes> FakeConnection::Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Bytes> frames;
    // The bytes are copied under the lock, so the result stays valid while other threads go on
    // writing.
    for (Util::OutMsgStream* stream : written_) frames.push_back(UtilTest::BytesOf(*stream));
    return frames;
}

std::vector<Bytes> FakeConnection::Payloads() {
    std::vector<Bytes> payloads;
    // Takes no lock here, because Frames locks the mutex itself and returns copies.
    for (const Bytes& frame : Frames()) {
        // Frames below 8 bytes give an empty payload, which keeps one entry per frame. The test
        // also guards the unsigned subtraction: for a 3-byte frame, size() - 4 would wrap to a
        // huge number.
        payloads.push_back(frame.size() < 8 ? Bytes()
                                            : UtilTest::Slice(frame, 4, frame.size() - 4));
    }
    return payloads;
}

InMsgMaker::InMsgMaker() : parser_(new Util::DefaultMsgFrameParser()) {}

InMsgMaker::~InMsgMaker() { parser_->Release(); }

// Sends the payload through real framing and parsing, so tests get a stream like one that came
// from a connection. The caller releases the result, as Deliver does.
Util::InMsgStream* InMsgMaker::Make(const Bytes& payload) {
    Util::IBuffer* buffer = pool_.MakeFilled(UtilTest::Frame(payload));
    parser_->AddBuffers(&buffer, 1);
    // Gives up the maker's own reference, leaving the buffer to the parser.
    buffer->Release();
    Util::InMsgStream* stream = parser_->Parse();
    if (stream == nullptr) throw std::logic_error("InMsgMaker: the frame did not parse");
    return stream;
}

void Deliver(InMsgMaker& maker, IConnectionEventListener* listener, IConnection* connection,
             const Bytes& payload, Util::ILockReleaseToken* token) {
    Util::InMsgStream* stream = maker.Make(payload);
    // Releases the stream even when the listener throws.
    Util::ScopedRelease release(stream);
    // The arguments live on this stack frame, so a listener must not keep their address. OnMsg
    // runs on the calling thread, and its exceptions reach the test.
    MsgStreamArrivedEventArgs args = {stream, token};
    listener->OnMsg(connection, &args);
}

std::atomic<int> TextMsg::alive_(0);

// Paired with the destructor's decrement, which lets a test detect messages that were never freed.
TextMsg::TextMsg(const std::string& text) : text_(text) { ++alive_; }

TextMsg::~TextMsg() { --alive_; }

void TextMsg::Serialize(Util::OutMsgStream* stream) {
    // Thrown before anything is written, so a failing message adds no bytes to the stream.
    if (!serializeFailure_.empty()) throw std::runtime_error(serializeFailure_);
    stream->WriteBytes(text_.data(), 0, static_cast<int>(text_.size()));
}

void TextMsg::Deserialize(Util::InMsgStream* stream) {
    // Takes everything left in the stream and replaces the old text; no length is stored, so
    // nothing can follow the text in a message.
    Bytes rest = UtilTest::ReadRest(*stream);
    text_.assign(rest.begin(), rest.end());
}

void TextMsg::Print(std::ostream& out) { out << "TextMsg{" << text_ << "}"; }

IMsg* TextMsgFactory::CreateMsg(Util::InMsgStream* stream) {
    // Counts attempts, including those that fail below before the stream is read.
    ++calls_;
    if (!failure_.empty()) throw std::runtime_error(failure_);
    TextMsg* msg = new TextMsg("");
    msg->Deserialize(stream);
    return msg;
}

void RecordingMsgListener::OnMsgArrived(IMsgEndPoint* sender, MsgArrivedEventArgs& args) {
    // The cast is unchecked, so this listener may only be used where the messages are TextMsg
    // objects. The text is copied, whereas sender and token are kept as plain pointers without a
    // reference.
    texts.push_back(static_cast<TextMsg*>(args.msg)->Text());
    senders.push_back(sender);
    tokens.push_back(args.lockReleaseToken);
    // Called last, so the hook already finds this message in the lists. There is no locking;
    // GuardedMsgRecorder is the variant for deliveries on other threads.
    if (onMsg) onMsg();
}

void RecordingMsgListener::OnEndPointStatusChanged(IMsgEndPoint* sender,
                                                   EndPointStatusChangedEventArgs& args) {
    statuses.push_back(args.GetStatus());
    statusSenders.push_back(sender);
    if (onStatus) onStatus(args.GetStatus());
}

void RecordingStreamListener::OnMsg(IMsgStreamEndPoint* sender, MsgStreamArrivedEventArgs* args) {
    // Reads the stream to its end and keeps a copy, so nothing depends on the stream after the
    // call.
    payloads.push_back(UtilTest::ReadRest(*args->msgStream));
    senders.push_back(sender);
}

void RecordingStreamListener::OnEndPointStatusChanged(IMsgStreamEndPoint* sender,
                                                      EndPointStatusChangedEventArgs& args) {
    statuses.push_back(args.GetStatus());
    statusSenders.push_back(sender);
    // Runs after the status is recorded, so the hook sees it in statuses.
    if (onStatus) onStatus(args.GetStatus());
}

void GuardedMsgRecorder::OnMsgArrived(IMsgEndPoint*, MsgArrivedEventArgs& args) {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(static_cast<TextMsg*>(args.msg)->Text());
}

void GuardedMsgRecorder::OnEndPointStatusChanged(IMsgEndPoint*,
                                                 EndPointStatusChangedEventArgs& args) {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.push_back(args.GetStatus());
}

std::vector<std::string> GuardedMsgRecorder::Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can examine it while deliveries continue.
    return texts_;
}

std::vector<int> GuardedMsgRecorder::Statuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
}

bool GuardedMsgRecorder::WaitForTexts(size_t count, int timeoutMs) {
    // Each check goes through Texts, which locks, so the caller must not hold mutex_. More texts
    // than asked for also end the wait.
    return UtilTest::WaitUntil([&] { return Texts().size() >= count; }, timeoutMs);
}

void RecordingStatusListener::OnError(IConnection*, const std::exception& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps the text only, since the exception object need not outlive the call.
    errors_.push_back(error.what());
}

std::vector<std::string> RecordingStatusListener::Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

namespace {

// One open in flight: the connection, its completion, and its failure.
struct Opening {
    // Held without a reference: the caller must keep the connection alive until the open has
    // ended.
    IConnection* connection;
    Util::EventHandle done;
    std::string failure;  // written by the callback before done is signalled
};

void EndOpening(Util::IAsyncResult* result) {
    Opening* opening = static_cast<Opening*>(result->GetState());
    // A failed open is turned into text here, so the exception does not escape into the thread
    // that runs the callback and the event is still signalled.
    try {
        opening->connection->EndOpen(result);
    } catch (const std::exception& e) {
        opening->failure = e.what();
    }
    // Must be the last use of opening, because the waiting thread may delete it as soon as the
    // event is set.
    Util::SignalEvent(opening->done);
}

// The failure of a begun open after its wait; "" when it succeeded. The record
// is freed only when the callback has run.
std::string WaitOpening(Opening* opening, int timeoutMs) {
    // After a timeout the event and the record stay allocated, because a late callback would still
    // write to both.
    if (!Util::WaitForEvent(opening->done, timeoutMs)) return "open did not complete";
    // Copied before the record that owns it is deleted.
    std::string failure = opening->failure;
    Util::CloseEvent(opening->done);
    delete opening;
    return failure;
}

// The same, prefixed with the role ("<role>: <text>") when it failed.
std::string FinishOpening(Opening* opening, const char* role, int timeoutMs) {
    const std::string failure = WaitOpening(opening, timeoutMs);
    // A client that times out yields "client: open did not complete"; success stays an empty
    // string without the prefix.
    return failure.empty() ? failure : std::string(role) + ": " + failure;
}

}  // namespace

std::string OpenOne(IConnection* connection, int timeoutMs) {
    // A manual-reset event stays signalled, so a callback that runs before the wait begins is not
    // missed.
    Opening* opening = new Opening{connection, Util::CreateManualResetEvent(false), ""};
    try {
        connection->BeginOpen(true, &EndOpening, opening, nullptr);
    } catch (...) {
        // A BeginOpen that throws is taken to run no callback, so the record can be freed at once.
        Util::CloseEvent(opening->done);
        delete opening;
        throw;
    }
    return WaitOpening(opening, timeoutMs);
}

// Both opens are begun before either is waited for, so two ends that need each other to finish can
// do so. Failures to begin are returned as text, unlike in OpenOne, which rethrows them.
std::string OpenPair(IConnection* server, IConnection* client, int timeoutMs) {
    Opening* serverOpening = new Opening{server, Util::CreateManualResetEvent(false), ""};
    Opening* clientOpening = new Opening{client, Util::CreateManualResetEvent(false), ""};
    std::string failure;
    try {
        server->BeginOpen(true, &EndOpening, serverOpening, nullptr);
    } catch (const std::exception& e) {
        failure = std::string("server: ") + e.what();
    }
    // The client has not been started at this point, so neither record is in use and both are
    // freed.
    if (!failure.empty()) {
        Util::CloseEvent(serverOpening->done);
        Util::CloseEvent(clientOpening->done);
        delete serverOpening;
        delete clientOpening;
        return failure;
    }
    try {
        client->BeginOpen(true, &EndOpening, clientOpening, nullptr);
    } catch (const std::exception& e) {
        failure = std::string("client: ") + e.what();
        Util::CloseEvent(clientOpening->done);
        delete clientOpening;
        // Null marks that there is no client open to wait for; the server's open is in flight and
        // is still waited for below.
        clientOpening = nullptr;
    }
    if (clientOpening != nullptr) failure = FinishOpening(clientOpening, "client", timeoutMs);
    // Waited for even when the client failed, so the server's record is freed if its callback
    // runs. The two waits follow each other, so the call can take up to twice timeoutMs.
    std::string serverFailure = FinishOpening(serverOpening, "server", timeoutMs);
    // When both sides fail, only the client's text is returned; an empty result means both opened.
    return failure.empty() ? serverFailure : failure;
}

}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel
