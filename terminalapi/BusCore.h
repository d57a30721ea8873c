// What the two message buses share: the state and its checks, the
// connection to the terminal's pipe with its end point and listener, the
// open, the client's identity, the envelope of an operation, the handlers of
// unsolicited messages and the report of a lost connection. Each bus keeps
// one BusCore and adds how it holds its requests (a table of any number in
// flight, or a queue with one in flight).
#ifndef VANTREL_RUK_TERMINALAPI_BUSCORE_H
#define VANTREL_RUK_TERMINALAPI_BUSCORE_H

#include <terminalapi/AsyncState.h>
#include <terminalapi/IAsyncExceptionState.h>
#include <terminalapi/IAsyncState.h>
#include <terminalapi/IMessageBus.h>
#include <terminalapi/Request.h>

#include <messaging/IChannel.h>
#include <messaging/IConnection.h>
#include <messaging/IMsg.h>
#include <messaging/IMsgEndPoint.h>
#include <messaging/IStream.h>
#include <util/AsyncResult.h>
#include <util/Platform.h>
#include <util/RefCountedObject.h>

#include <qevdornmsg_messages.h>
#include <qevremotecontroller_messages.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// The connect time-out of the terminal's pipe, in milliseconds.
const int kTerminalPipeConnectTimeoutMs = 1000;
// The reads the connection keeps outstanding.
const int kTerminalConcurrentReads = 3;

typedef Request<VantrelLP::qevdornmsg::Envelope, 2, 2> EnvelopeRequest;

class BusCore {
public:
    BusCore(const std::string& appId, const std::string& sessionId);
    BusCore(const BusCore&) = delete;
    BusCore& operator=(const BusCore&) = delete;
    // Shutdown, if the bus did not.
    ~BusCore();

    // Detaches the listener (no event reaches the bus afterwards), stops and
    // releases the connection. Sends nothing to the terminal. A bus calls it
    // first when it is destroyed, before its requests go.
    void Shutdown();

    // ---- the state; Lock() also guards what the bus keeps beside it --------
    Vantrel::Util::CriticalSection& Lock() { return lock_; }
    // The state; the caller holds Lock().
    MessageBusState StateLocked() const { return state_; }
    MessageBusState GetState();
    // Throw std::logic_error "Invalid operation for current state." unless
    // the state is expected (from); TransitionState then sets it to to.
    void CheckState(MessageBusState expected);
    void CheckStateLocked(MessageBusState expected) const;
    void TransitionState(MessageBusState from, MessageBusState to);

    // ---- the connection ------------------------------------------------------
    // The pipe name: "\\<host>\pipe\terminal_api" for a host, else the
    // decimal Windows session id and ":terminal_api". Throws
    // std::system_error "Failed to get session ID.".
    static std::string TerminalPipeName(const char* host);
    void SetLocalPipeNameForTest(const std::string& pipeName) { localPipeName_ = pipeName; }
    // Test seam: the streams of the connection come from factory (null: the
    // process-wide stream factory), so that a bus runs over in-memory
    // streams where there is no pipe. Call before Connect.
    void SetStreamFactoryForTest(Vantrel::Messaging::IStreamFactory* factory) {
        streamFactory_ = factory;
    }
    // Keeps the disconnect callback and makes the connection (3 reads,
    // 1000 ms), its pass-through channel, the message end point with logging
    // on and a new factory, and the listener that calls the given functions
    // (each holding only a weak reference to the bus). The caller undoes a
    // failure with Undo.
    void Open(const char* host, const std::function<void()>& onDisconnected,
              const std::function<void(Vantrel::Messaging::MsgArrivedEventArgs&)>& onMsgArrived,
              const std::function<void(Vantrel::Messaging::EndPointStatusChangedEventArgs&)>&
                  onStatusChanged);
    // Begins the open of the pipe; the reads start only once the open has
    // completed and the bus is Connected (CompleteOpen).
    void BeginOpen(Vantrel::Util::AsyncCallback callback, void* state);
    // The open completed: Connected, the reads started, the open state's
    // value; or, on any failure, the connection stopped, the bus Failed and
    // the open state's error.
    void CompleteOpen(IAsyncState<void>& openState, Vantrel::Util::IAsyncResult* result);
    // Undoes a failed Connect: listener, end point, connection, the
    // disconnect callback, back to Created.
    void Undo();
    // Stops the connection; no state changes.
    void Close();
    Vantrel::Messaging::IMsgEndPoint* EndPoint() const { return endPoint_; }

    // ---- requests ------------------------------------------------------------
    // The next correlation id (1, 2, ...); throws unless Connected.
    int TakeCorrelationId();
    // The identity of the client in an operation (and schemaVersion 2 for
    // a remote-controller one).
    void Identify(VantrelLP::qevlocalcontroller::Operation& operation) const;
    void Identify(VantrelLP::qevremotecontroller::Operation& operation) const;
    // The operation with its identity and the id, BER-encoded (a 4096-byte
    // stack arena first) into an Envelope {appId, sessionId, id,
    // "qev_remote_controller", 2, the request's selection id, the encoding}.
    // Throws std::runtime_error "Failed to encode request.".
    Vantrel::Util::RefCountedHolder<EnvelopeRequest> MakeEnvelope(
        VantrelLP::qevremotecontroller::Operation& operation, int id) const;

    // ---- unsolicited messages -------------------------------------------------
    int AddEventHandler(const std::function<void(Vantrel::Messaging::IMsg&)>& handler);
    void RemoveEventHandler(int handlerId);
    // Calls every handler with msg, on a copy of the table taken under Lock().
    void DeliverEvent(Vantrel::Messaging::IMsg& msg);

    // The correlation id of an event: it answers no request and goes to
    // every event handler.
    static const int32_t kEventCorrelationId = -1;

    // ---- the loss ------------------------------------------------------------
    // The end point statuses that mean the connection is gone: 2,
    // Disconnected, and 3, which the buses treat alike.
    static bool IsLoss(int status) { return status == 2 || status == 3; }
    // Connected to Terminated (throws in any other state); the caller then
    // takes its requests out and hands their states to ReportLoss.
    void EnterTerminated() { TransitionState(Connected, Terminated); }
    // Fails every state (null ones skipped), in order, with
    // std::runtime_error "The connection was terminated.", then calls the
    // disconnect callback; every one of them runs even when one throws, and
    // the first exception is rethrown at the end.
    void ReportLoss(const std::vector<std::shared_ptr<IAsyncExceptionState>>& states);
    // Fails one state as the loss does.
    static void FailTerminated(const std::shared_ptr<IAsyncExceptionState>& state);

private:
    typedef std::unordered_map<int, std::function<void(Vantrel::Messaging::IMsg&)>>
        EventHandlerTable;

    MessageBusState state_;                // guarded by lock_
    Vantrel::Util::CriticalSection lock_;  // held only for a state or table change
    const std::string appId_;
    const std::string sessionId_;
    Vantrel::Util::RefCountedHolder<Vantrel::Messaging::IConnection> connection_;  // set by Open
    Vantrel::Messaging::IMsgEndPoint* endPoint_;  // not counted: the channel owns it
    std::function<void()> onDisconnected_;        // set by Open
    std::atomic<int32_t> nextCorrelationId_;      // atomic increments only
    int32_t nextHandlerId_;                       // guarded by lock_
    EventHandlerTable eventHandlers_;             // guarded by lock_
    std::string localPipeName_;                   // test seam; empty: the session's name
    Vantrel::Messaging::IStreamFactory* streamFactory_ = nullptr;  // test seam; not owned
};

// The open callback in the form the open state takes; empty stays empty.
std::function<void(std::shared_future<void>&)> AdaptOpenCallback(
    const std::function<void(std::shared_future<void>)>& onConnected);

// Connect of a bus of class Bus (MessageBus, MessageBus2), which keeps its
// BusCore in core_ and delivers through OnMessageArrived and
// OnEndPointStatusChanged: the open state (owned by the open in flight; its
// temporary state keeps the bus alive until the open has completed) and the
// listener that reaches the bus through weak references only.
template <class Bus>
class BusOpen {
public:
    typedef AsyncState<void, std::shared_ptr<Bus>> OpenState;

    static std::shared_future<void> Connect(
        Bus& bus, const char* host, const std::function<void(std::shared_future<void>)>& onConnected,
        const std::function<void()>& onDisconnected) {
        bus.core_.TransitionState(Created, Connecting);
        std::unique_ptr<OpenState> openState;
        try {
            std::shared_ptr<Bus> self = bus.shared_from_this();  // std::bad_weak_ptr when not shared
            std::weak_ptr<Bus> weakBus = self;
            bus.core_.Open(
                host, onDisconnected,
                [weakBus](Vantrel::Messaging::MsgArrivedEventArgs& args) {
                    if (std::shared_ptr<Bus> live = weakBus.lock()) live->OnMessageArrived(args);
                },
                [weakBus](Vantrel::Messaging::EndPointStatusChangedEventArgs& args) {
                    if (std::shared_ptr<Bus> live = weakBus.lock()) live->OnEndPointStatusChanged(args);
                });
            openState.reset(new OpenState(AdaptOpenCallback(onConnected)));
            openState->tempState = std::move(self);
            std::shared_future<void> opened = openState->GetFuture();
            bus.core_.BeginOpen(&BusOpen::OnConnectCompleted, openState.get());
            // The open owns the state from here on; it may already be gone.
            openState.release();
            return opened;
        } catch (...) {
            openState.reset();
            bus.core_.Undo();
            throw;
        }
    }

private:
    static void OnConnectCompleted(Vantrel::Util::IAsyncResult* result) {
        // Deleted whatever happens, last: it may hold the last reference to the bus.
        std::unique_ptr<OpenState> openState(static_cast<OpenState*>(result->GetState()));
        openState->tempState->core_.CompleteOpen(*openState, result);
    }
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
