// The client's single path to the terminal, as the rest of the client sees
// it: the open of the pipe, the requests with their response handlers, and
// the handlers of unsolicited messages.
#ifndef VANTREL_RUK_TERMINALAPI_IMESSAGEBUS_H
#define VANTREL_RUK_TERMINALAPI_IMESSAGEBUS_H

#include <terminalapi/IAsyncExceptionState.h>
#include <terminalapi/Request.h>

#include <messaging/IMsg.h>

#include <qevlocalcontroller_messages.h>
#include <qevremotecontroller_messages.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// The state of a bus; Failed and Terminated are final.
enum MessageBusState : int32_t {
    Created = 0,
    Connecting = 1,
    Connected = 2,
    Failed = 3,
    Terminated = 4,
};

// Called with each answer to a request, on the delivering thread and outside
// the bus's lock: true when the request is finished, false when more answers
// with its correlation id follow.
typedef std::function<bool(Vantrel::Messaging::IResponse&)> ResponseHandler;

typedef Request<VantrelLP::qevlocalcontroller::Operation, 0, 1> LocalRequest;
typedef Request<VantrelLP::qevremotecontroller::Operation, 1, 2> RemoteRequest;

// No virtual destructor: a bus is destroyed through its class (or ClassBase).
// The sends return once the message has been handed to the end point; errors
// up to then are thrown to the caller, later ones reach the request's state
// through its handler or the loss of the connection.
class IMessageBus {
public:
    // Starts the asynchronous open of the terminal's pipe (of the local
    // terminal when host is null); the future holds the open's outcome and
    // onConnected is called with it on the completing thread.
    virtual std::shared_future<void> Connect(
        const char* host, const std::function<void(std::shared_future<void>)>& onConnected,
        const std::function<void()>& onDisconnected) = 0;
    // Stops the connection; pending requests stay pending.
    virtual void Close() = 0;
    // Fills appId and sessionId and sends.
    virtual void SendLocalRequest(LocalRequest* request,
                                  const std::shared_ptr<IAsyncExceptionState>& state,
                                  const ResponseHandler& handler) = 0;
    // Fills appId, sessionId and schemaVersion 2 and sends.
    virtual void SendRemoteRequest(RemoteRequest* request,
                                   const std::shared_ptr<IAsyncExceptionState>& state,
                                   const ResponseHandler& handler) = 0;
    // Fills the operation and sends it inside an envelope.
    virtual void SendOperation(VantrelLP::qevremotecontroller::Operation& operation,
                               const std::shared_ptr<IAsyncExceptionState>& state,
                               const ResponseHandler& handler) = 0;
    // Forgets the pending handler of the id (its state is not completed).
    virtual void RemoveRequest(int correlationId) = 0;
    // Registers a handler of unsolicited messages; returns its id.
    virtual int AddEventHandler(const std::function<void(Vantrel::Messaging::IMsg&)>& handler) = 0;
    virtual void RemoveEventHandler(int handlerId) = 0;

protected:
    ~IMessageBus() = default;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
