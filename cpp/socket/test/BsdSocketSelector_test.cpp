#include <socket/BsdSocketSelector.h>

#include <socket/SocketOverlappedPool.h>
#include <socket/TcpSocket.h>

#include <SocketTestSupport.h>
#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace {

using SocketTest::CallbackProbe;
using SocketTest::kWaitMs;
using UtilTest::ThrownText;

// Operations queued on the selector by hand, as the sockets queue theirs: a
// record with the caller's and the in-flight reference on a test owner.
class BsdSocketSelectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        selector_ = StartWinsock();
        baseline_.Capture();
        ASSERT_EQ(0, selector_->GetSocketCount());
    }

    void TearDown() override {
        for (SOCKET socket : sockets_) {
            selector_->Remove(socket);
            closesocket(socket);
        }
        // Every queued operation calls back once; the probes must outlive
        // the callbacks.
        EXPECT_TRUE(UtilTest::WaitUntil(
            [&] { return probe_.Calls() + idleProbe_.Calls() == queued_; }, kWaitMs));
        for (_SOCKETOVERLAPPED* record : records_) record->Release();
        records_.clear();
        owner_.Reset();
        baseline_.ExpectRestored();
    }

    SOCKET Udp() {
        sockets_.push_back(SocketTest::MakeUdpSocket());
        return sockets_.back();
    }

    // A started operation of kind on socket, not yet handed to the selector.
    _SOCKETOVERLAPPED* Start(SockIoKind kind, SOCKET socket, CallbackProbe* probe = nullptr) {
        if (probe == nullptr) probe = &probe_;
        _SOCKETOVERLAPPED* record = gSocketOverlappedPool.AllocateFor(
            owner_.Get(), kind, &CallbackProbe::ProbeCallback, probe, nullptr);
        record->result.data = buffer_;
        record->result.size = sizeof(buffer_);
        record->result.socket = socket;
        record->AddRef();  // the operation in flight
        return record;
    }

    // Starts and queues an operation; the test's teardown ends it.
    _SOCKETOVERLAPPED* Queue(SockIoKind kind, SOCKET socket, CallbackProbe* probe = nullptr) {
        _SOCKETOVERLAPPED* record = Start(kind, socket, probe);
        selector_->Add(socket, record->GetResult());
        records_.push_back(record);
        ++queued_;
        return record;
    }

    static bool WaitCompleted(_SOCKETOVERLAPPED* record) {
        return SocketTest::WaitCompleted(record->GetResult());
    }

    // The failure the operation ended with ("" for none), with its bytes
    // when asked; gives the record back.
    std::string End(_SOCKETOVERLAPPED* record, int* bytes = nullptr) {
        for (auto it = records_.begin(); it != records_.end(); ++it) {
            if (*it == record) {
                records_.erase(it);
                break;
            }
        }
        if (!WaitCompleted(record)) return "never ended";
        std::string failure = ThrownText([&] {
            int transferred = record->result.EndSocketIo(kWaitMs);
            if (bytes != nullptr) *bytes = transferred;
        });
        record->Release();
        return failure;
    }

    BsdSocketSelector* selector_ = nullptr;
    SocketTest::ResourceBaseline baseline_;
    // Members, so that they outlive the operations the teardown ends.
    CallbackProbe probe_;
    CallbackProbe idleProbe_;
    Util::RefCountedHolder<SocketTest::TestOwner> owner_{new SocketTest::TestOwner};
    std::vector<SOCKET> sockets_;
    std::vector<_SOCKETOVERLAPPED*> records_;  // queued and not yet ended by the test
    int queued_ = 0;
    char buffer_[16] = {};
};

TEST_F(BsdSocketSelectorTest, SixtyFourSocketsAreServedAndTheSixtyFifthIsRefused) {
    std::vector<_SOCKETOVERLAPPED*> reads;
    for (int i = 0; i < BsdSocketSelector::kMaxSockets; ++i) {
        reads.push_back(Queue(SockIoRead, Udp()));
    }
    EXPECT_EQ(64, selector_->GetSocketCount());
    int before = SocketTest::RecordsInUse();

    SOCKET sixtyFifth = Udp();
    _SOCKETOVERLAPPED* refused = Start(SockIoRead, sixtyFifth);
    EXPECT_EQ("Max limit of 64 sockets are allowed.",
              ThrownText([&] { selector_->Add(sixtyFifth, refused->GetResult()); }));
    EXPECT_EQ(before, SocketTest::RecordsInUse());  // back in its pool
    EXPECT_EQ(64, selector_->GetSocketCount());

    // One more operation on a socket that already has an entry is queued.
    reads.push_back(Queue(SockIoRead, sockets_[0]));
    EXPECT_EQ(64, selector_->GetSocketCount());

    // With 64 sockets (and the wake-up socket) in its sets the thread still
    // serves them: a datagram reaches the last one.
    sockaddr_in address = {};
    int length = sizeof(address);
    getsockname(sockets_[63], reinterpret_cast<sockaddr*>(&address), &length);
    SOCKET sender = SocketTest::MakeUdpSocket();
    sendto(sender, "ping", 4, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    closesocket(sender);
    ASSERT_TRUE(probe_.WaitForCalls(1));
    int bytes = 0;
    EXPECT_EQ("", End(reads[63], &bytes));
    EXPECT_EQ(4, bytes);
    EXPECT_EQ(1, probe_.Calls());
}

TEST_F(BsdSocketSelectorTest, AnAddDuringSelectTakesEffectBeforeTheSelectTimesOut) {
    Queue(SockIoRead, Udp(), &idleProbe_);  // keeps the thread in select
    // Wait for a fresh select to begin, so that a whole second lies ahead.
    int timeouts = selector_->GetSelectTimeouts();
    ASSERT_TRUE(UtilTest::WaitUntil([&] { return selector_->GetSelectTimeouts() > timeouts; }, kWaitMs));
    ASSERT_TRUE(UtilTest::WaitUntil([&] { return selector_->IsSelecting(); }, kWaitMs));
    timeouts = selector_->GetSelectTimeouts();

    SOCKET ready = Udp();
    sockaddr_in address = {};
    int length = sizeof(address);
    getsockname(ready, reinterpret_cast<sockaddr*>(&address), &length);
    SOCKET sender = SocketTest::MakeUdpSocket();
    sendto(sender, "wake", 4, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    closesocket(sender);
    _SOCKETOVERLAPPED* read = Queue(SockIoRead, ready);
    ASSERT_TRUE(probe_.WaitForCalls(1));
    EXPECT_EQ(timeouts, selector_->GetSelectTimeouts());
    EXPECT_EQ("", End(read));
    EXPECT_EQ(0, idleProbe_.Calls());
}

TEST_F(BsdSocketSelectorTest, RemoveEndsEveryQueuedOperationWithSocketRemoved) {
    SOCKET socket = Udp();
    std::vector<_SOCKETOVERLAPPED*> reads;
    for (int i = 0; i < 3; ++i) reads.push_back(Queue(SockIoRead, socket));
    selector_->Remove(socket);
    ASSERT_TRUE(probe_.WaitForCalls(3));
    for (_SOCKETOVERLAPPED* read : reads) EXPECT_EQ("socket removed", End(read));
    EXPECT_EQ(3, probe_.Calls());
    EXPECT_EQ(0, selector_->GetSocketCount());
    selector_->Remove(socket);  // without an entry: nothing
}

TEST_F(BsdSocketSelectorTest, AFailedReadEndsWithItsOwnFailureAndTheOthersAreRemoved) {
    SOCKET mine = INVALID_SOCKET;
    SOCKET peer = INVALID_SOCKET;
    SocketTest::MakePlainPair(&mine, &peer, true);
    sockets_.push_back(mine);
    _SOCKETOVERLAPPED* first = Queue(SockIoRead, mine);
    _SOCKETOVERLAPPED* second = Queue(SockIoRead, mine);
    closesocket(peer);
    ASSERT_TRUE(probe_.WaitForCalls(2));
    EXPECT_EQ("the socket has been gracefully closed.", End(first));
    EXPECT_EQ("socket removed", End(second));
    EXPECT_EQ(0, selector_->GetSocketCount());
}

TEST_F(BsdSocketSelectorTest, CompletionsNeverRunOnTheSelectThread) {
    SOCKET mine = INVALID_SOCKET;
    SOCKET peer = INVALID_SOCKET;
    SocketTest::MakePlainPair(&mine, &peer, true);
    sockets_.push_back(mine);
    sockets_.push_back(peer);
    // Done on the select thread: a read that is served, a write that is
    // sent, a read that fails and one removed with it.
    _SOCKETOVERLAPPED* served = Queue(SockIoRead, mine);
    send(peer, "abcd", 4, 0);
    ASSERT_TRUE(probe_.WaitForCalls(1));
    _SOCKETOVERLAPPED* sent = Queue(SockIoWrite, mine);
    ASSERT_TRUE(probe_.WaitForCalls(2));
    _SOCKETOVERLAPPED* failed = Queue(SockIoRead, mine);
    _SOCKETOVERLAPPED* removed = Queue(SockIoRead, mine);
    shutdown(peer, SD_SEND);
    ASSERT_TRUE(probe_.WaitForCalls(4));
    EXPECT_EQ("", End(served));
    int bytes = 0;
    EXPECT_EQ("", End(sent, &bytes));
    EXPECT_EQ(16, bytes);
    EXPECT_EQ("the socket has been gracefully closed.", End(failed));
    EXPECT_EQ("socket removed", End(removed));
    ASSERT_EQ(4u, probe_.Threads().size());
    for (uint32_t thread : probe_.Threads()) EXPECT_NE(selector_->GetThreadId(), thread);
}

TEST_F(BsdSocketSelectorTest, RefusedOperationsGoBackToTheirPool) {
    SOCKET socket = Udp();
    struct Case {
        SOCKET socket;
        SockIoKind kind;
        const char* failure;
    } cases[] = {
        {INVALID_SOCKET, SockIoRead, "Invalid argument - sock"},
        {socket, SockIoNone, "Invalid SockIoKind"},
        {socket, static_cast<SockIoKind>(5), "Invalid SockIoKind"},
    };
    for (const Case& c : cases) {
        int before = SocketTest::RecordsInUse();
        _SOCKETOVERLAPPED* record = Start(c.kind, c.socket);
        EXPECT_EQ(c.failure, ThrownText([&] { selector_->Add(c.socket, record->GetResult()); }));
        EXPECT_EQ(before, SocketTest::RecordsInUse());
    }
    EXPECT_EQ(0, selector_->GetSocketCount());
    EXPECT_EQ(0, probe_.Calls());
}

}  // namespace
}  // namespace Messaging
}  // namespace Vantrel
