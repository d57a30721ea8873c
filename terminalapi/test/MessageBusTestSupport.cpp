// Helpers for the message bus tests.
#include <MessageBusTestSupport.h>

#include <terminalapi/CreateConnection.h>

#include <UtilTestSupport.h>

#include <stdexcept>
#include <utility>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

using VantrelLP::qevremotecontroller::Operation;

// Runs a message bus against a test terminal over a named pipe and gathers what comes back for the
// tests to check. A bus session starts the terminal, connects the bus and can then register; its
// sends carry handlers made by AnswerLog, which record each answer and choose the handler's return
// value. Answers and disconnects may come in while a test waits, so the tests poll locked or
// atomic state with a time limit. ClosingPipeServer works apart from this: it accepts one client
// and closes the pipe at once.
std::string LogicErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "";
}

Operation RunFunctionOperation() {
    Operation operation;
    VantrelLP::qevremotecontroller::RunFunctionInPanel& run = operation.request().selectRunFunctionInPanel();
    run.mnemonic() = "WUXO";
    run.tails() = "MZTA";
    run.panel() = 1;
    return operation;
}

// ---- AnswerLog ------------------------------------------------------------------

ResponseHandler AnswerLog::Handler(const std::shared_ptr<AnswerLog>& log, std::vector<bool> results) {
    // The counter is shared because std::function may copy the handler, and all copies must
    // advance through results together.
    auto calls = std::make_shared<std::atomic<std::size_t>>(0);
    return [log, results, calls](Vantrel::Messaging::IResponse& response) {
        log->Record(response);
        const std::size_t call = (*calls)++;
        // With results {false}, the first call returns false and later ones true; with an empty
        // vector every call returns true.
        return call < results.size() ? bool(results[call]) : true;
    };
}

void AnswerLog::Record(Vantrel::Messaging::IResponse& response) {
    RemoteResponse* remote = dynamic_cast<RemoteResponse*>(&response);
    std::lock_guard<std::mutex> hold(mutex_);
    ids_.push_back(response.GetCorrelationId());
    // -2 marks a response of another type. Both vectors grow under one lock, so an index means the
    // same answer in each.
    selections_.push_back(remote != nullptr ? remote->message->response().selectionId() : -2);
}

int AnswerLog::Count() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(ids_.size());
}

std::vector<int> AnswerLog::CorrelationIds() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return ids_;
}

std::vector<int> AnswerLog::Selections() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return selections_;
}

bool AnswerLog::WaitForCount(int count, int timeoutMs) const {
    // Count() takes the lock afresh on each poll; holding it through the wait would keep Record()
    // from adding the awaited answer.
    return WaitUntil([&] { return Count() >= count; }, timeoutMs);
}

bool DisconnectCounter::WaitFor(int calls, int timeoutMs) const {
    return WaitUntil([&] { return count->load() >= calls; }, timeoutMs);
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    return Vantrel::UtilTest::WaitUntil(condition, timeoutMs);
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        // A line shorter than prefix compares unequal, and an empty prefix matches every line.
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    }
    return found;
}

// ---- BusSession -----------------------------------------------------------------

template <class Bus>
BasicBusSession<Bus>::BasicBusSession(std::vector<std::string> terminalArguments, const char* pipeName)
    : terminal(std::move(terminalArguments), pipeName),
      bus(std::make_shared<Bus>(kAppId, kSessionId)),
      clientPipe_(pipeName != nullptr && std::string(pipeName).empty()) {
    // An empty, non-null pipeName leaves the bus to open its own pipe name; null or any other name
    // points it at the terminal's pipe.
    if (!clientPipe_) bus->SetLocalPipeNameForTest(terminal.PipeName());
}

template <class Bus>
BasicBusSession<Bus>::~BasicBusSession() {
    // The bus closes the pipe; the terminal then ends by itself.
    bus.reset();
}

template <class Bus>
::testing::AssertionResult BasicBusSession<Bus>::Open() {
    if (!terminal.Start()) return ::testing::AssertionFailure() << "terminal: " << terminal.Error();
    std::function<void()> count = disconnects.Callback();
    // Copied here, so whenDisconnected must be set before Open() to take effect.
    std::function<void()> also = whenDisconnected;
    opened = bus->Connect(nullptr, {}, [count, also] {
        // Runs before the count, so a test that has seen the disconnect counted can rely on this
        // callback having finished.
        if (also) also();
        count();
    });
    if (!Ready(opened)) return ::testing::AssertionFailure() << "the open did not complete";
    const std::string failure = FailureText(opened);
    if (!failure.empty()) return ::testing::AssertionFailure() << "the open failed: " << failure;
    if (bus->GetState() != Connected) return ::testing::AssertionFailure() << "state " << bus->GetState();
    return ::testing::AssertionSuccess();
}

template <class Bus>
::testing::AssertionResult BasicBusSession<Bus>::OpenAndRegister(const std::shared_ptr<IAsyncExceptionState>& sink,
                                                       std::vector<bool> results) {
    ::testing::AssertionResult open = Open();
    if (!open) return open;
    Vantrel::Util::RefCountedHolder<RemoteRequest> request(NewRegistration());
    RequestState own;
    bus->SendRemoteRequest(request.Get(), sink ? sink : own.state,
                           AnswerLog::Handler(registration, std::move(results)));
    // The registration log belongs to the session, so this check fits one registration per
    // session: an earlier answer would satisfy it at once.
    if (!registration->WaitForCount(1)) return ::testing::AssertionFailure() << "no answer to the registration";
    const int selection = registration->Selections()[0];
    if (selection != VantrelLP::qevremotecontroller::Response::SELECTION_ID_REGISTRATION_COMPLETE) {
        return ::testing::AssertionFailure() << "the registration was answered by selection " << selection;
    }
    return ::testing::AssertionSuccess();
}

template <class Bus>
void BasicBusSession<Bus>::SendRun(const std::shared_ptr<AnswerLog>& log, const std::shared_ptr<IAsyncExceptionState>& sink,
                         std::vector<bool> results) {
    Operation operation = RunFunctionOperation();
    bus->SendOperation(operation, sink, AnswerLog::Handler(log, std::move(results)));
}

template <class Bus>
bool BasicBusSession<Bus>::WaitForReport(const std::string& prefix, std::size_t count, int timeoutMs) {
    return WaitUntil([&] { return LinesStartingWith(terminal.ReportLines(), prefix).size() >= count; },
                     timeoutMs);
}

// The member templates are defined in this source file, so a session over another bus type needs
// its own instantiation here to link.
template class BasicBusSession<MessageBus>;
template class BasicBusSession<MessageBus2>;

// ---- ClosingPipeServer ----------------------------------------------------------

ClosingPipeServer::ClosingPipeServer()
    : name_(testing::TestTerminalProcess::UniqueName("closing")),
      pipe_(CreateNamedPipeA(("\\\\.\\pipe\\" + name_).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 8192, 8192, 0, nullptr)),
      connected_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      closedFuture_(closed_.get_future().share()) {
    if (pipe_ == INVALID_HANDLE_VALUE || connected_ == nullptr) {
        // Serve() will not run, so the promise is settled here and WaitClosed() returns false
        // without waiting.
        closed_.set_value(false);
        return;
    }
    thread_ = std::thread([this] { Serve(); });
}

ClosingPipeServer::~ClosingPipeServer() {
    // Joining comes first because Serve() closes and resets pipe_ itself. With no client, this can
    // block for up to about kWaitMs.
    if (thread_.joinable()) thread_.join();
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    if (connected_ != nullptr) CloseHandle(connected_);
}

void ClosingPipeServer::Serve() {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = connected_;
    // A client that connected before this call shows up as ERROR_PIPE_CONNECTED, which counts as
    // success; ERROR_IO_PENDING means the event must be awaited.
    bool came = ConnectNamedPipe(pipe_, &overlapped) != FALSE || GetLastError() == ERROR_PIPE_CONNECTED;
    if (!came && GetLastError() == ERROR_IO_PENDING) {
        DWORD ignored = 0;
        came = WaitForSingleObject(connected_, kWaitMs) == WAIT_OBJECT_0 &&
               GetOverlappedResult(pipe_, &overlapped, &ignored, FALSE) != FALSE;
        if (!came) {
            CancelIo(pipe_);
            // Waits for the cancelled operation to end, since it still refers to the OVERLAPPED on
            // this stack frame.
            GetOverlappedResult(pipe_, &overlapped, &ignored, TRUE);
        }
    }
    CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
    // Set only after the handle is closed, so a waiter that gets true knows that the server end is
    // gone.
    closed_.set_value(came);
}

bool ClosingPipeServer::WaitClosed(int timeoutMs) {
    return Ready(closedFuture_, timeoutMs) && closedFuture_.get();
}

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
