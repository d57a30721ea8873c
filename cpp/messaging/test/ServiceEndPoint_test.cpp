// Tests of the service end point: the result of a request and who gives it
// up, time-outs, cancelled and one-way requests, deliveries and the token
// they hand on, the disconnect; and two connections over a loopback stream
// pair talking through named channels of kind 4.
#include <messaging/ServiceEndPoint.h>

#include <messaging/ChannelMultiplexer.h>
#include <messaging/Connection.h>
#include <messaging/CompositeAsyncResult.h>
#include <messaging/InternalRequest.h>
#include <messaging/RequestRecord.h>

#include <LoopbackStream.h>
#include <MessagingTestSupport.h>
#include <MsgFramingTestSupport.h>
#include <ServiceTestSupport.h>
#include <UtilTestSupport.h>

#include <util/AsyncResult.h>
#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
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
using UtilTest::WaitUntil;

const int kWaitMs = 10000;
const char kTimedOut[] = "operation timed out";
const char kIgnoredLine[] = "Response is ignored because Request not found";

Bytes LittleEndian(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// The payload a channel named with one letter receives: the multiplexing
// header, the service header and the inner message's text.
Bytes ChannelPayload(char channel, int32_t type, int32_t id, int32_t flags,
                     const std::string& inner) {
    return Concat({{0x00, 0x00, 0x55, 0x55, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
                   {static_cast<uint8_t>(channel)},
                   {0x00, 0x00, 0x44, 0x44},
                   LittleEndian(type),
                   LittleEndian(id),
                   LittleEndian(flags),
                   ToBytes(inner)});
}

// Two service end points, on channels "a" and "b" of a fake connection.
class ServiceEndPointTest : public ::testing::Test {
protected:
    ServiceEndPointTest() : connection_(new FakeConnection()), mux_(new ChannelMultiplexer()) {
        mux_->SetConnection(connection_);
        a_ = static_cast<ServiceEndPoint*>(mux_->CreateChannel("a")->CreateServiceEndPoint(&factory_));
        b_ = static_cast<ServiceEndPoint*>(mux_->CreateChannel("b")->CreateServiceEndPoint(&factory_));
        a_->SetEventListener(&listener_);
    }

    ~ServiceEndPointTest() override {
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

    // A request the fixture releases after the end points have gone.
    TextRequest* NewRequest(const std::string& text, int32_t id = 0, bool oneWay = false) {
        made_.push_back(new TextRequest(text, id, oneWay));
        return made_.back();
    }

    void Receive(const Bytes& payload, Util::ILockReleaseToken* token = nullptr) {
        Deliver(maker_, mux_, connection_, payload, token != nullptr ? token : &token_);
    }

    void Respond(int32_t id, const std::string& text) { Receive(ChannelPayload('a', 1, id, 0, text)); }

    // Declared first: they outlive the end points that hold them.
    UtilTest::LogCapture log_;
    TextServiceFactory factory_;
    RecordingServiceListener listener_;
    FakeLockReleaseToken token_;
    InMsgMaker maker_;
    std::vector<TextRequest*> made_;
    FakeConnection* connection_;
    ChannelMultiplexer* mux_;
    ServiceEndPoint* a_;
    ServiceEndPoint* b_;
};

TEST_F(ServiceEndPointTest, NewEndPointWaitsWithoutLimitAndForwardsToTheLayerBelow) {
    EXPECT_EQ(-1, a_->GetTimeout());
    a_->SetTimeout(250);
    EXPECT_EQ(250, a_->GetTimeout());
    EXPECT_EQ(-1, b_->GetTimeout());
    EXPECT_STREQ("a", a_->GetChannel()->GetName());
    EXPECT_FALSE(a_->GetMsgLogging());
    a_->SetMsgLogging(true);
    EXPECT_TRUE(a_->GetMsgLogging());
    a_->SetMsgLogging(false);
    IServiceMsgFactory* factory = a_->GetMsgFactory();
    EXPECT_EQ(&factory_, factory);
    factory_.Release();
    EXPECT_TRUE(a_->IsBound());
}

TEST_F(ServiceEndPointTest, RequestIsSentAndItsResultCompletesWithTheResponse) {
    TextRequest* request = NewRequest("q");
    Util::IAsyncResult* result = a_->BeginRequest(request, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::vector<Bytes>({ChannelPayload('a', 0, 1, 0, "q")}), connection_->Payloads());
    EXPECT_EQ(1, request->GetCorrelationId());
    EXPECT_FALSE(result->IsCompleted());
    Respond(1, "r");
    EXPECT_TRUE(result->IsCompleted());
    EXPECT_EQ("r", TakeText(a_->EndRequest(result, 0)));
    EXPECT_TRUE(log_.Lines().empty());
}

struct OrderCase {
    const char* what;
    bool responseFirst;
    const char* firstEnd;  // what the first EndRequest gives
};

// Who gives the pooled result up: the caller's one EndRequest, whatever its
// outcome, and the outgoing table when the response (or the disconnect)
// comes; a second EndRequest is refused without touching the result.
TEST_F(ServiceEndPointTest, ResultIsGivenUpOnceInEitherOrder) {
    const OrderCase cases[] = {
        {"response before EndRequest", true, "r"},
        {"EndRequest (time-out) before the response", false, kTimedOut},
    };
    int32_t id = 0;
    for (const OrderCase& c : cases) {
        ++id;
        TextRequest* request = NewRequest("q");
        Util::IAsyncResult* result = a_->BeginRequest(request, nullptr, nullptr, nullptr);
        EXPECT_EQ(1, a_->GetBegunCount()) << c.what;
        if (c.responseFirst) Respond(id, "r");
        std::string first = ThrownText([&] { EXPECT_EQ("r", TakeText(a_->EndRequest(result, 0))); });
        EXPECT_EQ(c.responseFirst ? "" : kTimedOut, first) << c.what;
        EXPECT_EQ(0, a_->GetBegunCount()) << c.what;
        EXPECT_EQ(kEndRequestRefusedText, ThrownText([&] { a_->EndRequest(result, 0); })) << c.what;
        if (!c.responseFirst) {
            // The time-out took the result out of the table too; the late
            // response is ignored as one for an unknown request.
            EXPECT_EQ(0, ServicePoolsInUse()) << c.what;
            Respond(id, "late");
        }
        EXPECT_EQ(0, ServicePoolsInUse()) << c.what;
        EXPECT_EQ(0, TextResponse::Alive()) << c.what;
        EXPECT_EQ(1, RefCount(request)) << c.what;
    }
    EXPECT_EQ(std::vector<std::string>({kIgnoredLine}), log_.Lines());
}

TEST_F(ServiceEndPointTest, RequestWithTimeoutZeroThrowsAtOnceAndTheLateResponseIsReleased) {
    EXPECT_EQ(kTimedOut, ThrownText([&] { a_->Request(NewRequest("q"), 0); }));
    EXPECT_EQ(0, ServicePoolsInUse());
    Respond(1, "late");
    EXPECT_EQ(0, ServicePoolsInUse());
    EXPECT_EQ(0, TextResponse::Alive());
    EXPECT_EQ(std::vector<std::string>({kIgnoredLine}), log_.Lines());
}

void CountCall(Util::IAsyncResult* result) { ++*static_cast<int*>(result->GetState()); }

struct TimeOutCase {
    const char* what;
    bool callback;
};

// Without the mend a timed-out request stayed in the outgoing table until
// the disconnect: a peer that never answers grew it without bound, and its
// id stayed taken, so a new request with that id (as after the ids wrap)
// failed with the duplicate-key text.
TEST_F(ServiceEndPointTest, TimedOutRequestLeavesNothingBehindAndFreesItsId) {
    const TimeOutCase cases[] = {
        {"without a callback", false},
        {"with a callback, which runs once, at the time-out", true},
    };
    for (const TimeOutCase& c : cases) {
        log_.Clear();
        int calls = 0;
        TextRequest* request = NewRequest("q", 5);
        Util::IAsyncResult* result =
            a_->BeginRequest(request, c.callback ? &CountCall : nullptr, &calls, nullptr);
        EXPECT_EQ(kTimedOut, ThrownText([&] { a_->EndRequest(result, 0); })) << c.what;
        EXPECT_EQ(c.callback ? 1 : 0, calls) << c.what;
        EXPECT_EQ(0, ServicePoolsInUse()) << c.what;
        // The same id goes out again and gets its answer.
        Util::IAsyncResult* again = nullptr;
        EXPECT_EQ("", ThrownText([&] { again = a_->BeginRequest(request, nullptr, nullptr, nullptr); }))
            << c.what;
        ASSERT_NE(nullptr, again) << c.what;
        Respond(5, "r");
        EXPECT_EQ("r", TakeText(a_->EndRequest(again, 0))) << c.what;
        Respond(5, "late");
        EXPECT_EQ(std::vector<std::string>({kIgnoredLine}), log_.Lines()) << c.what;
        EXPECT_EQ(c.callback ? 1 : 0, calls) << c.what;
        EXPECT_EQ(0, ServicePoolsInUse()) << c.what;
    }
    mux_->DetachAll();
}

// The callback ends its own result, as callers of BeginRequest usually do.
struct CallbackRecord {
    ServiceEndPoint* endPoint;
    std::vector<std::string> outcomes;
    std::vector<uint32_t> threads;
};

void EndInCallback(Util::IAsyncResult* result) {
    CallbackRecord* record = static_cast<CallbackRecord*>(result->GetState());
    record->threads.push_back(Util::CurrentThreadId());
    std::string text;
    std::string thrown = ThrownText([&] { text = TakeText(record->endPoint->EndRequest(result, 0)); });
    record->outcomes.push_back(thrown.empty() ? text : thrown);
}

TEST_F(ServiceEndPointTest, CallbackRunsOnceWithTheResponseAndEndsTheResult) {
    CallbackRecord record{a_, {}, {}};
    a_->BeginRequest(NewRequest("q"), &EndInCallback, &record, nullptr);
    EXPECT_TRUE(record.outcomes.empty());
    Respond(1, "r");
    EXPECT_EQ(std::vector<std::string>({"r"}), record.outcomes);
    EXPECT_EQ(std::vector<uint32_t>({Util::CurrentThreadId()}), record.threads);
    EXPECT_EQ(0, a_->GetBegunCount());
}

// Without the mend the wait would run on to its time-out, for ever with the
// default one.
TEST_F(ServiceEndPointTest, CancelledRequestFailsWhenItsResponseArrives) {
    a_->SetTimeout(kWaitMs);
    TextRequest* request = NewRequest("q");
    Util::IAsyncResult* result = a_->BeginRequest(request, nullptr, nullptr, nullptr);
    request->SetCancelled(true);
    EXPECT_TRUE(result->IsCancelled());
    Respond(1, "r");
    EXPECT_EQ(std::vector<std::string>({"Request is cancelled"}), log_.Lines());
    EXPECT_TRUE(result->IsCompleted());
    EXPECT_EQ("Request is cancelled", ThrownText([&] { a_->EndRequest(result); }));
    EXPECT_EQ(0, TextResponse::Alive());
}

TEST_F(ServiceEndPointTest, SendOneWayMakesTheRequestOneWayAndAwaitsNothing) {
    TextRequest* request = NewRequest("notice");
    a_->SendOneWay(request);
    EXPECT_TRUE(request->IsOneWay());
    EXPECT_EQ(std::vector<Bytes>({ChannelPayload('a', 0, 1, 1, "notice")}), connection_->Payloads());
    EXPECT_EQ(0, a_->GetBegunCount());
    EXPECT_EQ(0, ServicePoolsInUse());
}

// No response will come for it: its result completes once it is sent.
TEST_F(ServiceEndPointTest, OneWayRequestThroughRequestReturnsNoResponse) {
    CallbackRecord record{a_, {}, {}};
    a_->BeginRequest(NewRequest("notice", 0, true), &EndInCallback, &record, nullptr);
    EXPECT_EQ(std::vector<std::string>({"(null)"}), record.outcomes);
    EXPECT_EQ("(null)", TakeText(a_->Request(NewRequest("again", 0, true))));
    EXPECT_EQ(2u, connection_->Payloads().size());
    EXPECT_EQ(0, a_->GetBegunCount());
}

TEST_F(ServiceEndPointTest, FailedSendLeavesNoResultBehind) {
    connection_->SetConnected(false);
    std::string notConnected = std::string(kConnectionName) + " - is not connected\n";
    TextRequest* request = NewRequest("q");
    EXPECT_EQ(notConnected, ThrownText([&] { a_->BeginRequest(request, nullptr, nullptr, nullptr); }));
    EXPECT_EQ(notConnected, ThrownText([&] { a_->Request(request, 0); }));
    EXPECT_EQ(notConnected, ThrownText([&] { a_->SendOneWay(request); }));
    EXPECT_EQ(0, a_->GetBegunCount());
    EXPECT_EQ(0, ServicePoolsInUse());
    EXPECT_EQ(1, RefCount(request));
}

// A request whose serialization is where the connection goes: when lose is
// set the multiplexer detaches (failing what is filed), then the send
// throws.
class LostWhileSending : public TextRequest {
public:
    LostWhileSending(ChannelMultiplexer* mux, bool lose) : TextRequest("q"), mux_(mux), lose_(lose) {}
    void Serialize(Util::OutMsgStream*) override {
        if (lose_) mux_->DetachAll();
        throw std::runtime_error("send failed");
    }

private:
    ChannelMultiplexer* mux_;
    bool lose_;
};

struct SendFailureCase {
    const char* what;
    bool lost;          // the loss comes between filing and the failed send
    bool callback;      // else the caller ends the result it gets back
    const char* begin;  // what BeginRequest throws
    std::vector<std::string> outcomes;  // what the callback or EndRequest got
};

// Without the mend a loss that failed the filed request ran its callback
// with "disconnected", and BeginRequest then threw the send's failure too.
TEST_F(ServiceEndPointTest, FailedSendHasOneOutcome) {
    const SendFailureCase cases[] = {
        {"the send fails alone", false, true, "send failed", {}},
        {"a loss first, the callback ends the result", true, true, "", {"disconnected"}},
        {"a loss first, the caller ends the result", true, false, "", {"disconnected"}},
    };
    for (const SendFailureCase& c : cases) {
        connection_->SetConnectionListener(nullptr);
        mux_->Release();
        mux_ = new ChannelMultiplexer();
        mux_->SetConnection(connection_);
        a_ = static_cast<ServiceEndPoint*>(mux_->CreateChannel("a")->CreateServiceEndPoint(&factory_));
        CallbackRecord record{a_, {}, {}};
        LostWhileSending* request = new LostWhileSending(mux_, c.lost);
        made_.push_back(request);
        Util::IAsyncResult* result = nullptr;
        std::string begin = ThrownText([&] {
            result = a_->BeginRequest(request, c.callback ? &EndInCallback : nullptr, &record, nullptr);
        });
        EXPECT_EQ(c.begin, begin) << c.what;
        if (result != nullptr && !c.callback) {
            record.outcomes.push_back(ThrownText([&] { a_->EndRequest(result, 0); }));
        }
        EXPECT_EQ(c.outcomes, record.outcomes) << c.what;
        EXPECT_EQ(0, a_->GetBegunCount()) << c.what;
        EXPECT_EQ(0, ServicePoolsInUse()) << c.what;
        EXPECT_EQ(1, RefCount(request)) << c.what;
    }
}

TEST_F(ServiceEndPointTest, EndRequestRefusesResultsThatAreNotItsOwn) {
    Util::AsyncResult foreign;
    EXPECT_EQ(kEndRequestRefusedText, ThrownText([&] { a_->EndRequest(&foreign, 0); }));
    Util::IAsyncResult* ofB = b_->BeginRequest(NewRequest("q"), nullptr, nullptr, nullptr);
    EXPECT_EQ(kEndRequestRefusedText, ThrownText([&] { a_->EndRequest(ofB, 0); }));
    EXPECT_EQ(kTimedOut, ThrownText([&] { b_->EndRequest(ofB, 0); }));
    mux_->DetachAll();
}

TEST_F(ServiceEndPointTest, ResponseForARequestNotSentHereIsAnInternalError) {
    TextRequest plain("plain", 3);
    TextResponse response("r", 3);
    ResponseArrivedEventArgs args = {&response, &plain, &token_};
    EXPECT_EQ("internal error", ThrownText([&] { a_->OnResponse(nullptr, &args); }));
}

TEST_F(ServiceEndPointTest, ArrivingRequestReachesTheListenerAndIsAnswered) {
    listener_.onRequest = [](IServiceEndPoint* sender, RequestArrivedEventArgs* args) {
        TextResponse answer("re:" + static_cast<TextRequest*>(args->request)->Text(),
                            args->request->GetCorrelationId());
        sender->SendResponse(&answer);
    };
    Receive(ChannelPayload('a', 0, 12, 0, "q"));
    ServiceRecord record = listener_.Record();
    EXPECT_EQ(std::vector<std::string>({"q"}), record.requests);
    EXPECT_EQ(std::vector<Util::ILockReleaseToken*>({&token_}), record.tokens);
    EXPECT_EQ(std::vector<IServiceEndPoint*>({a_}), listener_.Senders());
    EXPECT_EQ(std::vector<Bytes>({ChannelPayload('a', 1, 12, 0, "re:q")}), connection_->Payloads());
    // Without a listener the request is not delivered.
    b_->SetEventListener(nullptr);
    Receive(ChannelPayload('b', 0, 13, 1, "q"));
    EXPECT_EQ(1u, listener_.Record().requests.size());
}

// Without the mend an end point without a listener dropped the request and
// left it filed in the incoming table until the disconnect.
TEST_F(ServiceEndPointTest, PeerRequestsWithoutAListenerAreNotLeftFiled) {
    const int32_t kRequests = 1000;
    for (int32_t id = 1; id <= kRequests; ++id) Receive(ChannelPayload('b', 0, id, 0, "q"));
    EXPECT_EQ(0, ServicePoolsInUse());
    TextResponse answer("a", 7);
    EXPECT_EQ("Incoming request not found", ThrownText([&] { b_->SendResponse(&answer); }));
    EXPECT_TRUE(connection_->Payloads().empty());
    EXPECT_TRUE(listener_.Record().requests.empty());
    EXPECT_TRUE(log_.Lines().empty());
}

struct TokenCase {
    const char* what;
    bool sameEndPoint;  // the wait inside the delivery is on the delivering end point
    bool released;
};

// A wait inside a delivery gives that delivery's dispatcher up, but only
// for the end point delivering.
TEST_F(ServiceEndPointTest, WaitInsideADeliveryGivesTheDeliveringDispatcherUp) {
    const TokenCase cases[] = {
        {"the same end point", true, true},
        {"another end point", false, false},
    };
    int32_t id = 20;
    for (const TokenCase& c : cases) {
        FakeLockReleaseToken token;
        std::string inside;
        listener_.onRequest = [&](IServiceEndPoint*, RequestArrivedEventArgs*) {
            ServiceEndPoint* waiter = c.sameEndPoint ? a_ : b_;
            inside = ThrownText([&] { waiter->Request(NewRequest("inner"), 0); });
        };
        Receive(ChannelPayload('a', 0, ++id, 1, "outer"), &token);
        EXPECT_EQ(kTimedOut, inside) << c.what;
        EXPECT_EQ(c.released, token.IsReleased()) << c.what;
    }
    // Outside any delivery there is nothing to give up.
    EXPECT_EQ(kTimedOut, ThrownText([&] { a_->Request(NewRequest("outside"), 0); }));
    EXPECT_FALSE(token_.IsReleased());
    mux_->DetachAll();
}

TEST_F(ServiceEndPointTest, DisconnectFailsBothOutstandingRequests) {
    Util::IAsyncResult* first = a_->BeginRequest(NewRequest("one"), nullptr, nullptr, nullptr);
    Util::IAsyncResult* second = a_->BeginRequest(NewRequest("two"), nullptr, nullptr, nullptr);
    mux_->DetachAll();
    EXPECT_EQ("disconnected", ThrownText([&] { a_->EndRequest(first, 0); }));
    EXPECT_EQ("disconnected", ThrownText([&] { a_->EndRequest(second, 0); }));
    EXPECT_EQ(0, ServicePoolsInUse());
    EXPECT_FALSE(a_->IsBound());
    EXPECT_EQ(1, RefCount(&listener_));
}

// The callback of a failed request ends it and sends again on the same end
// point while the outgoing table is being failed.
struct SendAgainRecord {
    ServiceEndPoint* endPoint;
    ServiceEndPointTest* test;
    std::vector<std::string> outcomes;
};

class SendAgainProbe {
public:
    static void Callback(Util::IAsyncResult* result) {
        SendAgainRecord* record = static_cast<SendAgainRecord*>(result->GetState());
        record->outcomes.push_back(ThrownText([&] { record->endPoint->EndRequest(result, 0); }));
        TextRequest* again = new TextRequest("again");
        record->outcomes.push_back(ThrownText(
            [&] { record->endPoint->BeginRequest(again, &Callback, record, nullptr); }));
        again->Release();
    }
};

TEST_F(ServiceEndPointTest, FailingAllWithACallbackThatSendsAgain) {
    SendAgainRecord record{a_, this, {}};
    for (const char* text : {"one", "two", "three"}) {
        a_->BeginRequest(NewRequest(text), &SendAgainProbe::Callback, &record, nullptr);
    }
    mux_->DetachAll();
    EXPECT_EQ(std::vector<std::string>(6, "disconnected"), record.outcomes);
    EXPECT_EQ(0, a_->GetBegunCount());
    EXPECT_EQ(0, ServicePoolsInUse());
    EXPECT_EQ(3u, connection_->Payloads().size());
}

// ---- two connections over a loopback stream pair ----------------------------

// A connection over one side of the pair with a named channel "svc" of kind
// 4 and a recording listener.
struct Peer {
    LoopbackStream* stream = nullptr;
    std::unique_ptr<LoopbackStreamFactory> factory;
    Connection* connection = nullptr;
    ServiceEndPoint* endPoint = nullptr;
};

class ServiceLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoopbackStream::CreatePair("[loop][a]", "[loop][b]", &a_.stream, &b_.stream);
        Make(&a_, &listenerA_);
        Make(&b_, &listenerB_);
        for (Peer* peer : {&a_, &b_}) {
            peer->connection->EndOpen(peer->connection->BeginOpen(true, nullptr, nullptr, nullptr));
        }
    }

    void TearDown() override {
        for (Peer* peer : {&a_, &b_}) {
            peer->connection->Stop();
            peer->connection->Release();
        }
        for (Peer* peer : {&a_, &b_}) {
            EXPECT_TRUE(WaitUntil([peer] { return peer->stream->BusyCount() == 0; }, kWaitMs));
            peer->factory.reset();
            peer->stream->Release();
        }
        EXPECT_TRUE(WaitUntil([] { return ServicePoolsInUse() == 0; }, kWaitMs));
        EXPECT_TRUE(WaitUntil([] { return Util::gInMsgStreamPool.GetObjectsInUse() == 0; }, kWaitMs));
        EXPECT_TRUE(WaitUntil([] { return Util::gOutMsgStreamPool.GetObjectsInUse() == 0; }, kWaitMs));
        EXPECT_TRUE(WaitUntil([] { return gCompositeAsyncResultPool.GetObjectsInUse() == 0; }, kWaitMs));
        EXPECT_TRUE(WaitUntil([] { return TextRequest::Alive() == 0; }, kWaitMs));
        EXPECT_EQ(0, TextResponse::Alive());
    }

    void Make(Peer* peer, RecordingServiceListener* listener) {
        peer->factory.reset(new LoopbackStreamFactory(peer->stream));
        ConnectionInfo info;
        peer->connection = new Connection(info, 3, peer->factory.get());
        peer->endPoint = static_cast<ServiceEndPoint*>(
            peer->connection->CreateChannel("svc")->CreateServiceEndPoint(&factory_));
        peer->endPoint->SetEventListener(listener);
    }

    // A listener hook that answers every request with prefix + its text.
    static std::function<void(IServiceEndPoint*, RequestArrivedEventArgs*)> Answer(
        const std::string& prefix) {
        return [prefix](IServiceEndPoint* sender, RequestArrivedEventArgs* args) {
            TextResponse answer(prefix + static_cast<TextRequest*>(args->request)->Text(),
                                args->request->GetCorrelationId());
            sender->SendResponse(&answer);
        };
    }

    // The text of the response to a new request of text, or what was thrown.
    static std::string Ask(ServiceEndPoint* endPoint, const std::string& text, int timeoutMs) {
        TextRequest* request = new TextRequest(text);
        std::string answer;
        std::string thrown = ThrownText([&] { answer = TakeText(endPoint->Request(request, timeoutMs)); });
        request->Release();
        return thrown.empty() ? answer : thrown;
    }

    // Declared first: they outlive the connections.
    TextServiceFactory factory_;
    RecordingServiceListener listenerA_;
    RecordingServiceListener listenerB_;
    Peer a_;
    Peer b_;
};

TEST_F(ServiceLoopbackTest, RequestsMakeTheRoundTripAndMeetTheirOwnResponses) {
    listenerB_.onRequest = Answer("pong:");
    EXPECT_EQ("pong:ping", Ask(a_.endPoint, "ping", kWaitMs));
    const int kThreads = 4;
    const int kEach = 20;
    std::vector<std::vector<std::string>> answers(kThreads);
    std::vector<std::thread> askers;
    for (int t = 0; t < kThreads; ++t) {
        askers.emplace_back([this, t, &answers] {
            for (int i = 0; i < kEach; ++i) {
                answers[t].push_back(Ask(a_.endPoint, std::to_string(t) + "." + std::to_string(i), kWaitMs));
            }
        });
    }
    for (std::thread& asker : askers) asker.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ("pong:" + std::to_string(t) + "." + std::to_string(i), answers[t][i]);
        }
    }
    EXPECT_EQ(static_cast<size_t>(1 + kThreads * kEach), listenerB_.Record().requests.size());
}

// B asks A back from inside its delivery of A's request, on the same end
// point, and waits: the delivery gives B's dispatcher up, so A's answer is
// delivered on another thread. Every wait is bounded: a dispatcher that were
// kept would end the inner wait with the time-out text.
TEST_F(ServiceLoopbackTest, RequestInsideOnRequestOnTheSameEndPointReturns) {
    listenerA_.onRequest = Answer("answer:");
    listenerB_.onRequest = [](IServiceEndPoint* sender, RequestArrivedEventArgs* args) {
        std::string inner = Ask(static_cast<ServiceEndPoint*>(sender), "question", kWaitMs);
        TextResponse answer("outer got " + inner, args->request->GetCorrelationId());
        sender->SendResponse(&answer);
    };
    EXPECT_EQ("outer got answer:question", Ask(a_.endPoint, "outer", 2 * kWaitMs));
    EXPECT_EQ(std::vector<std::string>({"question"}), listenerA_.Record().requests);
}

TEST_F(ServiceLoopbackTest, DisconnectWithTwoOutstandingFailsBoth) {
    TextRequest* one = new TextRequest("one");
    TextRequest* two = new TextRequest("two");
    Util::IAsyncResult* first = a_.endPoint->BeginRequest(one, nullptr, nullptr, nullptr);
    Util::IAsyncResult* second = a_.endPoint->BeginRequest(two, nullptr, nullptr, nullptr);
    ASSERT_TRUE(listenerB_.WaitForRequests(2, kWaitMs));
    // B goes: A's stream ends, and A fails what it still waits for.
    b_.connection->Stop();
    EXPECT_EQ("disconnected", ThrownText([&] { a_.endPoint->EndRequest(first, kWaitMs); }));
    EXPECT_EQ("disconnected", ThrownText([&] { a_.endPoint->EndRequest(second, kWaitMs); }));
    EXPECT_TRUE(WaitUntil([this] { return listenerA_.Record().statuses.size() == 2; }, kWaitMs));
    EXPECT_EQ(std::vector<int>({kEndPointConnected, kEndPointDisconnected}), listenerA_.Record().statuses);
    one->Release();
    two->Release();
}

}  // namespace
}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel
