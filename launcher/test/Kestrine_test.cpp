// Kestrine.exe as a whole, under Wine, against the test terminal on the
// session's own pipe: the terminal road and every way it can fail, the
// browser fallback (observed through Wine's browser helper), the exit codes,
// and the arguments that select nothing. Runs without a display, so the
// usage box fails at once and the program still exits 1.
#include <KestrineProcess.h>

#include <testterminal/TestTerminalProcess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vantrel {
namespace launcher {
namespace test {
namespace {

using ruk::terminalapi::testing::TestTerminalProcess;

const char kDevUrl[] = "https://vuz-dev.vantrel.com:8443/vuz-builder";
const char kBetaUrl[] = "https://vuz-beta.vantrel.com/vuz-builder";
const char kProdUrl[] = "https://vuz.vantrel.com/vuz-builder";

// The connect time-out, the launcher's wait bound and its pause, with room.
const DWORD kRunBoundMs = 40000;
// How long the browser helper may take after the program asked for it: it is
// a Wine process of its own, started on a machine that may be loaded.
const DWORD kBrowserWaitMs = 30000;

size_t CountLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
}

class KestrineTest : public ::testing::Test {
protected:
    BrowserRecorder browser_;
};

// The terminal runs the function: no browser, exit 0.
TEST_F(KestrineTest, TerminalThatRunsTheFunctionMeansNoBrowser) {
    TestTerminalProcess terminal({}, TestTerminalProcess::kClientPipe);
    ASSERT_TRUE(terminal.Start()) << terminal.Error();
    EXPECT_EQ(0u, RunKestrine(" dev", kRunBoundMs));
    EXPECT_EQ(0u, terminal.Stop());
    std::vector<std::string> report = terminal.ReportLines();
    EXPECT_EQ(1u, CountLinesStartingWith(report, "registration correlationId=1 appId={A7E19B04C2D8F635} "));
    EXPECT_EQ(1u, CountLinesStartingWith(report,
                                         "request correlationId=2 schema=qev_dorn_msg version=2 "
                                         "payloadSchema=qev_remote_controller payloadVersion=2 msgType=0 "
                                         "runFunctionInPanel mnemonic=WUXO tails=MZTA panel=1 "
                                         "securities=[] applicationProperties=[]"));
    EXPECT_EQ(1u, CountLinesStartingWith(report, "disconnected"));  // the program let the pipe go
    EXPECT_FALSE(browser_.WaitForOpened(1, 1500));
}

// Every failure on the terminal road opens the environment's address in the
// browser, and the program still exits 0: with the terminal's answer, after
// the connect time-out, or after the launcher's own bound on its waits.
TEST_F(KestrineTest, EveryFailureOnTheRoadOpensTheBrowser) {
    struct Case {
        const char* what;
        std::vector<std::string> terminal;  // empty: no terminal at all
    } cases[] = {
        {"no terminal", {}},
        {"refused registration", {"--scenario", "refuse"}},
        {"failed run", {"--scenario", "fail", "--phase", "run"}},
        {"answer of the wrong kind", {"--scenario", "wrong-kind", "--phase", "run"}},
        {"registration of the wrong kind", {"--scenario", "wrong-kind"}},
        {"answer with another correlation id", {"--scenario", "wrong-id", "--phase", "run"}},
        {"pipe dropped", {"--scenario", "close", "--phase", "run"}},
        {"pipe dropped during the registration", {"--scenario", "close"}},
        {"pipe dropped in the middle of a frame", {"--scenario", "close-mid-frame", "--phase", "run"}},
        {"garbage", {"--scenario", "garbage", "--phase", "run"}},
        {"huge frame length", {"--scenario", "huge-length", "--phase", "run"}},
        {"never answers the registration", {"--scenario", "silent"}},
        {"never answers the run request", {"--scenario", "silent", "--phase", "run"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BrowserRecorder browser;
        std::unique_ptr<TestTerminalProcess> terminal;
        if (!c.terminal.empty()) {
            terminal.reset(new TestTerminalProcess(c.terminal, TestTerminalProcess::kClientPipe));
            ASSERT_TRUE(terminal->Start()) << terminal->Error();
        }
        EXPECT_EQ(0u, RunKestrine(" dev", kRunBoundMs));
        EXPECT_TRUE(browser.WaitForOpened(1, kBrowserWaitMs));
        EXPECT_EQ(std::vector<std::string>{kDevUrl}, browser.Opened());
        if (terminal) {
            // The program left nothing holding the pipe: the terminal, done
            // with its one connection, ends by itself.
            EXPECT_TRUE(terminal->WaitForExit(10000));
            std::vector<std::string> report = terminal->ReportLines();
            EXPECT_EQ(1u, CountLinesStartingWith(report, "connected"));
            EXPECT_EQ(0u, CountLinesStartingWith(report, "check-failed"));
        }
    }
}

TEST_F(KestrineTest, TerminalThatOpensItsPipeLateIsStillReached) {
    TestTerminalProcess terminal({"--scenario", "late", "--delay-ms", "400"},
                                 TestTerminalProcess::kClientPipe);
    ASSERT_TRUE(terminal.StartWithoutWaiting()) << terminal.Error();
    EXPECT_EQ(0u, RunKestrine(" prod", kRunBoundMs));
    EXPECT_EQ(0u, terminal.Stop());
    EXPECT_EQ(1u, CountLinesStartingWith(terminal.ReportLines(), "request correlationId=2 "));
    EXPECT_FALSE(browser_.WaitForOpened(1, 1500));
}

// Blanks around the word and any letter case select the row.
TEST_F(KestrineTest, ArgumentsThatSelectAnEnvironment) {
    struct Case {
        const char* tail;
        const char* url;
    } cases[] = {{"   DEV  ", kDevUrl}, {" bEtA", kBetaUrl}, {" Prod   ", kProdUrl}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        // No terminal: each run ends in the browser with its own address.
        BrowserRecorder browser;
        EXPECT_EQ(0u, RunKestrine(c.tail, kRunBoundMs));
        EXPECT_TRUE(browser.WaitForOpened(1, kBrowserWaitMs));
        EXPECT_EQ(std::vector<std::string>{c.url}, browser.Opened());
    }
}

// A tab, quotation marks (around a word or around nothing), two words, an
// empty or missing argument and a byte above 0x80 select nothing: the usage
// box (which fails at once without a display), exit 1, no pipe contact and
// no browser.
TEST_F(KestrineTest, ArgumentsThatSelectNothingGiveTheUsageAndExitOne) {
    TestTerminalProcess terminal({"--connections", "0"}, TestTerminalProcess::kClientPipe);
    ASSERT_TRUE(terminal.Start()) << terminal.Error();
    // (A tab before the word is not among them: WinMain's command line
    // starts after every character up to 32 that follows the program's name.)
    const char* tails[] = {" dev\t", " \"dev\"", " \"\"", " dev beta", " ", "", " d\xC9v", " \xC4" "EV",
                           " development"};
    for (const char* tail : tails) {
        EXPECT_EQ(1u, RunKestrine(tail, kRunBoundMs)) << "[" << tail << "]";
    }
    terminal.Stop();
    EXPECT_EQ(0u, CountLinesStartingWith(terminal.ReportLines(), "connected"));
    EXPECT_FALSE(browser_.WaitForOpened(1, 1000));
}

}  // namespace
}  // namespace test
}  // namespace launcher
}  // namespace vantrel
