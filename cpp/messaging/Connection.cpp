// The connection: open, receive path, send path, disconnect and teardown.
#include <messaging/Connection.h>

#include <messaging/CompositeAsyncResult.h>
#include <messaging/StreamFactory.h>

#include <util/BadMsgFormatException.h>
#include <util/CriticalSectionLock.h>
#include <util/DefaultMsgFrameProtocol.h>
#include <util/LogHook.h>
#include <util/PerformanceCounter.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Vantrel {
namespace Messaging {

namespace {

const int kMsgTimeoutSec = 30;
// Compared in CheckReceiverAlive with the age of the send stamp; this and the message timeout
// above are defaults that SetReceiverDeadSec and SetMsgTimeoutSec replace.
const int kReceiverDeadSec = 300;
// The dead-receiver check acts only above this count: with 5 sends pending it returns at once,
// with 6 it goes on to the stamp.
const int kDeadReceiverPendingSends = 5;
// Sizes the stack array in BeginMultiPartSend and must not exceed
// CompositeAsyncResult::kMaxArrayParts, because StartArray throws for more parts than that.
const int kMaxArrayParts = 32;

// A listener taken from its holder with a reference, given back at the end of
// the scope (also when the call through it throws).
template <class Listener>
class HeldListener {
public:
    // An empty holder leaves listener_ null, so callers test the object through operator bool
    // before they use the arrow.
    explicit HeldListener(Util::EventSource& holder)
        : listener_(dynamic_cast<Listener*>(holder.GetListener(true))) {}
    // A copy would release the same listener reference a second time.
    HeldListener(const HeldListener&) = delete;
    HeldListener& operator=(const HeldListener&) = delete;
    ~HeldListener() {
        if (listener_ == nullptr) return;
        Util::IRefCountedObject* counted = listener_->GetRefCountedObject();
        if (counted != nullptr) counted->Release();
    }
    Listener* operator->() const { return listener_; }
    explicit operator bool() const { return listener_ != nullptr; }

private:
    Listener* listener_;
};

void Log(const std::string& text) { Util::gLogHook(text.c_str()); }

}  // namespace

Connection::Connection(const ConnectionInfo& info, int concurrentReads,
                       IStreamFactory* streamFactory)
    : rawConnection_(new RawConnection(info, concurrentReads, nullptr, streamFactory)),
      disconnectedError_(std::string(rawConnection_->GetStream()->GetName()) + " disconnected"),
      monitor_(new Util::DispatcherPerformanceMonitor(&Util::gDispatcherMonitorSettings)),
      dispatcher_(false, &Connection::DiscardItem, monitor_),
      multiplexer_(new ChannelMultiplexer()),
      autoStart_(false),
      msgTimeoutSec_(kMsgTimeoutSec),
      receiverDeadSec_(kReceiverDeadSec),
      bufferOptimizer_(new Util::BufferOptimizer()),
      frameProtocol_(nullptr),
      frameParser_(nullptr),
      disconnectHandled_(0),
      receiveFailure_(nullptr),
      stopped_(false),
      pendingSends_(0),
      sendStampArmed_(0),
      sendStamp_(0),
      stampBusy_(0),
      receiverDeadLogged_(0) {
    monitor_->SetName(rawConnection_->GetStream()->GetName());
    multiplexer_->SetConnection(this);
    rawConnection_->SetBufferOptimizer(bufferOptimizer_);
    rawConnection_->SetListener(this, true);
}

Connection::~Connection() {
    // A stop that did not complete in time leaves a callback running that may
    // still report to the monitor: the monitor is then left to it.
    bool stopped = dispatcher_.Stop(true);
    // The members go only after the dispatcher was told to stop, because its callbacks use the raw
    // connection's stream and the multiplexer.
    rawConnection_->Release();
    if (stopped) delete monitor_;
    Util::MsgFrameParser* parser = frameParser_.exchange(nullptr);
    if (parser != nullptr) parser->Release();
    bufferOptimizer_->Release();
    multiplexer_->Release();
}

void Connection::OnFinalRelease() {
    // The queueing is tried only inside one of the dispatcher's callbacks. When it does not
    // succeed, control falls through to the delete below, so the connection is still ended.
    if (dispatcher_.IsDispatchingOnCurrentThread() &&
        Util::QueueWorkItem(&Connection::DeleteOnPool, this, false)) {
        // The pool thread may already have deleted the connection, so no member may be touched
        // after the queueing succeeded.
        return;
    }
    delete this;
}

unsigned long VANTREL_STDCALL Connection::DeleteOnPool(void* connection) {
    delete static_cast<Connection*>(connection);
    return 0;
}

// ---- channels ---------------------------------------------------------------

int Connection::GetChannelCount() { return multiplexer_->GetChannelCount(); }

IChannel* Connection::GetPassthroughChannel() { return multiplexer_->GetPassthroughChannel(); }

IChannel* Connection::CreateChannel(const char* name) { return multiplexer_->CreateChannel(name); }

int Connection::RemoveChannel(IChannel* channel) { return multiplexer_->RemoveChannel(channel); }

// ---- settings ---------------------------------------------------------------

const char* Connection::GetName() { return rawConnection_->GetStream()->GetName(); }

bool Connection::IsConnected() { return rawConnection_->GetStream()->IsConnected(); }

void Connection::SetMsgFrameProtocol(Util::MsgFrameProtocol* protocol, bool force) {
    if (protocol == nullptr) throw std::runtime_error("argument exception: prococol is null");
    if (frameProtocol_.load() != nullptr) {
        if (!force) throw std::runtime_error("Msg frame protocol can't be changed");
        // The held parser came from the old protocol; with the pointer null, GetParser makes the
        // next one from the new protocol. The exchange hands the old pointer to one caller only,
        // so it is released once.
        Util::MsgFrameParser* parser = frameParser_.exchange(nullptr);
        if (parser != nullptr) parser->Release();
    }
    // No reference is taken, so the protocol object has to stay alive for as long as the
    // connection uses it.
    frameProtocol_.store(protocol);
}

Util::MsgFrameProtocol* Connection::GetMsgFrameProtocol() {
    Util::MsgFrameProtocol* protocol = frameProtocol_.load();
    if (protocol != nullptr) return protocol;
    Util::MsgFrameProtocol* expected = nullptr;
    Util::MsgFrameProtocol* fallback = Util::GetDefaultMsgFrameProtocol();
    // When another thread stored a protocol in the meantime, the exchange fails and writes that
    // protocol into expected, so every caller returns the one that is really held.
    return frameProtocol_.compare_exchange_strong(expected, fallback) ? fallback : expected;
}

Util::BufferOptimizer* Connection::GetBufferOptimizer() { return bufferOptimizer_; }

void Connection::SetBufferOptimizer(Util::BufferOptimizer* optimizer) {
    if (optimizer == nullptr) throw std::invalid_argument("optimizer is null");
    // The new optimizer is referenced before the old one is released, so passing the one already
    // held does not destroy it. The raw connection is switched over before that release too.
    optimizer->AddRef();
    Util::BufferOptimizer* old = bufferOptimizer_;
    bufferOptimizer_ = optimizer;
    rawConnection_->SetBufferOptimizer(optimizer);
    old->Release();
}

void Connection::SetConnectionListener(IConnectionEventListener* listener) {
    connectionListener_.SetListener(listener, true);
}

void Connection::SetStatusListener(IConnectionStatusEventListener* listener) {
    statusListener_.SetListener(listener, true);
}

Util::IRefCountedObject* Connection::GetRefCountedObject() { return this; }

// ---- open, start, stop ------------------------------------------------------

Util::IAsyncResult* Connection::BeginOpen(bool autoStart, Util::AsyncCallback callback,
                                          void* state, void* context) {
    AddRef();
    // Stored before the connect begins, because EndOpen reads it and may run from the callback
    // before BeginConnect has returned.
    autoStart_ = autoStart;
    try {
        return rawConnection_->GetStream()->BeginConnect(callback, state, context);
    } catch (...) {
        // No EndOpen follows a begin that threw, so the reference taken above is given back here.
        Release();
        throw;
    }
}

void Connection::EndOpen(Util::IAsyncResult* result) {
    // The reference BeginOpen took goes on every path.
    Util::ScopedRelease openReference(this);
    rawConnection_->GetStream()->EndConnect(result);
    // Reached only when EndConnect did not throw, so a failed connect neither raises this status
    // nor starts the reading. With autoStart_ set and no connection listener, Start throws out of
    // EndOpen after the status was already set.
    multiplexer_->SetStatus(kEndPointConnected);
    if (autoStart_) Start();
}

void Connection::Start() {
    // DispatchMsg releases messages unread when there is no listener, so reading does not begin
    // before one is set.
    if (connectionListener_.GetListener(false) == nullptr) {
        throw std::runtime_error("EventListener must be set before Start");
    }
    rawConnection_->Start();
}

void Connection::Stop() {
    stopped_.store(true);
    connectionListener_.SetListener(nullptr, false);
    statusListener_.SetListener(nullptr, false);
    rawConnection_->Stop();
    multiplexer_->DetachAll();
}

bool Connection::ReleaseAndWait(int timeoutMs) {
    // The pointer is copied and referenced first, because this connection may be destroyed during
    // its own wait, and its members with it. The extra reference keeps the raw connection valid
    // for the second wait.
    RawConnection* raw = rawConnection_;
    raw->AddRef();
    bool self = RefCountedObject::ReleaseAndWait(timeoutMs);
    // Runs even when the first wait timed out, and with the full timeout again, so a timeoutMs of
    // 1000 can block for 2000 ms or more.
    bool rest = raw->ReleaseAndWait(timeoutMs);
    return self && rest;
}

// ---- receive path -----------------------------------------------------------

Util::MsgFrameParser* Connection::GetParser() {
    Util::MsgFrameParser* parser = frameParser_.load();
    if (parser != nullptr) return parser;
    Util::MsgFrameParser* made = GetMsgFrameProtocol()->CreateParser();
    Util::MsgFrameParser* expected = nullptr;
    // One parser must serve all deliveries, since it holds the bytes of a message that is not
    // complete yet. A thread that loses the exchange releases its own and uses the winner's, which
    // the failed exchange left in expected.
    if (frameParser_.compare_exchange_strong(expected, made)) return made;
    made->Release();
    return expected;
}

void Connection::OnBuffersReceived(RawConnection*, ReceivedBuffers* received) {
    int trailing = 0;
    for (int i = received->count - 1; i >= 0; --i) {
        uint32_t flags = received->buffers[i]->GetFlags();
        if ((flags & (Util::kBufferEndOfStream | Util::kBufferError)) == 0) break;
        ++trailing;
    }
    int data = received->count - trailing;
    bool posted = false;
    bool failed = receiveFailure_ != nullptr;
    if (!failed) {
        try {
            if (data > 0) GetParser()->AddBuffers(received->buffers, data);
            ProcessFrames(&posted);
        } catch (...) {
            // The parser's place in the stream is lost: nothing after this
            // batch is parsed, and the connection ends after what was parsed.
            receiveFailure_ = std::current_exception();
            failed = true;
        }
    }
    // The end of the connection comes after the messages posted before it;
    // when it cannot be queued it is made here, after running them.
    bool endNow = false;
    if (failed && !TryPost(&Connection::ReceiveFailedCallback, nullptr)) endNow = true;
    if (!failed && trailing > 0) {
        Util::IBuffer* first = received->buffers[data];
        first->AddRef();
        if (!TryPost(&Connection::HandleDisconnectCallback, first)) {
            first->Release();
            endNow = true;
        }
    }
    posted = posted || failed || trailing > 0;
    if (!posted) return;
    received->lockReleaseToken->Release();
    dispatcher_.Run();
    if (endNow) EndReceiving(failed ? nullptr : received->buffers[data]);
}

bool Connection::TryPost(Util::DispatchCallback callback, void* argument) {
    try {
        dispatcher_.Post(Util::CallbackWorkItem{callback, this, argument});
        return true;
    } catch (...) {
        return false;
    }
}

void Connection::ProcessFrames(bool* posted) {
    Util::MsgFrameParser* parser = frameParser_.load();
    if (parser == nullptr) return;
    for (;;) {
        Util::InMsgStream* msg = nullptr;
        try {
            msg = parser->Parse();
        } catch (const Util::BadMsgFormatException& e) {
            if (Resync(" buffers dropped because of bad msg format - ", e.what())) continue;
            break;
        }
        if (msg != nullptr) {
            try {
                dispatcher_.Post(Util::CallbackWorkItem{&Connection::DispatchMsgCallback, this, msg});
            } catch (...) {
                msg->Release();
                throw;
            }
            *posted = true;
            continue;
        }
        int64_t start = parser->GetMsgStartTime();
        if (start == 0) break;
        double elapsed = Util::SecondsSince(start);
        if (elapsed <= msgTimeoutSec_) break;
        std::ostringstream detail;
        detail << elapsed << " sec (limit is " << msgTimeoutSec_ << " sec)";
        if (!Resync(" buffers dropped because msg timed out in ", detail.str())) break;
    }
}

bool Connection::Resync(const char* reason, const std::string& detail) {
    // Callers must have seen a parser, as ProcessFrames does; the pointer is not tested here.
    int dropped = frameParser_.load()->Resync();
    if (dropped <= 0) return false;
    // The count stands directly before reason, so reason has to begin with a space, as in "name -
    // 3 buffers dropped because msg timed out in 31.5 sec (limit is 30 sec)".
    Log(std::string(GetName()) + " - " + std::to_string(dropped) + reason + detail + "\n");
    return true;
}

void Connection::DispatchMsgCallback(void* context, Util::CallbackArgs* args) {
    static_cast<Connection*>(context)->DispatchMsg(static_cast<Util::InMsgStream*>(args->argument),
                                                   args->token);
}

void Connection::DispatchMsg(Util::InMsgStream* msg, Util::ILockReleaseToken* token) {
    // Released on every path, also without a listener or when OnMsg throws. A listener that keeps
    // the message beyond OnMsg needs a reference of its own.
    Util::ScopedRelease message(msg);
    HeldListener<IConnectionEventListener> listener(connectionListener_);
    if (!listener) return;
    MsgStreamArrivedEventArgs args = {msg, token};
    listener->OnMsg(this, &args);
}

void Connection::HandleDisconnectCallback(void* context, Util::CallbackArgs* args) {
    static_cast<Connection*>(context)->HandleDisconnect(static_cast<Util::IBuffer*>(args->argument));
}

void Connection::HandleDisconnect(Util::IBuffer* buffer) {
    Util::ScopedRelease held(buffer);
    if ((buffer->GetFlags() & Util::kBufferEndOfStream) != 0 || !buffer->GetError()) {
        ReportDisconnect(disconnectedError_);
        return;
    }
    Disconnect(&Connection::ReportDisconnect, buffer->GetError());
}

void Connection::ReceiveFailedCallback(void* context, Util::CallbackArgs*) {
    static_cast<Connection*>(context)->EndReceiving(nullptr);
}

// The end of the receive path: with buffer, the end of the stream or the read
// failure it carries; without, the failure that ended the parsing.
void Connection::EndReceiving(Util::IBuffer* buffer) {
    if (buffer != nullptr) {
        buffer->AddRef();
        HandleDisconnect(buffer);
        return;
    }
    Disconnect(&Connection::ReportDisconnect, receiveFailure_);
}

// Hands failure to how as the standard exception it holds, or as the plain
// disconnect when it holds something else.
void Connection::Disconnect(void (Connection::*how)(const std::exception&),
                            std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        (this->*how)(error);
    } catch (...) {
        (this->*how)(disconnectedError_);
    }
}

void Connection::OnError(RawConnection*, const std::exception& error) { ReportDisconnect(error); }

// The end of the stream, a read failure, a failure of the read pump and a
// write that failed after it was handed over all end here, on whichever
// thread found them; only the first is reported.
void Connection::ReportDisconnect(const std::exception& error) {
    if (ClaimDisconnect()) RaiseDisconnect(error);
}

bool Connection::ClaimDisconnect() {
    // Writes in flight fail once Stop has closed the stream: that is no loss
    // of the connection, and nothing is raised after Stop.
    if (stopped_.load()) return false;
    int expected = 0;
    return disconnectHandled_.compare_exchange_strong(expected, 1);
}

void Connection::RaiseDisconnect(const std::exception& error) {
    {
        HeldListener<IConnectionStatusEventListener> listener(statusListener_);
        if (listener) {
            try {
                listener->OnError(this, error);
            } catch (const std::exception& e) {
                Log(std::string(GetName()) + " listener OnError has oncaught exception -" + e.what());
            } catch (...) {
            }
        }
    }
    multiplexer_->SetStatus(kEndPointDisconnected);
    multiplexer_->DetachAll();
}

void Connection::DiscardItem(Util::CallbackWorkItemInternal* item) {
    if (item->callback == &Connection::DispatchMsgCallback) {
        static_cast<Util::InMsgStream*>(item->argument)->Release();
    } else if (item->argument != nullptr) {
        static_cast<Util::IBuffer*>(item->argument)->Release();
    }
}

// ---- send path --------------------------------------------------------------

Util::OutMsgStream* Connection::CreateOutMsg() {
    Util::OutMsgStream* stream = Util::gOutMsgStreamPool.Allocate(false);
    try {
        // Creating a message also fixes the protocol: when none is set, the default is installed,
        // and a later SetMsgFrameProtocol needs force.
        stream->set_MsgFrameGenerator(GetMsgFrameProtocol()->GetGenerator());
        stream->SetBufferOptimizer(bufferOptimizer_);
    } catch (...) {
        stream->Release();
        throw;
    }
    return stream;
}

void Connection::Send(Util::OutMsgStream* msg) { EndSend(BeginSend(msg, nullptr, nullptr, nullptr)); }

void Connection::CheckReceiverAlive() {
    // A limit of 0 or less turns the check off.
    if (receiverDeadSec_ <= 0 || pendingSends_.load() <= kDeadReceiverPendingSends) return;
    int idle = 0;
    // The flag works as a try-lock for sendStamp_. When another thread holds it, this send skips
    // the check instead of waiting.
    if (!stampBusy_.compare_exchange_strong(idle, 1)) return;
    int64_t stamp = sendStamp_;
    stampBusy_.store(0);
    if (stamp == 0) return;
    double seconds = Util::SecondsSince(stamp);
    if (seconds < receiverDeadSec_) return;
    int notLogged = 0;
    // The first sender to find the receiver dead logs and closes the stream; each sender that gets
    // this far throws. With the default limit an age of 299 seconds passes and 300 does not.
    if (receiverDeadLogged_.compare_exchange_strong(notLogged, 1)) {
        Log(std::string(GetName()) +
            " - closing connection because receiver side is dead!!! Not receiving for " +
            std::to_string(static_cast<int64_t>(seconds)) + " seconds.\n");
        rawConnection_->GetStream()->Close();
    }
    throw std::runtime_error(std::string(GetName()) + " - receiver is dead\n");
}

// Stamps the first send begun since a send last ended. If A, B and C begin in turn, A stamps and
// arms, and B and C change nothing. When A ends the stamp is disarmed, so D stamps anew. While
// sends begin and none ends, the stamp stands still and its age grows, which is what
// CheckReceiverAlive measures.
void Connection::OnSendBegun() {
    int pending = pendingSends_.fetch_add(1) + 1;
    int disarmed = 0;
    bool firstSinceEnded = sendStampArmed_.compare_exchange_strong(disarmed, 1);
    if (pending != 1 && !firstSinceEnded) return;
    int idle = 0;
    if (!stampBusy_.compare_exchange_strong(idle, 1)) return;
    sendStamp_ = Util::ReadPerformanceCounter();
    stampBusy_.store(0);
}

// Balances one OnSendBegun, called by EndSend or by the catch in BeginSend. The old stamp stays in
// place; disarming only makes the next send replace it.
void Connection::OnSendEnded() {
    pendingSends_.fetch_sub(1);
    sendStampArmed_.store(0);
}

Util::IAsyncResult* Connection::BeginSend(Util::OutMsgStream* msg, Util::AsyncCallback callback,
                                          void* state, void* context) {
    msg->Finish();
    const std::vector<Util::IBuffer*>& buffers = msg->GetBuffers();
    // These checks come before the reference and the count are taken, so a throw from them leaves
    // nothing to undo.
    if (buffers.empty()) throw std::runtime_error("msg is empty.");
    if (!IsConnected()) throw std::runtime_error(std::string(GetName()) + " - is not connected\n");
    CheckReceiverAlive();
    AddRef();  // given up by EndSend
    // Counted before the write is issued: its completion may end the send
    // before BeginWrite returns.
    OnSendBegun();
    try {
        if (buffers.size() > 1) return BeginMultiPartSend(msg, callback, state, context);
        // A single buffer needs the lock as well, or it could land between the parts of another
        // thread's message.
        Util::CriticalSectionLock lock(&sendLock_);
        return rawConnection_->BeginWrite(buffers[0], callback, state, context);
    } catch (...) {
        // Undoes the count and the reference for a send that never began or whose later part
        // failed, since no EndSend follows a throw.
        OnSendEnded();
        Release();
        throw;
    }
}

Util::IAsyncResult* Connection::BeginMultiPartSend(Util::OutMsgStream* msg,
                                                   Util::AsyncCallback callback, void* state,
                                                   void* context) {
    const std::vector<Util::IBuffer*>& buffers = msg->GetBuffers();
    CompositeAsyncResult* composite = gCompositeAsyncResultPool.Allocate(false);
    // The allocation's reference (given up below), one for the completion and
    // one for EndSend.
    composite->AddRef();
    composite->AddRef();
    composite->Prepare(static_cast<int>(buffers.size()));
    Util::IAsyncResult* arrayParts[kMaxArrayParts];
    std::vector<Util::IAsyncResult*> listParts;
    const bool useArray = buffers.size() <= static_cast<size_t>(kMaxArrayParts);
    int begun = 0;
    std::exception_ptr failure;
    {
        Util::CriticalSectionLock lock(&sendLock_);
        try {
            for (Util::IBuffer* buffer : buffers) {
                Util::IAsyncResult* part = rawConnection_->BeginWrite(
                    buffer, &CompositeAsyncResult::PartCallback, rawConnection_, composite);
                if (useArray) {
                    arrayParts[begun] = part;
                } else {
                    listParts.push_back(part);
                }
                ++begun;
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure && begun == 0) {
        // Nothing went out: the composite goes straight back to its pool.
        composite->Release();
        composite->Release();
        composite->Release();
        std::rethrow_exception(failure);
    }
    if (failure) {
        // The parts already begun are still ended by the composite; no EndSend
        // comes for a send that threw, and nobody is called back.
        composite->Release();
        composite->SetFirstError(failure);
        composite->SetCallback(nullptr, nullptr, nullptr);
    } else {
        composite->SetCallback(callback, state, context);
    }
    // The streams write from the message's buffers until each part completes;
    // a sender that was told of a failure lets go of the message at once.
    composite->HoldWhileWriting(msg);
    if (useArray) {
        composite->StartArray(arrayParts, begun, rawConnection_);
    } else {
        composite->StartList(listParts, rawConnection_);
    }
    composite->Release();  // the allocation's reference
    if (failure) {
        EndAfterPartialFrame(failure);
        std::rethrow_exception(failure);
    }
    return composite;
}

// The first parts of a frame went out and the rest never will: the peer
// would read whatever comes next as the rest of the frame. The stream is
// closed before anyone is told, so that nothing more is written after the
// partial frame, and the connection goes the way of a lost one, with the
// write's failure (the reads the close fails come second).
void Connection::EndAfterPartialFrame(std::exception_ptr failure) {
    bool report = ClaimDisconnect();
    IStream* stream = rawConnection_->GetStream();
    if (stream->IsConnected()) stream->Close();
    if (report) Disconnect(&Connection::RaiseDisconnect, failure);
}

void Connection::EndSend(Util::IAsyncResult* result) {
    // The cast tells the two kinds of result apart: a composite from a message of several buffers,
    // or the raw connection's own result for a single one.
    CompositeAsyncResult* composite = dynamic_cast<CompositeAsyncResult*>(result);
    std::exception_ptr failure;
    try {
        if (composite != nullptr) {
            composite->Wait(Util::kInfiniteWait);
        } else {
            rawConnection_->EndWrite(result);
        }
    } catch (...) {
        // Kept until the count and both references are given back; throwing at once would leak
        // them.
        failure = std::current_exception();
    }
    OnSendEnded();
    if (composite != nullptr) composite->Release();
    Release();  // the reference of BeginSend: this connection may be gone from here
    // Uses only the local failure and no member, as the connection may no longer exist.
    if (failure) std::rethrow_exception(failure);
}

// The caller must not pass the returned result to EndSend, because WriteAsyncCompleted already
// does so.
Util::IAsyncResult* Connection::WriteAsync(Util::OutMsgStream* msg) {
    // Keeps the message and its buffers alive until WriteAsyncCompleted, even if the caller
    // releases its reference right after this call.
    msg->AddRef();
    try {
        return BeginSend(msg, &Connection::WriteAsyncCompleted, this, msg);
    } catch (...) {
        msg->Release();
        throw;
    }
}

// A fire-and-forget write has ended, on the thread that completed it. Its
// sender was told of success long ago: a failure breaks the connection (the
// peer holds a partial frame) and goes the way of a lost connection, so that
// requests waiting for an answer fail instead of waiting for ever.
void Connection::WriteAsyncCompleted(Util::IAsyncResult* result) {
    Connection* connection = static_cast<Connection*>(result->GetState());
    Util::OutMsgStream* msg = static_cast<Util::OutMsgStream*>(result->GetContext());
    // EndSend releases the reference of BeginSend, which may be the last one, and the catch block
    // still uses the connection afterwards.
    connection->AddRef();
    Util::ScopedRelease connectionReference(connection);
    Util::ScopedRelease message(msg);
    try {
        connection->EndSend(result);
    } catch (const std::exception& e) {
        Log(std::string(connection->GetName()) + " - WriteAsync failed:\n" + e.what() + "\n");
        // Reported before the stream is closed, so the write failure is the cause the listener
        // hears; a report that the close leads to finds the disconnect already handled.
        connection->ReportDisconnect(e);
        IStream* stream = connection->rawConnection_->GetStream();
        if (stream->IsConnected()) stream->Close();
    }
}

}  // namespace Messaging
}  // namespace Vantrel
