// The throttling bus against the test terminal: one request on the pipe at a
// time, the throttling failure and its back-off, answers that do not fit the
// head, a head that cannot be sent, and the loss of the connection.
#include <terminalapi/MessageBus2.h>

#include <MessageBusTestSupport.h>

#include <terminalapi/Response.h>

#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {
namespace {

using Vantrel::Messaging::EndPointStatusChangedEventArgs;
using Vantrel::Messaging::MsgArrivedEventArgs;

typedef Response<VantrelLP::qevremotecontroller::Event, 1, 2> RemoteResponse;

const char kThrottleText[] = "'# of server requests per sec' exceeded limit";

// An answer as the end point delivers it: success, or a failure with code
// and (when not null) message.
void DeliverSuccess(MessageBus2& bus, int32_t correlationId) {
    Vantrel::Util::RefCountedHolder<RemoteResponse> answer(new RemoteResponse());
    answer->message->correlationId() = correlationId;
    answer->message->response().selectSuccess();
    MsgArrivedEventArgs args = {answer.Get(), nullptr};
    bus.OnMessageArrived(args);
}

void DeliverFailure(MessageBus2& bus, int32_t correlationId, int32_t code, const char* message) {
    Vantrel::Util::RefCountedHolder<RemoteResponse> answer(new RemoteResponse());
    answer->message->correlationId() = correlationId;
    VantrelLP::qevremotecontroller::Failure& failure = answer->message->response().selectFailure();
    failure.code() = code;
    if (message != nullptr) failure.message().makeValue().assign(message, std::strlen(message));
    MsgArrivedEventArgs args = {answer.Get(), nullptr};
    bus.OnMessageArrived(args);
}

// The retries the bus asked for, run when the test says.
class RetryRecorder {
public:
    MessageBus2::RetryStarter Starter() {
        return [this](const std::function<void()>& retry, int dueMs) {
            std::lock_guard<std::mutex> lock(mutex_);
            delays_.push_back(dueMs);
            pending_ = retry;
        };
    }
    std::vector<int> Delays() {
        std::lock_guard<std::mutex> lock(mutex_);
        return delays_;
    }
    // Runs the last retry asked for, on a thread of its own as a timer would.
    void Fire() {
        std::function<void()> retry;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            retry.swap(pending_);
        }
        ASSERT_TRUE(retry);
        std::thread timer(retry);
        timer.join();
    }

private:
    std::mutex mutex_;
    std::vector<int> delays_;
    std::function<void()> pending_;
};

// A throttling bus registered with a terminal that leaves run requests
// unanswered, with the retries in the test's hands.
class ThrottlingBusTest : public ::testing::Test {
protected:
    ThrottlingBusTest() : session_({"--scenario", "silent", "--phase", "run"}) {}

    void SetUp() override {
        session_.bus->SetRetryStarterForTest(retries_.Starter());
        ASSERT_TRUE(session_.OpenAndRegister());
    }

    // Sends n run requests (ids 2, 3, ...), each with a state of its own and
    // its answers recorded.
    void SendRuns(int n) {
        for (int i = 0; i < n; ++i) {
            states_.emplace_back();
            logs_.push_back(std::make_shared<AnswerLog>());
            session_.SendRun(logs_.back(), states_.back().state);
        }
    }

    size_t RunsOnThePipe() {
        return LinesStartingWith(session_.terminal.ReportLines(), "request ").size();
    }

    // Nothing more reaches the pipe for a while.
    bool StaysAt(size_t runs) {
        return !WaitUntil([&] { return RunsOnThePipe() > runs; }, 300) && RunsOnThePipe() == runs;
    }

    ThrottlingBusSession session_;
    RetryRecorder retries_;
    std::vector<RequestState> states_;
    std::vector<std::shared_ptr<AnswerLog>> logs_;
};

TEST_F(ThrottlingBusTest, OneRequestIsOnThePipeAtATime) {
    SendRuns(3);
    ASSERT_TRUE(session_.WaitForReport("request ", 1));
    EXPECT_TRUE(StaysAt(1));
    DeliverSuccess(*session_.bus, 2);
    ASSERT_TRUE(session_.WaitForReport("request ", 2));
    EXPECT_TRUE(StaysAt(2));
    DeliverSuccess(*session_.bus, 3);
    ASSERT_TRUE(session_.WaitForReport("request ", 3));
    DeliverSuccess(*session_.bus, 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::vector<int>{i + 2}, logs_[i]->CorrelationIds());
    std::vector<std::string> runs = LinesStartingWith(session_.terminal.ReportLines(), "request ");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0u, runs[i].find("request correlationId=" + std::to_string(i + 2) + " ")) << runs[i];
    }
}

TEST_F(ThrottlingBusTest, ThrottlingFailureKeepsTheHeadAndSendsItAgain) {
    SendRuns(2);
    ASSERT_TRUE(session_.WaitForReport("request ", 1));
    DeliverFailure(*session_.bus, 2, -1, kThrottleText);
    EXPECT_EQ(0, logs_[0]->Count());
    EXPECT_EQ(std::vector<int>{500}, retries_.Delays());
    EXPECT_TRUE(StaysAt(1));
    retries_.Fire();
    ASSERT_TRUE(session_.WaitForReport("request ", 2));
    std::vector<std::string> runs = LinesStartingWith(session_.terminal.ReportLines(), "request ");
    EXPECT_EQ(0u, runs[1].find("request correlationId=2 ")) << "the same head, the same id: " << runs[1];
    DeliverSuccess(*session_.bus, 2);
    EXPECT_EQ(std::vector<int>{2}, logs_[0]->CorrelationIds());
    ASSERT_TRUE(session_.WaitForReport("request ", 3));
}

// Only code -1 with exactly the throttling text is a throttling failure.
TEST_F(ThrottlingBusTest, OtherFailuresAreOrdinaryAnswers) {
    struct Case {
        int32_t code;
        const char* message;
    } cases[] = {{-1, "'# of server requests per sec' exceeded limit!"},
                 {-1, "'# of server requests per sec' exceeded limi"},
                 {0, kThrottleText},
                 {-1, nullptr},
                 {1, "Request failed."}};
    SendRuns(5);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(session_.WaitForReport("request ", static_cast<size_t>(i + 1)));
        DeliverFailure(*session_.bus, i + 2, cases[i].code, cases[i].message);
        EXPECT_EQ(1, logs_[i]->Count()) << "case " << i;
    }
    EXPECT_TRUE(retries_.Delays().empty());
}

TEST_F(ThrottlingBusTest, BackOffDoublesUpToFiveSecondsAndAnAnswerResetsIt) {
    SendRuns(2);
    ASSERT_TRUE(session_.WaitForReport("request ", 1));
    for (int i = 0; i < 6; ++i) {
        DeliverFailure(*session_.bus, 2, -1, kThrottleText);
        retries_.Fire();
    }
    EXPECT_EQ((std::vector<int>{500, 1000, 2000, 4000, 5000, 5000}), retries_.Delays());
    DeliverSuccess(*session_.bus, 2);
    EXPECT_EQ(500, session_.bus->GetRetryDelayMs());
    ASSERT_TRUE(session_.WaitForReport("request ", 8));  // the first, six retries, the second
    DeliverFailure(*session_.bus, 3, -1, kThrottleText);
    EXPECT_EQ(500, retries_.Delays().back());
}

TEST_F(ThrottlingBusTest, HandlerThatReturnsFalseKeepsTheHeadInFlight) {
    states_.emplace_back();
    logs_.push_back(std::make_shared<AnswerLog>());
    session_.SendRun(logs_.back(), states_.back().state, {false});
    SendRuns(1);
    ASSERT_TRUE(session_.WaitForReport("request ", 1));
    DeliverSuccess(*session_.bus, 2);
    EXPECT_TRUE(StaysAt(1));
    DeliverSuccess(*session_.bus, 2);
    EXPECT_EQ(2, logs_[0]->Count());
    ASSERT_TRUE(session_.WaitForReport("request ", 2));
}

TEST_F(ThrottlingBusTest, AnswersThatDoNotFitTheHeadAreLoggedAndDropped) {
    SendRuns(2);
    ASSERT_TRUE(session_.WaitForReport("request ", 1));
    Vantrel::UtilTest::LogCapture log;
    DeliverSuccess(*session_.bus, 3);
    EXPECT_EQ(0, logs_[1]->Count());
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ("[qevtc] unexpected exception from MessageBus::OnMessageArrived - [qevtc] internal "
              "error: correlationId doesn't match on GetQueueHead [corid=3, head=2]",
              log.Lines()[0]);
    EXPECT_EQ("[qevtc] internal error: correlationId doesn't match on DequeueRequest [corid=3, head=2]",
              Vantrel::UtilTest::ThrownText([&] { session_.bus->RemoveRequest(3); }));
    session_.bus->RemoveRequest(2);  // the head goes without an answer; the next one is sent
    ASSERT_TRUE(session_.WaitForReport("request ", 2));
    DeliverSuccess(*session_.bus, 3);
    log.Clear();
    DeliverSuccess(*session_.bus, 9);
    EXPECT_EQ(std::vector<std::string>{"[qevtc] unexpected exception from MessageBus::OnMessageArrived "
                                       "- [qevtc] internal error: queue is empty on GetQueueHead"},
              log.Lines());
    EXPECT_EQ("[qevtc] internal error: queue is empty on DequeueRequest",
              Vantrel::UtilTest::ThrownText([&] { session_.bus->RemoveRequest(9); }));
}

// A head that cannot be handed to the end point would hold back everything
// behind it: it leaves the queue with its failure, and so does the next.
TEST_F(ThrottlingBusTest, HeadWhoseSendThrowsLeavesTheQueueWithItsFailure) {
    SendRuns(3);
    ASSERT_TRUE(session_.WaitForReport("request ", 1));
    session_.bus->Close();  // the pipe closes without a loss report
    DeliverSuccess(*session_.bus, 2);
    for (int i = 1; i < 3; ++i) {
        ASSERT_TRUE(Ready(states_[i].future)) << "request " << i;
        EXPECT_NE(std::string::npos, FailureText(states_[i].future).find(" - is not connected"))
            << FailureText(states_[i].future);
    }
    EXPECT_EQ("[qevtc] internal error: queue is empty on DequeueRequest",
              Vantrel::UtilTest::ThrownText([&] { session_.bus->RemoveRequest(4); }));
}

TEST_F(ThrottlingBusTest, LossFailsTheQueueInOrderThenReportsTheDisconnect) {
    std::vector<int> failedOrder;
    std::mutex orderMutex;
    for (int i = 0; i < 3; ++i) {
        auto state = std::make_shared<AsyncState<int>>([&, i](std::shared_future<int>&) {
            std::lock_guard<std::mutex> lock(orderMutex);
            failedOrder.push_back(i);
        });
        states_.emplace_back();
        states_.back().state = state;
        states_.back().future = state->GetFuture();
        logs_.push_back(std::make_shared<AnswerLog>());
        session_.SendRun(logs_.back(), state);
    }
    ASSERT_TRUE(session_.WaitForReport("request ", 1));
    EndPointStatusChangedEventArgs lost(2);
    session_.bus->OnEndPointStatusChanged(lost);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), failedOrder);
    for (RequestState& state : states_) {
        EXPECT_EQ("The connection was terminated.", FailureText(state.future));
    }
    EXPECT_TRUE(session_.disconnects.WaitFor(1));
    EXPECT_EQ(Terminated, session_.bus->GetState());
    EXPECT_EQ("Invalid operation for current state.",
              LogicErrorText([&] { session_.bus->OnEndPointStatusChanged(lost); }));
}

TEST(ThrottlingBusLogTest, CreationIsLogged) {
    Vantrel::UtilTest::LogCapture log;
    MessageBus2 bus("app", "session");
    EXPECT_EQ(std::vector<std::string>{"[qevtc] Creating connection with CCF_AUTO_HANDLE_THROTTLING. "
                                       "[appId=app, session=session]"},
              log.Lines());
}

// The real timer: the head goes out again about 500 ms after the refusal.
TEST(ThrottlingBusTimerTest, RetryTimerSendsTheHeadAgain) {
    ThrottlingBusSession session({"--scenario", "silent", "--phase", "run"});
    ASSERT_TRUE(session.OpenAndRegister());
    auto log = std::make_shared<AnswerLog>();
    RequestState state;
    session.SendRun(log, state.state);
    ASSERT_TRUE(session.WaitForReport("request ", 1));
    DeliverFailure(*session.bus, 2, -1, kThrottleText);
    EXPECT_TRUE(session.WaitForReport("request ", 2));
    EXPECT_EQ(1000, session.bus->GetRetryDelayMs());
}

}  // namespace
}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
