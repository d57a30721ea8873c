// Two connections over TCP loopback in one process, the server as the
// client's peer, in both modes of the socket: messages both ways in order,
// from one byte to frames of many buffers; a peer that closes, reported once
// with the transport's text; the stream factory's own sockets; and nothing
// left behind.
#include <socket/TcpSocket.h>

#include <SocketTestSupport.h>

#include <messaging/CompositeAsyncResult.h>
#include <messaging/Connection.h>
#include <messaging/ConnectionInfo.h>
#include <messaging/IChannel.h>
#include <messaging/IMsgEndPoint.h>
#include <messaging/IStream.h>

#include <MessagingTestSupport.h>
#include <UtilTestSupport.h>

#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>
#include <util/Platform.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace {

using MessagingTest::GuardedMsgRecorder;
using MessagingTest::RecordingStatusListener;
using MessagingTest::TextMsg;
using MessagingTest::TextMsgFactory;
using SocketTest::HasEnds;
using SocketTest::kWaitMs;
using SocketTest::Mode;
using UtilTest::WaitUntil;

// A TcpSocket that counts the instances alive.
class CountedSocket : public TcpSocket {
public:
    CountedSocket(const std::string& host, int32_t port, bool isServer, bool bsdMode)
        : TcpSocket(host, port, isServer, bsdMode) {
        ++alive_;
    }
    ~CountedSocket() override { --alive_; }

    static int Alive() { return alive_.load(); }

private:
    static std::atomic<int> alive_;
};

std::atomic<int> CountedSocket::alive_(0);

// Makes the sockets of the connections as CountedSockets, from the fields the
// stream factory reads for TCP.
class CountedSocketFactory : public IStreamFactory {
public:
    IStream* CreateStream(const ConnectionInfo& info) override {
        return new CountedSocket(info.host, info.port, info.role == Server, info.useBsdApi);
    }
};

// One end: its connection, the message end point of its passthrough channel,
// and what they heard (counted objects the side holds itself).
struct Side {
    Connection* connection = nullptr;
    IMsgEndPoint* endPoint = nullptr;
    GuardedMsgRecorder recorder;
    RecordingStatusListener statusListener;
};

class TcpConnectionTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override { baseline_.Capture(); }

    void TearDown() override { Finish(); }

    // Both connections on 127.0.0.1 and a free port, their sockets made by
    // streamFactory (null: the process's stream factory).
    void MakeBoth(IStreamFactory* streamFactory) {
        port_ = SocketTest::PickFreePort();
        server_.reset(new Side());
        client_.reset(new Side());
        Make(Server, server_.get(), streamFactory);
        Make(Client, client_.get(), streamFactory);
    }

    // Stops and releases both connections, then checks that nothing is left:
    // no socket alive, every record and stream back in its pool, and only
    // the sides' own references on what they lent out.
    void Finish() {
        for (Side* side : {client_.get(), server_.get()}) {
            if (side == nullptr) continue;
            side->connection->Stop();
            side->connection->Release();
            side->connection = nullptr;
        }
        EXPECT_TRUE(WaitUntil([] { return CountedSocket::Alive() == 0; }, kWaitMs))
            << CountedSocket::Alive() << " sockets alive";
        baseline_.ExpectRestored();
        EXPECT_TRUE(WaitUntil([] { return TextMsg::Alive() == 0; }, kWaitMs));
        EXPECT_TRUE(
            WaitUntil([] { return Util::gInMsgStreamPool.GetObjectsInUse() == 0; }, kWaitMs));
        EXPECT_TRUE(
            WaitUntil([] { return Util::gOutMsgStreamPool.GetObjectsInUse() == 0; }, kWaitMs));
        EXPECT_TRUE(
            WaitUntil([] { return gCompositeAsyncResultPool.GetObjectsInUse() == 0; }, kWaitMs));
        for (Side* side : {client_.get(), server_.get()}) {
            if (side == nullptr) continue;
            EXPECT_EQ(1, MessagingTest::RefCount(&side->recorder));
            EXPECT_EQ(1, MessagingTest::RefCount(&side->statusListener));
        }
        EXPECT_EQ(1, MessagingTest::RefCount(&msgFactory_));
        client_.reset();
        server_.reset();
    }

    void Make(int role, Side* side, IStreamFactory* streamFactory) {
        ConnectionInfo info;
        info.connectionType = Tcp;
        info.role = role;
        info.host = "127.0.0.1";
        info.port = port_;
        info.useBsdApi = SocketTest::IsBsd(GetParam());
        side->connection = new Connection(info, 3, streamFactory);
        side->endPoint = side->connection->GetPassthroughChannel()->CreateMsgEndPoint(&msgFactory_);
        side->endPoint->SetEventListener(&side->recorder);
        side->connection->SetStatusListener(&side->statusListener);
    }

    static void Send(Side* side, const std::string& text) {
        TextMsg* msg = new TextMsg(text);
        side->endPoint->Send(msg);
        msg->Release();
    }

    // Declared first: they outlive the connections that hold them.
    TextMsgFactory msgFactory_;
    CountedSocketFactory factory_;
    SocketTest::ResourceBaseline baseline_;
    uint16_t port_ = 0;
    std::unique_ptr<Side> server_;
    std::unique_ptr<Side> client_;
};

// The texts of one sender, in letters from tag to tag + 19: sizes around the
// edges of the read and write buffers and far beyond them, then a run of
// sizes from one byte to several buffers.
std::vector<std::string> Texts(char tag) {
    const size_t kEdges[] = {1, 2, 511, 4095, 4096, 4097, 8192, 9000, 65543, 200003};
    std::vector<std::string> texts;
    int i = 0;
    for (size_t size : kEdges) {
        texts.push_back(std::string(size, static_cast<char>(tag + i++ % 20)));
    }
    for (int n = 0; n < 50; ++n, ++i) {
        size_t size = 1 + static_cast<size_t>(n) * 181 % 12000;
        texts.push_back(std::string(size, static_cast<char>(tag + i % 20)));
    }
    return texts;
}

TEST_P(TcpConnectionTest, MessagesBothWaysKeepEachSendersOrderAndCount) {
    MakeBoth(&factory_);
    ASSERT_EQ("", MessagingTest::OpenPair(server_->connection, client_->connection, kWaitMs));
    EXPECT_EQ(std::vector<int>{kEndPointConnected}, client_->recorder.Statuses());
    EXPECT_EQ(std::vector<int>{kEndPointConnected}, server_->recorder.Statuses());
    // Once connected, each connection is named after both ends of its socket.
    std::string port = std::to_string(port_);
    EXPECT_TRUE(HasEnds(client_->connection->GetName(), "[tcp][127.0.0.1:",
                        " - 127.0.0.1:" + port + "][client]"))
        << client_->connection->GetName();
    EXPECT_TRUE(HasEnds(server_->connection->GetName(), "[tcp][127.0.0.1:" + port + " - 127.0.0.1:",
                        "][server]"))
        << server_->connection->GetName();

    // Two threads send on each side at once, so that the frames of two
    // senders meet on one socket; each sender's texts are its own letters.
    const char kTags[] = {'A', 'a'};
    std::vector<std::thread> senders;
    for (Side* side : {client_.get(), server_.get()}) {
        for (char tag : kTags) {
            senders.emplace_back([side, tag] {
                for (const std::string& text : Texts(tag)) Send(side, text);
            });
        }
    }
    for (std::thread& sender : senders) sender.join();
    const size_t kEach = Texts('A').size();
    for (Side* side : {client_.get(), server_.get()}) {
        ASSERT_TRUE(side->recorder.WaitForTexts(2 * kEach, kWaitMs));
        std::vector<std::string> texts = side->recorder.Texts();
        EXPECT_EQ(2 * kEach, texts.size());
        for (char tag : kTags) {
            std::vector<std::string> ofSender;
            for (const std::string& text : texts) {
                if (text[0] >= tag && text[0] < tag + 20) ofSender.push_back(text);
            }
            EXPECT_EQ(Texts(tag), ofSender) << tag;
        }
    }
    EXPECT_TRUE(client_->statusListener.Errors().empty());
    EXPECT_TRUE(server_->statusListener.Errors().empty());
}

struct CloseCase {
    const char* what;
    bool clientCloses;
};

TEST_P(TcpConnectionTest, PeerThatClosesIsReportedOnceWithTheTransportsText) {
    const CloseCase cases[] = {{"the client closes", true}, {"the server closes", false}};
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.what);
        MakeBoth(&factory_);
        ASSERT_EQ("", MessagingTest::OpenPair(server_->connection, client_->connection, kWaitMs));
        Side* closing = c.clientCloses ? client_.get() : server_.get();
        Side* staying = c.clientCloses ? server_.get() : client_.get();
        Send(closing, "before the close");
        ASSERT_TRUE(staying->recorder.WaitForTexts(1, kWaitMs));
        // The overlapped read ends with the stream (0 bytes), the BSD read
        // fails with the transport's text.
        std::string expected = SocketTest::IsBsd(GetParam())
                                   ? "the socket has been gracefully closed."
                                   : std::string(staying->connection->GetName()) + " disconnected";
        closing->connection->Stop();
        ASSERT_TRUE(WaitUntil([&] { return staying->recorder.Statuses().size() == 2; }, kWaitMs));
        // A second report would come from the reads still outstanding: give
        // them the time to fail.
        Util::SleepMilliseconds(100);
        EXPECT_EQ(std::vector<std::string>{expected}, staying->statusListener.Errors());
        EXPECT_EQ((std::vector<int>{kEndPointConnected, kEndPointDisconnected}),
                  staying->recorder.Statuses());
        EXPECT_EQ(std::vector<std::string>{"before the close"}, staying->recorder.Texts());
        // The stopped side reports nothing.
        EXPECT_TRUE(closing->statusListener.Errors().empty());
        EXPECT_EQ(std::vector<int>{kEndPointConnected}, closing->recorder.Statuses());
        Finish();
    }
}

TEST_P(TcpConnectionTest, TheStreamFactoryMakesTheSocketsOfTheDescription) {
    MakeBoth(nullptr);
    EXPECT_STREQ(("[tcp][127.0.0.1:" + std::to_string(port_) + "][server]").c_str(),
                 server_->connection->GetName());
    ASSERT_EQ("", MessagingTest::OpenPair(server_->connection, client_->connection, kWaitMs));
    Send(client_.get(), "ping");
    Send(server_.get(), "pong");
    ASSERT_TRUE(server_->recorder.WaitForTexts(1, kWaitMs));
    ASSERT_TRUE(client_->recorder.WaitForTexts(1, kWaitMs));
    EXPECT_EQ(std::vector<std::string>{"ping"}, server_->recorder.Texts());
    EXPECT_EQ(std::vector<std::string>{"pong"}, client_->recorder.Texts());
}

INSTANTIATE_TEST_SUITE_P(Modes, TcpConnectionTest,
                         ::testing::Values(Mode::kOverlapped, Mode::kBsd),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return SocketTest::ModeName(info.param);
                         });

}  // namespace
}  // namespace Messaging
}  // namespace Vantrel
