// What the message buses share: state, connection, open, identity,
// envelope, event handlers and the loss.
#include <terminalapi/BusCore.h>

#include <terminalapi/ClientPlatform.h>
#include <terminalapi/MessageEndPointEventListener.h>
#include <terminalapi/MessageFactory.h>
#include <terminalapi/SchemaNameFromId.h>

#include <messaging/Connection.h>
#include <messaging/ConnectionInfo.h>
#include <util/CriticalSectionLock.h>

#include <schemacommon_bercodec.h>

#include <pimma_bufferedsequentialallocator.h>
#include <pimsb_memoutstreambuf.h>
#include <wynber_berencoder.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace {

using Vantrel::Messaging::EndPointStatusChangedEventArgs;
using Vantrel::Messaging::IMsg;
using Vantrel::Messaging::MsgArrivedEventArgs;
using Vantrel::Util::CriticalSectionLock;
using Vantrel::Util::RefCountedHolder;

const char* const kInvalidStateText = "Invalid operation for current state.";
const char* const kTerminatedText = "The connection was terminated.";

const int kExitDrainMs = 2000;

// The connections of the buses still open when the process ends. A bus that
// its callers gave up while a request was pending keeps itself alive (its
// handler holds it), and its reads stay posted: at exit they are stopped and
// the pipe is given time to end its operations, before the messaging
// library's pools, made before main, are destroyed after this list (which is
// made on the first open).
class OpenConnections {
public:
    static OpenConnections& Instance() {
        static OpenConnections open;
        return open;
    }

    void Add(Vantrel::Messaging::IConnection* connection) {
        std::lock_guard<std::mutex> hold(mutex_);
        connections_.push_back(connection);
    }

    void Remove(Vantrel::Messaging::IConnection* connection) {
        std::lock_guard<std::mutex> hold(mutex_);
        connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                           connections_.end());
    }

    ~OpenConnections() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            for (Vantrel::Messaging::IConnection* connection : connections_) connection->Stop();
        }
        WaitForTransportOperations(kExitDrainMs);
    }

private:
    OpenConnections() = default;

    std::mutex mutex_;
    std::vector<Vantrel::Messaging::IConnection*> connections_;  // guarded by mutex_; not counted
};

// Copies text into a schema string, which keeps its own allocator.
void AssignText(VantrelLP::schemacommon::String& target, const std::string& text) {
    target.assign(text.data(), text.size());
}

}  // namespace

std::function<void(std::shared_future<void>&)> AdaptOpenCallback(
    const std::function<void(std::shared_future<void>)>& onConnected) {
    if (!onConnected) return {};
    return [onConnected](std::shared_future<void>& opened) { onConnected(opened); };
}

BusCore::BusCore(const std::string& appId, const std::string& sessionId)
    : state_(Created),
      appId_(appId),
      sessionId_(sessionId),
      endPoint_(nullptr),
      nextCorrelationId_(0),
      nextHandlerId_(0) {}

BusCore::~BusCore() { Shutdown(); }

void BusCore::Shutdown() {
    if (connection_) OpenConnections::Instance().Remove(connection_.Get());
    if (endPoint_ != nullptr) {
        endPoint_->SetEventListener(nullptr);
        endPoint_ = nullptr;
    }
    if (connection_) {
        connection_->Stop();
        connection_.Reset();
    }
}

// ---- states -------------------------------------------------------------------

MessageBusState BusCore::GetState() {
    CriticalSectionLock hold(&lock_);
    return state_;
}

void BusCore::CheckStateLocked(MessageBusState expected) const {
    if (state_ != expected) throw std::logic_error(kInvalidStateText);
}

void BusCore::CheckState(MessageBusState expected) {
    CriticalSectionLock hold(&lock_);
    CheckStateLocked(expected);
}

void BusCore::TransitionState(MessageBusState from, MessageBusState to) {
    CriticalSectionLock hold(&lock_);
    CheckStateLocked(from);
    state_ = to;
}

// ---- the connection -----------------------------------------------------------

std::string BusCore::TerminalPipeName(const char* host) {
    if (host != nullptr) return std::string("\\\\") + host + "\\pipe\\terminal_api";
    return std::to_string(CurrentSessionId()) + ":terminal_api";
}

void BusCore::Open(const char* host, const std::function<void()>& onDisconnected,
                   const std::function<void(MsgArrivedEventArgs&)>& onMsgArrived,
                   const std::function<void(EndPointStatusChangedEventArgs&)>& onStatusChanged) {
    onDisconnected_ = onDisconnected;
    Vantrel::Messaging::ConnectionInfo info;
    info.connectionType = Vantrel::Messaging::Pipe;
    info.role = Vantrel::Messaging::Client;
    info.connectTimeoutMs = kTerminalPipeConnectTimeoutMs;
    info.pipeName = host == nullptr && !localPipeName_.empty() ? localPipeName_ : TerminalPipeName(host);
    connection_.Reset(new Vantrel::Messaging::Connection(info, kTerminalConcurrentReads, streamFactory_));
    OpenConnections::Instance().Add(connection_.Get());

    RefCountedHolder<MessageFactory> factory(new MessageFactory());
    Vantrel::Messaging::IChannel* channel = connection_->CreateChannel("");
    endPoint_ = channel->CreateMsgEndPoint(factory.Get());
    endPoint_->SetMsgLogging(true);

    RefCountedHolder<MessageEndPointEventListener> listener(
        new MessageEndPointEventListener(onMsgArrived, onStatusChanged));
    endPoint_->SetEventListener(listener.Get());
}

void BusCore::BeginOpen(Vantrel::Util::AsyncCallback callback, void* state) {
    connection_->BeginOpen(false, callback, state, nullptr);
}

void BusCore::CompleteOpen(IAsyncState<void>& openState, Vantrel::Util::IAsyncResult* result) {
    bool opened = false;
    try {
        connection_->EndOpen(result);
        // Connected before a read is issued: a loss the reads report at once
        // then finds the bus Connected and is not refused.
        TransitionState(Connecting, Connected);
        connection_->Start();
        opened = true;
        openState.SetValue();
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        connection_->Stop();
        if (opened) {
            // onConnected threw after the open succeeded: the bus is
            // Connected, so this is refused and the refusal goes to the
            // messaging library, which logs it.
            TransitionState(Connecting, Failed);
        }
        {
            // Failed, unless a loss already made the bus Terminated.
            CriticalSectionLock hold(&lock_);
            if (state_ == Connecting || state_ == Connected) state_ = Failed;
        }
        openState.SetException(failure);
    }
}

void BusCore::Undo() {
    Shutdown();
    onDisconnected_ = nullptr;
    CriticalSectionLock hold(&lock_);
    state_ = Created;
}

void BusCore::Close() {
    if (connection_) connection_->Stop();
}

// ---- requests -----------------------------------------------------------------

int BusCore::TakeCorrelationId() {
    CheckState(Connected);
    return ++nextCorrelationId_;
}

void BusCore::Identify(VantrelLP::qevlocalcontroller::Operation& operation) const {
    AssignText(operation.appId(), appId_);
    AssignText(operation.sessionId(), sessionId_);
}

void BusCore::Identify(VantrelLP::qevremotecontroller::Operation& operation) const {
    AssignText(operation.appId(), appId_);
    AssignText(operation.sessionId(), sessionId_);
    operation.schemaVersion().makeValue(kRemoteControllerSchemaVersion);
}

RefCountedHolder<EnvelopeRequest> BusCore::MakeEnvelope(
    VantrelLP::qevremotecontroller::Operation& operation, int id) const {
    Identify(operation);
    operation.correlationId() = id;

    char stackBuffer[kRequestEncodeStackSize];
    VantrelLP::pimma::BufferedSequentialAllocator arena(stackBuffer, sizeof stackBuffer, nullptr);
    VantrelLP::pimsb::MemOutStreamBuf encoding(&arena);
    VantrelLP::wynber::BerEncoder encoder;
    if (encoder.encode(&encoding, operation) != 0) throw std::runtime_error("Failed to encode request.");

    RefCountedHolder<EnvelopeRequest> envelope(new EnvelopeRequest());
    VantrelLP::qevdornmsg::Envelope& message = envelope->message;
    AssignText(message.appId(), appId_);
    AssignText(message.sessionId(), sessionId_);
    message.correlationId() = id;
    AssignText(message.payloadSchemaName(), SchemaNameFromId(kRemoteControllerSchemaId));
    message.payloadSchemaVersion() = kRemoteControllerSchemaVersion;
    message.payloadMsgType() = operation.request().selectionId();
    message.payload().assign(encoding.data(), encoding.data() + encoding.length());
    return RefCountedHolder<EnvelopeRequest>(envelope.Detach());
}

// ---- unsolicited messages -----------------------------------------------------

int BusCore::AddEventHandler(const std::function<void(IMsg&)>& handler) {
    CriticalSectionLock hold(&lock_);
    const int id = ++nextHandlerId_;
    eventHandlers_[id] = handler;
    return id;
}

void BusCore::RemoveEventHandler(int handlerId) {
    CriticalSectionLock hold(&lock_);
    eventHandlers_.erase(handlerId);
}

void BusCore::DeliverEvent(IMsg& msg) {
    EventHandlerTable handlers;
    {
        CriticalSectionLock hold(&lock_);
        handlers = eventHandlers_;
    }
    for (auto& entry : handlers) entry.second(msg);
}

// ---- the loss -----------------------------------------------------------------

void BusCore::FailTerminated(const std::shared_ptr<IAsyncExceptionState>& state) {
    if (state) state->SetException(std::make_exception_ptr(std::runtime_error(kTerminatedText)));
}

void BusCore::ReportLoss(const std::vector<std::shared_ptr<IAsyncExceptionState>>& states) {
    // Every state gets its failure and onDisconnected runs even when one of
    // them throws (a state completed before, a callback that throws); the
    // first exception then goes back to the channel.
    std::exception_ptr first;
    for (const std::shared_ptr<IAsyncExceptionState>& state : states) {
        try {
            FailTerminated(state);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (onDisconnected_) {
        try {
            onDisconnected_();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
