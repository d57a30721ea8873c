// The plain message bus: open, sends, deliveries, loss and teardown.
#include <terminalapi/MessageBus.h>

#include <terminalapi/MessageEndPointEventListener.h>
#include <terminalapi/MessageFactory.h>
#include <terminalapi/Request.h>
#include <terminalapi/SchemaNameFromId.h>

#include <messaging/Connection.h>
#include <messaging/ConnectionInfo.h>
#include <util/CriticalSectionLock.h>

#include <qevdornmsg_messages.h>
#include <schemacommon_bercodec.h>

#include <pimma_bufferedsequentialallocator.h>
#include <pimsb_memoutstreambuf.h>
#include <wynber_berencoder.h>

#include <windows.h>

#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <utility>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace {

using Vantrel::Messaging::EndPointStatusChangedEventArgs;
using Vantrel::Messaging::IMsg;
using Vantrel::Messaging::IRequest;
using Vantrel::Messaging::IResponse;
using Vantrel::Messaging::MsgArrivedEventArgs;
using Vantrel::Util::CriticalSectionLock;
using Vantrel::Util::RefCountedHolder;

typedef Request<VantrelLP::qevdornmsg::Envelope, 2, 2> EnvelopeRequest;

const char* const kInvalidStateText = "Invalid operation for current state.";
const char* const kTerminatedText = "The connection was terminated.";
const int32_t kEventCorrelationId = -1;

// The end point statuses that mean the connection is gone: 2, Disconnected,
// and 3, which the bus treats alike.
bool IsLoss(int status) { return status == 2 || status == 3; }

// Copies text into a schema string, which keeps its own allocator.
void AssignText(VantrelLP::schemacommon::String& target, const std::string& text) {
    target.assign(text.data(), text.size());
}

// The open callback in the form the open state takes; empty stays empty.
std::function<void(std::shared_future<void>&)> AdaptOpenCallback(
    const std::function<void(std::shared_future<void>)>& onConnected) {
    if (!onConnected) return {};
    return [onConnected](std::shared_future<void>& opened) { onConnected(opened); };
}

}  // namespace

MessageBus::MessageBus(const std::string& appId, const std::string& sessionId)
    : state_(Created),
      appId_(appId),
      sessionId_(sessionId),
      endPoint_(nullptr),
      nextCorrelationId_(0),
      nextHandlerId_(0) {}

MessageBus::~MessageBus() {
    if (endPoint_ != nullptr) {
        endPoint_->SetEventListener(nullptr);
        endPoint_ = nullptr;
    }
    if (connection_) {
        connection_->Stop();
        connection_.Reset();
    }
    // The tables, onDisconnected_ and the texts go with the members.
}

// ---- states -------------------------------------------------------------------

MessageBusState MessageBus::GetState() {
    CriticalSectionLock hold(&lock_);
    return state_;
}

void MessageBus::CheckState(MessageBusState expected) {
    CriticalSectionLock hold(&lock_);
    if (state_ != expected) throw std::logic_error(kInvalidStateText);
}

void MessageBus::TransitionState(MessageBusState from, MessageBusState to) {
    CriticalSectionLock hold(&lock_);
    if (state_ != from) throw std::logic_error(kInvalidStateText);
    state_ = to;
}

void MessageBus::EnterFailed() {
    CriticalSectionLock hold(&lock_);
    if (state_ == Connecting || state_ == Connected) state_ = Failed;
}

// ---- connecting ---------------------------------------------------------------

std::string MessageBus::TerminalPipeName(const char* host) {
    if (host != nullptr) return std::string("\\\\") + host + "\\pipe\\terminal_api";
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "Failed to get session ID.");
    }
    return std::to_string(session) + ":terminal_api";
}

void MessageBus::SetLocalPipeNameForTest(const std::string& pipeName) { localPipeName_ = pipeName; }

std::shared_future<void> MessageBus::Connect(
    const char* host, const std::function<void(std::shared_future<void>)>& onConnected,
    const std::function<void()>& onDisconnected) {
    TransitionState(Created, Connecting);
    std::unique_ptr<OpenState> openState;
    try {
        onDisconnected_ = onDisconnected;
        OpenConnection(host);
        std::shared_ptr<MessageBus> self = shared_from_this();
        AttachListener(self);
        openState.reset(new OpenState(AdaptOpenCallback(onConnected)));
        openState->tempState = std::move(self);
        std::shared_future<void> opened = openState->GetFuture();
        // The reads start only once the bus is Connected (CompleteOpen), so
        // that a loss they report finds the state that accepts it.
        connection_->BeginOpen(false, &MessageBus::OnConnectCompleted, openState.get(), nullptr);
        // The open owns the state from here on; it may already be gone.
        openState.release();
        return opened;
    } catch (...) {
        openState.reset();
        UndoConnect();
        throw;
    }
}

// The connection for the pipe, its pass-through channel and the end point
// on it with logging on and a new factory, which the end point keeps.
void MessageBus::OpenConnection(const char* host) {
    Vantrel::Messaging::ConnectionInfo info;
    info.connectionType = Vantrel::Messaging::Pipe;
    info.role = Vantrel::Messaging::Client;
    info.connectTimeoutMs = kTerminalPipeConnectTimeoutMs;
    info.pipeName = host == nullptr && !localPipeName_.empty() ? localPipeName_ : TerminalPipeName(host);
    connection_.Reset(new Vantrel::Messaging::Connection(info, kTerminalConcurrentReads));

    RefCountedHolder<MessageFactory> factory(new MessageFactory());
    Vantrel::Messaging::IChannel* channel = connection_->CreateChannel("");
    endPoint_ = channel->CreateMsgEndPoint(factory.Get());
    endPoint_->SetMsgLogging(true);
}

// The listener on the end point; it reaches the bus through weak references
// only, and does nothing once the bus is gone.
void MessageBus::AttachListener(const std::weak_ptr<MessageBus>& weakBus) {
    RefCountedHolder<MessageEndPointEventListener> listener(new MessageEndPointEventListener(
        [weakBus](MsgArrivedEventArgs& args) {
            if (std::shared_ptr<MessageBus> bus = weakBus.lock()) bus->OnMessageArrived(args);
        },
        [weakBus](EndPointStatusChangedEventArgs& args) {
            if (std::shared_ptr<MessageBus> bus = weakBus.lock()) bus->OnEndPointStatusChanged(args);
        }));
    endPoint_->SetEventListener(listener.Get());
}

// Undoes what a failed Connect did, in reverse order (the open state is
// already gone).
void MessageBus::UndoConnect() {
    if (endPoint_ != nullptr) {
        endPoint_->SetEventListener(nullptr);
        endPoint_ = nullptr;
    }
    if (connection_) {
        connection_->Stop();
        connection_.Reset();
    }
    onDisconnected_ = nullptr;
    CriticalSectionLock hold(&lock_);
    state_ = Created;
}

void MessageBus::OnConnectCompleted(Vantrel::Util::IAsyncResult* result) {
    // Deleted whatever happens, last: it may hold the last reference to the bus.
    std::unique_ptr<OpenState> openState(static_cast<OpenState*>(result->GetState()));
    openState->tempState->CompleteOpen(*openState, result);
}

void MessageBus::CompleteOpen(OpenState& openState, Vantrel::Util::IAsyncResult* result) {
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
        EnterFailed();
        openState.SetException(failure);
    }
}

void MessageBus::Close() {
    if (connection_) connection_->Stop();
}

// ---- sending ------------------------------------------------------------------

int MessageBus::TakeCorrelationId() {
    CheckState(Connected);
    return ++nextCorrelationId_;
}

void MessageBus::EnterPending(int id, const std::shared_ptr<IAsyncExceptionState>& state,
                              const ResponseHandler& handler) {
    CriticalSectionLock hold(&lock_);
    if (state_ != Connected) throw std::logic_error(kInvalidStateText);
    pending_[id] = PendingHandler{state, handler};
}

void MessageBus::SendEntered(int id, bool entered, bool hasState, IMsg* msg) {
    try {
        endPoint_->Send(msg);
    } catch (...) {
        if (!entered) throw;
        bool forgotten = false;
        {
            CriticalSectionLock hold(&lock_);
            forgotten = pending_.erase(id) > 0;
        }
        // An entry the loss took is failed by the loss; reporting the send's
        // failure as well would complete the request twice.
        if (forgotten || !hasState) throw;
    }
}

void MessageBus::SendRequest(IRequest* request, const std::shared_ptr<IAsyncExceptionState>& state,
                             const ResponseHandler& handler) {
    const int id = TakeCorrelationId();
    request->SetCorrelationId(id);
    const bool entered = state != nullptr;
    if (entered) EnterPending(id, state, handler);
    SendEntered(id, entered, entered, request);
}

void MessageBus::SendLocalRequest(LocalRequest* request,
                                  const std::shared_ptr<IAsyncExceptionState>& state,
                                  const ResponseHandler& handler) {
    AssignText(request->message.appId(), appId_);
    AssignText(request->message.sessionId(), sessionId_);
    SendRequest(request, state, handler);
}

void MessageBus::SendRemoteRequest(RemoteRequest* request,
                                   const std::shared_ptr<IAsyncExceptionState>& state,
                                   const ResponseHandler& handler) {
    AssignText(request->message.appId(), appId_);
    AssignText(request->message.sessionId(), sessionId_);
    request->message.schemaVersion().makeValue(kRemoteControllerSchemaVersion);
    SendRequest(request, state, handler);
}

void MessageBus::SendOperation(VantrelLP::qevremotecontroller::Operation& operation,
                               const std::shared_ptr<IAsyncExceptionState>& state,
                               const ResponseHandler& handler) {
    const int id = TakeCorrelationId();
    AssignText(operation.appId(), appId_);
    AssignText(operation.sessionId(), sessionId_);
    operation.schemaVersion().makeValue(kRemoteControllerSchemaVersion);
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

    EnterPending(id, state, handler);
    SendEntered(id, true, state != nullptr, envelope.Get());
}

void MessageBus::RemoveRequest(int correlationId) {
    CriticalSectionLock hold(&lock_);
    pending_.erase(correlationId);
}

// ---- event handlers -----------------------------------------------------------

int MessageBus::AddEventHandler(const std::function<void(IMsg&)>& handler) {
    CriticalSectionLock hold(&lock_);
    const int id = ++nextHandlerId_;
    eventHandlers_[id] = handler;
    return id;
}

void MessageBus::RemoveEventHandler(int handlerId) {
    CriticalSectionLock hold(&lock_);
    eventHandlers_.erase(handlerId);
}

// ---- deliveries ---------------------------------------------------------------

void MessageBus::OnMessageArrived(MsgArrivedEventArgs& args) {
    IResponse* response = dynamic_cast<IResponse*>(args.msg);
    if (response == nullptr) throw std::bad_cast();
    const int32_t id = response->GetCorrelationId();
    if (id == kEventCorrelationId) {
        DeliverEvent(*args.msg);
    } else {
        DeliverResponse(id, *response);
    }
}

void MessageBus::DeliverEvent(IMsg& msg) {
    EventHandlerTable handlers;
    {
        CriticalSectionLock hold(&lock_);
        handlers = eventHandlers_;
    }
    for (auto& entry : handlers) entry.second(msg);
}

void MessageBus::DeliverResponse(int id, IResponse& response) {
    PendingHandler entry;
    {
        CriticalSectionLock hold(&lock_);
        PendingTable::iterator found = pending_.find(id);
        if (found == pending_.end()) return;
        entry = std::move(found->second);
        pending_.erase(found);
    }
    if (entry.handler(response)) return;
    bool kept = false;
    {
        CriticalSectionLock hold(&lock_);
        kept = state_ == Connected;
        if (kept) pending_.emplace(id, entry);
    }
    // The loss came while the handler ran and could not see the entry.
    if (!kept) FailTerminated(entry.state);
}

void MessageBus::FailTerminated(const std::shared_ptr<IAsyncExceptionState>& state) {
    if (state) state->SetException(std::make_exception_ptr(std::runtime_error(kTerminatedText)));
}

void MessageBus::OnEndPointStatusChanged(EndPointStatusChangedEventArgs& args) {
    if (!IsLoss(args.GetStatus())) return;
    TransitionState(Connected, Terminated);
    PendingTable moved;
    {
        CriticalSectionLock hold(&lock_);
        moved.swap(pending_);
    }
    // Every state gets its failure and onDisconnected runs even when one of
    // them throws (a state completed before, a callback that throws); the
    // first exception then goes back to the channel.
    std::exception_ptr first;
    for (auto& entry : moved) {
        try {
            FailTerminated(entry.second.state);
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
