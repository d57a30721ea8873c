// The message bus of the terminal-connection tests.
#include <FakeMessageBus.h>

#include <terminalapi/Response.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

namespace qev = VantrelLP::qevremotecontroller;
namespace qel = VantrelLP::qevlocalcontroller;
namespace qed = VantrelLP::qevdornmsg;

using Vantrel::Messaging::IMsg;
using Vantrel::Messaging::IResponse;

namespace {

const char* const kNotConnected = "Invalid operation for current state.";

// A response of the factory's kind holding a copy of value, released on
// scope exit.
template <class T, int SchemaId, int Version>
class MadeResponse {
public:
    // The value is copied first and the id written over it, so an id already set in the test's
    // value has no effect.
    MadeResponse(const T& value, int correlationId) : response(new Response<T, SchemaId, Version>()) {
        *response->message = value;
        response->message->correlationId() = correlationId;
    }
    ~MadeResponse() { response->Release(); }
    Response<T, SchemaId, Version>& Get() { return *response; }

private:
    // Held for exactly one Release. Objects of this class stay local to one function, since a copy
    // would release the same response again.
    Response<T, SchemaId, Version>* response;
};

}  // namespace

std::shared_future<void> FakeMessageBus::Connect(const char*,
                                                 const std::function<void(std::shared_future<void>)>&,
                                                 const std::function<void()>&) {
    throw std::logic_error("FakeMessageBus::Connect is not used");
}

void FakeMessageBus::SendRemoteRequest(RemoteRequest*, const std::shared_ptr<IAsyncExceptionState>&,
                                       const ResponseHandler&) {
    throw std::logic_error("FakeMessageBus::SendRemoteRequest is not used");
}

// Requests already pending stay so and can still be answered, unlike after Terminate.
void FakeMessageBus::Refuse() {
    std::lock_guard<std::mutex> guard(mutex);
    refusing = true;
}

void FakeMessageBus::SendLocalRequest(LocalRequest* request,
                                      const std::shared_ptr<IAsyncExceptionState>& state,
                                      const ResponseHandler& handler) {
    SentRequest record;
    record.local = true;
    // Copied before the id is assigned, so the copy keeps the id it came with; the assigned one is
    // in the record's correlationId.
    record.localOperation = request->message;
    request->SetCorrelationId(Register(state, handler, record));
}

void FakeMessageBus::SendOperation(qev::Operation& operation,
                                   const std::shared_ptr<IAsyncExceptionState>& state,
                                   const ResponseHandler& handler) {
    SentRequest record;
    record.operation = operation;
    // The id goes into the caller's own operation. When Register throws, the operation keeps its
    // old id.
    operation.correlationId() = Register(state, handler, record);
}

// Works in two locked steps with the observer between them. The mutex is not recursive, so an
// observer that calls Sent or Refuse would deadlock if it ran under the lock. If the observer
// throws, the request is neither pending nor recorded, though its id is used up.
int FakeMessageBus::Register(const std::shared_ptr<IAsyncExceptionState>& state,
                             const ResponseHandler& handler, SentRequest& record) {
    std::function<void(const SentRequest&)> observe;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (refusing) {
            throw std::logic_error(kNotConnected);
        }
        record.correlationId = ++nextId;
        observe = observer;
    }
    if (observe) {
        observe(record);
    }
    // When two threads send at once, they may arrive here in another order than they got their
    // ids, so sent then need not be sorted by id.
    std::lock_guard<std::mutex> guard(mutex);
    pending[record.correlationId] = Pending{state, handler};
    sent.push_back(record);
    return record.correlationId;
}

void FakeMessageBus::RemoveRequest(int correlationId) {
    // Declared before the guard and so destroyed after it: whatever the handler and state release
    // on destruction runs with the mutex free and may call the bus.
    Pending released;
    std::lock_guard<std::mutex> guard(mutex);
    // Noted even when the id is not pending, so a removal after the answer shows up too.
    removed.push_back(correlationId);
    auto it = pending.find(correlationId);
    if (it != pending.end()) {
        released = std::move(it->second);
        pending.erase(it);
    }
}

int FakeMessageBus::AddEventHandler(const std::function<void(IMsg&)>& handler) {
    std::lock_guard<std::mutex> guard(mutex);
    // Handler ids count from 1 on their own, apart from the correlation ids.
    eventHandlers[++nextHandlerId] = handler;
    return nextHandlerId;
}

void FakeMessageBus::RemoveEventHandler(int handlerId) {
    std::lock_guard<std::mutex> guard(mutex);
    // An unknown id changes nothing. A delivery already under way works on its own copy and may
    // still call the handler.
    eventHandlers.erase(handlerId);
}

void FakeMessageBus::OnSend(const std::function<void(const SentRequest&)>& observe) {
    std::lock_guard<std::mutex> guard(mutex);
    // Replaces the observer before it; an empty function turns observing off.
    observer = observe;
}

std::vector<SentRequest> FakeMessageBus::Sent() const {
    std::lock_guard<std::mutex> guard(mutex);
    return sent;
}

SentRequest FakeMessageBus::Last() const {
    std::lock_guard<std::mutex> guard(mutex);
    // Checked first because back() on an empty vector is undefined.
    if (sent.empty()) {
        throw std::logic_error("FakeMessageBus: nothing was sent");
    }
    return sent.back();
}

bool FakeMessageBus::Answer(int id, const qev::Event& event) {
    // Lives until Deliver has returned, so the handler can read the response throughout its call.
    MadeResponse<qev::Event, 1, 2> response(event, id);
    return Deliver(id, response.Get());
}

bool FakeMessageBus::Answer(int id, const qel::Event& event) {
    MadeResponse<qel::Event, 0, 1> response(event, id);
    return Deliver(id, response.Get());
}

bool FakeMessageBus::Answer(int id, const qed::Envelope& envelope) {
    MadeResponse<qed::Envelope, 2, 2> response(envelope, id);
    return Deliver(id, response.Get());
}

// Takes the request out of pending, then runs its handler without the lock, so the handler may
// itself send or remove requests. If a handler returns false for a first answer and true for a
// second, both calls give true and a third gives false.
bool FakeMessageBus::Deliver(int id, IResponse& response) {
    Pending entry;
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = pending.find(id);
        if (it == pending.end()) {
            return false;
        }
        entry = std::move(it->second);
        pending.erase(it);
    }
    bool finished = true;
    try {
        finished = entry.handler(response);
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> guard(mutex);
        handlerErrors.push_back(e.what());
        // True because the request was found; it is not put back. Something thrown that is not a
        // std::exception passes on to the caller of Answer.
        return true;
    }
    if (!finished) {
        std::lock_guard<std::mutex> guard(mutex);
        pending[id] = std::move(entry);
    }
    return true;
}

void FakeMessageBus::DeliverEvent(const qev::Event& event) {
    // No request can have the id -1, as they start at 1.
    MadeResponse<qev::Event, 1, 2> response(event, -1);
    DeliverToEventHandlers(response.Get());
}

void FakeMessageBus::DeliverEvent(const qel::Event& event) {
    MadeResponse<qel::Event, 0, 1> response(event, -1);
    DeliverToEventHandlers(response.Get());
}

void FakeMessageBus::DeliverToEventHandlers(IMsg& message) {
    std::map<int, std::function<void(IMsg&)>> handlers;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The copy lets a handler add or remove handlers while it runs; such changes count from
        // the next event on. Calls go in the order of registration, because the map is sorted by
        // rising id.
        handlers = eventHandlers;
    }
    for (auto& entry : handlers) {
        entry.second(message);
    }
}

void FakeMessageBus::Terminate() {
    std::map<int, Pending> lost;
    {
        std::lock_guard<std::mutex> guard(mutex);
        refusing = true;
        // The swap leaves pending empty, so a second Terminate does not fail the same requests
        // again, and a late Answer returns false.
        lost.swap(pending);
    }
    // Done without the lock, since setting an exception may run code that calls the bus. The
    // response handlers are not called, and a request sent without a state just goes away.
    for (auto& entry : lost) {
        if (entry.second.state) {
            entry.second.state->SetException(
                std::make_exception_ptr(std::runtime_error("The connection was terminated.")));
        }
    }
}

size_t FakeMessageBus::PendingCount() const {
    std::lock_guard<std::mutex> guard(mutex);
    // A request whose handler is running right now is not counted, because Deliver has taken it
    // out.
    return pending.size();
}

bool FakeMessageBus::IsPending(int id) const {
    std::lock_guard<std::mutex> guard(mutex);
    return pending.count(id) != 0;
}

std::vector<int> FakeMessageBus::Removed() const {
    std::lock_guard<std::mutex> guard(mutex);
    return removed;
}

std::vector<std::string> FakeMessageBus::HandlerErrors() const {
    std::lock_guard<std::mutex> guard(mutex);
    return handlerErrors;
}

size_t FakeMessageBus::EventHandlerCount() const {
    std::lock_guard<std::mutex> guard(mutex);
    return eventHandlers.size();
}

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
