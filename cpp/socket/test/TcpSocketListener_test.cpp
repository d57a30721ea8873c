/*
 * Drives the TCP listener through listening, beginning an accept, waiting for its callback, ending
 * the accept and closing, with real local connections in overlapped and in BSD mode. The rows
 * carry what differs between the modes, and the fixture holds the listener and compares a resource
 * baseline around each test. The last test uses no connection: it hands statuses to the completion
 * routine itself and reads the outcome back from the record. In both styles a record is shared by
 * reference count between the operation and its caller.
 */
#include <socket/TcpSocketListener.h>

#include <socket/SocketOverlappedPool.h>

#include <messaging/MessagingUtil.h>

#include <SocketTestSupport.h>
#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace Vantrel {
namespace Messaging {
namespace {

using SocketTest::CallbackProbe;
using SocketTest::HasEnds;
using SocketTest::Mode;
using SocketTest::WaitCompleted;
using UtilTest::ThrownText;

struct ListenerRow {
    Mode mode;
    // A pending accept ended by Close: the text starts and ends so.
    const char* closedStart;
    const char* closedEnd;
    // The size of the peer's address buffer EndAccept hands over.
    int addressSize;
};

const ListenerRow kListenerRows[] = {
    {Mode::kOverlapped, "Socket io failed. ec:0x", " ( cpp\\socket\\TcpSocketListener line:243 )", 64},
    {Mode::kBsd, "socket removed", "", 16},
};

// gtest finds this overload through the row's namespace and prints the mode's name in place of the
// struct's raw bytes.
void PrintTo(const ListenerRow& row, std::ostream* out) { *out << SocketTest::ModeName(row.mode); }

class TcpSocketListenerTest : public ::testing::TestWithParam<ListenerRow> {
protected:
    void SetUp() override { baseline_.Capture(); }
    // gtest calls TearDown before it destroys the fixture, so listener_ still holds its listener
    // during this comparison. A test therefore has to call Close itself and not count on the
    // holder's destructor.
    void TearDown() override { baseline_.ExpectRestored(); }

    bool Bsd() const { return SocketTest::IsBsd(GetParam().mode); }

    // The holder keeps the reference. The raw pointer returned is good only until the next
    // MakeListener call or the end of the fixture.
    TcpSocketListener* MakeListener(const std::string& host, uint16_t port) {
        listener_.Reset(new TcpSocketListener(host, port, 1, Bsd()));
        return listener_.Get();
    }

    SocketTest::ResourceBaseline baseline_;
    Util::RefCountedHolder<TcpSocketListener> listener_;
};

TEST_P(TcpSocketListenerTest, BeginAcceptBeforeListenAndAfterClose) {
    TcpSocketListener* listener = MakeListener("127.0.0.1", SocketTest::PickFreePort());
    // The refusal is thrown by BeginAccept itself, so there is no result to end and no callback to
    // wait for. A closed listener gives the same text as one that never listened.
    EXPECT_EQ("TcpSocketListener is not listening",
              ThrownText([&] { listener->BeginAccept(nullptr, nullptr, nullptr); }));
    listener->Listen();
    listener->Close();
    EXPECT_EQ("TcpSocketListener is not listening",
              ThrownText([&] { listener->BeginAccept(nullptr, nullptr, nullptr); }));
}

TEST_P(TcpSocketListenerTest, CloseEndsAPendingAcceptAndFreesItsPreparedSocket) {
    TcpSocketListener* listener = MakeListener("127.0.0.1", SocketTest::PickFreePort());
    listener->Listen();
    CallbackProbe probe;
    Util::IAsyncResult* accept =
        listener->BeginAccept(&CallbackProbe::ProbeCallback, &probe, nullptr);
    // The handle is copied while the accept is pending, so the check at the end needs nothing from
    // the record, which EndAccept has finished with by then.
    SOCKET prepared = static_cast<SocketAsyncResult*>(accept)->socket;
    EXPECT_EQ(Bsd(), prepared == INVALID_SOCKET);  // only AcceptEx prepares one
    listener->Close();
    ASSERT_TRUE(probe.WaitForCalls(1));
    std::string failure = ThrownText([&] { listener->EndAccept(accept, nullptr); });
    EXPECT_TRUE(HasEnds(failure, GetParam().closedStart, GetParam().closedEnd)) << failure;
    // Counted after EndAccept, so a second callback from either Close or EndAccept would show
    // here.
    EXPECT_EQ(1, probe.Calls());
    // In BSD mode there was no prepared socket, so there is nothing to look up.
    if (prepared != INVALID_SOCKET) {
        EXPECT_FALSE(SocketTest::IsOpenSocket(prepared));
    }
}

TEST_P(TcpSocketListenerTest, SequentialAcceptsOnEveryLocalAddress) {
    uint16_t port = SocketTest::PickFreePort();
    TcpSocketListener* listener = MakeListener("", port);
    listener->Listen();
    // One listener serves all three rounds, while the probe and the accept are new in each, so a
    // callback left over from an earlier round can't be counted in a later one.
    for (int round = 0; round < 3; ++round) {
        CallbackProbe probe;
        Util::IAsyncResult* accept =
            listener->BeginAccept(&CallbackProbe::ProbeCallback, &probe, nullptr);
        SOCKET client = SocketTest::ConnectPlainClient(port);
        ASSERT_NE(INVALID_SOCKET, client) << "round " << round;
        ASSERT_TRUE(probe.WaitForCalls(1)) << "round " << round;
        char* address = nullptr;
        SOCKET peer = listener->EndAccept(accept, &address);
        ASSERT_NE(INVALID_SOCKET, peer);
        ASSERT_NE(nullptr, address);
        // In BSD mode the buffer is read directly as the peer's sockaddr_in. Both ports are in
        // network byte order and compare without conversion.
        if (Bsd()) {
            sockaddr_in clientEnd = {};
            int length = sizeof(clientEnd);
            getsockname(client, reinterpret_cast<sockaddr*>(&clientEnd), &length);
            EXPECT_EQ(clientEnd.sin_port, reinterpret_cast<sockaddr_in*>(address)->sin_port);
        }
        // EndAccept passes ownership of the address array to its caller.
        delete[] address;
        // The accepted socket is the client's peer.
        char sent = static_cast<char>('a' + round);
        u_long blocking = 0;
        // Zero for FIONBIO makes the accepted socket blocking, so the plain send below doesn't
        // depend on the mode the listener left it in.
        ioctlsocket(peer, FIONBIO, &blocking);
        EXPECT_EQ(1, send(peer, &sent, 1, 0));
        char got = 0;
        EXPECT_EQ(1, recv(client, &got, 1, 0));
        // The rounds send 'a', 'b' and 'c', so a byte from another round's connection would not
        // match.
        EXPECT_EQ(sent, got);
        closesocket(peer);
        closesocket(client);
        EXPECT_EQ(1, probe.Calls());
    }
    listener->Close();
}

TEST_P(TcpSocketListenerTest, AnAcceptedButNeverEndedPeerIsClosedWithItsRecord) {
    uint16_t port = SocketTest::PickFreePort();
    TcpSocketListener* listener = MakeListener("127.0.0.1", port);
    listener->Listen();
    CallbackProbe probe;
    Util::IAsyncResult* accept =
        listener->BeginAccept(&CallbackProbe::ProbeCallback, &probe, nullptr);
    SOCKET client = SocketTest::ConnectPlainClient(port);
    ASSERT_NE(INVALID_SOCKET, client);
    ASSERT_TRUE(probe.WaitForCalls(1));
    // Once the accept has completed, the record's socket field holds the accepted peer in both
    // modes. EndAccept is left out on purpose, so the record still owns that handle.
    SOCKET peer = static_cast<SocketAsyncResult*>(accept)->socket;
    ASSERT_TRUE(SocketTest::IsOpenSocket(peer));
    static_cast<SocketAsyncResult*>(accept)->owner->Release();  // the caller's reference
    // Checked while the client is still open and the listener not yet closed, so it is the release
    // of the record that closed the peer.
    EXPECT_FALSE(SocketTest::IsOpenSocket(peer));
    closesocket(client);
    listener->Close();
}

INSTANTIATE_TEST_SUITE_P(BothModes, TcpSocketListenerTest, ::testing::ValuesIn(kListenerRows),
                         [](const ::testing::TestParamInfo<ListenerRow>& info) {
                             return SocketTest::ModeName(info.param.mode);
                         });

TEST(TcpSocketListenerCompletionTest, StatusesInBothSpellings) {
    // A status can arrive as a Win32 code or as an NTSTATUS. For example 234 and 0x80000005 both
    // count as success, and 995 and 0xC0000120 both as failure.
    struct Case {
        uint32_t status;
        bool succeeds;
    } cases[] = {
        {0, true},          {234, true},          {0x80000005u, true}, {0xC0000010u, false},
        {995, false},       {0xC0000120u, false}, {1225, false},       {0xC0000236u, false},
    };
    SocketTest::ResourceBaseline baseline;
    baseline.Capture();
    Util::RefCountedHolder<TcpSocketListener> listener(
        new TcpSocketListener("127.0.0.1", 1, 1, false));
    for (const Case& c : cases) {
        CallbackProbe probe;
        _SOCKETOVERLAPPED* record = gSocketOverlappedPool.AllocateFor(
            listener.Get(), SockIoAccept, &CallbackProbe::ProbeCallback, &probe, nullptr);
        record->AddRef();  // the operation in flight
        // The routine gets just the OVERLAPPED and has to find the record from it. It gives up the
        // in-flight reference, and the allocation's own reference keeps the record readable below.
        TcpSocketListener::OnIoCompleted(c.status, 0, &record->overlapped);
        EXPECT_EQ(1, probe.Calls()) << std::hex << c.status;
        // The operation has already completed, so a timeout of zero is enough.
        std::string failure = ThrownText([&] { record->result.EndSocketIo(0); });
        record->Release();
        EXPECT_EQ(c.succeeds ? std::string() :
                      FormatSocketError("Socket io failed.", c.status,
                                        "cpp\\socket\\TcpSocketListener", 243),
                  failure);
    }
    // The holder would otherwise keep the listener until the end of the scope, after the
    // comparison.
    listener.Reset();
    baseline.ExpectRestored();
}

}  // namespace
}  // namespace Messaging
}  // namespace Vantrel
