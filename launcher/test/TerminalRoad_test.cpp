// The launcher's road to the terminal in this process, against the test
// terminal on the session's own pipe, with its answers cut and stalled: the
// road reports false on every fault, a stall ends at the launcher's wait
// bound and not before, and once the terminal has let go nothing of the
// client stays behind. Prints one line with the figures.
#include <launcher/TerminalRoad.h>

#include <ProcessResources.h>

#include <testterminal/TestTerminalProcess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace vantrel {
namespace launcher {
namespace test {
namespace {

using ruk::terminalapi::testing::TestTerminalProcess;
using ruk::terminalapi::test::CurrentHandleCount;
using ruk::terminalapi::test::CurrentPoolCounts;
using ruk::terminalapi::test::PollUntil;
using ruk::terminalapi::test::PoolCounts;

// Where the answers are cut or stalled: past the frame header, inside the
// BER of either answer.
const char kOffset[] = "20";
// What the road may take beyond its bound before the test calls it a hang.
const std::chrono::milliseconds kSlack(10000);
const int kWaitMs = 10000;
// The system's thread pool may keep a few more threads afterwards.
const unsigned long kHandleMargin = 16;

struct Case {
    const char* what;
    std::vector<std::string> terminal;
    bool stall;  // the answer stops: the road ends at its bound
    bool ran;    // OpenFunctionInTerminal's result
};

const Case kCases[] = {
    {"whole answers", {}, false, true},
    {"registration cut", {"--drop-after", kOffset}, false, false},
    {"run answer cut", {"--phase", "run", "--drop-after", kOffset}, false, false},
    {"registration stalled", {"--stall-at", kOffset}, true, false},
    {"run answer stalled", {"--phase", "run", "--stall-at", kOffset}, true, false},
};

bool ReportsPartial(const std::vector<std::string>& report) {
    const std::regex partial(std::string("^answer correlationId=\\d+ \\S+ partial=") + kOffset + "/\\d+$");
    return std::any_of(report.begin(), report.end(),
                       [&](const std::string& line) { return std::regex_match(line, partial); });
}

TEST(TerminalRoadTest, CutAndStalledAnswersEndInFalseWithinTheBound) {
    // A first road makes the pools' first blocks before anything is counted.
    {
        TestTerminalProcess terminal({}, TestTerminalProcess::kClientPipe);
        ASSERT_TRUE(terminal.Start()) << terminal.Error();
        ASSERT_TRUE(OpenFunctionInTerminal("WUXO", "MZTA", 1));
        EXPECT_EQ(0u, terminal.Stop());
    }
    PollUntil([] { return CurrentPoolCounts().pipeRecords == 0; }, kWaitMs);
    const PoolCounts poolsBefore = CurrentPoolCounts();
    const unsigned long handlesBefore = CurrentHandleCount();

    std::string times;
    int ran = 0, fellBack = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TestTerminalProcess terminal(c.terminal, TestTerminalProcess::kClientPipe);
        ASSERT_TRUE(terminal.Start()) << terminal.Error();
        const auto start = std::chrono::steady_clock::now();
        const bool result = OpenFunctionInTerminal("WUXO", "MZTA", 1);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(c.ran, result);
        (result ? ran : fellBack) += 1;
        EXPECT_LT(took, kTerminalWaitBound + kSlack);
        if (c.stall) {
            EXPECT_GE(took, kTerminalWaitBound);
        }
        char figure[64];
        std::snprintf(figure, sizeof figure, "%s%s=%.2fs", times.empty() ? "" : " ", c.what,
                      std::chrono::duration<double>(took).count());
        times += figure;
        // A stalled registration keeps its pipe until the terminal goes; in
        // every other case the road let the pipe go and the terminal ends by
        // itself.
        const bool registrationStall = c.stall && c.terminal.size() == 2;
        if (registrationStall) {
            terminal.Stop(0);
        } else {
            DWORD exitCode = 1;
            EXPECT_TRUE(terminal.WaitForExit(kWaitMs, &exitCode));
            EXPECT_EQ(0u, exitCode);
        }
        if (!c.terminal.empty()) {
            EXPECT_TRUE(ReportsPartial(terminal.ReportLines()));
        }
    }

    const bool poolsBack = PollUntil([&] { return CurrentPoolCounts() == poolsBefore; }, kWaitMs);
    const bool handlesBack =
        PollUntil([&] { return CurrentHandleCount() <= handlesBefore + kHandleMargin; }, kWaitMs);
    std::printf("launcher road faults: cases=%zu ran=%d fell-back=%d bound=%llds %s handles=%lu/%lu "
                "pools=[%s]/[%s]\n",
                sizeof kCases / sizeof kCases[0], ran, fellBack,
                static_cast<long long>(kTerminalWaitBound.count() / 1000), times.c_str(), handlesBefore,
                CurrentHandleCount(), poolsBefore.ToString().c_str(), CurrentPoolCounts().ToString().c_str());
    std::fflush(stdout);
    EXPECT_TRUE(poolsBack) << poolsBefore.ToString() << " before, " << CurrentPoolCounts().ToString() << " after";
    EXPECT_TRUE(handlesBack) << handlesBefore << " handles before, " << CurrentHandleCount() << " after";
}

}  // namespace
}  // namespace test
}  // namespace launcher
}  // namespace vantrel
