// The named-pipe transport over real pipes under one test process, with
// private pipe names. Callbacks run on the completion and thread-pool
// threads and only record or start operations; every wait is bounded and
// happens on the test thread.
#include <pipe/NamedPipe.h>
#include <pipe/PipeOverlappedPool.h>

#include <messaging/ConnectionInfo.h>
#include <messaging/MessagingUtil.h>
#include <messaging/StreamFactory.h>

#include <PipeTestSupport.h>
#include <RaceTestSupport.h>
#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace {

using PipeTest::Await;
using PipeTest::ConnectedPair;
using PipeTest::CountedPipe;
using PipeTest::FinishConnect;
using PipeTest::FinishRead;
using PipeTest::FinishWrite;
using PipeTest::LocalPipePath;
using PipeTest::PipeErrorText;
using PipeTest::RecordsInUse;
using PipeTest::UniquePipeName;
using PipeTest::WaitAnswer;
using PipeTest::WaitRecorder;
using UtilTest::ThrownText;
using UtilTest::WaitUntil;
using Util::IAsyncResult;

// Drives the transport through its Begin and End operations over real pipes and compares failure
// texts word for word, including the number that names the place. Where timing must be forced, a
// WaitRecorder or a replaced ConnectNamedPipe stands between the transport and the system, and the
// completion table calls the completion routine directly. Tests own their pipes by reference count
// and end the operations they start, because the fixture waits after each test for the counts of
// records and counted pipes to fall to zero. Reader and WriteParts carry the longer exchanges.
const char kTimeoutLead[] = "Timeout connecting named pipe. Last error is :";
const char kPeerClosed[] = "Pipe is closed by other end";

// Every test leaves no record out and no pipe alive.
class NamedPipeTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Both counts are polled rather than read once, since work on completion and pool threads
        // may still be finishing when the test body returns. Records come first because each holds
        // a reference on its pipe: one record left out keeps its pipe alive and fails both checks.
        EXPECT_TRUE(WaitUntil([] { return RecordsInUse() == 0; }, 2000))
            << RecordsInUse() << " records still out";
        EXPECT_TRUE(WaitUntil([] { return CountedPipe::Alive() == 0; }, 2000))
            << CountedPipe::Alive() << " pipes still alive";
    }
};

std::string Bytes(size_t count, int seed) {
    std::string bytes(count, '\0');
    // Byte i is (7 * i + seed) % 251, so with seed 3 the data starts 3, 10, 17 and wraps at i = 36
    // to 4. As 251 is prime, the pattern repeats only after 251 bytes, and lost or swapped chunks
    // show up in a comparison.
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 251);
    return bytes;
}

// A read on a pipe whose peer closed its end fails at once.
std::string ReadAfterThePeerLeft(NamedPipe* pipe) {
    char byte = 0;
    IAsyncResult* reading = nullptr;
    std::string failure =
        ThrownText([&] { reading = pipe->BeginRead(&byte, 0, 1, nullptr, nullptr, nullptr); });
    // BeginRead threw, which is the expected way. A read that does start gets a lead of its own,
    // so the comparison fails and the message shows how that read ended.
    if (reading == nullptr) return failure;
    return "read started: " + FinishRead(pipe, reading, 2000);
}

// The text of a ReadFile that could not even start because the peer's handle was already closed. A
// read that was outstanding when the peer closed ends with kPeerClosed instead.
const std::string kReadAfterPeerLeft =
    PipeErrorText("ReadFile failed. ec:", ERROR_BROKEN_PIPE, 369);

// A completion's failure with its status in hexadecimal.
bool IsIoFailure(const std::string& text) {
    const std::string head = "Pipe io failed. ec:0x";
    const std::string tail = " line:517 )";
    // Head and tail alone are compared, because the status and the system's text between them
    // vary. The size check must come first: with a text shorter than the tail, text.size() -
    // tail.size() would wrap round and compare would throw std::out_of_range.
    return text.size() > head.size() + tail.size() && text.compare(0, head.size(), head) == 0 &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- Client connect --------------------------------------------------------

TEST_F(NamedPipeTest, ConnectTimingTable) {
    struct Case {
        const char* what;
        int serverAfterMs;  // -1: no server comes
        int timeoutMs;
        std::string failure;  // "": opens
        size_t exactWaits;    // 0: at least 2
    };
    // With no pipe of that name the system's wait fails with ERROR_FILE_NOT_FOUND. The connect
    // treats that as a reason to try again until its time-out is used up, and then reports the
    // last error.
    const std::string noPipe = PipeErrorText(kTimeoutLead, ERROR_FILE_NOT_FOUND, 610);
    const Case cases[] = {
        {"absent, time-out 0", -1, 0, noPipe, 1},
        {"absent, time-out 700", -1, 700, noPipe, 0},
        {"created 300 ms after the open starts", 300, 5000, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made before the connect starts, since the worker may call the wait at once on another
        // thread.
        WaitRecorder waits(WaitAnswer::kSystem);
        std::string name = UniquePipeName();
        CountedPipe* client = new CountedPipe(name, false, c.timeoutMs);
        IAsyncResult* opening = client->BeginConnect(nullptr, nullptr, nullptr);
        CountedPipe* server = nullptr;
        IAsyncResult* listening = nullptr;
        if (c.serverAfterMs >= 0) {
            // The client is already trying by now. It must see at least one failed wait before the
            // server exists and one that finds it, which is why this case expects two waits or
            // more.
            Sleep(c.serverAfterMs);
            server = new CountedPipe(name, true);
            listening = server->BeginConnect(nullptr, nullptr, nullptr);
        }
        EXPECT_EQ(c.failure, FinishConnect(client, opening, 5000));
        EXPECT_EQ(c.failure.empty(), client->IsConnected());
        std::vector<WaitRecorder::Call> calls = waits.Calls();
        if (c.exactWaits != 0) {
            ASSERT_EQ(c.exactWaits, calls.size());
            // A time-out of 0 still makes one attempt, of 1 ms. Passing 0 on would mean
            // NMPWAIT_USE_DEFAULT_WAIT to WaitNamedPipe, that is, the default chosen by the pipe's
            // creator and not "do not wait".
            EXPECT_EQ(1u, calls[0].timeoutMs);
        } else {
            EXPECT_GE(calls.size(), 2u);
        }
        // The wait is cut into slices of 1 to 500 ms. WaitNamedPipe cannot be interrupted by an
        // event, so the slice length bounds how late a connect notices Close.
        for (const WaitRecorder::Call& call : calls) {
            EXPECT_EQ(LocalPipePath(name), call.name);
            EXPECT_GE(call.timeoutMs, 1u);
            EXPECT_LE(call.timeoutMs, 500u);
        }
        if (server != nullptr) {
            EXPECT_EQ("", FinishConnect(server, listening, 5000));
            EXPECT_TRUE(server->IsConnected());
            server->Close();
            server->Release();
        }
        client->Close();
        client->Release();
    }
}

TEST_F(NamedPipeTest, ConnectFailureTable) {
    const std::string unique = UniquePipeName();
    // The first name starts with a backslash and is used as it is, so the system's wait fails with
    // ERROR_PATH_NOT_FOUND. In the second case the recorder reports a pipe that does not exist, so
    // the wait succeeds and the open after it fails.
    const struct {
        const char* what;
        std::string name;
        WaitAnswer answer;
        std::string failure;
    } cases[] = {
        {"the wait fails otherwise: a path that is no pipe", "\\" + unique, WaitAnswer::kSystem,
         PipeErrorText("Failed to WaitNamedPipe. ec:", ERROR_PATH_NOT_FOUND, 621)},
        {"the open fails otherwise: the pipe is gone", unique, WaitAnswer::kFound,
         PipeErrorText("Failed to open pipe. ec:", ERROR_FILE_NOT_FOUND, 598)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WaitRecorder waits(c.answer);
        CountedPipe* client = new CountedPipe(c.name, false, 5000);
        IAsyncResult* opening = client->BeginConnect(nullptr, nullptr, nullptr);
        // Neither failure is one to retry. The connect must end within 2000 ms although its
        // time-out is 5000, and the single recorded wait confirms that it gave up on the first
        // attempt.
        EXPECT_EQ(c.failure, FinishConnect(client, opening, 2000));
        EXPECT_EQ(1u, waits.Count());
        EXPECT_FALSE(client->IsConnected());
        client->Release();
    }
}

TEST_F(NamedPipeTest, NegativeTimeoutBecomesTwoMinutes) {
    const struct {
        int given;
        int used;
    } cases[] = {{-1, 120000}, {-500, 120000}, {0, 0}, {1000, 1000}};
    for (const auto& c : cases) {
        // The constructor touches no system object and no operation is started, so no record takes
        // a reference and the pipe can live on the stack.
        NamedPipe pipe("abc", false, 0, c.given, false, nullptr);
        EXPECT_EQ(c.used, pipe.GetConnectTimeout()) << c.given;
    }
}

TEST_F(NamedPipeTest, CloseDuringTheWaitFailsWithinASecond) {
    WaitRecorder waits(WaitAnswer::kSystem);
    CountedPipe* client = new CountedPipe(UniquePipeName(), false, 10000);
    IAsyncResult* opening = client->BeginConnect(nullptr, nullptr, nullptr);
    // Close must meet a connect that is already waiting. Without this, Close could run before the
    // worker's first wait and the test would cover a different moment.
    ASSERT_TRUE(WaitUntil([&] { return waits.Count() >= 1; }, 2000));
    client->Close();
    // The bound of 1000 ms is far below the connect's own 10000, so passing it shows that Close
    // ended the wait. One slice of at most 500 ms fits inside it.
    EXPECT_EQ("exit event signaled", FinishConnect(client, opening, 1000));
    EXPECT_FALSE(client->IsConnected());
    // The claim made by the first BeginConnect outlives both the failed connect and Close, so the
    // object cannot be used for another attempt.
    EXPECT_EQ("Pipe already in use.",
              ThrownText([&] { client->BeginConnect(nullptr, nullptr, nullptr); }));
    client->Release();
}

TEST_F(NamedPipeTest, CloseWhileTheWaitFindsThePipeNeverOpensIt) {
    std::string name = UniquePipeName();
    CountedPipe* server = new CountedPipe(name, true);
    // The server listens before the client starts, so the client's first wait finds an instance
    // ready.
    IAsyncResult* listening = server->BeginConnect(nullptr, nullptr, nullptr);
    // Made before the recorder, whose hook captures this pointer and closes the client from inside
    // the wait.
    CountedPipe* client = new CountedPipe(name, false, 5000);
    // Close comes inside the wait slice that then finds the server.
    WaitRecorder waits(WaitAnswer::kSystem, [client] { client->Close(); });
    IAsyncResult* opening = client->BeginConnect(nullptr, nullptr, nullptr);
    // The wait itself succeeds, but the abort event is signalled by then. The worker must check it
    // again before publishing the handle; otherwise the client would end up connected after its
    // Close.
    EXPECT_EQ("exit event signaled", FinishConnect(client, opening, 2000));
    EXPECT_FALSE(client->IsConnected());
    EXPECT_EQ(1u, waits.Count());
    client->Release();
    EXPECT_EQ(1, CountedPipe::Alive());  // the client is gone

    // The client's open reached the server, and its handle is closed again.
    EXPECT_EQ("", FinishConnect(server, listening, 2000));
    EXPECT_EQ(kReadAfterPeerLeft, ReadAfterThePeerLeft(server));
    server->Close();
    server->Release();
}

// Close against a connect that is just opening the pipe, at many moments:
// the connect either fails with the abort or succeeded before Close; either
// way the client's handle is closed once the pipe is gone, which the server
// sees as the end of its stream.
TEST_F(NamedPipeTest, CloseRacingTheConnectLeavesNoHandle) {
    const int kRounds = 40;
    CountedPipe* server = nullptr;
    CountedPipe* client = nullptr;
    IAsyncResult* listening = nullptr;
    IAsyncResult* opening = nullptr;
    int aborted = 0;
    int opened = 0;
    UtilTest::RaceRound race;
    // A NamedPipe serves one connection, so each round needs a new pair and a new name. The
    // pointers live outside the lambdas because the racing steps and the check share them.
    race.setup = [&](int) {
        std::string name = UniquePipeName();
        server = new CountedPipe(name, true);
        listening = server->BeginConnect(nullptr, nullptr, nullptr);
        client = new CountedPipe(name, false, 2000);
    };
    race.first = [&](int) { opening = client->BeginConnect(nullptr, nullptr, nullptr); };
    race.second = [&](int round) {
        // 0 to 1950 microseconds after the connect starts.
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50 * round);
        while (std::chrono::steady_clock::now() < until) {
        }
        client->Close();
    };
    race.check = [&](int round) {
        SCOPED_TRACE(round);
        std::string outcome = FinishConnect(client, opening, 3000);
        if (outcome.empty()) {
            ++opened;
        } else {
            EXPECT_EQ("exit event signaled", outcome);
            ++aborted;
        }
        // Not redundant: Close in the race may run before BeginConnect has made the abort event.
        // It then finds nothing to signal, the connect goes through, and the handle stays open
        // until this call.
        client->Close();
        client->Release();
        // The server alone is left, so neither the connect's record nor its worker still holds the
        // client.
        EXPECT_EQ(1, CountedPipe::Alive());
        // The server's wait ends once a client came (then its stream ends,
        // since the client's handle is closed), or with its own Close.
        if (Await(listening, 300)) {
            EXPECT_EQ("", FinishConnect(server, listening, 0));
            EXPECT_EQ(kReadAfterPeerLeft, ReadAfterThePeerLeft(server));
            server->Close();
        } else {
            server->Close();
            // How the wait ends after the server's own Close depends on timing, so the text is
            // left open. What matters is that the wait completes at all.
            EXPECT_NE(PipeTest::kNotCompleted, FinishConnect(server, listening, 2000));
        }
        server->Release();
    };
    ASSERT_TRUE(UtilTest::RunRace(kRounds, race));
    // Confirms that the check ran to its count in all 40 rounds. The split between the two
    // outcomes depends on the machine and is not tested.
    EXPECT_EQ(kRounds, aborted + opened);
}

TEST_F(NamedPipeTest, ClientNamesGetThePipePrefixUnlessTheyStartWithABackslash) {
    // A client name counts as a full path from its first backslash on, so "\abc" is passed
    // unchanged although it names no pipe. The colon in "2:other_api" has no special meaning and
    // the name gets the prefix like any other.
    const struct {
        const char* given;
        const char* opened;
    } cases[] = {
        {"abc", "\\\\.\\pipe\\abc"},
        {"\\abc", "\\abc"},
        {"\\\\host\\pipe\\terminal_api", "\\\\host\\pipe\\terminal_api"},
        {"2:other_api", "\\\\.\\pipe\\2:other_api"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // The recorder answers that the pipe is absent, so no server is needed and no host is
        // contacted. With a time-out of 0 the connect makes one wait, whose name argument is what
        // the test looks at.
        WaitRecorder waits(WaitAnswer::kAbsent);
        CountedPipe* client = new CountedPipe(c.given, false, 0);
        IAsyncResult* opening = client->BeginConnect(nullptr, nullptr, nullptr);
        EXPECT_EQ(PipeErrorText(kTimeoutLead, ERROR_FILE_NOT_FOUND, 610),
                  FinishConnect(client, opening, 2000));
        std::vector<WaitRecorder::Call> calls = waits.Calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(c.opened, calls[0].name);
        client->Release();
    }
}

TEST_F(NamedPipeTest, ServerNamesGetThePrefixUnlessTheyStartWithTwoBackslashes) {
    std::string unique = UniquePipeName();
    // A server name with a single leading backslash still gets the prefix, giving a path with two
    // backslashes after "pipe". The client must spell that path out, because its own rule would
    // leave a name with one leading backslash as it is. A successful connect shows that both ends
    // arrived at the same path.
    const struct {
        std::string server;
        std::string client;
    } cases[] = {
        {"\\" + unique + "a", "\\\\.\\pipe\\\\" + unique + "a"},
        {unique + "b", unique + "b"},
        {LocalPipePath(unique + "c"), unique + "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        CountedPipe* server = new CountedPipe(c.server, true);
        CountedPipe* client = new CountedPipe(c.client, false, 2000);
        // The server goes first so that the client's wait finds its instance. BeginConnect creates
        // the instance before it returns.
        IAsyncResult* listening = server->BeginConnect(nullptr, nullptr, nullptr);
        IAsyncResult* opening = client->BeginConnect(nullptr, nullptr, nullptr);
        EXPECT_EQ("", FinishConnect(client, opening, 5000));
        EXPECT_EQ("", FinishConnect(server, listening, 5000));
        server->Close();
        client->Close();
        server->Release();
        client->Release();
    }
}

// Busy instances: the wait for the pipe runs out (121); only a client that
// loses the free instance to another between its wait and its open sees the
// pipe busy (231), and then tries again at once.
TEST_F(NamedPipeTest, BusyInstanceTable) {
    // In the first case the system's wait runs out slice by slice: 1200 ms at no more than 500 ms
    // a slice takes at least three waits. In the second the recorder keeps reporting a free
    // instance, so the open fails with ERROR_PIPE_BUSY again and again until 300 ms have passed,
    // and the failure names the other place, 592.
    const struct {
        const char* what;
        WaitAnswer answer;
        int timeoutMs;
        DWORD error;
        int line;
    } cases[] = {
        {"every instance busy", WaitAnswer::kSystem, 1200, ERROR_SEM_TIMEOUT, 610},
        {"the free instance taken before the open", WaitAnswer::kFound, 300, ERROR_PIPE_BUSY, 592},
    };
    // The server creates a single instance and this client holds it, so the instance is busy for
    // as long as the pair lives.
    ConnectedPair pair;
    ASSERT_TRUE(pair.connected);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WaitRecorder waits(c.answer);
        CountedPipe* second = new CountedPipe(pair.name, false, c.timeoutMs);
        IAsyncResult* opening = second->BeginConnect(nullptr, nullptr, nullptr);
        EXPECT_EQ(PipeErrorText(kTimeoutLead, c.error, c.line), FinishConnect(second, opening, 5000));
        EXPECT_GE(waits.Count(), 2u);
        second->Release();
    }
    // The connected pair still works.
    char byte = 0;
    // The read is posted before the write, and the buffer stays in scope until FinishRead has
    // ended it.
    IAsyncResult* reading = pair.client->BeginRead(&byte, 0, 1, nullptr, nullptr, nullptr);
    IAsyncResult* writing = pair.server->BeginWrite("z", 0, 1, nullptr, nullptr, nullptr);
    EXPECT_EQ("", FinishWrite(pair.server, writing, 2000));
    EXPECT_EQ("", FinishRead(pair.client, reading, 2000));
    EXPECT_EQ('z', byte);
}

// ---- Server connect --------------------------------------------------------

std::string gEarlyClientPath;
// Global, like the path, because the seam takes a plain function pointer that cannot carry state.
HANDLE gEarlyClient = INVALID_HANDLE_VALUE;

// A client opens the pipe between its creation and the server's wait.
BOOL WINAPI ConnectAfterAClientCame(HANDLE pipe, LPOVERLAPPED overlapped) {
    // Opening the pipe here makes the ConnectNamedPipe below fail with ERROR_PIPE_CONNECTED. The
    // system queues no completion in that case, so BeginConnect has to end the operation itself.
    // The handle is not overlapped, so the test can later read from it with a plain blocking
    // ReadFile.
    gEarlyClient = CreateFileA(gEarlyClientPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    return ConnectNamedPipe(pipe, overlapped);
}

struct CallbackLog {
    std::atomic<int> calls{0};
    std::atomic<DWORD> thread{0};
    static void Record(IAsyncResult* result) {
        CallbackLog* log = static_cast<CallbackLog*>(result->GetState());
        // Stored before the count goes up, so whoever sees the count at 1 also sees the thread
        // that ran the callback.
        log->thread = GetCurrentThreadId();
        ++log->calls;
    }
};

TEST_F(NamedPipeTest, ServerWhoseClientCameFirstCompletesSynchronously) {
    std::string name = UniquePipeName();
    gEarlyClientPath = LocalPipePath(name);
    CountedPipe* server = new CountedPipe(name, true);
    CallbackLog log;
    NamedPipe::SetConnectNamedPipeForTest(&ConnectAfterAClientCame);
    IAsyncResult* listening = server->BeginConnect(&CallbackLog::Record, &log, nullptr);
    // The seam applies to the whole process. BeginConnect has already made its call by now, so the
    // system's function is put back before any later server pipe could use the replacement.
    NamedPipe::SetConnectNamedPipeForTest(nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, gEarlyClient);
    EXPECT_TRUE(listening->IsCompleted());
    EXPECT_TRUE(listening->IsCompletedSynchronously());
    EXPECT_EQ(1, log.calls.load());
    EXPECT_EQ(GetCurrentThreadId(), log.thread.load());
    EXPECT_TRUE(server->IsConnected());
    EXPECT_EQ(1, RecordsInUse());  // the caller's reference only
    // A bound of 0 is enough because the result completed inside BeginConnect.
    EXPECT_EQ("", FinishConnect(server, listening, 0));
    EXPECT_EQ(0, RecordsInUse());

    IAsyncResult* writing = server->BeginWrite("k", 0, 1, nullptr, nullptr, nullptr);
    EXPECT_EQ("", FinishWrite(server, writing, 2000));
    char byte = 0;
    DWORD got = 0;
    // Blocks until data is there. The write was ended just before, so the byte is already on its
    // way and the read cannot hang on a healthy pipe.
    EXPECT_TRUE(ReadFile(gEarlyClient, &byte, 1, &got, nullptr));
    EXPECT_EQ('k', byte);
    CloseHandle(gEarlyClient);
    gEarlyClient = INVALID_HANDLE_VALUE;
    server->Close();
    server->Release();
}

// A server creates the first instance of its name or none.
TEST_F(NamedPipeTest, ServerRefusesANameThatExistsAlready) {
    const std::string refused = PipeErrorText("Failed to create pipe. ec:", ERROR_ACCESS_DENIED, 215);
    {
        SCOPED_TRACE("made first by another program");
        std::string name = UniquePipeName();
        // Created with unlimited instances, so the limit on instances cannot be the cause of the
        // refusal. ERROR_ACCESS_DENIED comes from the server's demand to own the first instance of
        // the name.
        HANDLE squatter = CreateNamedPipeA(LocalPipePath(name).c_str(), PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 8192, 8192,
                                           2000, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, squatter);
        CountedPipe* server = new CountedPipe(name, true);
        EXPECT_EQ(refused, ThrownText([&] { server->BeginConnect(nullptr, nullptr, nullptr); }));
        EXPECT_FALSE(server->IsConnected());
        // The setup failed before anything was outstanding, so BeginConnect must have given up
        // both references on any record it took.
        EXPECT_EQ(0, RecordsInUse());
        CloseHandle(squatter);
        server->Release();
    }
    {
        SCOPED_TRACE("made first by another server pipe");
        std::string name = UniquePipeName();
        CountedPipe* first = new CountedPipe(name, true);
        IAsyncResult* listening = first->BeginConnect(nullptr, nullptr, nullptr);
        CountedPipe* second = new CountedPipe(name, true);
        // The refusal applies between two pipes of one process as well, and it must leave the
        // first server's instance and pending wait untouched.
        EXPECT_EQ(refused, ThrownText([&] { second->BeginConnect(nullptr, nullptr, nullptr); }));
        second->Release();
        // The first one still takes its client.
        CountedPipe* client = new CountedPipe(name, false, 2000);
        IAsyncResult* opening = client->BeginConnect(nullptr, nullptr, nullptr);
        EXPECT_EQ("", FinishConnect(client, opening, 5000));
        EXPECT_EQ("", FinishConnect(first, listening, 5000));
        client->Close();
        first->Close();
        client->Release();
        first->Release();
    }
}

TEST_F(NamedPipeTest, SecurityTable) {
    // The failure quotes the text that did not convert, so the caller can see which setting was
    // wrong.
    const std::string badText =
        "Failed to parse SecurityDescriptor string 'garbage'. ec:";
    // The third text grants generic read and write to authenticated users and full access to
    // SYSTEM, which lets the client in this process open the pipe. The last two rows differ only
    // in the flag and expect the same failure: a text that is given is parsed whatever the flag
    // says, and a bad one does not fall back to the flag's access.
    const struct {
        const char* what;
        const char* sddl;
        bool useNullDacl;
        std::string failure;
    } cases[] = {
        {"the system's default", nullptr, false, ""},
        {"authenticated users, from the flag", nullptr, true, ""},
        {"a text of the caller's", "D:(A;;GRGW;;;AU)(A;;GA;;;SY)", false, ""},
        {"a text that does not convert", "garbage", false,
         PipeErrorText(badText, ERROR_INVALID_PARAMETER, 180)},
        {"the text wins over the flag", "garbage", true,
         PipeErrorText(badText, ERROR_INVALID_PARAMETER, 180)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = UniquePipeName();
        CountedPipe* server = new CountedPipe(name, true, 0, 0, c.useNullDacl, c.sddl);
        IAsyncResult* listening = nullptr;
        EXPECT_EQ(c.failure, ThrownText([&] {
                      listening = server->BeginConnect(nullptr, nullptr, nullptr);
                  }));
        // Still null when BeginConnect threw. There is no pipe then, and a client would just wait
        // out its time-out.
        if (listening != nullptr) {
            CountedPipe* client = new CountedPipe(name, false, 2000);
            IAsyncResult* opening = client->BeginConnect(nullptr, nullptr, nullptr);
            EXPECT_EQ("", FinishConnect(client, opening, 5000));
            EXPECT_EQ("", FinishConnect(server, listening, 5000));
            client->Close();
            client->Release();
        }
        EXPECT_EQ(c.failure.empty(), server->IsConnected());
        server->Close();
        server->Release();
    }
}

// ---- State errors ----------------------------------------------------------

TEST_F(NamedPipeTest, TransfersNeedAConnectedPipe) {
    char byte = 0;
    auto attempts = [&](NamedPipe* pipe) {
        return std::vector<std::string>{
            ThrownText([&] { pipe->BeginRead(&byte, 0, 1, nullptr, nullptr, nullptr); }),
            ThrownText([&] { pipe->BeginWrite(&byte, 0, 1, nullptr, nullptr, nullptr); }),
            ThrownText([&] { pipe->Read(&byte, 0, 1); }),
            ThrownText([&] { pipe->Write(&byte, 0, 1); }),
        };
    };
    // The four attempts are both Begin operations and their blocking forms, which must fail with
    // the same text because they go through BeginRead and BeginWrite.
    const std::vector<std::string> refused(4, "Pipe is not connected.");
    for (bool isServer : {false, true}) {
        CountedPipe* pipe = new CountedPipe(UniquePipeName(), isServer);
        EXPECT_EQ(refused, attempts(pipe)) << "before the connect, server " << isServer;
        // AddRef returns the new count: the test's own reference and this one make 2. A record
        // left behind by one of the failed attempts would raise it to 3.
        EXPECT_EQ(2, pipe->AddRef());  // no record kept a reference
        pipe->Release();
        pipe->Release();
    }
    ConnectedPair pair;
    ASSERT_TRUE(pair.connected);
    pair.client->Close();
    EXPECT_EQ(refused, attempts(pair.client)) << "after Close";
    EXPECT_EQ(0, RecordsInUse());
}

TEST_F(NamedPipeTest, NegativeOffsetOrCountIsRefused) {
    // A connected pair is used so that a refusal can come from the arguments and not from the
    // pipe's state.
    ConnectedPair pair;
    ASSERT_TRUE(pair.connected);
    char byte = 0;
    const struct {
        int32_t offset;
        int32_t count;
    } cases[] = {{-1, 1}, {0, -1}, {-5, -5}};
    for (const auto& c : cases) {
        EXPECT_EQ("negative offset or count", ThrownText([&] {
                      pair.client->BeginRead(&byte, c.offset, c.count, nullptr, nullptr, nullptr);
                  }));
        EXPECT_EQ("negative offset or count", ThrownText([&] {
                      pair.client->BeginWrite(&byte, c.offset, c.count, nullptr, nullptr, nullptr);
                  }));
    }
    // The refused calls must leave no record out, for nobody received a result that could be
    // ended.
    EXPECT_EQ(0, RecordsInUse());
}

TEST_F(NamedPipeTest, ConnectTwice) {
    ConnectedPair pair;
    ASSERT_TRUE(pair.connected);
    for (NamedPipe* pipe : {static_cast<NamedPipe*>(pair.server), static_cast<NamedPipe*>(pair.client)}) {
        SCOPED_TRACE(pipe->GetName());
        // The open handle is reported before the earlier claim is looked at. Once Close has taken
        // the handle away, the claim remains and the text changes to "Pipe already in use.".
        EXPECT_EQ("pipe is already open",
                  ThrownText([&] { pipe->BeginConnect(nullptr, nullptr, nullptr); }));
        pipe->Close();
        EXPECT_FALSE(pipe->IsConnected());
        EXPECT_EQ("Pipe already in use.",
                  ThrownText([&] { pipe->BeginConnect(nullptr, nullptr, nullptr); }));
    }

    // A second connect while the first one still waits for the pipe.
    CountedPipe* client = new CountedPipe(UniquePipeName(), false, 10000);
    IAsyncResult* opening = client->BeginConnect(nullptr, nullptr, nullptr);
    // No handle is open yet, so here the claim alone refuses the second connect. The first one
    // must carry on undisturbed.
    EXPECT_EQ("Pipe already in use.",
              ThrownText([&] { client->BeginConnect(nullptr, nullptr, nullptr); }));
    // Ends the pending connect early; without it the wait for the absent pipe would last 10
    // seconds.
    client->Close();
    EXPECT_EQ("exit event signaled", FinishConnect(client, opening, 1000));
    client->Release();
}

// ---- Reads and writes ------------------------------------------------------

// Keeps `depth` reads of `size` bytes outstanding on a pipe until `expected`
// bytes arrived. Each read is ended in its callback, which posts the next;
// chunks are kept by the order in which their reads were posted.
class Reader {
public:
    // Posted reads carry raw pointers to slots that this object owns, so a Reader must outlive its
    // reads. Its users wait for all of them to end before it goes out of scope.
    Reader(NamedPipe* pipe, int depth, int size, size_t expected)
        : pipe_(pipe), depth_(depth), size_(size), expected_(expected), received_(0),
          ended_(0) {}

    void Start() {
        // Held across the whole loop, so a callback of the first read cannot add its own slot
        // between the initial ones.
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < depth_; ++i) PostLocked();
    }

    bool WaitForData(int timeoutMs) {
        return WaitUntil([&] { return Received() == expected_; }, timeoutMs);
    }

    bool WaitForAllEnded(int timeoutMs) {
        // A slot is added for every read posted, so equal counts mean that none is outstanding,
        // whether the reads succeeded or failed.
        return WaitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return ended_ == slots_.size();
        }, timeoutMs);
    }

    size_t Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    std::string Data() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string data;
        // Joined in posting order and not in callback order. Callbacks on several completion
        // threads can overtake each other, while the pipe fills its reads in the order in which
        // they were issued.
        for (const std::unique_ptr<Slot>& slot : slots_) data += slot->data;
        return data;
    }

    size_t Posted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return slots_.size();
    }

    std::vector<std::string> Failures() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failures_;
    }

private:
    // Held through a unique_ptr so that its address stays put when the vector grows. The system
    // writes into the buffer, and the callback finds its way back through the slot's pointer.
    struct Slot {
        Reader* reader;
        std::vector<char> buffer;
        std::string data;
    };

    // Call with mutex_ held: that makes the order of slots_ the order in which the reads reach the
    // pipe. It does not deadlock, because a read's callback runs on a completion thread and not
    // inside BeginRead.
    void PostLocked() {
        slots_.emplace_back(new Slot{this, std::vector<char>(size_), ""});
        Slot* slot = slots_.back().get();
        pipe_->BeginRead(slot->buffer.data(), 0, size_, &Reader::OnRead, slot, nullptr);
    }

    static void OnRead(IAsyncResult* result) {
        Slot* slot = static_cast<Slot*>(result->GetState());
        Reader* reader = slot->reader;
        int32_t bytes = 0;
        // Ended before the lock is taken. The result must not be touched after this line; the
        // bytes themselves stay in the slot's buffer.
        std::string failure = ThrownText([&] { bytes = reader->pipe_->EndRead(result); });
        std::lock_guard<std::mutex> lock(reader->mutex_);
        ++reader->ended_;
        // A failed read posts no successor, so once the writer has closed, the remaining reads run
        // out instead of failing over and over.
        if (!failure.empty()) {
            reader->failures_.push_back(failure);
            return;
        }
        slot->data.assign(slot->buffer.data(), bytes);
        reader->received_ += bytes;
        // Each successful read is replaced by a new one until the expected total is reached. The
        // read that reaches it posts none, which leaves depth - 1 reads waiting.
        if (reader->received_ < reader->expected_) reader->PostLocked();
    }

    NamedPipe* const pipe_;
    const int depth_;
    const int size_;
    const size_t expected_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Slot>> slots_;  // guarded by mutex_; in posting order
    size_t received_;                           // guarded by mutex_
    size_t ended_;                              // guarded by mutex_
    std::vector<std::string> failures_;         // guarded by mutex_
};

// Writes parts with all writes outstanding at once; ends them in order.
void WriteParts(NamedPipe* pipe, const std::string& data, const std::vector<size_t>& parts) {
    std::vector<IAsyncResult*> writes;
    size_t offset = 0;
    for (size_t part : parts) {
        writes.push_back(pipe->BeginWrite(data.data(), static_cast<int32_t>(offset),
                                          static_cast<int32_t>(part), nullptr, nullptr, nullptr));
        offset += part;
    }
    // The writes point into data, so all of them are ended before the function returns. That is
    // also what allows callers to pass a temporary string.
    for (IAsyncResult* write : writes) EXPECT_EQ("", FinishWrite(pipe, write, 5000));
}

// Three reads stay outstanding on the reading end while the writer writes in
// parts with all writes outstanding. Once every byte arrived, two reads still
// wait (the one that brought the last bytes posted none): the first case ends
// them with one more byte each, the second by closing the writer's end.
TEST_F(NamedPipeTest, ExchangeKeepsOrderAndCounts) {
    ConnectedPair pair;
    ASSERT_TRUE(pair.connected);
    // Both cases share one pair, so the case that closes its writer has to come last. The read
    // sizes do not divide the parts: 21 bytes in reads of 5 need at least 5 reads, and 8001 bytes
    // in reads of 700 at least 12, so chunks cross the borders between writes.
    const struct {
        const char* what;
        NamedPipe* writer;
        NamedPipe* reader;
        std::vector<size_t> parts;
        int readSize;
        bool closeWriter;
    } cases[] = {
        {"server to client", pair.server, pair.client, {3, 11, 7}, 5, false},
        {"client to server", pair.client, pair.server, {1000, 5000, 1, 2000}, 700, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t total = 0;
        for (size_t part : c.parts) total += part;
        std::string data = Bytes(total, static_cast<int>(c.parts.size()));
        Reader reader(c.reader, 3, c.readSize, total);
        reader.Start();
        WriteParts(c.writer, data, c.parts);
        ASSERT_TRUE(reader.WaitForData(5000)) << reader.Received() << " of " << total;
        EXPECT_EQ(data, reader.Data());
        // The writes have all been ended, so these are the reads still waiting: 3 were kept up and
        // the last one was not replaced.
        EXPECT_EQ(2, RecordsInUse());
        if (c.closeWriter) {
            // The data has been received in full, so the two waiting reads have nothing left to
            // take and can end only with the peer's close.
            c.writer->Close();
            ASSERT_TRUE(reader.WaitForAllEnded(2000));
            EXPECT_EQ(std::vector<std::string>(2, kPeerClosed), reader.Failures());
            EXPECT_EQ(data, reader.Data());
        } else {
            WriteParts(c.writer, "!", {1});
            // Waiting for the first read to end keeps the two bytes in separate reads. If one read
            // took both, the other would stay outstanding. Neither is replaced, since the received
            // count is already past the expected total.
            ASSERT_TRUE(WaitUntil([] { return RecordsInUse() == 1; }, 2000));
            WriteParts(c.writer, "?", {1});
            ASSERT_TRUE(reader.WaitForAllEnded(2000));
            EXPECT_TRUE(reader.Failures().empty());
            EXPECT_EQ(data + "!?", reader.Data());
        }
        EXPECT_EQ(0, RecordsInUse());
    }
}

TEST_F(NamedPipeTest, PeerCloseFailsOutstandingReadsAndThePipeGoesWithTheLastRecord) {
    ConnectedPair pair;
    ASSERT_TRUE(pair.connected);
    // The test takes over the client's reference from the pair, so that it can give it up while
    // reads are still outstanding.
    CountedPipe* client = pair.TakeClient();
    char buffers[3][8];
    IAsyncResult* reads[3];
    for (int i = 0; i < 3; ++i) {
        reads[i] = client->BeginRead(buffers[i], 0, 8, nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(3, RecordsInUse());
    client->Release();  // the three records keep it
    EXPECT_EQ(2, CountedPipe::Alive());
    pair.server->Close();
    // Waits for the completions without ending them, so the records can be counted between
    // completion and End.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Await(reads[i], 2000)) << i;
    EXPECT_EQ(3, RecordsInUse());  // each waits for its End
    for (int i = 0; i < 3; ++i) {
        // The client pointer is valid here only through the records that remain. After the first
        // two ends 2 and 1 records are left and both pipes live; the third end drops the last
        // reference, so the client is gone and must not be touched again.
        EXPECT_EQ(kPeerClosed, ThrownText([&] { client->EndRead(reads[i]); }));
        EXPECT_EQ(2 - i, RecordsInUse());
        EXPECT_EQ(i < 2 ? 2 : 1, CountedPipe::Alive());
    }
}

TEST_F(NamedPipeTest, OwnCloseEndsOutstandingOperations) {
    {
        SCOPED_TRACE("a server still waiting for its client");
        CountedPipe* server = new CountedPipe(UniquePipeName(), true);
        IAsyncResult* listening = server->BeginConnect(nullptr, nullptr, nullptr);
        EXPECT_EQ(3, server->AddRef());  // ours, the record's and this one
        server->Release();
        server->Close();
        // The status of a cancelled wait can arrive in more than one form, so the pattern is
        // checked and not the full text.
        std::string failure = FinishConnect(server, listening, 2000);
        EXPECT_TRUE(IsIoFailure(failure)) << failure;
        EXPECT_FALSE(server->IsConnected());
        server->Release();
        EXPECT_EQ(0, CountedPipe::Alive());
    }
    {
        SCOPED_TRACE("three reads");
        ConnectedPair pair;
        ASSERT_TRUE(pair.connected);
        CountedPipe* client = pair.TakeClient();
        char buffers[3][4];
        IAsyncResult* reads[3];
        for (int i = 0; i < 3; ++i) {
            reads[i] = client->BeginRead(buffers[i], 0, 4, nullptr, nullptr, nullptr);
        }
        client->Close();
        for (int i = 0; i < 3; ++i) {
            std::string failure = FinishRead(client, reads[i], 2000);
            // Wine reports a broken pipe; Windows an aborted operation.
            EXPECT_TRUE(failure == kPeerClosed || IsIoFailure(failure)) << failure;
        }
        EXPECT_EQ(0, RecordsInUse());
        client->Release();
        // The pair's two pipes less the client just released: the server lives until the pair goes
        // out of scope.
        EXPECT_EQ(2 - 1, CountedPipe::Alive());
    }
}

TEST_F(NamedPipeTest, MessageModeSplitsALongMessageAcrossReads) {
    ConnectedPair pair(1);
    ASSERT_TRUE(pair.connected);
    IAsyncResult* writing = pair.server->BeginWrite("0123456789", 0, 10, nullptr, nullptr, nullptr);
    // Ended before the first read is posted, so the whole message already lies in the pipe when
    // the reads begin.
    EXPECT_EQ("", FinishWrite(pair.server, writing, 2000));
    const char* expected[] = {"0123", "4567", "89"};
    for (const char* part : expected) {
        char buffer[4] = {0, 0, 0, 0};
        int32_t bytes = -1;
        IAsyncResult* reading = pair.client->BeginRead(buffer, 0, 4, nullptr, nullptr, nullptr);
        // The first two reads leave part of the message behind, which the system reports as more
        // data. That must count as success with 4 bytes; the third read brings the remaining 2.
        EXPECT_EQ("", FinishRead(pair.client, reading, 2000, &bytes));
        // The count is still -1 when the read failed, and a negative length would turn into a huge
        // one in the string's constructor.
        EXPECT_EQ(part, std::string(buffer, bytes > 0 ? bytes : 0));
    }
}

// ---- Completions -----------------------------------------------------------

struct CompletionProbe {
    // Plain integers are enough, because the test calls the completion routine itself and the
    // callback runs on the same thread.
    int calls = 0;
    int countInCallback = 0;
};

// Records how many references the record holds while the callback runs.
void ProbeCompletion(IAsyncResult* result) {
    CompletionProbe* probe = static_cast<CompletionProbe*>(result->GetState());
    _PIPEOVERLAPPED* record =
        static_cast<PipeAsyncResult*>(static_cast<Util::AsyncResult*>(result))->owner;
    // AddRef returns the new count including this reference, so 2 means that the operation's
    // reference was given up before the callback ran. The Release that follows restores the count;
    // otherwise the record would not return to its pool.
    probe->countInCallback = record->AddRef();
    record->Release();
    ++probe->calls;
}

// Both spellings of each status mean the same; a status that means failure
// shows in hexadecimal.
TEST_F(NamedPipeTest, CompletionStatusTable) {
    // The hexadecimal form is written out by hand so that the transport's formatting is tested
    // too: 995, for example, must appear as 0x3e3.
    auto ioFailed = [](const char* hex, DWORD status) {
        return "Pipe io failed. ec:" + std::string(hex) + " - " + FormatSystemMessage(status) +
               " ( cpp\\pipe\\NamedPipe line:517 )";
    };
    // bytes: the completion's count; status bytes: the count in the
    // OVERLAPPED's I/O status; read: the count EndRead returns.
    const struct {
        DWORD status;
        DWORD bytes;
        DWORD statusBytes;
        PipeOperation operation;
        std::string failure;
        int32_t read;
    } cases[] = {
        {0, 0, 0, kPipeRead, "", 0},
        {0, 4096, 4096, kPipeRead, "", 4096},
        {0x80000005u, 4, 4, kPipeRead, "", 4},   // Windows: more data
        {ERROR_MORE_DATA, 0, 4, kPipeRead, "", 4},  // Wine: more data, 0 bytes handed
        {0, 3, 3, kPipeWrite, "", 0},
        {0, 0, 0, kPipeListen, "", 0},
        {ERROR_BROKEN_PIPE, 0, 0, kPipeRead, kPeerClosed, 0},
        {0xC000014Bu, 0, 0, kPipeWrite, kPeerClosed, 0},
        {0xC000014Bu, 0, 0, kPipeListen, kPeerClosed, 0},
        {ERROR_OPERATION_ABORTED, 0, 0, kPipeRead, ioFailed("0x3e3", ERROR_OPERATION_ABORTED), 0},
        {0xC0000120u, 0, 0, kPipeListen, ioFailed("0xc0000120", 0xC0000120u), 0},
        {0xC0000010u, 0, 0, kPipeWrite, ioFailed("0xc0000010", 0xC0000010u), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status << " operation " << c.operation);
        // Needs no connection, since the completion is handed in directly and no handle is used.
        CountedPipe* pipe = new CountedPipe("unused", false);
        CompletionProbe probe;
        _PIPEOVERLAPPED* record =
            gPipeOverlappedPool.Allocate(pipe, c.operation, &ProbeCompletion, &probe, nullptr);
        // Without it the completion would give up the caller's reference, and the End operation
        // would work on a record already back in its pool.
        record->AddRef();  // the operation's, as a Begin operation adds it
        // The system normally fills this in. It is the sole source of the count in the row where
        // the completion reports 0 bytes for more data.
        record->overlapped.InternalHigh = c.statusBytes;
        NamedPipe::OnIoCompleted(c.status, c.bytes, &record->overlapped);
        EXPECT_EQ(1, probe.calls);
        EXPECT_EQ(2, probe.countInCallback);  // the caller's and the probe's own
        IAsyncResult* result = &record->result;
        int32_t bytes = -1;
        std::string failure = ThrownText([&] {
            switch (c.operation) {
            case kPipeRead:
                bytes = pipe->EndRead(result);
                break;
            case kPipeWrite:
                pipe->EndWrite(result);
                break;
            default:
                pipe->EndConnect(result);
                break;
            }
        });
        EXPECT_EQ(c.failure, failure);
        // A failed EndRead throws before it returns a count, so bytes is still -1 then and says
        // nothing.
        if (c.operation == kPipeRead && c.failure.empty()) {
            EXPECT_EQ(c.read, bytes);
        }
        // Holds for the failing rows too: an End operation gives up the record even when it
        // throws.
        EXPECT_EQ(0, RecordsInUse());
        EXPECT_EQ(2, pipe->AddRef());  // the record gave its reference back
        pipe->Release();
        pipe->Release();
    }
}

// ---- The stream factory ----------------------------------------------------

TEST_F(NamedPipeTest, StreamFactoryMakesNamedPipes) {
    const struct {
        int role;
        int timeoutMs;
        bool server;
        int usedTimeoutMs;
    } cases[] = {
        {Server, -1, true, 120000},
        {Client, 1000, false, 1000},
        {2, -7, false, 120000},  // only 1 means server
    };
    for (const auto& c : cases) {
        ConnectionInfo info;
        info.connectionType = Pipe;
        info.role = c.role;
        info.pipeName = "abc";
        info.connectTimeoutMs = c.timeoutMs;
        IStream* stream = StreamFactory::Instance()->CreateStream(info);
        // CreateStream returns the interface, so the cast both proves the concrete type and gives
        // access to the time-out.
        NamedPipe* pipe = dynamic_cast<NamedPipe*>(stream);
        ASSERT_NE(nullptr, pipe);
        EXPECT_EQ(info.ToString(), pipe->GetName());
        EXPECT_EQ(std::string(c.server ? "[pipe][abc][server]" : "[pipe][abc][client]"),
                  pipe->GetName());
        EXPECT_EQ(c.usedTimeoutMs, pipe->GetConnectTimeout());
        EXPECT_FALSE(pipe->IsConnected());
        stream->Release();
    }
    // The security text reaches the server pipe.
    ConnectionInfo info;
    // The connection type is left at its default here, and the failure text shows that a named
    // pipe was made all the same.
    info.role = Server;
    info.pipeName = UniquePipeName();
    info.securityDescriptor = "garbage";
    // Set as well, so that a security text lost on the way would let the connect start and the
    // expected failure would not appear.
    info.useNullDacl = true;
    IStream* stream = StreamFactory::Instance()->CreateStream(info);
    EXPECT_EQ(PipeErrorText("Failed to parse SecurityDescriptor string 'garbage'. ec:",
                            ERROR_INVALID_PARAMETER, 180),
              ThrownText([&] { stream->BeginConnect(nullptr, nullptr, nullptr); }));
    stream->Release();
}

}  // namespace
}  // namespace Messaging
}  // namespace Vantrel
