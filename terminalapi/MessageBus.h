// The plain message bus: the client's path to the terminal, with any number
// of requests in flight.
//
// The bus owns the messaging library's connection to the terminal's pipe and
// the message end point on its pass-through channel. It numbers every
// request with a correlation id (1, 2, ... per bus, never reused), fills in
// the client's identity, keeps the response handler of every request in
// flight under its id, routes each arriving response to its handler and each
// unsolicited event (correlation id -1) to every event handler, and fails
// every request in flight with std::runtime_error "The connection was
// terminated." when the connection is lost.
//
// States: Created --Connect--> Connecting --open completed--> Connected
// --connection lost--> Terminated; Connecting --open failed--> Failed. Only
// Created accepts Connect and only Connected accepts a send; anything else
// throws std::logic_error "Invalid operation for current state.". Failed and
// Terminated are final: a new connection makes a new bus.
//
// Threads: Connect, the sends, Close and the handler tables run on the
// callers' threads; the open completes on the pipe-connect work item;
// responses, events and the loss arrive on the connection's delivery thread.
// Handlers, the open callback, the disconnect callback and the end point's
// Send are always called with the bus's lock released, so they may call
// back into the bus.
#ifndef VANTREL_RUK_TERMINALAPI_MESSAGEBUS_H
#define VANTREL_RUK_TERMINALAPI_MESSAGEBUS_H

#include <terminalapi/BusCore.h>
#include <terminalapi/ClassBase.h>
#include <terminalapi/IAsyncExceptionState.h>
#include <terminalapi/IMessageBus.h>

#include <messaging/IChannel.h>
#include <messaging/IConnection.h>
#include <messaging/IMsg.h>
#include <messaging/IMsgEndPoint.h>
#include <util/AsyncResult.h>
#include <util/Platform.h>
#include <util/RefCountedObject.h>

#include <qevremotecontroller_messages.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <unordered_map>

namespace vantrel {
namespace ruk {
namespace terminalapi {

class MessageBus : public IMessageBus,
                   public ClassBase,
                   public std::enable_shared_from_this<MessageBus> {
public:
    // A bus in state Created that fills appId and sessionId into every
    // request. It must be owned by a std::shared_ptr before Connect.
    MessageBus(const std::string& appId, const std::string& sessionId);
    MessageBus(const MessageBus&) = delete;
    MessageBus& operator=(const MessageBus&) = delete;
    // Detaches the listener (no event reaches the bus afterwards), stops and
    // releases the connection, then drops the tables without completing
    // anything: a request state that only its entry held ends with
    // std::future_error (broken_promise). Sends nothing to the terminal.
    ~MessageBus() override;

    // Starts the asynchronous open of the terminal's pipe (TerminalPipeName
    // of host, or the test's local pipe name), through a connection with 3
    // reads and a 1000 ms connect time-out, a message end point on its
    // pass-through channel with message logging on and a new MessageFactory.
    // The future (handed to onConnected, on the completing thread) is ready
    // once the pipe is open and the bus Connected, or holds the open's
    // error with the bus Failed. Throws, with everything it did undone and
    // the bus back in Created: std::logic_error "Invalid operation for
    // current state." unless Created (nothing is undone then),
    // std::system_error "Failed to get session ID.", std::bad_weak_ptr for a
    // bus not owned by a shared pointer, and what the connection throws.
    std::shared_future<void> Connect(const char* host,
                                     const std::function<void(std::shared_future<void>)>& onConnected,
                                     const std::function<void()>& onDisconnected) override;

    // Stops the connection (the pipe closes, no loss is reported); takes no
    // lock and changes no state: pending requests stay pending and
    // onDisconnected is not called.
    void Close() override;

    // Sets the operation's appId and sessionId and sends it as a schema
    // message; see SendRemoteRequest.
    void SendLocalRequest(LocalRequest* request, const std::shared_ptr<IAsyncExceptionState>& state,
                          const ResponseHandler& handler) override;

    // Sets the operation's appId, sessionId and schemaVersion 2, gives it the
    // next correlation id and sends it as a plain schema message from the
    // calling thread. With a state, handler is kept under the id until it
    // returns true or the connection is lost; without one nothing is kept.
    // Throws std::logic_error "Invalid operation for current state." unless
    // Connected; the state check and the entering of the handler are one
    // step, so a loss either comes first (and the send throws) or finds the
    // entry (and fails it). Throws what the end point's Send throws, the
    // handler then forgotten, unless the loss had already taken the entry:
    // the state then carries the loss and nothing is thrown, so that a
    // request ends once.
    void SendRemoteRequest(RemoteRequest* request, const std::shared_ptr<IAsyncExceptionState>& state,
                           const ResponseHandler& handler) override;

    // Gives the operation the next correlation id, sets its appId, sessionId
    // and schemaVersion 2, BER-encodes it (a 4096-byte stack arena first)
    // and sends it inside an Envelope {appId, sessionId, the id,
    // "qev_remote_controller", 2, the request's selection id, the encoding}.
    // The handler is kept under the id (with or without a state). Throws as
    // SendRemoteRequest, and std::runtime_error "Failed to encode request."
    // when the operation does not encode (nothing is kept then).
    void SendOperation(VantrelLP::qevremotecontroller::Operation& operation,
                       const std::shared_ptr<IAsyncExceptionState>& state,
                       const ResponseHandler& handler) override;

    // Forgets the handler of the id; its state is not completed.
    void RemoveRequest(int correlationId) override;

    // Registers a handler of unsolicited messages; ids count from 1. Any
    // state.
    int AddEventHandler(const std::function<void(Vantrel::Messaging::IMsg&)>& handler) override;
    // Unregisters it; an unknown id changes nothing. A handler removed while
    // an event is being delivered still receives that event.
    void RemoveEventHandler(int handlerId) override;

    // The current state.
    MessageBusState GetState();

    // The pipe name the bus opens: "\\<host>\pipe\terminal_api" for a host,
    // else the decimal Windows session id of this process and
    // ":terminal_api" (the pipe transport puts "\\.\pipe\" in front).
    // Throws std::system_error "Failed to get session ID." when the session
    // id cannot be read.
    static std::string TerminalPipeName(const char* host);

    // Test seam: the name Connect opens when no host is given, in place of
    // the session's "<id>:terminal_api", so that tests running side by side
    // each have a pipe of their own. Empty (the default) means the session's
    // name. Call before Connect.
    void SetLocalPipeNameForTest(const std::string& pipeName);
    // Test seam: the connection's streams from factory instead of the
    // process-wide stream factory (in-memory streams on the host). Call
    // before Connect; the factory must outlive the bus.
    void SetStreamFactoryForTest(Vantrel::Messaging::IStreamFactory* factory);

    // Delivery of one arrived message (the end point's listener calls it on
    // the delivering thread). The message must be an IResponse (else
    // std::bad_cast). Id -1: every event handler is called with it, on a
    // copy of the table. Another id: the entry is taken out of the table and
    // its handler called; false puts it back under the same id while the bus
    // is Connected, and after a loss fails its state as the loss does. An
    // unknown id is dropped. What a handler throws goes to the caller, the
    // entry already gone.
    void OnMessageArrived(Vantrel::Messaging::MsgArrivedEventArgs& args);

    // A status change of the end point (its listener calls it). Status 2 or
    // 3 while Connected: Terminated, every pending state failed with
    // std::runtime_error "The connection was terminated.", then
    // onDisconnected. In another state it throws std::logic_error "Invalid
    // operation for current state." and does nothing else; other statuses
    // are ignored.
    void OnEndPointStatusChanged(Vantrel::Messaging::EndPointStatusChangedEventArgs& args);

private:
    friend class BusOpen<MessageBus>;

    // A request in flight: its exception sink (may be null) and its handler.
    struct PendingHandler {
        std::shared_ptr<IAsyncExceptionState> state;
        ResponseHandler handler;
    };
    typedef std::unordered_map<int, PendingHandler> PendingTable;

    // Throws unless Connected and enters the handler under id, in one hold
    // of the lock, so that a loss either comes first (and the send throws) or
    // finds the entry (and fails it).
    void EnterPending(int id, const std::shared_ptr<IAsyncExceptionState>& state,
                      const ResponseHandler& handler);
    // Sends msg; on failure forgets the id's entry and rethrows, unless the
    // loss took the entry first: its state then carries the failure.
    void SendEntered(int id, bool entered, bool hasState, Vantrel::Messaging::IMsg* msg);
    void SendRequest(Vantrel::Messaging::IRequest* request,
                     const std::shared_ptr<IAsyncExceptionState>& state, const ResponseHandler& handler);
    void DeliverResponse(int id, Vantrel::Messaging::IResponse& response);

    BusCore core_;          // state, connection, identity, event handlers
    PendingTable pending_;  // guarded by core_.Lock()
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
