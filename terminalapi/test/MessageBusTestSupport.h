// Helpers for the message bus tests: the client identity of the hand-made
// vectors, requests as the launcher makes them, recorders of answers and
// disconnects, a bus opened and registered against the test terminal, and a
// pipe server that closes as soon as a client came. Every wait is bounded.
#ifndef VANTREL_RUK_TERMINALAPI_TEST_MESSAGEBUSTESTSUPPORT_H
#define VANTREL_RUK_TERMINALAPI_TEST_MESSAGEBUSTESTSUPPORT_H

#include <terminalapi/AsyncState.h>
#include <terminalapi/CreateConnection.h>
#include <terminalapi/MessageBus.h>
#include <terminalapi/MessageBus2.h>
#include <terminalapi/Response.h>

#include <testterminal/TestTerminalProcess.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

// The identity the vectors are built with (a session id in the registry
// form of a GUID, as the test terminal requires).
constexpr const char* kAppId = "{A7E19B04C2D8F635}";
constexpr const char* kSessionId = "{5B1D7C2E-9A40-4E6F-8C3B-2D7E1F0A9B64}";

// Every wait of these tests ends after this long, so that a hang fails.
const int kWaitMs = 10000;
// How long a test watches for something that must not happen.
const int kQuietMs = 300;

typedef Response<VantrelLP::qevremotecontroller::Event, 1, 2> RemoteResponse;

template <class T>
bool Ready(const std::shared_future<T>& future, int timeoutMs = kWaitMs) {
    return future.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

// The what() of the exception a ready future holds; "" for a value.
template <class T>
std::string FailureText(const std::shared_future<T>& future) {
    try {
        future.get();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Whether a ready future holds std::future_error with broken_promise.
template <class T>
bool IsBrokenPromise(const std::shared_future<T>& future) {
    try {
        future.get();
    } catch (const std::future_error& e) {
        return e.code() == std::future_errc::broken_promise;
    } catch (...) {
    }
    return false;
}

// The text of the std::logic_error action throws; "" for none (another
// exception fails the test).
std::string LogicErrorText(const std::function<void()>& action);

// The launcher's run request: runFunctionInPanel {"WUXO", "MZTA", panel 1}.
VantrelLP::qevremotecontroller::Operation RunFunctionOperation();

// The sink a test gives a request: a state of its own and the future of it.
struct RequestState {
    RequestState() : state(std::make_shared<AsyncState<int>>(AsyncState<int>::Callback())),
                     future(state->GetFuture()) {}
    std::shared_ptr<AsyncState<int>> state;
    std::shared_future<int> future;
};

// What a response handler saw. Shared with the handlers, so that a late
// call still finds it.
class AnswerLog {
public:
    // A handler that records every answer and returns results[i] for its
    // i-th call (true once the list is used up).
    static ResponseHandler Handler(const std::shared_ptr<AnswerLog>& log, std::vector<bool> results = {});

    int Count() const;
    // The correlation id and the response's selection of every answer.
    std::vector<int> CorrelationIds() const;
    std::vector<int> Selections() const;
    bool WaitForCount(int count, int timeoutMs = kWaitMs) const;

private:
    void Record(Vantrel::Messaging::IResponse& response);

    mutable std::mutex mutex_;
    std::vector<int> ids_;         // guarded by mutex_
    std::vector<int> selections_;  // guarded by mutex_
};

// Counts the calls of a disconnect callback.
struct DisconnectCounter {
    std::function<void()> Callback() {
        std::shared_ptr<std::atomic<int>> calls = count;
        return [calls] { ++*calls; };
    }
    bool WaitFor(int calls, int timeoutMs = kWaitMs) const;
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
};

// Polls condition until it holds or timeoutMs passed.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs);

// The report lines that start with prefix.
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix);

// A test terminal and a bus opened to it. pipeName as TestTerminalProcess
// takes it: null for a private pipe (the bus is told its name through the
// test seam), TestTerminalProcess::kClientPipe for the session's own pipe
// (the bus then opens its real name).
template <class Bus>
class BasicBusSession {
public:
    explicit BasicBusSession(std::vector<std::string> terminalArguments, const char* pipeName = nullptr);
    ~BasicBusSession();

    // Starts the terminal, connects the bus and waits for the open.
    ::testing::AssertionResult Open();
    // Open, then the registration (correlation id 1, with sink, else a
    // state of its own) answered by registrationComplete; its handler
    // returns results as AnswerLog::Handler does and records in registration.
    ::testing::AssertionResult OpenAndRegister(const std::shared_ptr<IAsyncExceptionState>& sink = nullptr,
                                               std::vector<bool> results = {});
    // Sends the run request; its answers go to log, its loss to sink.
    void SendRun(const std::shared_ptr<AnswerLog>& log, const std::shared_ptr<IAsyncExceptionState>& sink,
                 std::vector<bool> results = {});
    // Waits until the terminal's report holds count lines starting with prefix.
    bool WaitForReport(const std::string& prefix, std::size_t count, int timeoutMs = kWaitMs);

    testing::TestTerminalProcess terminal;
    std::shared_ptr<Bus> bus;
    DisconnectCounter disconnects;
    // Called by the bus's disconnect callback before it is counted, when set
    // before Open.
    std::function<void()> whenDisconnected;
    std::shared_future<void> opened;
    std::shared_ptr<AnswerLog> registration = std::make_shared<AnswerLog>();

private:
    bool clientPipe_;
};

typedef BasicBusSession<MessageBus> BusSession;
typedef BasicBusSession<MessageBus2> ThrottlingBusSession;

// A pipe server in this process on a private name that accepts one client
// and closes its end at once, before the client can read anything.
class ClosingPipeServer {
public:
    ClosingPipeServer();
    ClosingPipeServer(const ClosingPipeServer&) = delete;
    ClosingPipeServer& operator=(const ClosingPipeServer&) = delete;
    // Waits for the server's thread (which gives up kWaitMs after its start).
    ~ClosingPipeServer();

    // False when the pipe could not be made.
    bool Listening() const { return pipe_ != INVALID_HANDLE_VALUE; }
    const std::string& PipeName() const { return name_; }
    // Waits until a client came and the server closed; true when it did.
    bool WaitClosed(int timeoutMs = kWaitMs);

private:
    void Serve();

    std::string name_;
    HANDLE pipe_;
    HANDLE connected_;  // the overlapped connect's event
    std::promise<bool> closed_;  // set by the server: whether a client came
    std::shared_future<bool> closedFuture_;
    std::thread thread_;
};

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
