// A message bus for the terminal-connection tests: it keeps what is sent,
// answers as a test tells it, and behaves as the real bus where the
// connection relies on it: correlation ids from 1, a handler that returns
// false stays pending, unsolicited events go to every event handler, a lost
// connection fails every pending request with "The connection was
// terminated.", and a refusing bus throws before anything is pending. An
// exception of a response handler is kept (the real bus's delivery logs it);
// its request is no longer pending. Safe to use from several threads.
#ifndef VANTREL_RUK_TERMINALAPI_TEST_FAKEMESSAGEBUS_H
#define VANTREL_RUK_TERMINALAPI_TEST_FAKEMESSAGEBUS_H

#include <terminalapi/ClassBase.h>
#include <terminalapi/IMessageBus.h>

#include <qevdornmsg_messages.h>
#include <qevlocalcontroller_messages.h>
#include <qevremotecontroller_messages.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

// One request the bus was asked to send.
struct SentRequest {
    // True for SendLocalRequest, false for SendOperation.
    bool local = false;
    int correlationId = 0;
    VantrelLP::qevremotecontroller::Operation operation;
    VantrelLP::qevlocalcontroller::Operation localOperation;
};

class FakeMessageBus : public IMessageBus, public ClassBase {
public:
    FakeMessageBus() = default;
    ~FakeMessageBus() override = default;

    // Not used by the connection: throws std::logic_error.
    std::shared_future<void> Connect(const char* host,
                                     const std::function<void(std::shared_future<void>)>& onConnected,
                                     const std::function<void()>& onDisconnected) override;
    void Close() override {}
    void SendLocalRequest(LocalRequest* request, const std::shared_ptr<IAsyncExceptionState>& state,
                          const ResponseHandler& handler) override;
    // Not used by the connection: throws std::logic_error.
    void SendRemoteRequest(RemoteRequest* request,
                           const std::shared_ptr<IAsyncExceptionState>& state,
                           const ResponseHandler& handler) override;
    void SendOperation(VantrelLP::qevremotecontroller::Operation& operation,
                       const std::shared_ptr<IAsyncExceptionState>& state,
                       const ResponseHandler& handler) override;
    void RemoveRequest(int correlationId) override;
    int AddEventHandler(const std::function<void(Vantrel::Messaging::IMsg&)>& handler) override;
    void RemoveEventHandler(int handlerId) override;

    // From now on every send throws std::logic_error "Invalid operation for
    // current state." (as a bus that is not connected).
    void Refuse();

    // Called with each request as it is sent, before it is pending.
    void OnSend(const std::function<void(const SentRequest&)>& observer);

    // The requests sent so far, in order.
    std::vector<SentRequest> Sent() const;
    // The last request sent; there must be one.
    SentRequest Last() const;

    // Answers the pending request id with event (its correlation id set to
    // id) on the calling thread; false when id is not pending. The remote
    // form arrives as Response<qevremotecontroller::Event, 1, 2>, the local
    // one as Response<qevlocalcontroller::Event, 0, 1>, the envelope as
    // Response<qevdornmsg::Envelope, 2, 2>.
    bool Answer(int id, const VantrelLP::qevremotecontroller::Event& event);
    bool Answer(int id, const VantrelLP::qevlocalcontroller::Event& event);
    bool Answer(int id, const VantrelLP::qevdornmsg::Envelope& envelope);

    // Delivers an unsolicited event (correlation id -1) to every event
    // handler, on the calling thread.
    void DeliverEvent(const VantrelLP::qevremotecontroller::Event& event);
    void DeliverEvent(const VantrelLP::qevlocalcontroller::Event& event);

    // The connection is lost: every pending request fails with
    // std::runtime_error "The connection was terminated.", and later sends
    // are refused.
    void Terminate();

    // Requests pending now.
    size_t PendingCount() const;
    bool IsPending(int id) const;
    // Ids given to RemoveRequest, in order.
    std::vector<int> Removed() const;
    // Texts of the exceptions that response handlers threw, in order.
    std::vector<std::string> HandlerErrors() const;
    // Event handlers registered now.
    size_t EventHandlerCount() const;

private:
    struct Pending {
        std::shared_ptr<IAsyncExceptionState> state;
        ResponseHandler handler;
    };

    int Register(const std::shared_ptr<IAsyncExceptionState>& state, const ResponseHandler& handler,
                 SentRequest& sent);
    bool Deliver(int id, Vantrel::Messaging::IResponse& response);
    void DeliverToEventHandlers(Vantrel::Messaging::IMsg& message);

    mutable std::mutex mutex;
    // Guarded by mutex.
    bool refusing = false;
    int nextId = 0;
    int nextHandlerId = 0;
    std::map<int, Pending> pending;
    std::map<int, std::function<void(Vantrel::Messaging::IMsg&)>> eventHandlers;
    std::vector<SentRequest> sent;
    std::vector<int> removed;
    std::vector<std::string> handlerErrors;
    std::function<void(const SentRequest&)> observer;
};

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
