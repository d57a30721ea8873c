// The plain message bus: its table of requests in flight, the sends, the
// deliveries and the loss (the rest is the buses' common core).
#include <terminalapi/MessageBus.h>

#include <util/CriticalSectionLock.h>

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

}  // namespace

// Gives each request a correlation id, keeps its handler and state in a table under that id, and
// routes arriving messages by it. A send takes an id, enters the table and only then hands the
// message to the end point, so a quick answer finds its entry. A delivery takes the entry out,
// runs the handler without the lock and puts the entry back if more answers are to come. A loss
// marks the bus terminated before it empties the table. The core's lock guards both the table and
// the state, which keeps sends, deliveries and losses from missing one another.
MessageBus::MessageBus(const std::string& appId, const std::string& sessionId)
    : core_(appId, sessionId) {}

// The listener first, then the connection; the table then goes without
// completing anything.
MessageBus::~MessageBus() { core_.Shutdown(); }

MessageBusState MessageBus::GetState() { return core_.GetState(); }

std::string MessageBus::TerminalPipeName(const char* host) { return BusCore::TerminalPipeName(host); }

void MessageBus::SetLocalPipeNameForTest(const std::string& pipeName) {
    core_.SetLocalPipeNameForTest(pipeName);
}

void MessageBus::SetStreamFactoryForTest(Vantrel::Messaging::IStreamFactory* factory) {
    core_.SetStreamFactoryForTest(factory);
}

std::shared_future<void> MessageBus::Connect(
    const char* host, const std::function<void(std::shared_future<void>)>& onConnected,
    const std::function<void()>& onDisconnected) {
    return BusOpen<MessageBus>::Connect(*this, host, onConnected, onDisconnected);
}

void MessageBus::Close() { core_.Close(); }

// ---- sending ------------------------------------------------------------------

void MessageBus::EnterPending(int id, const std::shared_ptr<IAsyncExceptionState>& state,
                              const ResponseHandler& handler) {
    CriticalSectionLock hold(&core_.Lock());
    // Check and insertion share one hold of the lock. A loss changes the state first and empties
    // the table afterwards, so an entry that passes the check is still there for the loss to
    // collect.
    core_.CheckStateLocked(Connected);
    pending_[id] = PendingHandler{state, handler};
}

// Sends the message and decides who reports a failure. Without an entry the caller gets the
// exception. With one, the caller gets it only if the entry was still in the table, or if there is
// no state through which the failure could be reported.
void MessageBus::SendEntered(int id, bool entered, bool hasState, IMsg* msg) {
    try {
        core_.EndPoint()->Send(msg);
    } catch (...) {
        if (!entered) throw;
        bool forgotten = false;
        {
            CriticalSectionLock hold(&core_.Lock());
            // Erasing doubles as the test of ownership: 1 means that neither a delivery nor a loss
            // has taken the entry, so this thread alone reports the failure.
            forgotten = pending_.erase(id) > 0;
        }
        // An entry the loss took is failed by the loss; reporting the send's
        // failure as well would complete the request twice.
        if (forgotten || !hasState) throw;
    }
}

void MessageBus::SendRequest(IRequest* request, const std::shared_ptr<IAsyncExceptionState>& state,
                             const ResponseHandler& handler) {
    const int id = core_.TakeCorrelationId();
    request->SetCorrelationId(id);
    // Without a state no entry is made: the handler is never called, and an answer is dropped in
    // DeliverResponse.
    const bool entered = state != nullptr;
    if (entered) EnterPending(id, state, handler);
    SendEntered(id, entered, entered, request);
}

void MessageBus::SendLocalRequest(LocalRequest* request,
                                  const std::shared_ptr<IAsyncExceptionState>& state,
                                  const ResponseHandler& handler) {
    core_.Identify(request->message);
    SendRequest(request, state, handler);
}

void MessageBus::SendRemoteRequest(RemoteRequest* request,
                                   const std::shared_ptr<IAsyncExceptionState>& state,
                                   const ResponseHandler& handler) {
    core_.Identify(request->message);
    SendRequest(request, state, handler);
}

void MessageBus::SendOperation(VantrelLP::qevremotecontroller::Operation& operation,
                               const std::shared_ptr<IAsyncExceptionState>& state,
                               const ResponseHandler& handler) {
    const int id = core_.TakeCorrelationId();
    // Built before the entry is made, so a failure here leaves nothing behind in the table.
    Vantrel::Util::RefCountedHolder<EnvelopeRequest> envelope = core_.MakeEnvelope(operation, id);
    // Entered even when state is null, unlike in SendRequest, so the handler still receives the
    // answers.
    EnterPending(id, state, handler);
    SendEntered(id, true, state != nullptr, envelope.Get());
}

void MessageBus::RemoveRequest(int correlationId) {
    CriticalSectionLock hold(&core_.Lock());
    // An id that is unknown or already finished is no error; erase then does nothing.
    pending_.erase(correlationId);
}

// ---- event handlers -----------------------------------------------------------

int MessageBus::AddEventHandler(const std::function<void(IMsg&)>& handler) {
    return core_.AddEventHandler(handler);
}

void MessageBus::RemoveEventHandler(int handlerId) { core_.RemoveEventHandler(handlerId); }

// ---- deliveries ---------------------------------------------------------------

void MessageBus::OnMessageArrived(MsgArrivedEventArgs& args) {
    // Events pass through this cast too, because the correlation id that tells them from answers
    // is read through IResponse.
    IResponse* response = dynamic_cast<IResponse*>(args.msg);
    if (response == nullptr) throw std::bad_cast();
    const int32_t id = response->GetCorrelationId();
    if (id == BusCore::kEventCorrelationId) {
        core_.DeliverEvent(*args.msg);
    } else {
        DeliverResponse(id, *response);
    }
}

// Gives one answer to the handler of its request. Say id 7 is pending: its entry leaves the table,
// the handler runs, and on false the entry returns under 7 for the next answer. If the handler
// throws, the entry stays out and the exception goes on to the caller.
void MessageBus::DeliverResponse(int id, IResponse& response) {
    PendingHandler entry;
    {
        CriticalSectionLock hold(&core_.Lock());
        PendingTable::iterator found = pending_.find(id);
        // No entry: the request had no state, was removed or has already finished. The answer is
        // ignored.
        if (found == pending_.end()) return;
        entry = std::move(found->second);
        pending_.erase(found);
    }
    // Called without the lock, so the handler may itself send or remove requests on this bus.
    if (entry.handler(response)) return;
    bool kept = false;
    {
        CriticalSectionLock hold(&core_.Lock());
        // Connected, read under the lock, proves that a loss has not yet emptied the table, so an
        // entry put back now will still be found by it.
        kept = core_.StateLocked() == Connected;
        if (kept) pending_.emplace(id, entry);
    }
    // The loss came while the handler ran and could not see the entry.
    if (!kept) BusCore::FailTerminated(entry.state);
}

void MessageBus::OnEndPointStatusChanged(EndPointStatusChangedEventArgs& args) {
    if (!BusCore::IsLoss(args.GetStatus())) return;
    // Must come before the swap. In the opposite order, a send or a returning handler could still
    // see Connected and add an entry to the emptied table, where it would wait forever.
    core_.EnterTerminated();
    PendingTable moved;
    {
        CriticalSectionLock hold(&core_.Lock());
        // The swap keeps the lock short and leaves the table empty, so a later delivery or failed
        // send finds no entry to complete again.
        moved.swap(pending_);
    }
    std::vector<std::shared_ptr<IAsyncExceptionState>> states;
    states.reserve(moved.size());
    // A state may be null here, since SendOperation enters requests without one.
    for (auto& entry : moved) states.push_back(entry.second.state);
    // Runs with the lock released, because completing a state can call client code that uses the
    // bus again.
    core_.ReportLoss(states);
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
