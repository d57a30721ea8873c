// The terminal's answers cut and stalled at every byte: for each offset of
// the registration answer and of the run answer, a test terminal of its own
// closes the pipe after that many bytes (one case) or writes them and then
// nothing more (another case). Each case must end in a clean failure, or in
// a success when the whole answer got through, and a stall must hold the
// client at the bound of its wait (the launcher's bound in small) until the
// terminal or the client lets go; nothing may hang, crash or stay behind.
// The cases run side by side; one line with the figures is printed.
#include <terminalapi/CreateConnection.h>

#include <MessageBusTestSupport.h>
#include <ProcessResources.h>

#include <testterminal/TestTerminalProcess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {
namespace {

using testing::TestTerminalProcess;

// How long a case waits for an answer the terminal stalls: the client sets
// no time-out of its own on answers, so this stands for the launcher's
// bound.
const int kStallBoundMs = 400;
// Cases at the same time, each with a terminal process of its own.
const int kWorkers = 6;
// Handles the process may hold more at the end than at the start: the
// system's thread pool keeps a few more threads after the cases ran side by
// side; a handle lost per case would show hundreds.
const unsigned long kHandleMargin = 16;

const char kTerminated[] = "The connection was terminated.";

enum class Phase { Registration, Run };
enum class Fault { Drop, Stall };

struct FaultCase {
    Phase phase;
    Fault fault;
    int offset;
    int answerSize;  // the whole answer of the phase, in bytes

    bool WholeAnswer() const { return offset >= answerSize; }
    std::string Name() const {
        return std::string(phase == Phase::Registration ? "registration" : "run") +
               (fault == Fault::Drop ? " drop after " : " stall at ") + std::to_string(offset) + "/" +
               std::to_string(answerSize);
    }
};

std::vector<std::string> TerminalArguments(const FaultCase& c) {
    return {"--phase", c.phase == Phase::Registration ? "registration" : "run",
            c.fault == Fault::Drop ? "--drop-after" : "--stall-at", std::to_string(c.offset)};
}

// What a case came to.
struct CaseResult {
    bool success = false;        // the whole answer got through and was taken
    bool cleanFailure = false;   // the expected failure, after the cut or the stall
    bool stallHeld = false;      // a stall kept the client waiting to the bound
    std::string problem;         // empty when the case went as it must
    long long answerMs = 0;      // from the request to its outcome (drops and whole answers)
};

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// A stall of the answer: the client must still wait at the bound.
template <class T>
bool HeldAtBound(const std::shared_future<T>& future) {
    return future.wait_for(std::chrono::milliseconds(kStallBoundMs)) == std::future_status::timeout;
}

// The registration phase: the connect's own answer is cut or stalled.
void RunRegistrationCase(const FaultCase& c, TestTerminalProcess& terminal, CaseResult* result) {
    const auto start = std::chrono::steady_clock::now();
    ConnectionFuture connecting = CreateConnectionOnPipeForTest(terminal.PipeName(), kAppId, 0, {}, {});
    if (c.fault == Fault::Stall && !c.WholeAnswer()) {
        result->stallHeld = HeldAtBound(connecting);
        if (!result->stallHeld) {
            result->problem = "not held by the stall: " + FailureText(connecting);
            return;
        }
        // The pending registration holds the pipe until the terminal lets
        // go; then it fails as a lost connection does.
        terminal.Stop(0);
        if (!Ready(connecting)) {
            result->problem = "still pending after the terminal went";
        } else if (FailureText(connecting) != kTerminated) {
            result->problem = "after the terminal went: " + FailureText(connecting);
        } else {
            result->cleanFailure = true;
        }
        return;
    }
    if (!Ready(connecting)) {
        result->problem = "the connect did not complete";
        return;
    }
    result->answerMs = MsSince(start);
    const std::string failure = FailureText(connecting);
    if (c.WholeAnswer()) {
        result->success = failure.empty() && connecting.get() != nullptr;
        if (!result->success) result->problem = "the whole answer, yet: " + failure;
    } else {
        result->cleanFailure = failure == kTerminated;
        if (!result->cleanFailure) result->problem = "failed with: " + failure;
    }
}

// The run phase: the registration is answered; the run request's answer is
// cut or stalled.
void RunRunCase(const FaultCase& c, TestTerminalProcess& terminal, CaseResult* result) {
    std::shared_ptr<ITerminalConnection> connection;
    {
        ConnectionFuture connecting = CreateConnectionOnPipeForTest(terminal.PipeName(), kAppId, 0, {}, {});
        if (!Ready(connecting) || !FailureText(connecting).empty()) {
            result->problem = "the connect failed: " + FailureText(connecting);
            return;
        }
        connection = connecting.get();
    }
    const auto start = std::chrono::steady_clock::now();
    std::shared_future<void> run = connection->RunFunctionInPanel(
        1, "WUXO", "MZTA", std::vector<std::string>(), std::vector<Property>(), {});
    if (c.fault == Fault::Stall && !c.WholeAnswer()) {
        result->stallHeld = HeldAtBound(run);
        if (!result->stallHeld) {
            result->problem = "not held by the stall: " + FailureText(run);
            return;
        }
        // The client gives up as the launcher does: the connection goes, the
        // pipe closes and the request ends without a result.
        connection.reset();
        if (!Ready(run) || !IsBrokenPromise(run)) {
            result->problem = "after the connection went: " + (Ready(run, 0) ? FailureText(run) : "pending");
        } else {
            result->cleanFailure = true;
        }
        return;
    }
    if (!Ready(run)) {
        result->problem = "the run request did not complete";
        return;
    }
    result->answerMs = MsSince(start);
    const std::string failure = FailureText(run);
    if (c.WholeAnswer()) {
        result->success = failure.empty();
        if (!result->success) result->problem = "the whole answer, yet: " + failure;
    } else {
        result->cleanFailure = failure == kTerminated;
        if (!result->cleanFailure) result->problem = "failed with: " + failure;
    }
}

CaseResult RunCase(const FaultCase& c) {
    CaseResult result;
    TestTerminalProcess terminal(TerminalArguments(c));
    if (!terminal.Start()) {
        result.problem = "terminal: " + terminal.Error();
        return result;
    }
    if (c.phase == Phase::Registration) {
        RunRegistrationCase(c, terminal, &result);
    } else {
        RunRunCase(c, terminal, &result);
    }
    if (!result.problem.empty()) return result;
    // Whatever the client still held, it has let go of the pipe: the terminal
    // ends by itself (unless it was stopped above) and found every frame right.
    DWORD exitCode = 0;
    if (!terminal.Killed()) {
        if (!terminal.WaitForExit(kWaitMs, &exitCode)) {
            result.problem = "the client kept the pipe open";
        } else if (exitCode != 0) {
            result.problem = "the terminal exited with " + std::to_string(exitCode);
        }
    }
    if (!LinesStartingWith(terminal.ReportLines(), "check-failed").empty()) {
        result.problem = "the terminal found a wrong frame";
    }
    return result;
}

// The size of the phase's whole answer, as the terminal reports the first
// byte of it: "answer correlationId=N <selection> partial=1/<size>".
int AnswerSize(Phase phase) {
    FaultCase probe{phase, Fault::Drop, 1, 2};
    TestTerminalProcess terminal(TerminalArguments(probe));
    if (!terminal.Start()) return 0;
    std::shared_ptr<ITerminalConnection> connection;
    if (phase == Phase::Registration) {
        ConnectionFuture connecting = CreateConnectionOnPipeForTest(terminal.PipeName(), kAppId, 0, {}, {});
        Ready(connecting);
    } else {
        ConnectionFuture connecting = CreateConnectionOnPipeForTest(terminal.PipeName(), kAppId, 0, {}, {});
        if (Ready(connecting) && FailureText(connecting).empty()) {
            std::shared_future<void> run = connecting.get()->RunFunctionInPanel(
                1, "WUXO", "MZTA", std::vector<std::string>(), std::vector<Property>(), {});
            Ready(run);
        }
    }
    if (!terminal.WaitForExit(kWaitMs)) return 0;
    const std::regex partial("^answer correlationId=\\d+ \\S+ partial=1/(\\d+)$");
    for (const std::string& line : terminal.ReportLines()) {
        std::smatch match;
        if (std::regex_match(line, match, partial)) return std::stoi(match[1]);
    }
    return 0;
}

TEST(CreateConnectionFaultsTest, EveryCutAndStallOfTheAnswersEndsCleanly) {
    const int registrationSize = AnswerSize(Phase::Registration);
    const int runSize = AnswerSize(Phase::Run);
    ASSERT_GT(registrationSize, 8);  // a frame header, a tail and some BER
    ASSERT_GT(runSize, 8);

    // Counted after the probes, which made the pools' first blocks.
    PollUntil([] { return CurrentPoolCounts().pipeRecords == 0; }, kWaitMs);
    const PoolCounts poolsBefore = CurrentPoolCounts();
    const unsigned long handlesBefore = CurrentHandleCount();

    std::vector<FaultCase> cases;
    for (Phase phase : {Phase::Registration, Phase::Run}) {
        const int size = phase == Phase::Registration ? registrationSize : runSize;
        for (Fault fault : {Fault::Drop, Fault::Stall}) {
            for (int offset = 0; offset <= size; ++offset) cases.push_back({phase, fault, offset, size});
        }
    }
    std::vector<CaseResult> results(cases.size());
    std::atomic<std::size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < cases.size(); i = next++) results[i] = RunCase(cases[i]);
        });
    }
    for (std::thread& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int clean = 0, successes = 0, stallsHeld = 0, problems = 0;
    long long slowestAnswerMs = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const CaseResult& r = results[i];
        clean += r.cleanFailure ? 1 : 0;
        successes += r.success ? 1 : 0;
        stallsHeld += r.stallHeld ? 1 : 0;
        slowestAnswerMs = std::max(slowestAnswerMs, r.answerMs);
        if (!r.problem.empty()) {
            ++problems;
            ADD_FAILURE() << cases[i].Name() << ": " << r.problem;
        }
    }
    // Exactly one success per phase and fault: the offset past the last byte.
    EXPECT_EQ(4, successes);
    EXPECT_EQ(static_cast<int>(cases.size()) - 4, clean);
    EXPECT_EQ(registrationSize + runSize, stallsHeld);

    const bool poolsBack = PollUntil([&] { return CurrentPoolCounts() == poolsBefore; }, kWaitMs);
    const bool handlesBack = PollUntil([&] { return CurrentHandleCount() <= handlesBefore + kHandleMargin; }, kWaitMs);
    const PoolCounts poolsAfter = CurrentPoolCounts();
    std::printf("faults: cases=%zu (registration answer %d bytes, run answer %d bytes; cut and stalled at "
                "0..size) clean-failures=%d successes=%d stalls-held=%d problems=%d seconds=%.1f "
                "slowest-answer-ms=%lld handles=%lu/%lu pools=[%s]/[%s]\n",
                cases.size(), registrationSize, runSize, clean, successes, stallsHeld, problems, seconds,
                slowestAnswerMs, handlesBefore, CurrentHandleCount(), poolsBefore.ToString().c_str(),
                poolsAfter.ToString().c_str());
    std::fflush(stdout);
    EXPECT_TRUE(poolsBack) << poolsBefore.ToString() << " before, " << poolsAfter.ToString() << " after";
    EXPECT_TRUE(handlesBack) << handlesBefore << " handles before, " << CurrentHandleCount() << " after";
}

}  // namespace
}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
