// The throttling bus's queue record: making and copying take a reference on
// the request, destroying gives it up (waiting when the record has a wait
// time) before the state and the handler go, and assignment takes the new
// reference before it gives up the old one.
#include <terminalapi/PendingRequest.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

typedef std::vector<std::string> Events;

// A request that counts its references and writes what happens to them.
class FakeRequest : public Vantrel::Messaging::IRequest {
public:
    FakeRequest(const char* name, Events* events) : name_(name), events_(events) {}

    int AddRef() override {
        events_->push_back(name_ + " addref");
        return ++count_;
    }
    int Release() override {
        events_->push_back(name_ + " release");
        return --count_;
    }
    bool ReleaseAndWait(int timeoutMs) override {
        events_->push_back(name_ + " release-wait " + std::to_string(timeoutMs));
        --count_;
        return true;
    }
    void Serialize(Vantrel::Util::OutMsgStream*) override {}
    void Deserialize(Vantrel::Util::InMsgStream*) override {}
    void Print(std::ostream&) override {}
    int32_t GetCorrelationId() override { return 0; }
    void SetCorrelationId(int32_t) override {}
    bool IsCancelled() override { return false; }
    void SetCancelled(bool) override {}
    bool IsOneWay() override { return false; }
    void SetOneWay(bool) override {}

    int Count() const { return count_; }

private:
    std::string name_;
    Events* events_;
    int count_ = 1;  // the creator's
};

class FakeState : public IAsyncExceptionState {
public:
    explicit FakeState(Events* events) : events_(events) {}
    ~FakeState() override { events_->push_back("state gone"); }
    void SetException(std::exception_ptr) override {}

private:
    Events* events_;
};

// Goes with the last copy of the handler that holds it.
struct HandlerMark {
    explicit HandlerMark(Events* events) : events(events) {}
    ~HandlerMark() { events->push_back("handler gone"); }
    Events* events;
};

ResponseHandler MarkedHandler(Events* events) {
    auto mark = std::make_shared<HandlerMark>(events);
    return [mark](Vantrel::Messaging::IResponse&) { return true; };
}

TEST(PendingRequestTest, MakingTakesAReferenceAndDestroyingGivesItUpFirst) {
    Events events;
    FakeRequest request("r", &events);
    {
        PendingRequest record(MarkedHandler(&events), std::make_shared<FakeState>(&events), &request);
        EXPECT_EQ(request.Count(), 2);
        EXPECT_EQ(record.request.Get(), &request);
        EXPECT_EQ(record.RequestReleaseWaitMs(), 0);
        EXPECT_TRUE(static_cast<bool>(record.handler));
        events.clear();
    }
    EXPECT_EQ(events, (Events{"r release", "state gone", "handler gone"}));
    EXPECT_EQ(request.Count(), 1);
}

TEST(PendingRequestTest, AWaitTimeMakesTheReleaseWait) {
    Events events;
    FakeRequest request("r", &events);
    { PendingRequest record(MarkedHandler(&events), std::make_shared<FakeState>(&events), &request, 250); }
    EXPECT_EQ(events, (Events{"r addref", "r release-wait 250", "state gone", "handler gone"}));
    EXPECT_EQ(request.Count(), 1);
}

TEST(PendingRequestTest, CopyingTakesAReferenceWithTheSameWaitTime) {
    Events events;
    FakeRequest request("r", &events);
    {
        PendingRequest record(MarkedHandler(&events), std::make_shared<FakeState>(&events), &request, 40);
        {
            PendingRequest copy(record);
            EXPECT_EQ(request.Count(), 3);
            EXPECT_EQ(copy.state, record.state);
            EXPECT_EQ(copy.RequestReleaseWaitMs(), 40);
        }
        // The state and the handler live on in the original.
        EXPECT_EQ(events, (Events{"r addref", "r addref", "r release-wait 40"}));
        events.clear();
    }
    EXPECT_EQ(events, (Events{"r release-wait 40", "state gone", "handler gone"}));
    EXPECT_EQ(request.Count(), 1);
}

TEST(PendingRequestTest, AssignmentTakesTheNewReferenceBeforeGivingUpTheOld) {
    Events events;
    FakeRequest first("first", &events), second("second", &events);
    auto firstState = std::make_shared<FakeState>(&events);
    auto secondState = std::make_shared<FakeState>(&events);
    PendingRequest target(MarkedHandler(&events), firstState, &first, 10);
    const PendingRequest source(MarkedHandler(&events), secondState, &second);
    events.clear();
    target = source;
    // The old handler goes with the assignment; the old state lives on in
    // firstState.
    EXPECT_EQ(events, (Events{"second addref", "first release-wait 10", "handler gone"}));
    EXPECT_EQ(target.request.Get(), &second);
    EXPECT_EQ(target.state, secondState);
    EXPECT_EQ(target.RequestReleaseWaitMs(), 0);
    EXPECT_EQ(first.Count(), 1);
    EXPECT_EQ(second.Count(), 3);

    events.clear();
    const PendingRequest& same = target;
    target = same;  // itself: nothing changes
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(second.Count(), 3);
}

TEST(PendingRequestTest, ARecordWithoutARequestHoldsNone) {
    Events events;
    {
        PendingRequest record(MarkedHandler(&events), nullptr, nullptr, 100);
        PendingRequest copy(record);
        EXPECT_EQ(copy.request.Get(), nullptr);
    }
    EXPECT_EQ(events, (Events{"handler gone"}));
}

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
