// The message bus against the test terminal over real pipes, each case on a
// pipe of its own (the bus's local-pipe seam): correlation ids, the frames as
// the terminal received them, the routing of answers and events, the loss of
// the connection, Close, destruction, the refused operations, the failed
// open, and an end that closes at once. Every wait is bounded.
#include <terminalapi/MessageBus.h>

#include <MessageBusTestSupport.h>
#include <MessageBusTestVectors.h>
#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {
namespace {

using testing::TestTerminalProcess;
using Vantrel::Messaging::EndPointStatusChangedEventArgs;
using Vantrel::Messaging::IMsg;
using Vantrel::Messaging::MsgArrivedEventArgs;
using VantrelLP::qevremotecontroller::Operation;
// Named apart from the terminalapi Response template, which is the message around this choice. Its
// SELECTION_ID_ constants are what the selections recorded by AnswerLog and EventLog are compared
// with.
typedef VantrelLP::qevremotecontroller::Response RemoteChoice;

// The exact text of the std::logic_error thrown when a call does not fit the bus's state. The
// comparisons are for equality, so a change of the wording in the bus has to be made here too.
const char* const kInvalidState = "Invalid operation for current state.";
// The exact text of the exception that a loss of the connection puts into the state of each
// request still pending.
const char* const kTerminated = "The connection was terminated.";

// The registration is still answered, since the silence is limited to the run phase. Run requests
// then stay pending until the test itself ends them by a loss, Close or destruction.
const std::vector<std::string> kSilentRun = {"--scenario", "silent", "--phase", "run"};

// The unsolicited messages an event handler saw.
struct EventLog {
    // The handler captures the two shared pointers and not this, so it stays usable when the bus
    // holds it longer than the EventLog lives.
    std::function<void(IMsg&)> Handler() {
        std::shared_ptr<std::atomic<int>> seen = calls;
        std::shared_ptr<std::vector<int>> kinds = selections;
        return [seen, kinds](IMsg& msg) {
            // The cast to a reference throws std::bad_cast for a message of another type, so such
            // a message is not counted as an event.
            RemoteResponse& event = dynamic_cast<RemoteResponse&>(msg);
            // Unsolicited messages carry correlation id -1. For another id the entry becomes -2,
            // which equals no expected selection, so a misrouted answer fails the comparison of
            // selections.
            kinds->push_back(event.GetCorrelationId() == -1 ? event.message->response().selectionId() : -2);
            // Counted after the entry is stored, so a test thread that sees the new count also
            // sees the selection that belongs to it.
            ++*seen;
        };
    }
    // Atomic because the delivering thread counts while the test's thread reads.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    // Written by the delivering thread only; read after the deliveries.
    std::shared_ptr<std::vector<int>> selections = std::make_shared<std::vector<int>>();
};

// Delivers a hand-made answer to the bus as its end point would.
void Deliver(MessageBus& bus, int32_t correlationId) {
    // The message arguments carry only the raw pointer from Get(), so this holder has to live
    // until OnMessageArrived has returned. The call runs on the test's own thread, which is why
    // callers check counts straight afterwards without a wait.
    Vantrel::Util::RefCountedHolder<RemoteResponse> answer(new RemoteResponse());
    answer->message->correlationId() = correlationId;
    // The success selection tells a hand-made answer from the terminal's registrationComplete when
    // both arrive under id 1.
    answer->message->response().selectSuccess();
    MsgArrivedEventArgs args = {answer.Get(), nullptr};
    bus.OnMessageArrived(args);
}

// Calls the bus on the test's own thread, so whatever the bus throws comes back to the caller. The
// tests use 2 and 3 as the statuses of a loss; 0, 1, 4 and -1 must change nothing.
void ReportStatus(MessageBus& bus, int status) {
    EndPointStatusChangedEventArgs args(status);
    bus.OnEndPointStatusChanged(args);
}

// ---- correlation ids and frames -------------------------------------------------

TEST(MessageBusTest, CorrelationIdsCountFromOneAndAreNeverReused) {
    // Without a scenario the terminal answers the registration with registrationComplete and each
    // run request with success.
    BusSession session({});
    ASSERT_TRUE(session.OpenAndRegister());
    EXPECT_EQ(session.registration->CorrelationIds(), std::vector<int>{1});

    auto log = std::make_shared<AnswerLog>();
    RequestState sink;
    // The registration took id 1, so the three requests take 2, 3 and 4. Each round waits for its
    // answer before the next send: for id 3, for example, the log must hold 3 - 1 = 2 answers.
    // This fixes the order of the recorded ids.
    for (int expected = 2; expected <= 4; ++expected) {
        Operation operation = RunFunctionOperation();
        session.bus->SendOperation(operation, sink.state, AnswerLog::Handler(log));
        // SendOperation writes the id it assigned into the caller's operation, which is how the
        // test can read it here.
        EXPECT_EQ(operation.correlationId(), expected);
        ASSERT_TRUE(log->WaitForCount(expected - 1));
    }
    EXPECT_EQ(log->CorrelationIds(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(log->Selections(), (std::vector<int>{RemoteChoice::SELECTION_ID_SUCCESS,
                                                   RemoteChoice::SELECTION_ID_SUCCESS,
                                                   RemoteChoice::SELECTION_ID_SUCCESS}));

    // Releasing the bus closes the client's end, so the terminal can finish by itself within
    // Stop's time. Stopping it with the client still connected could end in a kill, whose exit
    // code says nothing about the checks.
    session.bus.reset();
    // The terminal checks that each id came once and that the envelope and
    // its operation carry the same one: exit code 0 says every check passed.
    EXPECT_EQ(session.terminal.Stop(kWaitMs), 0u);
    const std::vector<std::string> requests = LinesStartingWith(session.terminal.ReportLines(), "request ");
    // An ASSERT, because the loop below indexes three entries and must not run on a shorter list.
    ASSERT_EQ(requests.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // rfind with position 0 can match only at the start of the line, so a result of 0 means
        // that the line begins with this text. For i = 0 the expected id is 2. The function's
        // arguments at the end of the line are left to the next test.
        EXPECT_EQ(requests[i].rfind("request correlationId=" + std::to_string(i + 2) +
                                        " schema=qev_dorn_msg version=2 payloadSchema=qev_remote_controller"
                                        " payloadVersion=2 msgType=0 runFunctionInPanel ",
                                    0),
                  0u)
            << requests[i];
    }
}

TEST(MessageBusTest, TheTerminalReceivesTheHandDerivedFrames) {
    BusSession session({});
    ASSERT_TRUE(session.OpenAndRegister());
    auto log = std::make_shared<AnswerLog>();
    RequestState sink;
    // This has to be the first request after the registration: kEnvelopeFrame is built with
    // correlation id 2, both in the envelope and in the operation within it.
    session.SendRun(log, sink.state);
    ASSERT_TRUE(log->WaitForCount(1));
    // The bus goes before Stop so that the report is complete and ends with "disconnected", the
    // last line expected below.
    session.bus.reset();
    EXPECT_EQ(session.terminal.Stop(kWaitMs), 0u);

    // The whole report in order. Because the vectors are compared for equality, an additional
    // frame, a missing line or two lines swapped fail the test as well as a wrong octet.
    const std::vector<std::string> expected = {
        "connected",
        "frame " + ReportHex(kRegistrationFrame),
        "registration correlationId=1 appId={A7E19B04C2D8F635} sessionId={5B1D7C2E-9A40-4E6F-8C3B-2D7E1F0A9B64}"
        " schemaVersion=2 clientVersion=2.0.0.0",
        "answer correlationId=1 registrationComplete",
        "frame " + ReportHex(kEnvelopeFrame),
        "request correlationId=2 schema=qev_dorn_msg version=2 payloadSchema=qev_remote_controller"
        " payloadVersion=2 msgType=0 runFunctionInPanel mnemonic=WUXO tails=MZTA panel=1 securities=[]"
        " applicationProperties=[]",
        "answer correlationId=2 success",
        "disconnected",
    };
    EXPECT_EQ(session.terminal.ReportLines(), expected);
}

TEST(MessageBusTest, AnOperationThatDoesNotEncodeIsRefusedAndNotPending) {
    BusSession session({});
    ASSERT_TRUE(session.OpenAndRegister());
    Operation operation = RunFunctionOperation();
    // The request stays well formed except for one property, whose value the encoder refuses. The
    // failure thus comes after the id was assigned and before a frame is written.
    auto& properties = operation.request().selectRunFunctionInPanel().applicationProperties();
    properties.emplace_back();
    properties.back().value().selectTheDateTime().setOffset(1440);  // a whole day: refused
    // Made by hand and not through RequestState, which would keep a second reference. With the
    // state moved into the call, its destruction shows as a broken promise, and that is the
    // evidence that no pending entry holds it.
    auto handed = std::make_shared<AsyncState<int>>(AsyncState<int>::Callback());
    const std::shared_future<int> future = handed->GetFuture();
    auto log = std::make_shared<AnswerLog>();
    try {
        // The future was taken before this move, since handed is empty afterwards.
        session.bus->SendOperation(operation, std::move(handed), AnswerLog::Handler(log));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to encode request.");
    }
    // Nothing kept the state: its only other holder was the call.
    ASSERT_TRUE(Ready(future, 0));
    EXPECT_TRUE(IsBrokenPromise(future));

    // The refused operation used id 2; the next one is 3 and goes out.
    RequestState sink;
    // The same log is used again. Had the handler of the refused operation been called, its id
    // would stand before the 3 expected below.
    session.SendRun(log, sink.state);
    ASSERT_TRUE(log->WaitForCount(1));
    EXPECT_EQ(log->CorrelationIds(), std::vector<int>{3});
}

// ---- answers and events ---------------------------------------------------------

TEST(MessageBusTest, AnEventReachesEveryEventHandlerAndNoPendingRequest) {
    // The terminal sends a component event ahead of the answer, and only for run requests, so that
    // both handlers can be added after the registration without missing an event.
    BusSession session({"--scenario", "event-first", "--phase", "run"});
    ASSERT_TRUE(session.OpenAndRegister());
    EventLog first, second;
    // Event handlers have ids of their own, counted from 1 apart from the correlation ids: the
    // registration has already used correlation id 1 here.
    EXPECT_EQ(session.bus->AddEventHandler(first.Handler()), 1);
    EXPECT_EQ(session.bus->AddEventHandler(second.Handler()), 2);

    auto log = std::make_shared<AnswerLog>();
    RequestState sink;
    session.SendRun(log, sink.state);
    // Messages arrive one at a time in stream order: the event is delivered
    // before the answer's handler runs.
    ASSERT_TRUE(log->WaitForCount(1));
    EXPECT_EQ(first.calls->load(), 1);
    EXPECT_EQ(second.calls->load(), 1);
    EXPECT_EQ(*first.selections, std::vector<int>{RemoteChoice::SELECTION_ID_COMPONENT_EVENT});
    EXPECT_EQ(*second.selections, std::vector<int>{RemoteChoice::SELECTION_ID_COMPONENT_EVENT});
    EXPECT_EQ(log->CorrelationIds(), std::vector<int>{2});
    EXPECT_EQ(log->Selections(), std::vector<int>{RemoteChoice::SELECTION_ID_SUCCESS});
    // An answer goes to the response handler and leaves the state alone, even when the handler
    // returned true. Since sink keeps its own reference to the state, the bus dropping its entry
    // does not break the promise either.
    EXPECT_FALSE(Ready(sink.future, 0));

    // A removed handler gets the next event no more.
    session.bus->RemoveEventHandler(1);
    session.bus->RemoveEventHandler(99);  // unknown: nothing
    // Causes a second event. The first log, removed under id 1, must stay at one call while the
    // second rises to two.
    session.SendRun(log, sink.state);
    ASSERT_TRUE(log->WaitForCount(2));
    EXPECT_EQ(first.calls->load(), 1);
    EXPECT_EQ(second.calls->load(), 2);
}

TEST(MessageBusTest, AnEventWithoutEventHandlersIsDropped) {
    // Without a phase the scenario applies to the registration too, so the event arrives while no
    // event handler is registered.
    BusSession session({"--scenario", "event-first"});
    ASSERT_TRUE(session.OpenAndRegister());
    EXPECT_EQ(session.registration->CorrelationIds(), std::vector<int>{1});
    const std::vector<std::string> lines = session.terminal.ReportLines();
    // Proves that the terminal did send the event. Without this check the test would also pass if
    // no event had been there to drop.
    EXPECT_EQ(LinesStartingWith(lines, "event correlationId=-1 componentEvent").size(), 1u);
}

TEST(MessageBusTest, AHandlerRemovedWithinAHandlerStillReceivesTheEventBeingDelivered) {
    BusSession session({"--scenario", "event-first", "--phase", "run"});
    ASSERT_TRUE(session.OpenAndRegister());
    EventLog remover, removed;
    // The id is known only after the second AddEventHandler, when the first handler already
    // exists, so the two share it through this value. The delivering thread reads it while the
    // test's thread wrote it.
    auto removedId = std::make_shared<std::atomic<int>>(0);
    // A raw pointer, because a shared pointer captured in a handler that the bus stores would keep
    // the bus alive through itself.
    MessageBus* bus = session.bus.get();
    std::function<void(IMsg&)> record = remover.Handler();
    session.bus->AddEventHandler([bus, removedId, record](IMsg& msg) {
        // Called from within a delivery, so the bus must allow a change of its handlers at this
        // point. On the second event the id is already gone and the call does nothing.
        bus->RemoveEventHandler(removedId->load());
        record(msg);
    });
    // Stored before the run request goes out, so the event it causes finds the real id and not the
    // initial 0.
    removedId->store(session.bus->AddEventHandler(removed.Handler()));

    auto log = std::make_shared<AnswerLog>();
    RequestState sink;
    session.SendRun(log, sink.state);
    ASSERT_TRUE(log->WaitForCount(1));
    // Whichever ran first, both saw the first event.
    EXPECT_EQ(remover.calls->load(), 1);
    EXPECT_EQ(removed.calls->load(), 1);

    session.SendRun(log, sink.state);
    ASSERT_TRUE(log->WaitForCount(2));
    // The removal took effect from the second event on: the remover is at two calls, the removed
    // handler still at one.
    EXPECT_EQ(remover.calls->load(), 2);
    EXPECT_EQ(removed.calls->load(), 1);
}

TEST(MessageBusTest, AHandlerThatReturnsFalseStaysPendingAndGetsTheNextAnswerWithItsId) {
    BusSession session({});
    // The handler returns false for its first answer, which keeps id 1 pending, and true for its
    // second, which ends it.
    ASSERT_TRUE(session.OpenAndRegister(nullptr, {false, true}));
    // The terminal's registrationComplete went to the handler, which asked
    // for more; the next answers under id 1 reach it until it returns true.
    Deliver(*session.bus, 1);
    ASSERT_EQ(session.registration->Count(), 2);
    // The second answer made the handler return true and so removed the entry. This third one
    // finds no request under id 1 and is dropped: the count stays at 2.
    Deliver(*session.bus, 1);
    EXPECT_EQ(session.registration->Count(), 2);
    EXPECT_EQ(session.registration->CorrelationIds(), (std::vector<int>{1, 1}));
    EXPECT_EQ(session.registration->Selections(),
              (std::vector<int>{RemoteChoice::SELECTION_ID_REGISTRATION_COMPLETE, RemoteChoice::SELECTION_ID_SUCCESS}));
}

TEST(MessageBusTest, AnAnswerWithAnUnknownIdIsDroppedAndTheRequestStaysPending) {
    // The terminal answers the run request 2 under id 1002, an id the bus did not give out.
    BusSession session({"--scenario", "wrong-id", "--phase", "run"});
    ASSERT_TRUE(session.OpenAndRegister());
    auto log = std::make_shared<AnswerLog>();
    RequestState sink;
    session.SendRun(log, sink.state);
    ASSERT_TRUE(session.WaitForReport("answer correlationId=1002 success", 1));
    // The loss is delivered after the answer that came before it, and shows
    // that the request was still pending.
    EXPECT_EQ(session.terminal.Stop(0), TestTerminalProcess::kKilledExitCode);
    ASSERT_TRUE(session.disconnects.WaitFor(1));
    // Read only after the disconnect was counted, when the stray answer has been handled and can
    // no longer reach the log.
    EXPECT_EQ(log->Count(), 0);
    ASSERT_TRUE(Ready(sink.future));
    EXPECT_EQ(FailureText(sink.future), kTerminated);
}

TEST(MessageBusTest, RemoveRequestForgetsTheHandlerWithoutCompletingTheState) {
    BusSession session({"--scenario", "wrong-id", "--phase", "run"});
    ASSERT_TRUE(session.OpenAndRegister());
    auto log = std::make_shared<AnswerLog>();
    RequestState sink;
    session.SendRun(log, sink.state);
    // The run request has id 2, after the registration's 1. The terminal answers it under a wrong
    // id, so no real answer can get to the handler before this removal.
    session.bus->RemoveRequest(2);
    session.bus->RemoveRequest(77);  // unknown: nothing
    Deliver(*session.bus, 2);
    EXPECT_EQ(log->Count(), 0);
    EXPECT_EQ(session.terminal.Stop(0), TestTerminalProcess::kKilledExitCode);
    ASSERT_TRUE(session.disconnects.WaitFor(1));
    // The loss fails only what is still pending, and the removed request is not. Since sink holds
    // the state, a future that stays unready means that nobody completed it.
    EXPECT_FALSE(Ready(sink.future, kQuietMs));
}

// ---- the loss -------------------------------------------------------------------

TEST(MessageBusTest, ALossFailsThreePendingRequestsThenCallsOnDisconnectedOnce) {
    BusSession session(kSilentRun);
    std::vector<RequestState> sinks(3);
    // -1 stands for a callback that did not run, which keeps that case apart from one that found
    // no future ready.
    auto readyAtDisconnect = std::make_shared<std::atomic<int>>(-1);
    // Has to be set before the open. It runs before the disconnect is counted, so its result is
    // settled once WaitFor(1) has returned.
    session.whenDisconnected = [&sinks, readyAtDisconnect] {
        int ready = 0;
        for (const RequestState& sink : sinks) ready += Ready(sink.future, 0) ? 1 : 0;
        readyAtDisconnect->store(ready);
    };
    ASSERT_TRUE(session.OpenAndRegister());
    auto log = std::make_shared<AnswerLog>();
    for (RequestState& sink : sinks) session.SendRun(log, sink.state);
    // The terminal must have read all three requests before it is stopped, so that each of them
    // was really sent and is pending when the loss comes.
    ASSERT_TRUE(session.WaitForReport("request ", 3));

    // The terminal goes away with the three requests unanswered.
    EXPECT_EQ(session.terminal.Stop(0), TestTerminalProcess::kKilledExitCode);
    ASSERT_TRUE(session.disconnects.WaitFor(1));
    for (const RequestState& sink : sinks) {
        ASSERT_TRUE(Ready(sink.future));
        EXPECT_EQ(FailureText(sink.future), kTerminated);
    }
    // All three states had failed by the time the callback ran: the bus settles its requests first
    // and reports the disconnect afterwards.
    EXPECT_EQ(readyAtDisconnect->load(), 3);
    EXPECT_EQ(log->Count(), 0);
    EXPECT_EQ(session.bus->GetState(), Terminated);
    EXPECT_FALSE(session.disconnects.WaitFor(2, kQuietMs));
}

TEST(MessageBusTest, TheTerminalClosingFailsWhatIsPendingAndASecondLossIsRefused) {
    BusSession session({"--scenario", "close", "--phase", "run"});
    // The registration's handler asks for more after registrationComplete,
    // so the registration stays pending beside the run request.
    RequestState registration, run;
    // registrationComplete is the only answer the handler gets, and it returns false for it, so
    // the entry keeps the registration's state until the loss.
    ASSERT_TRUE(session.OpenAndRegister(registration.state, {false}));
    auto log = std::make_shared<AnswerLog>();
    session.SendRun(log, run.state);
    ASSERT_TRUE(session.disconnects.WaitFor(1));
    ASSERT_TRUE(Ready(registration.future));
    ASSERT_TRUE(Ready(run.future));
    EXPECT_EQ(FailureText(registration.future), kTerminated);
    EXPECT_EQ(FailureText(run.future), kTerminated);
    EXPECT_EQ(session.bus->GetState(), Terminated);
    // "closed" is the report's last line when the terminal ended the pipe itself; when the client
    // goes first it is "disconnected".
    EXPECT_EQ(session.terminal.ReportLines().back(), "closed");

    // Another loss report is refused by the state and calls nobody.
    for (int status : {2, 3}) {
        EXPECT_EQ(LogicErrorText([&] { ReportStatus(*session.bus, status); }), kInvalidState) << status;
    }
    EXPECT_FALSE(session.disconnects.WaitFor(2, kQuietMs));
    // The loss goes to the states and not to the response handlers, so the registration's handler
    // still counts only registrationComplete.
    EXPECT_EQ(session.registration->Count(), 1);
}

TEST(MessageBusTest, StatusesOtherThanALossAreIgnored) {
    BusSession session(kSilentRun);
    ASSERT_TRUE(session.OpenAndRegister());
    RequestState sink;
    session.SendRun(std::make_shared<AnswerLog>(), sink.state);
    // These calls run on this thread, so any effect would be visible at once and the checks below
    // need no wait.
    for (int status : {0, 1, 4, -1}) ReportStatus(*session.bus, status);
    EXPECT_EQ(session.bus->GetState(), Connected);
    EXPECT_FALSE(Ready(sink.future, 0));
    EXPECT_EQ(session.disconnects.count->load(), 0);
}

TEST(MessageBusTest, ALossFailsEveryStateAndCallsOnDisconnectedEvenWhenACallbackThrows) {
    BusSession session(kSilentRun);
    ASSERT_TRUE(session.OpenAndRegister());
    auto calls = std::make_shared<std::atomic<int>>(0);
    // The callback runs when the loss fails the state, inside the bus's handling of the loss, and
    // its exception must not keep the other steps from happening.
    auto throwing = std::make_shared<AsyncState<int>>([calls](std::shared_future<int>&) {
        ++*calls;
        throw std::runtime_error("the callback fails");
    });
    const std::shared_future<int> throwingFuture = throwing->GetFuture();
    RequestState plain;
    auto log = std::make_shared<AnswerLog>();
    session.SendRun(log, throwing);
    session.SendRun(log, plain.state);
    ASSERT_TRUE(session.WaitForReport("request ", 2));

    try {
        // Reported by hand on this thread, so the callback's exception can be caught here. With a
        // real loss it would surface on a thread of the connection.
        ReportStatus(*session.bus, 2);
        ADD_FAILURE() << "the callback's exception did not come back";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the callback fails");
    }
    EXPECT_EQ(calls->load(), 1);
    EXPECT_EQ(FailureText(throwingFuture), kTerminated);
    // No wait is needed: the other state was failed before the exception left ReportStatus. The
    // same holds for the disconnect count below.
    ASSERT_TRUE(Ready(plain.future, 0));
    EXPECT_EQ(FailureText(plain.future), kTerminated);
    EXPECT_EQ(session.disconnects.count->load(), 1);
    EXPECT_EQ(session.bus->GetState(), Terminated);
}

TEST(MessageBusTest, AHandlerAskingForMoreWhileTheLossIsReportedIsFailedByTheLoss) {
    BusSession session({});
    // Only opened, because the test sends the registration itself with a handler of its own.
    ASSERT_TRUE(session.Open());
    MessageBus* bus = session.bus.get();
    RequestState sink;
    auto calls = std::make_shared<std::atomic<int>>(0);
    Vantrel::Util::RefCountedHolder<RemoteRequest> request(NewRegistration());
    // The loss is reported while the handler runs (as a transport failure on
    // another thread could be); the handler then asks for more answers.
    session.bus->SendRemoteRequest(request.Get(), sink.state, [bus, calls](Vantrel::Messaging::IResponse&) {
        ++*calls;
        // At this moment the request is being answered and its handler has not yet returned. The
        // bus must remember the loss, so that the false below fails the state instead of making
        // the request pending again on a dead connection.
        ReportStatus(*bus, 2);
        return false;
    });
    ASSERT_TRUE(Ready(sink.future));
    EXPECT_EQ(FailureText(sink.future), kTerminated);
    EXPECT_EQ(calls->load(), 1);
    EXPECT_EQ(session.disconnects.count->load(), 1);
    // A late answer under the registration's id must find no entry; the handler's count stays at
    // 1.
    Deliver(*session.bus, 1);
    EXPECT_EQ(calls->load(), 1);
}

// Sends from several threads while the connection is lost: every request
// either is refused to its sender or fails with the loss, never both, and
// none is left pending. The loss comes from the terminal going away (the
// pipe breaks, so late writes fail too) or is reported with the pipe still
// up (late writes would succeed).
TEST(MessageBusTest, SendsRacingALossEndEitherRefusedOrFailed) {
    struct Row {
        const char* name;
        std::function<void(BusSession&)> lose;
    };
    const Row rows[] = {
        {"the terminal goes away", [](BusSession& session) { session.terminal.Stop(0); }},
        {"the loss is reported", [](BusSession& session) { ReportStatus(*session.bus, 2); }},
    };
    for (const Row& row : rows) {
        BusSession session(kSilentRun);
        ASSERT_TRUE(session.OpenAndRegister()) << row.name;
        // Four threads with 25 sends each make 100 requests. The pause of a millisecond after each
        // send stretches the sending, so that the loss can fall in the middle of it.
        const int kThreads = 4;
        const int kPerThread = 25;
        std::vector<RequestState> sinks(kThreads * kPerThread);
        // Char and not bool: the threads write different elements at the same time, which
        // std::vector<bool> does not allow since its elements can share a byte.
        std::vector<char> refused(sinks.size(), 0);
        auto log = std::make_shared<AnswerLog>();
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t) {
            senders.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    // Gives each send a slot of its own, so the threads need no lock: thread 2 at
                    // i = 3 uses slot 2 * 25 + 3 = 53.
                    const std::size_t k = static_cast<std::size_t>(t * kPerThread + i);
                    try {
                        session.SendRun(log, sinks[k].state);
                    } catch (const std::exception&) {
                        // Covers both ways to be refused: by the bus's state once the loss is
                        // known, and by a write that fails on the broken pipe.
                        refused[k] = 1;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        // At least ten requests are with the terminal, unanswered, before the loss. This is what
        // the lower bound of ten failed futures below rests on.
        const bool arrived = session.WaitForReport("request ", 10);
        row.lose(session);
        // Joined before the ASSERTs, which return from the test on failure: destroying a thread
        // that is still joinable would end the whole process.
        for (std::thread& sender : senders) sender.join();
        ASSERT_TRUE(arrived) << row.name;
        ASSERT_TRUE(session.disconnects.WaitFor(1)) << row.name;

        const bool allEnded = WaitUntil([&] {
            for (std::size_t k = 0; k < sinks.size(); ++k) {
                if (!refused[k] && !Ready(sinks[k].future, 0)) return false;
            }
            return true;
        });
        EXPECT_TRUE(allEnded) << row.name << ": a request was left pending";
        int failed = 0;
        for (std::size_t k = 0; k < sinks.size(); ++k) {
            if (refused[k]) {
                // sinks keeps every state alive, so a refused request cannot show a broken promise
                // here. A ready future would mean that the sender got the exception and the loss
                // failed the same request too.
                EXPECT_FALSE(Ready(sinks[k].future, 0)) << row.name << " " << k << ": refused and failed";
            } else if (Ready(sinks[k].future, 0)) {
                EXPECT_EQ(FailureText(sinks[k].future), kTerminated) << row.name << " " << k;
                ++failed;
            }
        }
        EXPECT_GE(failed, 10) << row.name;
        EXPECT_EQ(log->Count(), 0) << row.name;
        EXPECT_EQ(session.bus->GetState(), Terminated) << row.name;
        EXPECT_FALSE(session.disconnects.WaitFor(2, kQuietMs)) << row.name;
    }
}

// ---- Close and destruction ------------------------------------------------------

TEST(MessageBusTest, CloseLeavesRequestsPending) {
    BusSession session(kSilentRun);
    ASSERT_TRUE(session.OpenAndRegister());
    RequestState sink;
    auto log = std::make_shared<AnswerLog>();
    session.SendRun(log, sink.state);
    ASSERT_TRUE(session.WaitForReport("request ", 1));

    session.bus->Close();
    // Preset to a value other than the expected one, so the check for 0 passes only if WaitForExit
    // has written the code.
    DWORD exitCode = 99;
    ASSERT_TRUE(session.terminal.WaitForExit(kWaitMs, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(session.terminal.ReportLines().back(), "disconnected");
    EXPECT_FALSE(Ready(sink.future, kQuietMs));
    EXPECT_EQ(session.disconnects.count->load(), 0);
    // Closing on one's own side is not treated as a loss: no callback, no failed state and no
    // change to Terminated. This is also why the send below passes the state check and fails only
    // in the end point.
    EXPECT_EQ(session.bus->GetState(), Connected);

    // A send now fails in the end point and leaves nothing pending.
    auto handed = std::make_shared<AsyncState<int>>(AsyncState<int>::Callback());
    const std::shared_future<int> future = handed->GetFuture();
    Operation operation = RunFunctionOperation();
    try {
        session.bus->SendOperation(operation, std::move(handed), AnswerLog::Handler(log));
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_EQ(text, "[pipe][" + session.terminal.PipeName() + "][client] - is not connected\n");
    }
    ASSERT_TRUE(Ready(future, 0));
    EXPECT_TRUE(IsBrokenPromise(future));
}

TEST(MessageBusTest, DestroyingTheBusWithRequestsPendingBreaksTheirPromises) {
    BusSession session(kSilentRun);
    ASSERT_TRUE(session.OpenAndRegister());
    auto callbacks = std::make_shared<std::atomic<int>>(0);
    std::vector<std::shared_future<int>> futures;
    auto log = std::make_shared<AnswerLog>();
    for (int i = 0; i < 2; ++i) {
        // The bus's entry is the only holder of each state.
        auto state = std::make_shared<AsyncState<int>>([callbacks](std::shared_future<int>&) { ++*callbacks; });
        // Taken before the state is moved into the send. From then on the bus's entry alone
        // decides how long the promise lives.
        futures.push_back(state->GetFuture());
        session.SendRun(log, std::move(state));
    }
    ASSERT_TRUE(session.WaitForReport("request ", 2));
    for (const auto& future : futures) EXPECT_FALSE(Ready(future, 0));

    std::weak_ptr<MessageBus> weak = session.bus;
    session.bus.reset();
    // Polled, because a delivery still in progress can hold the bus a little longer than this test
    // does.
    ASSERT_TRUE(WaitUntil([&] { return weak.expired(); }));
    for (const auto& future : futures) {
        ASSERT_TRUE(Ready(future, 0));
        EXPECT_TRUE(IsBrokenPromise(future));
    }
    // A broken promise is no completion: the futures become ready, but the callbacks of the states
    // are not called.
    EXPECT_EQ(callbacks->load(), 0);
    EXPECT_EQ(session.disconnects.count->load(), 0);
    DWORD exitCode = 99;
    ASSERT_TRUE(session.terminal.WaitForExit(kWaitMs, &exitCode));
    EXPECT_EQ(exitCode, 0u);
}

// The last reference goes while a response handler runs: the bus then
// ends on the delivering thread, after the handler, and closes the pipe.
TEST(MessageBusTest, ABusReleasedWhileItsHandlerRunsEndsOnTheDeliveringThread) {
    BusSession session({});
    ASSERT_TRUE(session.Open());
    // Held by shared pointer since std::function needs a copyable callable, and a lambda that owns
    // a std::promise is not copyable.
    auto inHandler = std::make_shared<std::promise<void>>();
    auto released = std::make_shared<std::promise<void>>();
    std::shared_future<void> releasedFuture = released->get_future().share();
    auto finished = std::make_shared<std::atomic<int>>(0);
    Vantrel::Util::RefCountedHolder<RemoteRequest> request(NewRegistration());
    RequestState sink;
    session.bus->SendRemoteRequest(request.Get(), sink.state,
                                   [inHandler, releasedFuture, finished](Vantrel::Messaging::IResponse&) {
                                       inHandler->set_value();
                                       // Bounded: a lost signal fails the test instead of hanging it.
                                       Ready(releasedFuture);
                                       ++*finished;
                                       return true;
                                   });
    // The handler may already have set the value by now. The promise keeps it, so taking the
    // future this late loses nothing.
    std::future<void> entered = inHandler->get_future();
    ASSERT_EQ(entered.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    std::weak_ptr<MessageBus> weak = session.bus;
    session.bus.reset();
    EXPECT_FALSE(weak.expired());  // the delivery holds it
    released->set_value();
    ASSERT_TRUE(WaitUntil([&] { return weak.expired(); }));
    // The count is raised after the wait in the handler, so 1 shows that the handler ran to its
    // end although the bus's last outside reference had gone.
    EXPECT_EQ(finished->load(), 1);
    DWORD exitCode = 99;
    ASSERT_TRUE(session.terminal.WaitForExit(kWaitMs, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(session.terminal.ReportLines().back(), "disconnected");
    EXPECT_EQ(session.disconnects.count->load(), 0);
}

// ---- refused operations ---------------------------------------------------------

TEST(MessageBusTest, ASecondConnectIsRefused) {
    auto connect = [](MessageBus& bus) {
        return LogicErrorText([&] { bus.Connect(nullptr, {}, {}); });
    };
    // Connecting: the open of an absent pipe takes its whole time-out.
    auto connecting = std::make_shared<MessageBus>(kAppId, kSessionId);
    connecting->SetLocalPipeNameForTest(TestTerminalProcess::UniqueName("absent"));
    const std::shared_future<void> opening = connecting->Connect(nullptr, {}, {});
    // The first attempt is still waiting for a pipe that nobody serves, so the second call meets
    // the Connecting state.
    EXPECT_EQ(connect(*connecting), kInvalidState);
    EXPECT_EQ(connecting->GetState(), Connecting);
    ASSERT_TRUE(Ready(opening));
    EXPECT_EQ(connecting->GetState(), Failed);
    // Failed is final: a bus whose open failed cannot be connected again, and a new attempt needs
    // a new bus.
    EXPECT_EQ(connect(*connecting), kInvalidState);
    EXPECT_EQ(connecting->GetState(), Failed);

    BusSession session({});
    ASSERT_TRUE(session.OpenAndRegister());
    EXPECT_EQ(connect(*session.bus), kInvalidState);
    EXPECT_EQ(session.bus->GetState(), Connected);
}

TEST(MessageBusTest, SendsAreRefusedUnlessConnected) {
    // One entry for each way to send, since each has to check the state by itself. The handlers
    // are placeholders: a refused send must not call them.
    const std::function<void(MessageBus&)> sends[] = {
        [](MessageBus& bus) {
            Operation operation = RunFunctionOperation();
            bus.SendOperation(operation, RequestState().state, [](Vantrel::Messaging::IResponse&) { return true; });
        },
        [](MessageBus& bus) {
            Vantrel::Util::RefCountedHolder<RemoteRequest> request(NewRegistration());
            bus.SendRemoteRequest(request.Get(), RequestState().state,
                                  [](Vantrel::Messaging::IResponse&) { return true; });
        },
        [](MessageBus& bus) {
            Vantrel::Util::RefCountedHolder<LocalRequest> request(new LocalRequest());
            bus.SendLocalRequest(request.Get(), RequestState().state,
                                 [](Vantrel::Messaging::IResponse&) { return true; });
        },
    };
    auto refusesAll = [&](MessageBus& bus, const char* state) {
        for (const auto& send : sends) EXPECT_EQ(LogicErrorText([&] { send(bus); }), kInvalidState) << state;
    };

    // Created; the refused sends take no id: the registration then is 1.
    BusSession created({});
    // The session's bus exists before Open, which is what makes the Created state reachable here.
    refusesAll(*created.bus, "Created");
    ASSERT_TRUE(created.OpenAndRegister());
    EXPECT_EQ(created.registration->CorrelationIds(), std::vector<int>{1});

    auto absent = std::make_shared<MessageBus>(kAppId, kSessionId);
    absent->SetLocalPipeNameForTest(TestTerminalProcess::UniqueName("absent"));
    const std::shared_future<void> opening = absent->Connect(nullptr, {}, {});
    // The open of the absent pipe lasts until its time-out, which leaves room for these three
    // sends in the Connecting state.
    refusesAll(*absent, "Connecting");
    ASSERT_TRUE(Ready(opening));
    refusesAll(*absent, "Failed");

    BusSession lost({"--scenario", "close"});
    // Open and not OpenAndRegister: without a phase the terminal closes on the registration, so a
    // wait for registrationComplete would fail.
    ASSERT_TRUE(lost.Open());
    Vantrel::Util::RefCountedHolder<RemoteRequest> request(NewRegistration());
    lost.bus->SendRemoteRequest(request.Get(), RequestState().state, AnswerLog::Handler(lost.registration));
    ASSERT_TRUE(lost.disconnects.WaitFor(1));
    EXPECT_EQ(lost.bus->GetState(), Terminated);
    refusesAll(*lost.bus, "Terminated");
}

// ---- the open -------------------------------------------------------------------

TEST(MessageBusTest, AnAbsentPipeFailsTheOpenWithThePipesTimeOut) {
    auto bus = std::make_shared<MessageBus>(kAppId, kSessionId);
    bus->SetLocalPipeNameForTest(TestTerminalProcess::UniqueName("absent"));
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto seen = std::make_shared<std::string>();
    DisconnectCounter disconnects;
    const auto started = std::chrono::steady_clock::now();
    const std::shared_future<void> opened = bus->Connect(
        nullptr,
        [calls, seen](std::shared_future<void> result) {
            *seen = FailureText(result);
            // Raised after the text is stored, so the test may read the plain string once it has
            // seen the count of 1.
            ++*calls;
        },
        disconnects.Callback());
    ASSERT_TRUE(Ready(opened));
    ::testing::Test::RecordProperty(
        "open_failed_after_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               started)
                             .count()));
    const std::string text = FailureText(opened);
    // Only the start and the end of the text are compared; what stands between them is left open
    // and is printed when a check fails.
    const std::string lead = "Timeout connecting named pipe. Last error is :2 - ";
    const std::string end = " line:610 )";
    EXPECT_EQ(text.compare(0, lead.size(), lead), 0) << text;
    // Guards the subtraction below: with a shorter text the unsigned difference would wrap, and
    // compare would throw std::out_of_range instead of giving a readable failure.
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.compare(text.size() - end.size(), end.size(), end), 0) << text;
    EXPECT_EQ(bus->GetState(), Failed);
    // The future becomes ready before the callback runs, so its call has to be waited for
    // separately.
    ASSERT_TRUE(WaitUntil([&] { return calls->load() == 1; }));
    EXPECT_EQ(*seen, text);
    // The open state, which held the bus, is gone.
    EXPECT_TRUE(WaitUntil([&] { return bus.use_count() == 1; }));
    EXPECT_EQ(calls->load(), 1);
    // A failed open is reported through the future and the connect callback only; the disconnect
    // callback is for a connection that once stood.
    EXPECT_EQ(disconnects.count->load(), 0);
}

TEST(MessageBusTest, ABusNotOwnedByASharedPointerCannotConnectAndStaysCreated) {
    // On the stack, so no shared pointer owns it and the bus cannot get the reference that the
    // open needs to keep it alive.
    MessageBus bus(kAppId, kSessionId);
    bus.SetLocalPipeNameForTest(TestTerminalProcess::UniqueName("unowned"));
    EXPECT_THROW(bus.Connect(nullptr, {}, {}), std::bad_weak_ptr);
    EXPECT_EQ(bus.GetState(), Created);
    // The second attempt fails in the same way and not with the logic error of a wrong state, so
    // the first one left nothing half done.
    EXPECT_THROW(bus.Connect(nullptr, {}, {}), std::bad_weak_ptr);
    EXPECT_EQ(bus.GetState(), Created);
}

TEST(MessageBusTest, TheOpenKeepsTheBusAliveUntilItHasCompleted) {
    auto bus = std::make_shared<MessageBus>(kAppId, kSessionId);
    bus->SetLocalPipeNameForTest(TestTerminalProcess::UniqueName("absent"));
    std::weak_ptr<MessageBus> weak = bus;
    // -1 until the callback ran, then 1 if the bus still lived or 0 if it was gone. The callback
    // captures only a weak pointer, so it does not itself keep the bus alive.
    auto aliveAtCallback = std::make_shared<std::atomic<int>>(-1);
    const std::shared_future<void> opened = bus->Connect(
        nullptr, [weak, aliveAtCallback](std::shared_future<void>) { aliveAtCallback->store(!weak.expired()); },
        {});
    // Drops the only reference the test has while the open still waits for the absent pipe; what
    // keeps the bus from here on is the open alone.
    bus.reset();
    EXPECT_FALSE(weak.expired());
    ASSERT_TRUE(Ready(opened));
    // The future is ready before the callback runs on the completing thread.
    ASSERT_TRUE(WaitUntil([&] { return aliveAtCallback->load() != -1; }));
    EXPECT_EQ(aliveAtCallback->load(), 1);
    // The open state goes after the callback, and the bus with it, on the
    // thread that completed the open.
    EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }));
}

TEST(MessageBusTest, AnOnConnectedThatThrowsStopsTheConnectionAndTheBusStaysConnected) {
    // Declared before the terminal and the bus, so it is destroyed after them and also records
    // what is logged while they end.
    Vantrel::UtilTest::LogCapture capture;
    TestTerminalProcess terminal({});
    ASSERT_TRUE(terminal.Start()) << terminal.Error();
    auto bus = std::make_shared<MessageBus>(kAppId, kSessionId);
    bus->SetLocalPipeNameForTest(terminal.PipeName());
    DisconnectCounter disconnects;
    const std::shared_future<void> opened = bus->Connect(
        nullptr, [](std::shared_future<void>) { throw std::runtime_error("onConnected fails"); },
        disconnects.Callback());
    ASSERT_TRUE(Ready(opened));
    // The open itself succeeded: its future holds the value although the callback threw
    // afterwards.
    EXPECT_EQ(FailureText(opened), "");
    // The refused change to Failed leaves the open callback and is logged.
    const std::string logged = "Unhandled exception from asynccallback:\nInvalid operation for current state.\n";
    EXPECT_TRUE(WaitUntil([&] {
        for (const std::string& line : capture.Lines()) {
            if (line == logged) return true;
        }
        return false;
    }));
    // The connection stood before the callback threw, and Connected cannot change to Failed. The
    // bus therefore keeps this state even though its connection has been stopped.
    EXPECT_EQ(bus->GetState(), Connected);
    // The connection was stopped: the terminal saw its client go.
    DWORD exitCode = 0;
    ASSERT_TRUE(terminal.WaitForExit(kWaitMs, &exitCode));
    const std::vector<std::string> lines = terminal.ReportLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "disconnected");
    EXPECT_EQ(disconnects.count->load(), 0);
}

// The far end accepts and closes at once, so the connection's first reads
// report the loss: the bus is Connected before they can, and so ends
// Terminated, never stuck in Connecting or Connected.
TEST(MessageBusTest, AnEndThatClosesOnAcceptingLeavesTheBusTerminated) {
    // Repeated because the outcome hangs on timing: the server's close can fall before, during or
    // after the bus's change to Connected.
    for (int round = 0; round < 10; ++round) {
        ClosingPipeServer server;
        ASSERT_TRUE(server.Listening());
        auto bus = std::make_shared<MessageBus>(kAppId, kSessionId);
        bus->SetLocalPipeNameForTest(server.PipeName());
        DisconnectCounter disconnects;
        const std::shared_future<void> opened = bus->Connect(nullptr, {}, disconnects.Callback());
        ASSERT_TRUE(server.WaitClosed()) << round;
        ASSERT_TRUE(Ready(opened)) << round;
        // Waits for either end state, so that a wrong Failed is shown at once with its reason by
        // the next check and does not run into the time-out.
        ASSERT_TRUE(WaitUntil([&] { return bus->GetState() == Terminated || bus->GetState() == Failed; }))
            << round << ": state " << bus->GetState();
        EXPECT_EQ(bus->GetState(), Terminated) << round << ": " << FailureText(opened);
        EXPECT_EQ(FailureText(opened), "") << round;
        EXPECT_TRUE(disconnects.WaitFor(1)) << round;
        // 50 ms instead of kQuietMs, because the wait is spent in full in every passing round:
        // half a second for ten rounds, not three.
        EXPECT_FALSE(disconnects.WaitFor(2, 50)) << round;
    }
}

// ---- names ----------------------------------------------------------------------

TEST(MessageBusTest, TerminalPipeNames) {
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    // The name expected for a null host contains the session id as a literal 1, so in another
    // session the test stops here with an explanation.
    ASSERT_EQ(session, 1u) << "the tests expect Windows session 1";
    // Without a host the name is the Windows session id, a colon and the pipe's base name. With a
    // host it is a full pipe path without a session id, and "." is passed through like any other
    // host.
    EXPECT_EQ(MessageBus::TerminalPipeName(nullptr), "1:terminal_api");
    EXPECT_EQ(MessageBus::TerminalPipeName("termhost"), "\\\\termhost\\pipe\\terminal_api");
    EXPECT_EQ(MessageBus::TerminalPipeName("."), "\\\\.\\pipe\\terminal_api");
}

}  // namespace
}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
