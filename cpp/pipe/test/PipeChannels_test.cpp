// Two connections over a real pipe, each carrying named channels with message
// end points and a service end point: every message, sent by a thread per
// channel, reaches the channel of its name at the other end, in order, both
// ways, with its message-log line on both sides; requests on the service
// channel are answered meanwhile; a message for a channel the peer lacks is
// dropped alone; a peer that closes reaches every channel; nothing is left
// behind.
#include <pipe/NamedPipe.h>
#include <PipeTestSupport.h>

#include <messaging/CompositeAsyncResult.h>
#include <messaging/Connection.h>
#include <messaging/ConnectionInfo.h>
#include <messaging/IChannel.h>
#include <messaging/IMsgEndPoint.h>
#include <messaging/IServiceEndPoint.h>
#include <messaging/MsgEndPoint.h>

#include <MessagingTestSupport.h>
#include <ServiceTestSupport.h>
#include <UtilTestSupport.h>

#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace {

using MessagingTest::GuardedMsgRecorder;
using MessagingTest::RecordingServiceListener;
using MessagingTest::RecordingStatusListener;
using MessagingTest::TextMsg;
using MessagingTest::TextMsgFactory;
using MessagingTest::TextRequest;
using MessagingTest::TextResponse;
using MessagingTest::TextServiceFactory;
using UtilTest::WaitUntil;

const int kWaitMs = 10000;

// The message channels of both sides; the service channel comes third.
const char* const kMsgChannels[] = {"orders", "quotes"};
const char kServiceChannel[] = "service";

// The log clock of these tests stands still at 09:05:03 and 42 µs, local
// time, so every message-log line is known in full: "[09:05:03.42] ".
int64_t StillClock() {
    std::tm local = {};
    local.tm_year = 2021 - 1900;
    local.tm_mon = 5;
    local.tm_mday = 15;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 3;
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local)) * 1000000 + 42;
}
const char kTimeStamp[] = "[09:05:03.42] ";

// A text that names its sender, channel and number, filled to sizes from a
// few bytes to several read buffers, so that frames come in several parts.
std::string Text(const char* side, const char* channel, int i) {
    std::string text = std::string(side) + ":" + channel + ":" + std::to_string(i) + ":";
    size_t size = static_cast<size_t>(i) * 331 % 9000;
    return text + std::string(size, static_cast<char>('a' + i % 26));
}

// The message-log line of one message, as the end point writes it.
std::string LogLine(const std::string& connection, const char* channel, const char* direction,
                    const std::string& text) {
    return kTimeStamp + connection + ":[" + channel + "]" + direction + "\nTextMsg{" + text +
           "}\n";
}

// One end of the pipe: its connection, the end points of its channels and
// what they heard.
struct Side {
    Connection* connection = nullptr;
    IMsgEndPoint* msgEndPoints[2] = {nullptr, nullptr};
    IServiceEndPoint* serviceEndPoint = nullptr;
    // Counted objects the side holds itself (one reference each).
    GuardedMsgRecorder recorders[2];
    RecordingServiceListener serviceListener;
    RecordingStatusListener statusListener;
};

class PipeChannelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogClock(&StillClock);
        name_ = PipeTest::UniquePipeName();
        Make(Server, &server_);
        Make(Client, &client_);
        // The server answers every request with "re:" and its text.
        server_.serviceListener.onRequest = [](IServiceEndPoint* sender,
                                               RequestArrivedEventArgs* args) {
            TextResponse answer("re:" + static_cast<TextRequest*>(args->request)->Text(),
                                args->request->GetCorrelationId());
            sender->SendResponse(&answer);
        };
    }

    void TearDown() override {
        for (Side* side : {&client_, &server_}) {
            side->connection->Stop();
            side->connection->Release();
        }
        SetLogClock(nullptr);
        EXPECT_TRUE(WaitUntil([] { return PipeTest::CountedPipe::Alive() == 0; }, kWaitMs));
        EXPECT_TRUE(WaitUntil([] { return PipeTest::RecordsInUse() == 0; }, kWaitMs));
        EXPECT_TRUE(WaitUntil([] { return TextMsg::Alive() == 0; }, kWaitMs));
        EXPECT_TRUE(WaitUntil([] { return MessagingTest::ServicePoolsInUse() == 0; }, kWaitMs));
        EXPECT_TRUE(
            WaitUntil([] { return Util::gInMsgStreamPool.GetObjectsInUse() == 0; }, kWaitMs));
        EXPECT_TRUE(
            WaitUntil([] { return Util::gOutMsgStreamPool.GetObjectsInUse() == 0; }, kWaitMs));
        EXPECT_TRUE(
            WaitUntil([] { return gCompositeAsyncResultPool.GetObjectsInUse() == 0; }, kWaitMs));
        EXPECT_EQ(0, TextRequest::Alive());
        EXPECT_EQ(0, TextResponse::Alive());
        // Only the side's own references are left on what it lent out.
        for (Side* side : {&client_, &server_}) {
            for (GuardedMsgRecorder& recorder : side->recorders) {
                EXPECT_EQ(1, MessagingTest::RefCount(&recorder));
            }
            EXPECT_EQ(1, MessagingTest::RefCount(&side->serviceListener));
            EXPECT_EQ(1, MessagingTest::RefCount(&side->statusListener));
        }
        EXPECT_EQ(1, MessagingTest::RefCount(&msgFactory_));
        EXPECT_EQ(1, MessagingTest::RefCount(&serviceFactory_));
    }

    void Make(int role, Side* side) {
        ConnectionInfo info;
        info.connectionType = Pipe;
        info.role = role;
        info.pipeName = name_;
        info.connectTimeoutMs = 5000;
        side->connection = new Connection(info, 3, &factory_);
        for (int c = 0; c < 2; ++c) {
            IMsgEndPoint* endPoint =
                side->connection->CreateChannel(kMsgChannels[c])->CreateMsgEndPoint(&msgFactory_);
            endPoint->SetEventListener(&side->recorders[c]);
            endPoint->SetMsgLogging(true);
            side->msgEndPoints[c] = endPoint;
        }
        side->serviceEndPoint =
            side->connection->CreateChannel(kServiceChannel)->CreateServiceEndPoint(&serviceFactory_);
        side->serviceEndPoint->SetEventListener(&side->serviceListener);
        side->connection->SetStatusListener(&side->statusListener);
    }

    static void Send(IMsgEndPoint* endPoint, const std::string& text) {
        TextMsg* msg = new TextMsg(text);
        endPoint->Send(msg);
        msg->Release();
    }

    std::string ClientName() const { return "[pipe][" + name_ + "][client]"; }
    std::string ServerName() const { return "[pipe][" + name_ + "][server]"; }

    // Declared first: they outlive the connections that hold them.
    UtilTest::LogCapture log_;
    TextMsgFactory msgFactory_;
    TextServiceFactory serviceFactory_;
    PipeTest::CountedPipeFactory factory_;
    std::string name_;
    Side server_;
    Side client_;
};

// The lines of the log that start with prefix, in the order written.
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    }
    return found;
}

TEST_F(PipeChannelsTest, EveryMessageReachesItsChannelInOrderBothWaysWithItsLogLines) {
    ASSERT_EQ("", MessagingTest::OpenPair(server_.connection, client_.connection, kWaitMs));
    ASSERT_EQ(3, client_.connection->GetChannelCount());
    ASSERT_EQ(3, server_.connection->GetChannelCount());
    for (Side* side : {&client_, &server_}) {
        for (GuardedMsgRecorder& recorder : side->recorders) {
            EXPECT_EQ(std::vector<int>{kEndPointConnected}, recorder.Statuses());
        }
        EXPECT_EQ(std::vector<int>{kEndPointConnected}, side->serviceListener.Record().statuses);
    }

    // Each message channel of each side has a sending thread of its own, so
    // that the frames of four senders meet on the pipe, while the client asks
    // on the service channel.
    const int kCount = 24;  // per channel and side
    std::vector<std::string> sent[2][2];  // [client 0 / server 1][channel]
    for (int s = 0; s < 2; ++s) {
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < kCount; ++i) {
                sent[s][c].push_back(Text(s == 0 ? "client" : "server", kMsgChannels[c], 2 * i + c));
            }
        }
    }
    std::vector<std::thread> senders;
    for (int s = 0; s < 2; ++s) {
        for (int c = 0; c < 2; ++c) {
            IMsgEndPoint* endPoint = (s == 0 ? client_ : server_).msgEndPoints[c];
            const std::vector<std::string>* texts = &sent[s][c];
            senders.emplace_back([endPoint, texts] {
                for (const std::string& text : *texts) Send(endPoint, text);
            });
        }
    }
    std::vector<TextRequest*> requests;
    std::vector<Util::IAsyncResult*> asked;
    for (int i = 0; i < 16; ++i) {
        requests.push_back(new TextRequest("q" + std::to_string(i)));
        asked.push_back(
            client_.serviceEndPoint->BeginRequest(requests.back(), nullptr, nullptr, nullptr));
    }
    for (std::thread& sender : senders) sender.join();
    for (size_t r = 0; r < asked.size(); ++r) {
        std::string answer = UtilTest::ThrownText([&] {
            EXPECT_EQ("re:" + requests[r]->Text(),
                      MessagingTest::TakeText(client_.serviceEndPoint->EndRequest(asked[r], kWaitMs)));
        });
        EXPECT_EQ("", answer) << "request " << r;
        requests[r]->Release();
    }

    // The client's messages reach the server's channel of the same name, and
    // the server's the client's, each in the order sent.
    for (int c = 0; c < 2; ++c) {
        ASSERT_TRUE(server_.recorders[c].WaitForTexts(sent[0][c].size(), kWaitMs)) << kMsgChannels[c];
        ASSERT_TRUE(client_.recorders[c].WaitForTexts(sent[1][c].size(), kWaitMs)) << kMsgChannels[c];
        EXPECT_EQ(sent[0][c], server_.recorders[c].Texts()) << kMsgChannels[c];
        EXPECT_EQ(sent[1][c], client_.recorders[c].Texts()) << kMsgChannels[c];
    }
    // Only the server was asked.
    EXPECT_EQ(asked.size(), server_.serviceListener.Record().requests.size());
    EXPECT_TRUE(client_.serviceListener.Record().requests.empty());

    // Every message wrote one log line where it was sent and one where it
    // arrived: those of one connection, channel and direction in message
    // order. Nothing was dropped.
    const size_t kLines = 2 * 2 * 2 * kCount;  // sides, channels, directions
    ASSERT_TRUE(WaitUntil(
        [&] { return LinesStartingWith(log_.Lines(), kTimeStamp).size() >= kLines; }, kWaitMs));
    std::vector<std::string> lines = log_.Lines();
    EXPECT_EQ(kLines, LinesStartingWith(lines, kTimeStamp).size());
    struct Way {
        std::string connection;
        const char* direction;
        int sender;  // index into sent
    };
    const Way ways[] = {
        {ClientName(), " Sent msg:", 0},
        {ServerName(), " Received msg:", 0},
        {ServerName(), " Sent msg:", 1},
        {ClientName(), " Received msg:", 1},
    };
    for (const Way& way : ways) {
        for (int c = 0; c < 2; ++c) {
            std::vector<std::string> expected;
            for (const std::string& text : sent[way.sender][c]) {
                expected.push_back(LogLine(way.connection, kMsgChannels[c], way.direction, text));
            }
            std::string prefix =
                kTimeStamp + way.connection + ":[" + kMsgChannels[c] + "]" + way.direction + "\n";
            EXPECT_EQ(expected, LinesStartingWith(lines, prefix))
                << way.connection << kMsgChannels[c] << way.direction;
        }
    }
    EXPECT_TRUE(LinesStartingWith(lines, "msg dropped").empty());
    EXPECT_TRUE(client_.statusListener.Errors().empty());
    EXPECT_TRUE(server_.statusListener.Errors().empty());
}

TEST_F(PipeChannelsTest, MessageForAChannelThePeerLacksIsDroppedAloneAndTheOthersGoOn) {
    // Only the client has this channel: what it sends there finds no channel
    // at the server.
    IMsgEndPoint* lonely =
        client_.connection->CreateChannel("client only")->CreateMsgEndPoint(&msgFactory_);
    ASSERT_EQ("", MessagingTest::OpenPair(server_.connection, client_.connection, kWaitMs));
    Send(client_.msgEndPoints[0], "first");
    Send(lonely, "nobody hears this");
    Send(client_.msgEndPoints[0], "second");
    Send(client_.msgEndPoints[1], "third");
    ASSERT_TRUE(server_.recorders[0].WaitForTexts(2, kWaitMs));
    ASSERT_TRUE(server_.recorders[1].WaitForTexts(1, kWaitMs));
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), server_.recorders[0].Texts());
    EXPECT_EQ(std::vector<std::string>{"third"}, server_.recorders[1].Texts());
    // The server's dispatcher handles the messages in order: the drop was
    // written before "second" arrived.
    EXPECT_EQ(std::vector<std::string>{"msg dropped because target channel can't be found"},
              LinesStartingWith(log_.Lines(), "msg dropped"));
    EXPECT_TRUE(server_.statusListener.Errors().empty());
}

TEST_F(PipeChannelsTest, PeerThatClosesIsReportedOnceAndEveryChannelHearsTheDisconnect) {
    ASSERT_EQ("", MessagingTest::OpenPair(server_.connection, client_.connection, kWaitMs));
    Send(client_.msgEndPoints[1], "before the close");
    ASSERT_TRUE(server_.recorders[1].WaitForTexts(1, kWaitMs));
    client_.connection->Stop();
    ASSERT_TRUE(WaitUntil([&] { return server_.recorders[0].Statuses().size() == 2; }, kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return server_.recorders[1].Statuses().size() == 2; }, kWaitMs));
    ASSERT_TRUE(WaitUntil(
        [&] { return server_.serviceListener.Record().statuses.size() == 2; }, kWaitMs));
    EXPECT_EQ(std::vector<std::string>{"Pipe is closed by other end"},
              server_.statusListener.Errors());
    const std::vector<int> both = {kEndPointConnected, kEndPointDisconnected};
    EXPECT_EQ(both, server_.recorders[0].Statuses());
    EXPECT_EQ(both, server_.recorders[1].Statuses());
    EXPECT_EQ(both, server_.serviceListener.Record().statuses);
    // The detached end points give their listeners up.
    for (GuardedMsgRecorder& recorder : server_.recorders) {
        EXPECT_TRUE(WaitUntil([&] { return MessagingTest::RefCount(&recorder) == 1; }, kWaitMs));
    }
    // The stopped side reports nothing.
    EXPECT_TRUE(client_.statusListener.Errors().empty());
    EXPECT_EQ(std::vector<int>{kEndPointConnected}, client_.recorders[0].Statuses());
}

}  // namespace
}  // namespace Messaging
}  // namespace Vantrel
