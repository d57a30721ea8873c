// Tests of the service message end point: correlation ids and their wrap,
// the header of what it sends, the outgoing and incoming tables, the
// arrivals it drops, the message log, and the disconnect.
#include <messaging/ServiceMsgEndPoint.h>

#include <messaging/ChannelMultiplexer.h>
#include <messaging/ServiceMsg.h>

#include <MessagingTestSupport.h>
#include <MsgFramingTestSupport.h>
#include <ServiceTestSupport.h>
#include <UtilTestSupport.h>

#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {
namespace {

using UtilTest::Concat;
using UtilTest::ThrownText;
using UtilTest::ToBytes;

// The log lines and exception texts are compared whole, so a change of wording in the end point
// must be made here too. kDuplicate is expected as the text of an exception, from both tables.
// kInvalidIdLine serves both ways: as a log line when a peer's request is dropped, and as an
// exception when an answer carries id 0.
const char kIgnoredLine[] = "Response is ignored because Request not found";
const char kCancelledLine[] = "Request is cancelled";
const char kInvalidTypeLine[] = "Invalid MsgType";
const char kInvalidIdLine[] = "Invalid CorrelationId";
const char kVersionLine[] = "msg dropped because service protocol vesion not supported";
const char kDuplicate[] = "Cannot insert duplicated key in RequestTable";

// The value goes through uint32_t so that the shifts are also well defined for negative ids.
// 0x7FFFFFFF gives FF FF FF 7F, and -3 gives FD FF FF FF.
Bytes LittleEndian(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// A service header and the inner message's text.
Bytes ServicePayload(int32_t type, int32_t id, int32_t flags, const std::string& inner = "") {
    // Sixteen bytes come before the text: a four-byte marker, then type, id and flags of four
    // bytes each. In these tests type 0 is a request, type 1 a response, and flag 1 marks a
    // request as one-way.
    return Concat({{0x00, 0x00, 0x44, 0x44}, LittleEndian(type), LittleEndian(id),
                   LittleEndian(flags), ToBytes(inner)});
}

// A service message end point on the passthrough channel of a fake
// connection (so that payloads begin with the service header), with
// factory_ and listener_.
class ServiceMsgEndPointTest : public ::testing::Test {
protected:
    // The end point is kept as its concrete type, since the tests read its table counts and set
    // its id counter. The fixture does not release endPoint_ itself; the pointer is used only
    // while mux_ is held.
    ServiceMsgEndPointTest() : connection_(new FakeConnection()), mux_(new ChannelMultiplexer()) {
        mux_->SetConnection(connection_);
        endPoint_ = static_cast<ServiceMsgEndPoint*>(
            mux_->CreateChannel("")->CreateServiceMsgEndPoint(&factory_));
        endPoint_->SetEventListener(&listener_);
    }

    // Order matters: the multiplexer and the connection go first, then the requests, and only then
    // are the counts read. Each test is thereby also a leak check: pooled streams, messages, or
    // references to factory_ and listener_ left over on any path, including the ones that throw,
    // fail here.
    ~ServiceMsgEndPointTest() override {
        connection_->SetConnectionListener(nullptr);
        mux_->Release();
        connection_->Release();
        for (TextRequest* request : made_) request->Release();
        EXPECT_EQ(0, ServicePoolsInUse());
        EXPECT_EQ(0, Util::gOutMsgStreamPool.GetObjectsInUse());
        EXPECT_EQ(0, Util::gInMsgStreamPool.GetObjectsInUse());
        EXPECT_EQ(0, TextRequest::Alive());
        EXPECT_EQ(0, TextResponse::Alive());
        EXPECT_EQ(1, RefCount(&factory_));
        EXPECT_EQ(1, RefCount(&listener_));
    }

    // A request the fixture releases after the end point has gone.
    TextRequest* NewRequest(const std::string& text, int32_t id = 0, bool oneWay = false) {
        // The fixture's own reference is the one that remains, so RefCount(request) is 1 exactly
        // when the end point holds none.
        made_.push_back(new TextRequest(text, id, oneWay));
        return made_.back();
    }

    // Delivery runs on the calling thread, so whatever the end point throws on an arrival reaches
    // the test through this call. token_ goes along so that tests can check it is handed on to the
    // listener.
    void Receive(const Bytes& payload) { Deliver(maker_, mux_, connection_, payload, &token_); }

    // Holds all payloads since the start of the test, so back() is the latest one and the size
    // shows whether a refused send got out.
    std::vector<Bytes> Sent() { return connection_->Payloads(); }

    // Declared first: they outlive the end point that holds them.
    UtilTest::LogCapture log_;
    TextServiceFactory factory_;
    RecordingServiceMsgListener listener_;
    FakeLockReleaseToken token_;
    InMsgMaker maker_;
    std::vector<TextRequest*> made_;
    FakeConnection* connection_;
    ChannelMultiplexer* mux_;
    ServiceMsgEndPoint* endPoint_;
};

// An id above zero is kept and does not move the counter; zero or a negative id is replaced by the
// next number, which is also written back to the request. So 0 and -3 become 1 and 2, 5 stays, and
// the next 0 becomes 3, not 6.
TEST_F(ServiceMsgEndPointTest, RequestsWithoutAnIdAreNumberedFromOne) {
    struct Case {
        int32_t given;
        int32_t sent;
    } cases[] = {{0, 1}, {-3, 2}, {5, 5}, {0, 3}, {INT_MIN, 4}, {0x7FFFFFFF, 0x7FFFFFFF}};
    for (const Case& c : cases) {
        TextRequest* request = NewRequest("q", c.given);
        endPoint_->SendRequest(request);
        EXPECT_EQ(c.sent, request->GetCorrelationId()) << c.given;
        EXPECT_EQ(ServicePayload(0, c.sent, 0, "q"), Sent().back()) << c.given;
    }
    // The six ids 1, 2, 5, 3, 4 and 0x7FFFFFFF are all different, so each request has its own
    // record.
    EXPECT_EQ(6, endPoint_->GetOutgoingCount());
}

// The counter holds the last id given out, so 0x7FFFFFFE yields 0x7FFFFFFF and then 1. A plain
// increment would turn -1 into 0, which is not a valid id; every negative counter must lead to 1
// instead.
TEST_F(ServiceMsgEndPointTest, IdsWrapFromTheLargestToOne) {
    struct Case {
        int32_t counter;
        std::vector<int32_t> next;
    } cases[] = {
        {0x7FFFFFFE, {0x7FFFFFFF, 1, 2}},
        {0x7FFFFFFF, {1, 2}},
        {INT_MIN, {1}},
        {-1, {1}},
        {0, {1, 2}},
    };
    for (const Case& c : cases) {
        endPoint_->SetCorrelationCounter(c.counter);
        std::vector<int32_t> got;
        for (size_t i = 0; i < c.next.size(); ++i) got.push_back(endPoint_->NextCorrelationId());
        EXPECT_EQ(c.next, got) << c.counter;
    }
}

TEST_F(ServiceMsgEndPointTest, ConcurrentCallersGetDistinctIdsAcrossTheWrap) {
    const int kThreads = 4;
    const int kPerThread = 5000;
    // The four threads draw 20000 ids together: 7000 up to the largest, then 13000 from 1 on. The
    // wrap thus falls in the middle of the run, where a separate check and reset could hand out an
    // id twice.
    endPoint_->SetCorrelationCounter(0x7FFFFFFF - 7000);
    // Sized before the threads start, and each thread appends only to its own vector, so the test
    // needs no lock. The ids are read only after the joins.
    std::vector<std::vector<int32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, &ids, t] {
            for (int i = 0; i < kPerThread; ++i) ids[t].push_back(endPoint_->NextCorrelationId());
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<int32_t> distinct;
    for (const std::vector<int32_t>& some : ids) distinct.insert(some.begin(), some.end());
    EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), distinct.size());
    EXPECT_EQ(1, *distinct.begin());
    EXPECT_EQ(0x7FFFFFFF, *distinct.rbegin());
    // 7000 before the wrap, the rest from 1 on.
    EXPECT_EQ(7000, std::count_if(distinct.begin(), distinct.end(),
                                  [](int32_t id) { return id > 0x7FFFFFFF - 7001; }));
}

// No answer will come to remove a record, so a one-way request must leave neither an entry in the
// table nor a reference behind. It still draws a number from the counter, here 1.
TEST_F(ServiceMsgEndPointTest, OneWayRequestIsSentWithFlagOneAndNotFiled) {
    TextRequest* request = NewRequest("fire", 0, true);
    endPoint_->SendRequest(request);
    EXPECT_EQ(std::vector<Bytes>({ServicePayload(0, 1, 1, "fire")}), Sent());
    EXPECT_EQ(0, endPoint_->GetOutgoingCount());
    EXPECT_EQ(1, RefCount(request));
}

// The clash must show before anything reaches the connection: two requests out under id 5 would
// make the response ambiguous. The first request keeps its record, and the reference to the second
// is given back.
TEST_F(ServiceMsgEndPointTest, DuplicateOutgoingIdSendsNothing) {
    endPoint_->SendRequest(NewRequest("one", 5));
    TextRequest* again = NewRequest("two", 5);
    EXPECT_EQ(kDuplicate, ThrownText([&] { endPoint_->SendRequest(again); }));
    EXPECT_EQ(1u, Sent().size());
    EXPECT_EQ(1, endPoint_->GetOutgoingCount());
    EXPECT_EQ(1, RefCount(again));
}

// The send fails at two different stages, first in serializing and then at the connection. In
// both, the record and its reference must be gone, or the table would keep a request that no
// response can ever match.
TEST_F(ServiceMsgEndPointTest, FailedSendLeavesNoRecord) {
    TextRequest* unsendable = NewRequest("x");
    unsendable->FailSerialize("cannot serialize");
    EXPECT_EQ("cannot serialize", ThrownText([&] { endPoint_->SendRequest(unsendable); }));
    connection_->SetConnected(false);
    TextRequest* offline = NewRequest("y");
    EXPECT_EQ(std::string(kConnectionName) + " - is not connected\n",
              ThrownText([&] { endPoint_->SendRequest(offline); }));
    EXPECT_EQ(0, endPoint_->GetOutgoingCount());
    EXPECT_EQ(1, RefCount(unsendable));
    EXPECT_EQ(1, RefCount(offline));
}

// One arrival and the state expected after it. An empty thrown means that no exception came out;
// lines covers this arrival alone, while responses accumulates over the rows.
struct ArrivalCase {
    const char* what;
    Bytes payload;
    const char* thrown;
    std::vector<std::string> lines;
    std::vector<std::string> responses;  // delivered so far
    int outgoing;                        // filed afterwards
};

// One after the other, on requests 1 ("a"), 2 ("b") and 3 ("c", cancelled).
TEST_F(ServiceMsgEndPointTest, ArrivingResponsesAreMatchedOrDropped) {
    TextRequest* a = NewRequest("a");
    TextRequest* b = NewRequest("b");
    TextRequest* c = NewRequest("c");
    for (TextRequest* request : {a, b, c}) endPoint_->SendRequest(request);
    // Cancelled only after sending, so its record is in the table when the response arrives.
    c->SetCancelled(true);
    // The rows depend on their order. The outgoing count starts at 3; the match of 1 leaves 2, and
    // its repeat finds no record. The response to cancelled request 3 removes the record without
    // delivery, leaving 1. The unknown type carries id 2 yet must not use up that record, since
    // the last row still needs it. Only the bad marker both logs and throws.
    const ArrivalCase cases[] = {
        {"a match", ServicePayload(1, 1, 0, "r1"), "", {}, {"r1"}, 2},
        {"the same response twice", ServicePayload(1, 1, 0, "r1"), "", {kIgnoredLine}, {"r1"}, 2},
        {"an unknown id", ServicePayload(1, 77, 0, "r77"), "", {kIgnoredLine}, {"r1"}, 2},
        {"a cancelled request", ServicePayload(1, 3, 0, "r3"), "", {kCancelledLine}, {"r1"}, 1},
        {"an unknown type", ServicePayload(2, 2, 0, "x"), "", {kInvalidTypeLine}, {"r1"}, 1},
        {"a bad marker", Concat({{0x00, 0x00, 0x44, 0x54}, Bytes(12, 0x00)}), "protocol error",
         {kVersionLine}, {"r1"}, 1},
        {"the second match", ServicePayload(1, 2, 0, "r2"), "", {}, {"r1", "r2"}, 0},
    };
    for (const ArrivalCase& row : cases) {
        log_.Clear();
        EXPECT_EQ(row.thrown, ThrownText([&] { Receive(row.payload); })) << row.what;
        EXPECT_EQ(row.lines, log_.Lines()) << row.what;
        EXPECT_EQ(row.responses, listener_.Record().responses) << row.what;
        EXPECT_EQ(row.outgoing, endPoint_->GetOutgoingCount()) << row.what;
    }
    // Each delivered response comes with the request it answers, so the listener sees a and b,
    // never c. The cancelled request's reference is given back all the same.
    ServiceRecord record = listener_.Record();
    EXPECT_EQ(std::vector<IRequest*>({a, b}), record.answered);
    EXPECT_EQ(std::vector<int32_t>({1, 2}), record.responseIds);
    EXPECT_EQ(std::vector<Util::ILockReleaseToken*>(2, &token_), record.tokens);
    EXPECT_EQ(std::vector<IServiceMsgEndPoint*>(2, endPoint_), listener_.Senders());
    for (TextRequest* request : {a, b, c}) EXPECT_EQ(1, RefCount(request));
}

// The record made on arrival is what permits an answer, and sending the answer uses it up, so a
// second one is refused. Id 0 is refused with a different text from that of a valid id without a
// record.
TEST_F(ServiceMsgEndPointTest, IncomingRequestIsFiledUntilItIsAnsweredOnce) {
    Receive(ServicePayload(0, 4, 0, "question"));
    ServiceRecord record = listener_.Record();
    EXPECT_EQ(std::vector<std::string>({"question"}), record.requests);
    EXPECT_EQ(std::vector<int32_t>({4}), record.requestIds);
    EXPECT_EQ(std::vector<Util::ILockReleaseToken*>({&token_}), record.tokens);
    EXPECT_EQ(1, endPoint_->GetIncomingCount());
    TextResponse answer("answer", 4);
    endPoint_->SendResponse(&answer);
    EXPECT_EQ(std::vector<Bytes>({ServicePayload(1, 4, 0, "answer")}), Sent());
    EXPECT_EQ(0, endPoint_->GetIncomingCount());
    EXPECT_EQ("Incoming request not found", ThrownText([&] { endPoint_->SendResponse(&answer); }));
    TextResponse unnumbered("answer", 0);
    EXPECT_EQ(kInvalidIdLine, ThrownText([&] { endPoint_->SendResponse(&unnumbered); }));
    EXPECT_EQ(1u, Sent().size());
}

// The record is used up even when the send fails and is not put back, so a retry after
// reconnecting finds nothing. Callers get one attempt per request.
TEST_F(ServiceMsgEndPointTest, FailedResponseCannotBeSentAgain) {
    Receive(ServicePayload(0, 6, 0, "q"));
    connection_->SetConnected(false);
    TextResponse answer("a", 6);
    EXPECT_EQ(std::string(kConnectionName) + " - is not connected\n",
              ThrownText([&] { endPoint_->SendResponse(&answer); }));
    connection_->SetConnected(true);
    EXPECT_EQ("Incoming request not found", ThrownText([&] { endPoint_->SendResponse(&answer); }));
    EXPECT_EQ(1, RefCount(&answer));
}

// Id 6 would be valid for an answer; it is the flag that keeps the request out of the table, so an
// answer to it finds no record.
TEST_F(ServiceMsgEndPointTest, ArrivingOneWayRequestIsDeliveredAndNotFiled) {
    Receive(ServicePayload(0, 6, 1, "notice"));
    EXPECT_EQ(std::vector<std::string>({"notice"}), listener_.Record().requests);
    EXPECT_EQ(0, endPoint_->GetIncomingCount());
    TextResponse answer("a", 6);
    EXPECT_EQ("Incoming request not found", ThrownText([&] { endPoint_->SendResponse(&answer); }));
}

// Such a request could never be answered ("Invalid CorrelationId" on the
// answer), so filing it would let a peer grow the table without bound.
TEST_F(ServiceMsgEndPointTest, PeerRequestWithIdBelowOneIsDroppedUnfiled) {
    // Zero is the highest id refused and INT_MIN the lowest possible. The drop only logs: Receive
    // is not wrapped in ThrownText here, so an exception would fail the test.
    const int32_t ids[] = {0, -1, INT_MIN};
    for (int32_t id : ids) {
        log_.Clear();
        Receive(ServicePayload(0, id, 0, "never answerable"));
        EXPECT_EQ(std::vector<std::string>({kInvalidIdLine}), log_.Lines()) << id;
    }
    EXPECT_TRUE(listener_.Record().requests.empty());
    EXPECT_EQ(0, endPoint_->GetIncomingCount());
    // A one-way request owes no answer: it is delivered whatever its id.
    log_.Clear();
    Receive(ServicePayload(0, 0, 1, "notice"));
    EXPECT_EQ(std::vector<std::string>({"notice"}), listener_.Record().requests);
    EXPECT_TRUE(log_.Lines().empty());
}

// The second request fails at filing, before the listener is called, so filing must stay ahead of
// delivery. The first remains on record and can still be answered.
TEST_F(ServiceMsgEndPointTest, DuplicateIncomingIdIsNotDelivered) {
    Receive(ServicePayload(0, 8, 0, "first"));
    EXPECT_EQ(kDuplicate, ThrownText([&] { Receive(ServicePayload(0, 8, 0, "second")); }));
    EXPECT_EQ(std::vector<std::string>({"first"}), listener_.Record().requests);
    EXPECT_EQ(1, endPoint_->GetIncomingCount());
}

TEST_F(ServiceMsgEndPointTest, WithoutServiceFactoryMessagesAreDroppedAndNothingIsFiled) {
    endPoint_->SetMsgFactory(nullptr);
    EXPECT_EQ(nullptr, endPoint_->GetMsgFactory());
    EXPECT_EQ(kNoServiceFactoryText, ThrownText([&] { Receive(ServicePayload(0, 3, 0, "q")); }));
    EXPECT_EQ(kNoServiceFactoryText, ThrownText([&] { Receive(ServicePayload(1, 3, 0, "r")); }));
    EXPECT_TRUE(listener_.Record().requests.empty());
    EXPECT_EQ(0, endPoint_->GetIncomingCount());
    EXPECT_EQ(0, factory_.Calls());
    endPoint_->SetMsgFactory(&factory_);
    IServiceMsgFactory* factory = endPoint_->GetMsgFactory();
    EXPECT_EQ(&factory_, factory);
    // GetMsgFactory returned an added reference, given back here; otherwise the destructor's check
    // of the factory's count would fail.
    factory_.Release();
    // The same id 3 as before is accepted now. Had the earlier attempt left a record, this would
    // throw the duplicate key text.
    Receive(ServicePayload(0, 3, 0, "q"));
    EXPECT_EQ(std::vector<std::string>({"q"}), listener_.Record().requests);
}

TEST_F(ServiceMsgEndPointTest, WithoutListenerResponsesAreMatchedAndRequestsDroppedQuietly) {
    endPoint_->SetEventListener(nullptr);
    EXPECT_EQ(1, RefCount(&listener_));
    endPoint_->SendRequest(NewRequest("a"));
    Receive(ServicePayload(1, 1, 0, "r"));
    Receive(ServicePayload(0, 2, 0, "q"));
    EXPECT_EQ(0, endPoint_->GetOutgoingCount());
    EXPECT_EQ(0, endPoint_->GetIncomingCount());
    EXPECT_TRUE(log_.Lines().empty());
}

// Without the mend every request was filed before the listener was looked
// at: a peer's requests to an end point without one stayed until the
// disconnect.
TEST_F(ServiceMsgEndPointTest, PeerRequestsWithoutAListenerAreNotFiled) {
    endPoint_->SetEventListener(nullptr);
    const int32_t kRequests = 1000;
    for (int32_t id = 1; id <= kRequests; ++id) Receive(ServicePayload(0, id, 0, "q"));
    EXPECT_EQ(0, endPoint_->GetIncomingCount());
    EXPECT_EQ(0, ServicePoolsInUse());
    TextResponse answer("a", 7);
    EXPECT_EQ("Incoming request not found", ThrownText([&] { endPoint_->SendResponse(&answer); }));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(log_.Lines().empty());
}

// Calls the handler directly, past the channel, because what the channel delivers here is parsed
// as a service message first.
TEST_F(ServiceMsgEndPointTest, MessageThatIsNotAServiceMsgIsAnInternalError) {
    TextMsg msg("plain");
    MsgArrivedEventArgs args = {&msg, &token_};
    EXPECT_EQ("internal error", ThrownText([&] { endPoint_->OnMsgArrived(nullptr, args); }));
}

TEST_F(ServiceMsgEndPointTest, MessageLogShowsTheInnerMessageOnly) {
    endPoint_->SetMsgLogging(true);
    EXPECT_TRUE(endPoint_->GetMsgLogging());
    struct Case {
        const char* what;
        Bytes payload;
        // Only the ends are compared; what precedes them in a line is left unchecked.
        std::vector<std::string> tails;  // the end of each line written
    } cases[] = {
        {"a request", ServicePayload(0, 2, 0, "q"), {" Received msg:\nTextRequest{q}\n"}},
        {"a type without an inner message", ServicePayload(5, 2, 0, "x"),
         {" Received msg:\n\n", kInvalidTypeLine}},
    };
    for (const Case& c : cases) {
        log_.Clear();
        Receive(c.payload);
        std::vector<std::string> lines = log_.Lines();
        ASSERT_EQ(c.tails.size(), lines.size()) << c.what;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& tail = c.tails[i];
            // Without this check a line shorter than its tail would make the unsigned subtraction
            // below wrap, and substr would throw.
            ASSERT_GE(lines[i].size(), tail.size()) << c.what;
            EXPECT_EQ(tail, lines[i].substr(lines[i].size() - tail.size())) << c.what;
        }
    }
    log_.Clear();
    endPoint_->SendRequest(NewRequest("out"));
    ASSERT_EQ(1u, log_.Lines().size());
    EXPECT_NE(std::string::npos, log_.Lines()[0].find(" Sent msg:\nTextRequest{out}\n"));
}

TEST_F(ServiceMsgEndPointTest, DisconnectEmptiesBothTablesAndRefusesNewRequests) {
    TextRequest* one = NewRequest("one");
    TextRequest* two = NewRequest("two");
    endPoint_->SendRequest(one);
    endPoint_->SendRequest(two);
    Receive(ServicePayload(0, 9, 0, "owed"));
    EXPECT_EQ(2, endPoint_->GetOutgoingCount());
    EXPECT_EQ(1, endPoint_->GetIncomingCount());
    EXPECT_TRUE(endPoint_->IsAttached());
    // Detaches the end point while the fake connection itself stays connected. The refusal below
    // therefore comes from the end point's own state, not from a failed send. The multiplexer is
    // still held, so endPoint_ can be used afterwards.
    mux_->DetachAll();
    EXPECT_EQ(0, endPoint_->GetOutgoingCount());
    EXPECT_EQ(0, endPoint_->GetIncomingCount());
    // Emptying the tables gives back the references to pending requests, and the listener is let
    // go as well.
    EXPECT_EQ(1, RefCount(one));
    EXPECT_EQ(1, RefCount(two));
    EXPECT_EQ(1, RefCount(&listener_));
    EXPECT_FALSE(endPoint_->IsAttached());
    // Nothing could answer a request now: it is refused before it is sent.
    TextRequest* late = NewRequest("late");
    EXPECT_EQ("disconnected", ThrownText([&] { endPoint_->SendRequest(late); }));
    // Still the two requests from before the disconnect: the late one was neither sent nor filed.
    EXPECT_EQ(2u, Sent().size());
    // A one-way request still reaches the connection.
    endPoint_->SendRequest(NewRequest("notice", 0, true));
    EXPECT_EQ(3u, Sent().size());
    EXPECT_EQ(0, endPoint_->GetOutgoingCount());
}

}  // namespace
}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel
