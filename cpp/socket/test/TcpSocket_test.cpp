/*
 * Tests the TCP socket over local connections in overlapped and BSD mode, along with the
 * process-wide Winsock start beneath it and the stream factory above it. A global environment
 * records what the first two sockets log, because that start happens once and any earlier test
 * would use it up. The start's own tests build separate WinsockStart objects from substitute
 * functions that count their calls in shared counters. The mode tests connect a client and a
 * server, run operations through Begin, callback and End, and compare with a row of expected
 * texts. The remaining tests call the completion routines by hand, so they can choose the status.
 */
#include <socket/TcpSocket.h>

#include <socket/BsdSocketSelector.h>
#include <socket/SocketOverlappedPool.h>
#include <socket/TcpSocketListener.h>

#include <messaging/ConnectionInfo.h>
#include <messaging/MessagingUtil.h>
#include <messaging/StreamFactory.h>

#include <RaceTestSupport.h>
#include <SocketTestSupport.h>
#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace {

using SocketTest::CallbackProbe;
using SocketTest::EndFailure;
using SocketTest::HasEnds;
using SocketTest::kWaitMs;
using SocketTest::Mode;
using SocketTest::StreamPair;
using SocketTest::WaitCompleted;
using UtilTest::ThrownText;

// The log of the process's first socket (overlapped) and of a second one
// (BSD), recorded before any test runs.
std::vector<std::string> gFirstSocketLines;
std::vector<std::string> gSecondSocketLines;

// gtest runs an environment's SetUp before the first test, which makes the socket built here the
// first of the process. gtest also owns and deletes the registered object.
class FirstSocketRecorder : public ::testing::Environment {
public:
    void SetUp() override {
        UtilTest::LogCapture capture;
        { Util::RefCountedHolder<TcpSocket> first(new TcpSocket("127.0.0.1", 1, false, false)); }
        // The third line may be logged after the constructor has returned. Without this wait it
        // could be missing here and turn up among the second socket's lines.
        capture.WaitForCount(3, kWaitMs);
        gFirstSocketLines = capture.Lines();
        // Drops the first socket's lines, so that the second list shows only what the second
        // socket adds.
        capture.Clear();
        { Util::RefCountedHolder<TcpSocket> second(new TcpSocket("127.0.0.1", 1, false, true)); }
        gSecondSocketLines = capture.Lines();
    }
};

::testing::Environment* const gFirstSocketRecorder =
    ::testing::AddGlobalTestEnvironment(new FirstSocketRecorder);

// The first socket is overlapped and still logs the selector's lines, and the second is BSD and
// logs nothing. So the start depends on being first and not on the mode.
TEST(WinsockStartTest, TheFirstSocketStartsWinsockAndTheSelectorOnceWhateverItsMode) {
    EXPECT_EQ((std::vector<std::string>{"Start winsock.", "Using BSD API.", "select thread started."}),
              gFirstSocketLines);
    EXPECT_TRUE(gSecondSocketLines.empty());
}

// Calls made to the substitute functions below. They are atomic because a start can be reached
// from several threads, and each test resets them before use.
std::atomic<int> gStartups(0);
std::atomic<int> gSelectors(0);

// Stands in for a WSAStartup that fails: a nonzero return is the error code, and zero means
// success.
int RefusingStartup() {
    ++gStartups;
    return WSASYSNOTREADY;
}

// The pause keeps the start in progress long enough for the other callers to arrive in the middle
// of it. It returns success without calling WSAStartup.
int SlowStartup() {
    ++gStartups;
    Util::SleepMilliseconds(200);
    return 0;
}

// Hands out the selector the process already runs, so a test can count the call without a second
// select thread.
BsdSocketSelector* TheProcessSelector() {
    ++gSelectors;
    return StartWinsock();
}

BsdSocketSelector* RefusedSelector() {
    ++gSelectors;
    throw std::runtime_error("Failed to create select thread.");
}

// A start that failed is not tried again: each later Get throws the same text while the counters
// stay at their first values.
TEST(WinsockStartTest, AFailedStartIsRememberedForEveryLaterCaller) {
    struct Case {
        WinsockStart::StartupFunction startup;
        WinsockStart::SelectorFunction makeSelector;
        std::string failure;
        // How often the selector function may run. A refused startup stops before it, giving 0 and
        // no "Using BSD API." line; in the second case the startup succeeds and the selector
        // function is called once and throws.
        int selectors;
        std::vector<std::string> log;
    } cases[] = {
        {&RefusingStartup, &TheProcessSelector,
         FormatSocketError("WSAStartup failed.", WSASYSNOTREADY, "cpp\\socket\\TcpSocket", 55), 0,
         {"Start winsock."}},
        {&SlowStartup, &RefusedSelector, "Failed to create select thread.", 1,
         {"Start winsock.", "Using BSD API."}},
    };
    for (const Case& c : cases) {
        gStartups = 0;
        gSelectors = 0;
        UtilTest::LogCapture capture;
        // A new object for each case, because the failure is remembered in it.
        WinsockStart start(c.startup, c.makeSelector);
        for (int call = 0; call < 3; ++call) {
            EXPECT_EQ(c.failure, ThrownText([&] { start.Get(); })) << "call " << call;
        }
        // Three calls to Get, one startup.
        EXPECT_EQ(1, gStartups.load());
        EXPECT_EQ(c.selectors, gSelectors.load());
        EXPECT_EQ(c.log, capture.Lines());
    }
}

// Eight threads ask one fresh object for the selector. The first to arrive starts it, and the rest
// have to wait for that result instead of starting again or returning early with null.
TEST(WinsockStartTest, CallersDuringTheStartWaitForItAndShareItsSelector) {
    gStartups = 0;
    gSelectors = 0;
    UtilTest::LogCapture capture;
    WinsockStart start(&SlowStartup, &TheProcessSelector);
    const int kCallers = 8;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<BsdSocketSelector*> got(kCallers, nullptr);
    std::atomic<int> finished(0);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            got[i] = start.Get();
            ++finished;
        });
    }
    // Waits with a limit, so a Get that never returns becomes a failed test and not a hung run.
    bool allReturned = UtilTest::WaitUntil([&] { return finished.load() == kCallers; }, kWaitMs);
    for (std::thread& caller : callers) {
        if (allReturned) caller.join(); else caller.detach();
    }
    // Asserted only after the loop above, since leaving the test with a joinable std::thread would
    // end the process.
    ASSERT_TRUE(allReturned);
    for (BsdSocketSelector* selector : got) EXPECT_EQ(StartWinsock(), selector);
    EXPECT_EQ(1, gStartups.load());
    EXPECT_EQ(1, gSelectors.load());
    EXPECT_EQ((std::vector<std::string>{"Start winsock.", "Using BSD API."}), capture.Lines());
}

// What each mode does where the two differ.
struct ModeRow {
    Mode mode;
    // The peer's orderly close: "" when the read completes with 0 bytes,
    // else the read's failure.
    const char* peerClosed;
    // A connect nobody answers, and operations ended by Close: the text
    // starts and ends so (the status in between is the platform's).
    const char* refusedStart;
    const char* refusedEnd;
    const char* closedStart;
    const char* closedEnd;
    // Close of a server still waiting for its peer.
    const char* acceptClosedStart;
    const char* acceptClosedEnd;
};

// A server's connect runs through a TcpSocketListener. That is why in the overlapped row a closed
// accept names the listener as its place, while a closed read names the socket.
const ModeRow kModeRows[] = {
    {Mode::kOverlapped, "", "Socket io failed. ec:0x", " ( cpp\\socket\\TcpSocket line:560 )",
     "Socket io failed. ec:0x", " ( cpp\\socket\\TcpSocket line:560 )", "Socket io failed. ec:0x",
     " ( cpp\\socket\\TcpSocketListener line:243 )"},
    {Mode::kBsd, "the socket has been gracefully closed.",
     "socket exception (error code 0 may mean 'no server listening') ec:",
     " ( cpp\\socket\\BsdSocketSelector line:378 )", "socket removed", "", "socket removed", ""},
};

void PrintTo(const ModeRow& row, std::ostream* out) { *out << SocketTest::ModeName(row.mode); }

class TcpSocketTest : public ::testing::TestWithParam<ModeRow> {
protected:
    void SetUp() override { baseline_.Capture(); }
    // The tests keep their sockets in locals, which are gone by the time gtest calls TearDown, so
    // references still held here are leaks.
    void TearDown() override { baseline_.ExpectRestored(); }

    bool Bsd() const { return SocketTest::IsBsd(GetParam().mode); }

    // The failure of a connect to port, which nobody answers.
    std::string RefusedConnect(uint16_t port) {
        Util::RefCountedHolder<TcpSocket> client(new TcpSocket("127.0.0.1", port, false, Bsd()));
        CallbackProbe probe;
        Util::IAsyncResult* connect =
            client->BeginConnect(&CallbackProbe::ProbeCallback, &probe, nullptr);
        // An EXPECT and not an ASSERT, because gtest's fatal assertions can be used only in
        // functions that return void.
        EXPECT_TRUE(probe.WaitForCalls(1));
        std::string failure = ThrownText([&] { client->EndConnect(connect); });
        EXPECT_EQ(1, probe.Calls());
        EXPECT_FALSE(client->IsConnected());
        return failure;
    }

    SocketTest::ResourceBaseline baseline_;
};

TEST_P(TcpSocketTest, Exchange) {
    StreamPair pair;
    SocketTest::ConnectPair(GetParam().mode, &pair);
    // A fatal failure inside ConnectPair returns from that helper alone. This check stops the test
    // before it uses a pair that was never connected.
    ASSERT_FALSE(HasFatalFailure());

    const char request[] = "hello, server";
    // 13 is the length of the text without its terminating zero.
    ASSERT_TRUE(SocketTest::WriteAll(pair.client.Get(), request, 0, 13));
    char got[16] = {};
    ASSERT_TRUE(SocketTest::ReadExactly(pair.server.Get(), got, 13));
    EXPECT_EQ(std::string(request), std::string(got, 13));

    const char reply[] = "--reply--";
    CallbackProbe probe;
    char answer[8] = {};
    // The read is begun before the peer writes, so it is pending when the data comes. Offset 3 and
    // length 5 fill answer[3] to answer[7], exactly the end of the 8-byte buffer.
    Util::IAsyncResult* read =
        pair.client->BeginRead(answer, 3, 5, &CallbackProbe::ProbeCallback, &probe, nullptr);
    // Offset 2 and length 5 pick "reply" out of "--reply--", so an offset ignored on either side
    // would change the text received.
    ASSERT_TRUE(SocketTest::WriteAll(pair.server.Get(), reply, 2, 5));
    ASSERT_TRUE(probe.WaitForCalls(1));
    EXPECT_EQ(5, pair.client->EndRead(read));
    EXPECT_EQ(std::string("reply"), std::string(answer + 3, 5));
    EXPECT_EQ(1, probe.Calls());
    // User callbacks must not run on the selector's thread, where a slow one would hold up the
    // selecting for other sockets.
    EXPECT_NE(StartWinsock()->GetThreadId(), probe.Threads()[0]);
}

TEST_P(TcpSocketTest, NamesBeforeAndAfterConnecting) {
    uint16_t port = SocketTest::PickFreePort();
    std::string portText = std::to_string(port);
    StreamPair pair;
    pair.port = port;
    pair.server.Reset(new TcpSocket("127.0.0.1", port, true, Bsd()));
    pair.client.Reset(new TcpSocket("127.0.0.1", port, false, Bsd()));
    // The raw pointers are kept on purpose: GetName's text changes on connecting, but a pointer
    // handed out earlier has to stay readable, which the end of the test checks.
    const char* serverBefore = pair.server->GetName();
    const char* clientBefore = pair.client->GetName();
    EXPECT_STREQ(("[tcp][127.0.0.1:" + portText + "][server]").c_str(), serverBefore);
    EXPECT_STREQ(("[tcp][127.0.0.1:" + portText + "][client]").c_str(), clientBefore);

    // The server begins first, so that somebody is listening when the client's connect arrives.
    Util::IAsyncResult* accept = pair.server->BeginConnect(nullptr, nullptr, nullptr);
    Util::IAsyncResult* connect = pair.client->BeginConnect(nullptr, nullptr, nullptr);
    ASSERT_TRUE(WaitCompleted(connect) && WaitCompleted(accept));
    pair.client->EndConnect(connect);
    pair.server->EndConnect(accept);

    std::string client = pair.client->GetName();
    unsigned clientPort = 0;
    // The system picks the client's own port, so the test has to read it from the name before it
    // can build the expected texts.
    ASSERT_EQ(1, std::sscanf(client.c_str(), "[tcp][127.0.0.1:%u", &clientPort)) << client;
    std::string clientPortText = std::to_string(clientPort);
    EXPECT_NE(portText, clientPortText);
    EXPECT_EQ("[tcp][127.0.0.1:" + clientPortText + " - 127.0.0.1:" + portText + "][client]", client);
    EXPECT_EQ("[tcp][127.0.0.1:" + portText + " - 127.0.0.1:" + clientPortText + "][server]",
              std::string(pair.server->GetName()));
    // The texts handed out before connecting are still there.
    EXPECT_STREQ(("[tcp][127.0.0.1:" + portText + "][server]").c_str(), serverBefore);
    EXPECT_STREQ(("[tcp][127.0.0.1:" + portText + "][client]").c_str(), clientBefore);
}

TEST_P(TcpSocketTest, AnOrderlyPeerCloseEndsTheStream) {
    StreamPair pair;
    SocketTest::ConnectPair(GetParam().mode, &pair);
    ASSERT_FALSE(HasFatalFailure());
    pair.client->Close();
    char buffer[8];
    Util::IAsyncResult* read = pair.server->BeginRead(buffer, 0, 8, nullptr, nullptr, nullptr);
    ASSERT_TRUE(WaitCompleted(read));
    // The modes report the same event differently: one as a successful read of no bytes, the other
    // as an exception from the End call. A caller has to handle both.
    if (std::strlen(GetParam().peerClosed) == 0) {
        EXPECT_EQ(0, pair.server->EndRead(read));
    } else {
        EXPECT_EQ(GetParam().peerClosed, EndFailure(pair.server.Get(), read, true));
    }
}

TEST_P(TcpSocketTest, AConnectToAClosedPortFailsWithTheText) {
    std::string failure = RefusedConnect(SocketTest::PickFreePort());
    EXPECT_TRUE(HasEnds(failure, GetParam().refusedStart, GetParam().refusedEnd)) << failure;
    // The check above leaves the status in the middle open. In overlapped mode it is pinned here
    // to connection refused, in either of its two spellings.
    if (!Bsd()) {
        // Connection refused, in the Win32 spelling Wine passes or the
        // NTSTATUS spelling of Windows.
        std::string wine = FormatSocketError("Socket io failed.", 1225, "cpp\\socket\\TcpSocket", 560);
        std::string windows =
            FormatSocketError("Socket io failed.", 0xC0000236u, "cpp\\socket\\TcpSocket", 560);
        EXPECT_TRUE(failure == wine || failure == windows) << failure;
    }
}

TEST_P(TcpSocketTest, LargeBackToBackWritesReachASlowReaderWholeAndInOrder) {
    StreamPair pair;
    SocketTest::ConnectPair(GetParam().mode, &pair);
    ASSERT_FALSE(HasFatalFailure());
    const int kWrites = 4;
    // Four writes of 1,572,864 bytes make 6 MiB outstanding while nobody reads.
    const int kSize = 1536 * 1024;
    std::vector<std::vector<char>> data(kWrites);
    for (int w = 0; w < kWrites; ++w) {
        data[w].resize(kSize);
        // The w * 31 term makes the writes begin with 0, 31, 62 and 93, so a chunk taken from the
        // wrong write differs from its first byte on.
        for (int i = 0; i < kSize; ++i) data[w][i] = static_cast<char>((i * 7 + w * 31) & 0xFF);
    }
    CallbackProbe probe;
    std::vector<Util::IAsyncResult*> writes;
    for (int w = 0; w < kWrites; ++w) {
        // All four writes are begun before one is ended, and they share a probe that should count
        // four callbacks. The vectors in data are not touched again, so the buffers stay in place
        // while the writes use them.
        writes.push_back(pair.client->BeginWrite(data[w].data(), 0, kSize,
                                                 &CallbackProbe::ProbeCallback, &probe, nullptr));
    }
    // The reader comes late and takes small bites: the writes wait for room.
    Util::SleepMilliseconds(300);
    // 1536 KiB is exactly 24 chunks of 64 KiB, so a chunk never spans two writes and can be
    // compared with a single source buffer.
    std::vector<char> chunk(64 * 1024);
    bool intact = true;
    for (int w = 0; w < kWrites && intact; ++w) {
        for (int at = 0; at < kSize && intact; at += static_cast<int>(chunk.size())) {
            ASSERT_TRUE(SocketTest::ReadExactly(pair.server.Get(), chunk.data(),
                                                static_cast<int>(chunk.size())));
            intact = std::memcmp(chunk.data(), data[w].data() + at, chunk.size()) == 0;
            EXPECT_TRUE(intact) << "write " << w << " at " << at;
        }
    }
    ASSERT_TRUE(probe.WaitForCalls(kWrites));
    // Each write is ended once, and the flag is false because these are writes; the reads in this
    // file pass true.
    for (Util::IAsyncResult* write : writes) EXPECT_EQ("", EndFailure(pair.client.Get(), write, false));
    EXPECT_EQ(kWrites, probe.Calls());
}

TEST_P(TcpSocketTest, TheServerTakesOnePeerOnly) {
    StreamPair pair;
    SocketTest::ConnectPair(GetParam().mode, &pair);
    ASSERT_FALSE(HasFatalFailure());
    // The first pair is still connected here. A second client on the same port fails just like one
    // whose port has no listener, so the server stops listening once it has its peer.
    std::string failure = RefusedConnect(pair.port);
    EXPECT_TRUE(HasEnds(failure, GetParam().refusedStart, GetParam().refusedEnd)) << failure;
}

TEST_P(TcpSocketTest, CloseEndsEveryOutstandingOperation) {
    StreamPair pair;
    SocketTest::ConnectPair(GetParam().mode, &pair);
    ASSERT_FALSE(HasFatalFailure());
    CallbackProbe probe;
    char buffers[3][16];
    Util::IAsyncResult* reads[3];
    for (int i = 0; i < 3; ++i) {
        // The client sends nothing, so the three reads are still pending when Close is called.
        // Each has its own buffer and result, and they share the probe.
        reads[i] = pair.server->BeginRead(buffers[i], 0, 16, &CallbackProbe::ProbeCallback, &probe,
                                          nullptr);
    }
    pair.server->Close();
    ASSERT_TRUE(probe.WaitForCalls(3));
    for (Util::IAsyncResult* read : reads) {
        // Close doesn't replace the End call: each read still has to be ended, and its End reports
        // the failure.
        std::string failure = EndFailure(pair.server.Get(), read, true);
        EXPECT_TRUE(HasEnds(failure, GetParam().closedStart, GetParam().closedEnd)) << failure;
    }
    EXPECT_EQ(3, probe.Calls());
    EXPECT_FALSE(pair.server->IsConnected());
    char byte = 0;
    // Once closed, the socket refuses at the Begin call, so these two attempts produce no result
    // and no callback.
    EXPECT_EQ("socket is not connected.",
              ThrownText([&] { pair.server->BeginRead(&byte, 0, 1, nullptr, nullptr, nullptr); }));
    EXPECT_EQ("socket is already in use.",
              ThrownText([&] { pair.server->BeginConnect(nullptr, nullptr, nullptr); }));
}

TEST_P(TcpSocketTest, CloseEndsAServerStillWaitingForItsPeer) {
    uint16_t port = SocketTest::PickFreePort();
    Util::RefCountedHolder<TcpSocket> server(new TcpSocket("127.0.0.1", port, true, Bsd()));
    CallbackProbe probe;
    Util::IAsyncResult* accept = server->BeginConnect(&CallbackProbe::ProbeCallback, &probe, nullptr);
    // No client has connected, so what Close has to end is the accept that the server's
    // BeginConnect started.
    server->Close();
    ASSERT_TRUE(probe.WaitForCalls(1));
    std::string failure = ThrownText([&] { server->EndConnect(accept); });
    EXPECT_TRUE(HasEnds(failure, GetParam().acceptClosedStart, GetParam().acceptClosedEnd))
        << failure;
    EXPECT_FALSE(server->IsConnected());
    // A refused connect to the same port shows that Close also gave up the listening socket and
    // not just the pending accept.
    failure = RefusedConnect(port);
    EXPECT_TRUE(HasEnds(failure, GetParam().refusedStart, GetParam().refusedEnd)) << failure;
}

TEST_P(TcpSocketTest, CloseRacingThePeersArrivalEndsTheServersConnectOnce) {
    // Members are destroyed in reverse order, so the server goes before the probe that its
    // callback points to.
    struct Round {
        CallbackProbe probe;
        Util::RefCountedHolder<TcpSocket> server;
        Util::IAsyncResult* accept = nullptr;
        uint16_t port = 0;
        SOCKET client = INVALID_SOCKET;
    };
    std::unique_ptr<Round> round;
    UtilTest::RaceRound race;
    race.setup = [&](int) {
        round.reset(new Round);
        round->port = SocketTest::PickFreePort();
        round->server.Reset(new TcpSocket("127.0.0.1", round->port, true, Bsd()));
        round->accept =
            round->server->BeginConnect(&CallbackProbe::ProbeCallback, &round->probe, nullptr);
    };
    // The two racing steps touch different members of the round: this one uses server and the
    // other writes client, so they need no lock between them.
    race.first = [&](int) { round->server->Close(); };
    race.second = [&](int) { round->client = SocketTest::ConnectPlainClient(round->port); };
    race.check = [&](int i) {
        ASSERT_TRUE(round->probe.WaitForCalls(1)) << "round " << i;
        // Either side may win, so EndConnect may return or throw, and its text is not checked.
        // What has to hold in both cases is one callback and a server that ends up unconnected.
        ThrownText([&] { round->server->EndConnect(round->accept); });
        EXPECT_FALSE(round->server->IsConnected()) << "round " << i;
        EXPECT_EQ(1, round->probe.Calls()) << "round " << i;
        // The client fails to connect when Close wins the race, and then there is no handle to
        // close.
        if (round->client != INVALID_SOCKET) closesocket(round->client);
    };
    ASSERT_TRUE(UtilTest::RunRace(30, race));
    round.reset();
}

TEST_P(TcpSocketTest, ReadsAndWritesNeedAConnectedSocket) {
    Util::RefCountedHolder<TcpSocket> client(
        new TcpSocket("127.0.0.1", SocketTest::PickFreePort(), false, Bsd()));
    char byte = 0;
    // Refused at the Begin call, before the socket has ever connected. The text is the same as
    // after Close.
    EXPECT_EQ("socket is not connected.",
              ThrownText([&] { client->BeginRead(&byte, 0, 1, nullptr, nullptr, nullptr); }));
    EXPECT_EQ("socket is not connected.",
              ThrownText([&] { client->BeginWrite(&byte, 0, 1, nullptr, nullptr, nullptr); }));
}

TEST_P(TcpSocketTest, ASocketConnectsOnceAndNeverAfterClose) {
    StreamPair pair;
    SocketTest::ConnectPair(GetParam().mode, &pair);
    ASSERT_FALSE(HasFatalFailure());
    // The client and the server refuse a second connect with differently worded texts, so the two
    // expectations are not interchangeable.
    EXPECT_EQ("Socket already in use.",
              ThrownText([&] { pair.client->BeginConnect(nullptr, nullptr, nullptr); }));
    EXPECT_EQ("socket is already in use.",
              ThrownText([&] { pair.server->BeginConnect(nullptr, nullptr, nullptr); }));
    Util::RefCountedHolder<TcpSocket> closed(new TcpSocket("127.0.0.1", pair.port, false, Bsd()));
    // This socket never connected. Close alone is enough to use it up.
    closed->Close();
    EXPECT_EQ("Socket already in use.",
              ThrownText([&] { closed->BeginConnect(nullptr, nullptr, nullptr); }));
}

TEST_P(TcpSocketTest, AFiniteEndSocketIoThatRunsOutThrows) {
    StreamPair pair;
    SocketTest::ConnectPair(GetParam().mode, &pair);
    ASSERT_FALSE(HasFatalFailure());
    char byte = 0;
    // The client sends nothing, so this read can't complete before the short wait below runs out.
    Util::IAsyncResult* read = pair.server->BeginRead(&byte, 0, 1, nullptr, nullptr, nullptr);
    EXPECT_EQ("SocketAsyncResult::EndSocketIo timed out", ThrownText([&] {
                  static_cast<SocketAsyncResult*>(read)->EndSocketIo(20);
              }));
    // A wait that times out leaves the read pending and its result usable: Close then completes
    // it, and the normal End call still collects the failure.
    pair.server->Close();
    ASSERT_TRUE(WaitCompleted(read));
    EXPECT_NE("", EndFailure(pair.server.Get(), read, true));
}

INSTANTIATE_TEST_SUITE_P(BothModes, TcpSocketTest, ::testing::ValuesIn(kModeRows),
                         [](const ::testing::TestParamInfo<ModeRow>& info) {
                             return SocketTest::ModeName(info.param.mode);
                         });

// A read record of socket whose completion routine is called by hand.
_SOCKETOVERLAPPED* StartFakeRead(TcpSocket* socket, CallbackProbe* probe) {
    _SOCKETOVERLAPPED* record = socket->CreateOverlapped();
    record->result.kind = SockIoRead;
    // Kind and callback are set before the record is handed to the completion routine, which calls
    // the probe from there.
    record->result.SetCallback(&CallbackProbe::ProbeCallback, probe, nullptr);
    record->AddRef();  // the operation in flight, given up by the completion routine
    return record;
}

TEST(SocketCompletionTest, StatusesInBothSpellings) {
    // Win32 codes and NTSTATUS values reach the same routine, so the table pairs them: 234 with
    // 0x80000005, 995 with 0xC0000120 and 1225 with 0xC0000236.
    struct Case {
        uint32_t status;
        bool succeeds;
    } cases[] = {
        {0, true},
        {234, true},            // more data (Win32)
        {0x80000005u, true},    // buffer overflow (NTSTATUS)
        {0xC0000010u, false},   // invalid device request: fails instead of hanging
        {995, false},           // aborted (Win32)
        {0xC0000120u, false},   // cancelled (NTSTATUS)
        {1225, false},          // connection refused (Win32)
        {0xC0000236u, false},   // connection refused (NTSTATUS)
        {109, false},           // broken pipe means nothing good for a socket
        {0xC000014Bu, false},
    };
    SocketTest::ResourceBaseline baseline;
    baseline.Capture();
    Util::RefCountedHolder<TcpSocket> socket(new TcpSocket("127.0.0.1", 1, false, false));
    for (const Case& c : cases) {
        CallbackProbe probe;
        _SOCKETOVERLAPPED* record = StartFakeRead(socket.Get(), &probe);
        // No transfer took place. The 7 is an invented byte count that EndRead must return when
        // the status counts as success.
        TcpSocket::OnIoCompleted(c.status, 7, &record->overlapped);
        EXPECT_EQ(1, probe.Calls()) << std::hex << c.status;
        if (c.succeeds) {
            // EndRead gives up the caller's reference as the completion routine gave up the other,
            // so the record is not released here.
            EXPECT_EQ(7, socket->EndRead(record->GetResult())) << std::hex << c.status;
        } else {
            EXPECT_EQ(FormatSocketError("Socket io failed.", c.status, "cpp\\socket\\TcpSocket", 560),
                      EndFailure(socket.Get(), record->GetResult(), true));
        }
    }
    // The socket must go before the comparison, as the holder would keep it until the end of the
    // scope.
    socket.Reset();
    baseline.ExpectRestored();
}

TEST(SocketCompletionTest, AnOverlappedWithoutALiveRecordIsIgnored) {
    Util::RefCountedHolder<TcpSocket> socket(new TcpSocket("127.0.0.1", 1, false, false));
    _SOCKETOVERLAPPED* live = socket->CreateOverlapped();
    // The distance from the record's start to its OVERLAPPED is measured on a real record, so that
    // the imitation below has the same layout.
    ptrdiff_t offset =
        reinterpret_cast<char*>(&live->overlapped) - reinterpret_cast<char*>(live);
    live->Release();
    // A zeroed block as large as a record, so the routine can step back from the OVERLAPPED and
    // read the whole record's space, but finds nothing there that marks a live one.
    std::vector<char> stale(sizeof(_SOCKETOVERLAPPED), 0);
    OVERLAPPED* overlapped = reinterpret_cast<OVERLAPPED*>(stale.data() + offset);
    UtilTest::LogCapture capture;
    TcpSocket::OnIoCompleted(0, 0, overlapped);
    // The listener has a completion routine of its own, which must make the same check. Two equal
    // log lines show that both did.
    TcpSocketListener::OnIoCompleted(0, 0, overlapped);
    EXPECT_EQ((std::vector<std::string>{"Ignore Invalid OVERLAPPED", "Ignore Invalid OVERLAPPED"}),
              capture.Lines());
}

TEST(StreamFactoryTcpTest, MakesTheTcpSocketTheDescriptionAsksFor) {
    SocketTest::ResourceBaseline baseline;
    baseline.Capture();
    uint16_t port = SocketTest::PickFreePort();
    std::string portText = std::to_string(port);
    struct Case {
        // A plain int, so the last row can pass the bare number 2, for which a client is expected.
        int role;
        bool useBsdApi;
        std::string name;
        // Null marks the server row, which gets no connect.
        const char* refusedStart;
    } cases[] = {
        {Server, true, "[tcp][127.0.0.1:" + portText + "][server]", nullptr},
        {Client, true, "[tcp][127.0.0.1:" + portText + "][client]", kModeRows[1].refusedStart},
        {2, false, "[tcp][127.0.0.1:" + portText + "][client]", kModeRows[0].refusedStart},
    };
    for (const Case& c : cases) {
        ConnectionInfo info;
        info.connectionType = Tcp;
        info.role = c.role;
        info.host = "127.0.0.1";
        info.port = port;
        info.useBsdApi = c.useBsdApi;
        Util::RefCountedHolder<IStream> stream(StreamFactory::Instance()->CreateStream(info));
        // CreateStream returns the interface, so the cast shows which class is behind it.
        EXPECT_NE(nullptr, dynamic_cast<TcpSocket*>(stream.Get()));
        EXPECT_EQ(c.name, std::string(stream->GetName()));
        // A server's connect would wait for a peer that never comes, so that row ends with the
        // name.
        if (c.refusedStart == nullptr) continue;
        // The mode shows in how a connect nobody answers fails.
        Util::IAsyncResult* connect = stream->BeginConnect(nullptr, nullptr, nullptr);
        ASSERT_TRUE(WaitCompleted(connect));
        std::string failure = ThrownText([&] { stream->EndConnect(connect); });
        // Position 0 means the text starts with the expected words. The two modes' refusals begin
        // differently, so this tells which API the factory chose.
        EXPECT_EQ(0u, failure.find(c.refusedStart)) << failure;
    }
    baseline.ExpectRestored();
}

}  // namespace
}  // namespace Messaging
}  // namespace Vantrel
