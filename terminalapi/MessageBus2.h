// The throttling message bus: one request in flight at a time, and a
// back-off when the terminal refuses the head because the client sends too
// many requests per second.
//
// Every request joins a first-in, first-out queue; only the head is in
// flight. The head is sent when it joins an empty queue, and the next one
// when the head's handler has finished it. A throttling failure (a
// remote-controller failure with code -1 and the message "'# of server
// requests per sec' exceeded limit") keeps the head queued, says nothing to
// its caller and sends it again after 500, 1000, 2000, 4000, 5000, 5000, ...
// ms; any other answer starts the back-off again from 500 ms. The state, the
// open, the envelope, the event handlers and the loss are those of the plain
// bus (BusCore); the lock is also held while a request is handed to the end
// point, so it comes before the messaging library's end-point and channel
// locks. Win32 only.
#ifndef VANTREL_RUK_TERMINALAPI_MESSAGEBUS2_H
#define VANTREL_RUK_TERMINALAPI_MESSAGEBUS2_H

#include <terminalapi/BusCore.h>
#include <terminalapi/ClassBase.h>
#include <terminalapi/IMessageBus.h>
#include <terminalapi/NativeTimer.h>
#include <terminalapi/PendingRequest.h>

#include <messaging/IChannel.h>
#include <messaging/IMsg.h>
#include <messaging/IMsgEndPoint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// The first and the longest delay before a throttled head is sent again.
const int kThrottleFirstDelayMs = 500;
const int kThrottleLongestDelayMs = 5000;

class MessageBus2 : public IMessageBus,
                    public ClassBase,
                    public std::enable_shared_from_this<MessageBus2> {
public:
    // Writes "[qevtc] Creating connection with CCF_AUTO_HANDLE_THROTTLING.
    // [appId=..., session=...]" through the log hook.
    MessageBus2(const std::string& appId, const std::string& sessionId);
    MessageBus2(const MessageBus2&) = delete;
    MessageBus2& operator=(const MessageBus2&) = delete;
    // As the plain bus (listener, connection, then the queue without failing
    // anything); the retry timer last, waiting for a retry that runs.
    ~MessageBus2() override;

    std::shared_future<void> Connect(const char* host,
                                     const std::function<void(std::shared_future<void>)>& onConnected,
                                     const std::function<void()>& onDisconnected) override;
    void Close() override;
    // Each takes the next correlation id and queues the request (the
    // envelope of the operation); the state check and the queueing are one
    // step, so a loss either comes first (the send throws "Invalid operation
    // for current state.") or fails the queued request. A request that joins
    // an empty queue is handed to the end point at once; when that throws,
    // it leaves the queue and the exception goes to the caller.
    void SendLocalRequest(LocalRequest* request, const std::shared_ptr<IAsyncExceptionState>& state,
                          const ResponseHandler& handler) override;
    void SendRemoteRequest(RemoteRequest* request, const std::shared_ptr<IAsyncExceptionState>& state,
                           const ResponseHandler& handler) override;
    void SendOperation(VantrelLP::qevremotecontroller::Operation& operation,
                       const std::shared_ptr<IAsyncExceptionState>& state,
                       const ResponseHandler& handler) override;
    // Only the head can be removed: another id throws "[qevtc] internal
    // error: correlationId doesn't match on DequeueRequest [corid=..,
    // head=..]", an empty queue "[qevtc] internal error: queue is empty on
    // DequeueRequest". The record goes without completing its state; the next
    // request is sent.
    void RemoveRequest(int correlationId) override;
    int AddEventHandler(const std::function<void(Vantrel::Messaging::IMsg&)>& handler) override;
    void RemoveEventHandler(int handlerId) override;

    MessageBusState GetState();
    // Test seam: the local pipe name, as MessageBus::SetLocalPipeNameForTest.
    void SetLocalPipeNameForTest(const std::string& pipeName);
    // Test seam: the delay the next throttling failure waits.
    int GetRetryDelayMs() const { return retryDelay_.load(); }
    // Test seam: a retry is handed to starter (the retry to run and its delay
    // in ms) instead of a timer of the default timer queue. Set before
    // traffic starts.
    typedef std::function<void(const std::function<void()>& retry, int dueMs)> RetryStarter;
    void SetRetryStarterForTest(const RetryStarter& starter) { retryStarter_ = starter; }

    // Delivery of one arrived message (the end point's listener calls it).
    // Events go to every event handler; a throttling failure schedules the
    // head's retry; any other answer must carry the head's id and goes to the
    // head's handler. Failures are logged with "[qevtc] ..." and the message
    // dropped.
    void OnMessageArrived(Vantrel::Messaging::MsgArrivedEventArgs& args);
    // Status 2 or 3 while Connected: Terminated, every queued request
    // failed in queue order with "The connection was terminated.", then
    // onDisconnected.
    void OnEndPointStatusChanged(Vantrel::Messaging::EndPointStatusChangedEventArgs& args);

private:
    friend class BusOpen<MessageBus2>;

    // Queues the record (after the state check, in one hold of the lock) and
    // sends it when the queue was empty; returns the queue's new length.
    size_t EnqueueRequest(const PendingRequest& record);
    // Numbers, identifies and queues a plain schema request.
    template <class SchemaRequest>
    void SendRequest(SchemaRequest* request, const std::shared_ptr<IAsyncExceptionState>& state,
                     const ResponseHandler& handler);
    // Hands the head to the end point (again, or the first time). A head
    // whose send throws leaves the queue, its state gets the failure, and the
    // next one is tried.
    void SendNext();
    // The head's handler, under the lock; throws the "internal error" texts.
    ResponseHandler GetQueueHead(int id);
    PendingRequest DequeueRequest(int id);
    // Makes a new retry timer (the old one destroyed first) due after the
    // current delay, and doubles the delay up to its longest.
    void ScheduleRetry();
    static void OnRetryTimer(const std::weak_ptr<MessageBus2>& weakBus);
    void DeliverAnswer(int id, Vantrel::Messaging::IResponse& response);

    BusCore core_;                         // state, connection, identity, event handlers
    std::deque<PendingRequest> queue_;     // guarded by core_.Lock(); the head is in flight
    std::atomic<int> retryDelay_;          // ms; changed by the serial deliveries
    std::unique_ptr<NativeTimer> retryTimer_;  // replaced by the serial deliveries
    RetryStarter retryStarter_;                // test seam; empty: the timer
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
