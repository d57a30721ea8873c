// Connecting to the terminal of this Windows session: the session id, the
// choice of bus, the registration and its answers, and the loss after a
// connect. The tests serve the session's own pipe (ctest runs them one at a
// time with the other users of that name).
#include <terminalapi/CreateConnection.h>

#include <MessageBusTestSupport.h>

#include <terminalapi/MessageBus.h>

#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <comdef.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {
namespace {

using testing::TestTerminalProcess;

// What the connect's callbacks saw.
struct ConnectWatch {
    // Atomic because a test polls these counts while a callback may still be running on another
    // thread.
    std::atomic<int> connectedCalls{0};
    std::atomic<int> disconnectedCalls{0};
    std::atomic<bool> readyInCallback{false};

    // The function holds a plain pointer to this watch, so the watch must outlive the connection.
    // The tests declare it before their futures, and it is therefore destroyed after them.
    std::function<void()> OnDisconnected() {
        return [this] { ++disconnectedCalls; };
    }
    std::function<void(ConnectionFuture&)> OnConnected() {
        return [this](ConnectionFuture& future) {
            // A wait of zero seconds only asks for the state and never blocks. The answer is
            // stored before the count goes up, so a test that has seen connectedCalls at 1 reads
            // the final value.
            readyInCallback = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            ++connectedCalls;
        };
    }
};

// Picks the session id out of the terminal's registration lines, in report order. The whole line
// must match, with a space after the id: "registration x=1 sessionId={AB} y=2" gives "{AB}", and a
// line that ends right after the id is skipped.
std::vector<std::string> SessionIdsIn(const std::vector<std::string>& report) {
    std::vector<std::string> ids;
    std::regex registration("^registration .* sessionId=(\\S+) .*");
    for (const std::string& line : report) {
        std::smatch match;
        if (std::regex_match(line, match, registration)) ids.push_back(match[1]);
    }
    return ids;
}

TEST(CreateConnectionTest, RegistersAndHandsOutTheConnection) {
    TestTerminalProcess terminal({"--connections", "2"}, TestTerminalProcess::kClientPipe);
    ASSERT_TRUE(terminal.Start()) << terminal.Error();
    ConnectWatch watch;
    {
        // The end of this block destroys first, the test's only hold on the connection; nothing
        // else closes it.
        ConnectionFuture first = CreateConnection(nullptr, kAppId, watch.OnDisconnected(),
                                                  watch.OnConnected());
        ASSERT_TRUE(Ready(first));
        ASSERT_EQ("", FailureText(first));
        EXPECT_NE(nullptr, first.get());
        // The future can be ready before the callback has run, so the count is polled and not read
        // once.
        EXPECT_TRUE(WaitUntil([&] { return watch.connectedCalls.load() == 1; }));
        EXPECT_TRUE(watch.readyInCallback.load());
    }
    // The connection gone, the terminal serves a second client.
    ConnectionFuture second = CreateConnection(nullptr, kAppId, {}, {});
    ASSERT_TRUE(Ready(second));
    ASSERT_EQ("", FailureText(second));
    // An empty future in its place lets the second connection go before the report is read.
    second = ConnectionFuture();
    // The report comes from another process and may lag behind. Both ids must be there before
    // ids[0] and ids[1] are read below.
    ASSERT_TRUE(WaitUntil([&] { return SessionIdsIn(terminal.ReportLines()).size() == 2; }));
    std::vector<std::string> ids = SessionIdsIn(terminal.ReportLines());
    // Braces around upper-case hex digits in groups of 8, 4, 4, 4 and 12.
    std::regex guid("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
    for (const std::string& id : ids) EXPECT_TRUE(std::regex_match(id, guid)) << id;
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(0, watch.disconnectedCalls.load());  // a connection let go is not a loss
    EXPECT_EQ(0u, terminal.Stop());
}

TEST(CreateConnectionTest, FlagBitZeroChoosesTheThrottlingBus) {
    struct Case {
        CreateConnectionFlags flags;
        // Bit 1 must make no difference: 2 is binary 10 and leaves bit 0 clear, 3 is binary 11 and
        // sets it.
        bool throttling;
    } cases[] = {{0, false}, {2, false}, {1, true}, {3, true}};
    for (const Case& c : cases) {
        TestTerminalProcess terminal({}, TestTerminalProcess::kClientPipe);
        ASSERT_TRUE(terminal.Start()) << terminal.Error();
        // The choice of bus shows only in the log here, so the capture has to exist before the
        // connect starts.
        Vantrel::UtilTest::LogCapture log;
        ConnectionFuture connected = CreateConnection(nullptr, kAppId, c.flags, {}, {});
        ASSERT_TRUE(Ready(connected));
        EXPECT_EQ("", FailureText(connected));
        bool announced = false;
        for (const std::string& line : log.Lines()) {
            // One matching line is enough, and later lines cannot clear the result.
            announced |= line.find("CCF_AUTO_HANDLE_THROTTLING") != std::string::npos;
        }
        EXPECT_EQ(c.throttling, announced) << "flags " << c.flags;
        connected = ConnectionFuture();
        terminal.Stop();
    }
}

// No terminal is started here, so the pipe of this session must not exist while the test runs.
TEST(CreateConnectionTest, WithoutATerminalTheFutureFailsWithThePipesTimeOut) {
    ConnectWatch watch;
    ConnectionFuture failed = CreateConnection(nullptr, kAppId, watch.OnDisconnected(),
                                               watch.OnConnected());
    ASSERT_TRUE(Ready(failed));
    // Found at position 0 means that the text starts this way; what follows the dash is not
    // compared. Error 2 is ERROR_FILE_NOT_FOUND, the pipe's name being absent.
    EXPECT_EQ(0u, FailureText(failed).find("Timeout connecting named pipe. Last error is :2 - "))
        << FailureText(failed);
    // A failed connect reports through onConnected too. There was no connection to lose, so
    // onDisconnected stays silent.
    EXPECT_TRUE(WaitUntil([&] { return watch.connectedCalls.load() == 1; }));
    EXPECT_EQ(0, watch.disconnectedCalls.load());
}

TEST(CreateConnectionTest, RegistrationAnswersThatAreNotRegistrationComplete) {
    struct Case {
        std::vector<std::string> terminal;
        // The first three rows walk down the sources of the text: the terminal's message, then the
        // plain message when the first is left out, then a fixed text when both are missing.
        const char* failure;
    } cases[] = {
        {{"--scenario", "refuse"}, "The test terminal refuses the registration."},
        {{"--scenario", "refuse", "--no-message", "--plain-message", "plain words"}, "plain words"},
        {{"--scenario", "refuse", "--no-message"}, "Request failed."},
        {{"--scenario", "wrong-kind"}, "Unrecognized response."},
        {{"--scenario", "close"}, "The connection was terminated."},
    };
    for (const Case& c : cases) {
        TestTerminalProcess terminal(c.terminal, TestTerminalProcess::kClientPipe);
        ASSERT_TRUE(terminal.Start()) << terminal.Error();
        ConnectWatch watch;
        ConnectionFuture refused = CreateConnection(nullptr, kAppId, watch.OnDisconnected(),
                                                    watch.OnConnected());
        ASSERT_TRUE(Ready(refused)) << c.failure;
        EXPECT_EQ(c.failure, FailureText(refused));
        EXPECT_TRUE(WaitUntil([&] { return watch.connectedCalls.load() == 1; }));
        // Holds for the "close" row as well: a pipe that closes during the registration fails the
        // future and does not count as a loss.
        EXPECT_EQ(0, watch.disconnectedCalls.load());
        terminal.Stop();
    }
}

TEST(CreateConnectionTest, LossAfterTheConnectCallsOnDisconnectedOnce) {
    // The registration is answered; the first request then closes the pipe.
    TestTerminalProcess terminal({"--scenario", "close", "--phase", "run"},
                                 TestTerminalProcess::kClientPipe);
    ASSERT_TRUE(terminal.Start()) << terminal.Error();
    ConnectWatch watch;
    ConnectionFuture connected = CreateConnection(nullptr, kAppId, watch.OnDisconnected(), {});
    ASSERT_TRUE(Ready(connected));
    ASSERT_EQ("", FailureText(connected));
    std::shared_future<void> run = connected.get()->RunFunctionInPanel(
        1, "WUXO", "MZTA", std::vector<std::string>(), std::vector<Property>(), {});
    ASSERT_TRUE(Ready(run));
    EXPECT_EQ("The connection was terminated.", FailureText(run));
    EXPECT_TRUE(WaitUntil([&] { return watch.disconnectedCalls.load() == 1; }));
    // Here false is the pass: the wait runs to its full limit without seeing a second call.
    EXPECT_FALSE(WaitUntil([&] { return watch.disconnectedCalls.load() > 1; }, 300));
}

TEST(IsLocalHostTest, NullAndThisComputerInAnyCaseAreLocal) {
    // A NetBIOS computer name has at most 15 characters, plus the terminating null.
    char name[16];
    DWORD size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    std::string lower(name), upper(name);
    // The cast to unsigned char matters because std::tolower is undefined for negative values
    // other than EOF, which a plain char may hold.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(IsLocalHost(nullptr));
    EXPECT_TRUE(IsLocalHost(name));
    EXPECT_TRUE(IsLocalHost(lower.c_str()));
    EXPECT_TRUE(IsLocalHost(upper.c_str()));
    // The usual aliases of this machine do not count as local; apart from null, only the
    // computer's name does. The pipe name takes "localhost" and "." just as they are given.
    EXPECT_FALSE(IsLocalHost("localhost"));
    EXPECT_FALSE(IsLocalHost("."));
    EXPECT_FALSE(IsLocalHost(""));
    EXPECT_EQ("\\\\localhost\\pipe\\terminal_api", MessageBus::TerminalPipeName("localhost"));
    EXPECT_EQ("\\\\.\\pipe\\terminal_api", MessageBus::TerminalPipeName("."));
}

TEST(ToNarrowStringTest, ConvertsAndRefusesBadArguments) {
    std::string text = "old";
    // The length counts characters without the terminating null: two braces and eight digits make
    // 10. The old content is replaced, not appended to.
    ToNarrowString(L"{A7E19B04}", 10, &text);
    EXPECT_EQ("{A7E19B04}", text);
    // A length of zero is valid and empties the target.
    ToNarrowString(L"abc", 0, &text);
    EXPECT_EQ("", text);
    struct Case {
        const wchar_t* source;
        int length;
        std::string* target;
        HRESULT expected;
    } cases[] = {{nullptr, 1, &text, E_INVALIDARG}, {L"a", -1, &text, E_INVALIDARG},
                 {L"a", 1, nullptr, E_POINTER}};
    for (const Case& c : cases) {
        // No row expects S_OK, so a call that throws nothing fails the comparison.
        HRESULT raised = S_OK;
        try {
            ToNarrowString(c.source, c.length, c.target);
        } catch (const _com_error& error) {
            raised = error.Error();
        }
        EXPECT_EQ(c.expected, raised);
    }
}

}  // namespace
}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
