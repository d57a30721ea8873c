// The throttling message bus: its queue, the sends, the retries, the
// deliveries and the loss (the rest is the buses' common core).
#include <terminalapi/MessageBus2.h>

#include <terminalapi/Response.h>

#include <util/CriticalSectionLock.h>
#include <util/LogHook.h>
#include <util/Platform.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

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

// This must be the same specialisation that MessageFactory creates for the remote-controller
// schema. The dynamic_cast in IsThrottlingFailure does not match an instantiation with other
// template numbers, so every throttling refusal would then pass as an ordinary answer.
typedef Response<VantrelLP::qevremotecontroller::Event, 1, 2> RemoteEvent;

const int32_t kThrottleCode = -1;
const char kThrottleMessage[] = "'# of server requests per sec' exceeded limit";
const int kFailureSelection = 1;

void Log(const std::string& text) { Vantrel::Util::gLogHook(text.c_str()); }

// A remote-controller failure with code -1 and exactly the throttling text.
bool IsThrottlingFailure(IMsg& msg) {
    // The pointer form of the cast yields null for a message of another schema, so such a message
    // is treated as an ordinary answer instead of raising std::bad_cast.
    RemoteEvent* event = dynamic_cast<RemoteEvent*>(&msg);
    if (event == nullptr) return false;
    const VantrelLP::qevremotecontroller::Response& response = event->message->response();
    if (response.selectionId() != kFailureSelection) return false;
    const VantrelLP::qevremotecontroller::Failure& failure = response.failure();
    if (failure.code() != kThrottleCode || failure.message().isNull()) return false;
    const VantrelLP::schemacommon::String& text = failure.message().value();
    // sizeof counts the terminating zero, so 46 - 1 = 45 characters are compared. The length test
    // comes first and keeps memcmp inside both buffers; a longer text that merely starts with the
    // phrase does not match.
    return text.size() == sizeof kThrottleMessage - 1 &&
           std::memcmp(text.data(), kThrottleMessage, text.size()) == 0;
}

std::string MismatchText(const char* where, int id, int head) {
    return std::string("[qevtc] internal error: correlationId doesn't match on ") + where +
           " [corid=" + std::to_string(id) + ", head=" + std::to_string(head) + "]";
}

// The last strong reference to the bus may be the retry timer's own: the
// bus would then be destroyed on the timer's thread, and its timer's
// deletion would wait for the very callback it runs in. The reference goes
// on a pool thread instead.
unsigned long VANTREL_STDCALL ReleaseOnPool(void* held) {
    delete static_cast<std::shared_ptr<MessageBus2>*>(held);
    return 0;
}

// Without a pool thread the bus stays alive rather than deadlock.
void ReleaseOffTimerThread(std::shared_ptr<MessageBus2> bus) {
    // The reference is moved, not copied, so the timer's thread keeps none. ReleaseOnPool owns the
    // heap object from here on.
    std::shared_ptr<MessageBus2>* held = new std::shared_ptr<MessageBus2>(std::move(bus));
    Vantrel::Util::QueueWorkItem(&ReleaseOnPool, held, false);
}

}  // namespace

MessageBus2::MessageBus2(const std::string& appId, const std::string& sessionId)
    : core_(appId, sessionId), retryDelay_(kThrottleFirstDelayMs) {
    Log("[qevtc] Creating connection with CCF_AUTO_HANDLE_THROTTLING. [appId=" + appId +
        ", session=" + sessionId + "]");
}

MessageBus2::~MessageBus2() {
    // Shutdown comes first: once the listener is detached, no delivery can use the queue or
    // replace the timer while they are being torn down.
    core_.Shutdown();
    queue_.clear();
    // A retry still running here can no longer lock its weak pointer, or has already given its
    // reference away, so this wait ends.
    retryTimer_.reset();
}

MessageBusState MessageBus2::GetState() { return core_.GetState(); }

void MessageBus2::SetLocalPipeNameForTest(const std::string& pipeName) {
    core_.SetLocalPipeNameForTest(pipeName);
}

std::shared_future<void> MessageBus2::Connect(
    const char* host, const std::function<void(std::shared_future<void>)>& onConnected,
    const std::function<void()>& onDisconnected) {
    return BusOpen<MessageBus2>::Connect(*this, host, onConnected, onDisconnected);
}

void MessageBus2::Close() { core_.Close(); }

int MessageBus2::AddEventHandler(const std::function<void(IMsg&)>& handler) {
    return core_.AddEventHandler(handler);
}

void MessageBus2::RemoveEventHandler(int handlerId) { core_.RemoveEventHandler(handlerId); }

// ---- the queue ----------------------------------------------------------------

size_t MessageBus2::EnqueueRequest(const PendingRequest& record) {
    CriticalSectionLock hold(&core_.Lock());
    core_.CheckStateLocked(Connected);
    if (core_.EndPoint() == nullptr) return queue_.size();
    queue_.push_back(record);
    // A length of 1 after the push means nothing was in flight. With a longer queue the record
    // just waits, and DeliverAnswer or RemoveRequest gets to it through SendNext.
    if (queue_.size() == 1) {
        try {
            // The record holds a reference on the request for the send.
            core_.EndPoint()->Send(queue_.front().request.Get());
        } catch (...) {
            // The lock has kept other threads out since the push, so the front is still this
            // record and no other caller's request is dropped.
            queue_.pop_front();
            throw;
        }
    }
    return queue_.size();
}

void MessageBus2::SendNext() {
    // Failures are collected under the lock and reported after its release, so that nothing a
    // state sets off runs while the bus is locked.
    std::vector<std::pair<std::shared_ptr<IAsyncExceptionState>, std::exception_ptr>> failed;
    {
        CriticalSectionLock hold(&core_.Lock());
        // With 4, 5 and 6 queued and the sends of 4 and 5 throwing, both are popped, 6 is sent and
        // the loop ends with 6 still at the front. An empty queue makes this a no-op, as when a
        // retry fires after a loss has emptied it.
        while (core_.EndPoint() != nullptr && !queue_.empty()) {
            try {
                core_.EndPoint()->Send(queue_.front().request.Get());
                break;
            } catch (...) {
                // A head that cannot be sent would hold back everything
                // behind it: it leaves the queue and its caller learns why.
                failed.emplace_back(queue_.front().state, std::current_exception());
                queue_.pop_front();
            }
        }
    }
    for (auto& entry : failed) {
        if (entry.first) entry.first->SetException(entry.second);
    }
}

ResponseHandler MessageBus2::GetQueueHead(int id) {
    CriticalSectionLock hold(&core_.Lock());
    if (queue_.empty()) throw std::runtime_error("[qevtc] internal error: queue is empty on GetQueueHead");
    const int head = queue_.front().request->GetCorrelationId();
    if (head != id) throw std::runtime_error(MismatchText("GetQueueHead", id, head));
    // Returns a copy, so the caller can run the handler without the lock and even after the record
    // has left the queue.
    return queue_.front().handler;
}

PendingRequest MessageBus2::DequeueRequest(int id) {
    CriticalSectionLock hold(&core_.Lock());
    if (queue_.empty()) {
        throw std::runtime_error("[qevtc] internal error: queue is empty on DequeueRequest");
    }
    const int head = queue_.front().request->GetCorrelationId();
    if (head != id) throw std::runtime_error(MismatchText("DequeueRequest", id, head));
    PendingRequest record = queue_.front();
    queue_.pop_front();
    return record;
}

// ---- sending ------------------------------------------------------------------

template <class SchemaRequest>
void MessageBus2::SendRequest(SchemaRequest* request,
                              const std::shared_ptr<IAsyncExceptionState>& state,
                              const ResponseHandler& handler) {
    // Numbering and queueing are separate steps, so ids need not be in queue order: one thread may
    // take 7, another take 8 and queue it first. Answers are therefore matched against the id at
    // the front, not against a running count.
    const int id = core_.TakeCorrelationId();
    core_.Identify(request->message);
    request->SetCorrelationId(id);
    EnqueueRequest(PendingRequest(handler, state, request));
}

void MessageBus2::SendLocalRequest(LocalRequest* request,
                                   const std::shared_ptr<IAsyncExceptionState>& state,
                                   const ResponseHandler& handler) {
    SendRequest(request, state, handler);
}

void MessageBus2::SendRemoteRequest(RemoteRequest* request,
                                    const std::shared_ptr<IAsyncExceptionState>& state,
                                    const ResponseHandler& handler) {
    SendRequest(request, state, handler);
}

void MessageBus2::SendOperation(VantrelLP::qevremotecontroller::Operation& operation,
                                const std::shared_ptr<IAsyncExceptionState>& state,
                                const ResponseHandler& handler) {
    const int id = core_.TakeCorrelationId();
    Vantrel::Util::RefCountedHolder<EnvelopeRequest> envelope = core_.MakeEnvelope(operation, id);
    // The record takes its own reference on the envelope, which keeps it alive for later sends
    // after the local holder lets go on return.
    EnqueueRequest(PendingRequest(handler, state, envelope.Get()));
}

void MessageBus2::RemoveRequest(int correlationId) {
    // This throws unless the id is the head's, and SendNext is then skipped. Otherwise a head
    // already in flight would be sent a second time.
    DequeueRequest(correlationId);
    SendNext();
}

// ---- retries ------------------------------------------------------------------

void MessageBus2::ScheduleRetry() {
    std::shared_ptr<MessageBus2> self = shared_from_this();
    // The callback is kept by the timer, which the bus owns; a strong reference in it would form a
    // cycle and keep the bus alive.
    std::weak_ptr<MessageBus2> weakBus = self;
    std::function<void()> retry = [weakBus] { OnRetryTimer(weakBus); };
    const int delay = retryDelay_.load();
    // The delay read above is used for this retry and the stored one for the next: after 4000,
    // min(8000, 5000) stores 5000. A separate load and store are enough because deliveries are
    // serial.
    retryDelay_.store(std::min(2 * delay, kThrottleLongestDelayMs));
    if (retryStarter_) {
        retryStarter_(retry, delay);
        return;
    }
    // The previous timer first: its destruction waits for a retry that runs.
    retryTimer_.reset();
    retryTimer_.reset(new NativeTimer());
    retryTimer_->Start(retry, delay, 0);
}

void MessageBus2::OnRetryTimer(const std::weak_ptr<MessageBus2>& weakBus) {
    // Nothing thrown may leave this function, since its caller is the timer's callback, which has
    // nobody to report to.
    try {
        std::shared_ptr<MessageBus2> bus = weakBus.lock();
        if (!bus) return;
        bus->SendNext();
        ReleaseOffTimerThread(std::move(bus));
    } catch (...) {
    }
}

// ---- deliveries ---------------------------------------------------------------

void MessageBus2::OnMessageArrived(MsgArrivedEventArgs& args) {
    IResponse* response = dynamic_cast<IResponse*>(args.msg);
    // Thrown outside the try block, so a message that is no response reaches the listener's
    // caller, while the standard exceptions below are logged here.
    if (response == nullptr) throw std::bad_cast();
    try {
        const int32_t id = response->GetCorrelationId();
        if (id == BusCore::kEventCorrelationId) {
            core_.DeliverEvent(*args.msg);
        } else if (IsThrottlingFailure(*args.msg)) {
            ScheduleRetry();
        } else {
            // The reset precedes DeliverAnswer because that may send the next request, whose first
            // refusal should again wait 500 ms.
            retryDelay_.store(kThrottleFirstDelayMs);
            DeliverAnswer(id, *response);
        }
    } catch (const std::exception& e) {
        Log(std::string("[qevtc] unexpected exception from MessageBus::OnMessageArrived - ") + e.what());
    }
}

void MessageBus2::DeliverAnswer(int id, IResponse& response) {
    // An id other than the head's throws here, before any handler runs. An answer for 6 while 5 is
    // the head is logged with "[corid=6, head=5]", and 5 stays queued.
    ResponseHandler handler = GetQueueHead(id);
    // Starting from true makes an empty handler, or one that throws, count as finished; otherwise
    // its request would block everything queued behind it.
    bool finished = true;
    if (handler) {
        try {
            finished = handler(response);
        } catch (const std::exception& e) {
            Log(std::string("[qevtc] unexpected exception from responseHandler- ") + e.what());
        } catch (...) {
            Log("[qevtc] unexpected exception from responseHandler");
        }
    }
    // A handler that returns false expects more responses under the same id, so its request stays
    // at the head and the next one is not sent yet.
    if (!finished) return;
    // The lock was free while the handler ran, so a loss may have emptied the queue meanwhile.
    // DequeueRequest then throws, SendNext is skipped and OnMessageArrived logs the text.
    DequeueRequest(id);
    SendNext();
}

void MessageBus2::OnEndPointStatusChanged(EndPointStatusChangedEventArgs& args) {
    if (!BusCore::IsLoss(args.GetStatus())) return;
    // The state changes before the queue is taken: from then on EnqueueRequest's check throws, so
    // no request can join after the swap and miss its failure.
    core_.EnterTerminated();
    std::deque<PendingRequest> moved;
    {
        CriticalSectionLock hold(&core_.Lock());
        // Swapping keeps the hold short and leaves the records in a local, so their requests and
        // handlers are released outside the lock.
        moved.swap(queue_);
    }
    std::vector<std::shared_ptr<IAsyncExceptionState>> states;
    states.reserve(moved.size());
    for (const PendingRequest& record : moved) states.push_back(record.state);
    core_.ReportLoss(states);
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
