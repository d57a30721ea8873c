// Two connections over a real pipe in one process, the server as the
// client's peer: messages both ways in order with three reads outstanding
// and multi-part writes, a peer that closes, and nothing left behind.
#include <pipe/NamedPipe.h>
#include <PipeTestSupport.h>

#include <messaging/Connection.h>
#include <messaging/ConnectionInfo.h>
#include <messaging/IChannel.h>
#include <messaging/IStream.h>

#include <MessagingTestSupport.h>
#include <UtilTestSupport.h>

#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace {

using UtilTest::WaitUntil;

// Twice the connect timeout of 5000 that Make sets, so a connect that times out can report it
// before the wait gives up.
const int kWaitMs = 10000;

// What one side's passthrough channel and status listener heard.
class Side : public Util::RefCountedObject,
             public IMsgStreamEndPointEventListener,
             public IConnectionStatusEventListener {
public:
    Util::IRefCountedObject* GetRefCountedObject() override { return this; }

    // Takes whatever is still unread in the stream as the payload. The bytes are copied out before
    // the lock is taken, so a test thread polling Payloads() waits only for the append.
    void OnMsg(IMsgStreamEndPoint*, MsgStreamArrivedEventArgs* args) override {
        std::string payload(static_cast<size_t>(args->msgStream->GetRemaining()), '\0');
        // An empty message skips the read but is still recorded, as an empty string, so the
        // message count stays right.
        if (!payload.empty()) args->msgStream->ReadBytes(&payload[0], 0, static_cast<int>(payload.size()));
        std::lock_guard<std::mutex> lock(mutex_);
        payloads_.push_back(payload);
    }
    void OnEndPointStatusChanged(IMsgStreamEndPoint*, EndPointStatusChangedEventArgs& args) override {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses_.push_back(args.GetStatus());
    }
    void OnError(IConnection*, const std::exception& error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(error.what());
    }

    // Returns a copy made under the lock, so a test can compare it while callbacks go on
    // appending; Statuses and Errors do the same.
    std::vector<std::string> Payloads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return payloads_;
    }
    std::vector<int> Statuses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return statuses_;
    }
    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> payloads_;
    std::vector<int> statuses_;
    std::vector<std::string> errors_;
};

class PipeConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = PipeTest::UniquePipeName();
        server_ = Make(Server, &serverSide_);
        client_ = Make(Client, &clientSide_);
    }

    // Drops the connections first, then the fixture's own references on the listeners. The counts
    // are awaited rather than read once, as the last references may be given up on another thread.
    // A client_ that the test has already stopped is stopped again here.
    void TearDown() override {
        for (Connection* connection : {client_, server_}) {
            connection->Stop();
            connection->Release();
        }
        serverSide_->Release();
        clientSide_->Release();
        EXPECT_TRUE(WaitUntil([] { return PipeTest::CountedPipe::Alive() == 0; }, kWaitMs));
        EXPECT_TRUE(WaitUntil([] { return PipeTest::RecordsInUse() == 0; }, kWaitMs));
    }

    // The new Side is handed out through side and released in TearDown. Both listeners are set
    // before the connection is opened, so the first connected status is not missed.
    Connection* Make(int role, Side** side) {
        ConnectionInfo info;
        info.connectionType = Pipe;
        info.role = role;
        info.pipeName = name_;
        info.connectTimeoutMs = 5000;
        Connection* connection = new Connection(info, 3, &factory_);
        *side = new Side();
        connection->GetPassthroughChannel()->CreateMsgStreamEndPoint()->SetEventListener(*side);
        connection->SetStatusListener(*side);
        return connection;
    }

    // Opens both ends; the server listens first.
    void OpenBoth() { ASSERT_EQ("", MessagingTest::OpenPair(server_, client_, kWaitMs)); }

    // Needs a connection from Make, which created the end point fetched here. The reference from
    // CreateOutMsg stays with this method, which gives it up once Send has returned.
    static void SendText(Connection* connection, const std::string& payload) {
        IMsgStreamEndPoint* end = connection->GetPassthroughChannel()->GetMsgStreamEndPoint();
        Util::OutMsgStream* msg = end->CreateOutMsg();
        msg->WriteBytes(payload.data(), 0, static_cast<int>(payload.size()));
        end->Send(msg);
        msg->Release();
    }

    std::string name_;
    PipeTest::CountedPipeFactory factory_;
    Connection* server_ = nullptr;
    Connection* client_ = nullptr;
    Side* serverSide_ = nullptr;
    Side* clientSide_ = nullptr;
};

// Size and letter both depend on i, so a lost or swapped message shows up in a comparison.
// Payload(0) is one 'A', Payload(1) is 98 times 'B', and Payload(59), the largest one sent here,
// is 5724 times 'H'.
std::string Payload(int i) {
    // Sizes from one byte to several buffers, so that writes come in parts.
    size_t size = 1 + static_cast<size_t>(i) * 97 % 9000;
    return std::string(size, static_cast<char>('A' + i % 26));
}

TEST_F(PipeConnectionTest, MessagesBothWaysKeepTheirOrderAndCount) {
    OpenBoth();
    // Read without a wait: the test counts on the connected status having reached both listeners
    // by the time OpenPair returns.
    EXPECT_EQ(std::vector<int>{kEndPointConnected}, clientSide_->Statuses());
    EXPECT_EQ(std::vector<int>{kEndPointConnected}, serverSide_->Statuses());
    EXPECT_STREQ(("[pipe][" + name_ + "][client]").c_str(), client_->GetName());
    EXPECT_STREQ(("[pipe][" + name_ + "][server]").c_str(), server_->GetName());
    const int kCount = 60;
    std::vector<std::string> sent;
    for (int i = 0; i < kCount; ++i) {
        sent.push_back(Payload(i));
        SendText(client_, sent.back());
        SendText(server_, sent.back());
    }
    ASSERT_TRUE(WaitUntil([&] { return serverSide_->Payloads().size() == kCount; }, kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return clientSide_->Payloads().size() == kCount; }, kWaitMs));
    EXPECT_EQ(sent, serverSide_->Payloads());
    EXPECT_EQ(sent, clientSide_->Payloads());
    EXPECT_TRUE(serverSide_->Errors().empty());
}

TEST_F(PipeConnectionTest, PeerThatClosesIsReportedOnceWithThePipesText) {
    OpenBoth();
    SendText(client_, "before the close");
    ASSERT_TRUE(WaitUntil([&] { return serverSide_->Payloads().size() == 1; }, kWaitMs));
    client_->Stop();
    // The error list is read right after this wait, so the test relies on the error being reported
    // before the disconnect status.
    ASSERT_TRUE(WaitUntil([&] { return serverSide_->Statuses().size() == 2; }, kWaitMs));
    EXPECT_EQ(std::vector<std::string>{"Pipe is closed by other end"}, serverSide_->Errors());
    EXPECT_EQ((std::vector<int>{kEndPointConnected, kEndPointDisconnected}), serverSide_->Statuses());
    // The stopped side reports nothing.
    EXPECT_TRUE(clientSide_->Errors().empty());
    EXPECT_EQ(std::vector<int>{kEndPointConnected}, clientSide_->Statuses());
}

// Uses a fresh pipe name, so no server listens under it. The fixture's own two connections are
// never opened here, and TearDown stops them as they are.
TEST_F(PipeConnectionTest, ClientWithoutAServerFailsItsOpen) {
    ConnectionInfo info;
    info.connectionType = Pipe;
    info.role = Client;
    info.pipeName = PipeTest::UniquePipeName();
    info.connectTimeoutMs = 0;
    Connection* lonely = new Connection(info, 3, &factory_);
    const std::string failure = MessagingTest::OpenOne(lonely, kWaitMs);
    // Position 0 means the text starts with this lead. The 2 is ERROR_FILE_NOT_FOUND; what follows
    // the dash is not compared.
    EXPECT_EQ(0u, failure.find("Timeout connecting named pipe. Last error is :2 - ")) << failure;
    lonely->Stop();
    lonely->Release();
}

}  // namespace
}  // namespace Messaging
}  // namespace Vantrel
