// A long run of the client's whole road in one process: ten thousand cycles
// of connect, register, run-function request and close against one test
// terminal that serves one connection after another. Every cycle must
// succeed, and afterwards the pools hold as many objects as before, the
// process as many handles (within a small margin) and about as many private
// bytes. Prints one line with the figures.
#include <terminalapi/CreateConnection.h>

#include <MessageBusTestSupport.h>
#include <ProcessResources.h>

#include <testterminal/TestTerminalProcess.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {
namespace {

using testing::TestTerminalProcess;

// Cycles before the first count: the pools' first blocks, the thread pool's
// threads, the heap's arenas and the C++ runtime's first-use objects are
// made then.
const int kWarmUpCycles = 200;
const int kCycles = 10000;
// The soak gives up (and fails) when it has not finished by then; the ctest
// time-out of the test is above it.
const std::chrono::seconds kSoakDeadline(420);

// The margins after the warm-up. Handles: the system's thread pool and timer
// queue start and end threads on their own as the load of the machine
// changes (the soak runs beside other tests), a few handles each; a handle
// lost per cycle would show 10000. Private bytes: the heap keeps freed
// blocks and the pools grow by whole blocks, which moves the figure by a few
// hundred KiB; 1 MiB over 10000 cycles is a loss of about 100 bytes per
// cycle, less than any object a cycle makes. On top of that, each thread
// the thread pool may add: Wine commits a thread's whole stack (4,259,840
// bytes measured) and keeps it after the thread ended, so a pool thread
// more moves the figure by megabytes; what one thread commits is measured
// before the count, and up to kExtraThreads of them are allowed. Heap
// bytes in use, which no thread stack or kept free block moves, are held to
// kHeapBytesMargin: 256 KiB over 10000 cycles is a loss of 26 bytes a cycle.
const long kHandleMargin = 16;
const std::int64_t kPrivateBytesMargin = 1 << 20;
const int kExtraThreads = 4;
const std::int64_t kHeapBytesMargin = 256 << 10;

// The private bytes one more thread adds while it runs.
std::int64_t ThreadCommitment() {
    const std::uint64_t before = CurrentPrivateBytes();
    std::promise<void> started, finish;
    std::thread thread([&] {
        started.set_value();
        finish.get_future().wait();
    });
    started.get_future().wait();
    const std::uint64_t running = CurrentPrivateBytes();
    finish.set_value();
    thread.join();
    return running > before ? static_cast<std::int64_t>(running - before) : 0;
}

// One cycle: connect and register, run the launcher's function in panel 1,
// let the connection go. "" on success, else what failed.
std::string Cycle(const std::string& pipeName) {
    std::shared_ptr<ITerminalConnection> connection;
    {
        ConnectionFuture connecting = CreateConnectionOnPipeForTest(pipeName, kAppId, 0, {}, {});
        if (!Ready(connecting)) return "the connect did not complete";
        const std::string failure = FailureText(connecting);
        if (!failure.empty()) return "the connect failed: " + failure;
        connection = connecting.get();
    }
    if (!connection) return "the connect gave no connection";
    std::shared_future<void> run = connection->RunFunctionInPanel(
        1, "WUXO", "MZTA", std::vector<std::string>(), std::vector<Property>(), {});
    if (!Ready(run)) return "the run request was not answered";
    const std::string failure = FailureText(run);
    if (!failure.empty()) return "the run request failed: " + failure;
    return "";
}

// Runs count cycles until the deadline; returns how many succeeded in a row
// and the first failure in *failure.
int RunCycles(const std::string& pipeName, int count, std::chrono::steady_clock::time_point deadline,
              std::string* failure) {
    for (int i = 0; i < count; ++i) {
        if (std::chrono::steady_clock::now() >= deadline) {
            *failure = "the deadline passed";
            return i;
        }
        *failure = Cycle(pipeName);
        if (!failure->empty()) {
            *failure = "cycle " + std::to_string(i + 1) + ": " + *failure;
            return i;
        }
    }
    return count;
}

// The counts the soak compares see what a leak would leave: handles one by
// one, and committed memory.
TEST(CreateConnectionSoakTest, TheCountsSeeHandlesPrivateBytesAndHeapBlocks) {
    const unsigned long handles = CurrentHandleCount();
    const std::uint64_t privateBytes = CurrentPrivateBytes();
    ASSERT_NE(0ul, handles);
    ASSERT_NE(0u, privateBytes);
    std::vector<HANDLE> events;
    for (int i = 0; i < 10; ++i) events.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const SIZE_T size = 4 * kPrivateBytesMargin;
    void* block = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(handles + 10, CurrentHandleCount());
    EXPECT_GE(CurrentPrivateBytes(), privateBytes + size);
    VirtualFree(block, 0, MEM_RELEASE);
    for (HANDLE event : events) CloseHandle(event);
    EXPECT_EQ(handles, CurrentHandleCount());

    const std::uint64_t heapBytes = CurrentHeapBytesInUse();
    std::vector<char*> blocks;
    for (int i = 0; i < 100; ++i) blocks.push_back(new char[1000]);
    EXPECT_GE(CurrentHeapBytesInUse(), heapBytes + 100 * 1000);
    for (char* b : blocks) delete[] b;
    EXPECT_LT(CurrentHeapBytesInUse(), heapBytes + 100 * 1000);
}

TEST(CreateConnectionSoakTest, TenThousandCyclesLeaveNothingBehind) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + kSoakDeadline;
    TestTerminalProcess terminal({"--connections", std::to_string(kWarmUpCycles + kCycles)});
    ASSERT_TRUE(terminal.Start()) << terminal.Error();

    std::string failure;
    ASSERT_EQ(kWarmUpCycles, RunCycles(terminal.PipeName(), kWarmUpCycles, deadline, &failure)) << failure;
    // The last cycle's pipe operations end on the completion thread after
    // the connection went: wait until the pools are quiet.
    PoolCounts poolsBefore = CurrentPoolCounts();
    PollUntil([&] {
        PoolCounts now = CurrentPoolCounts();
        const bool same = now == poolsBefore;
        poolsBefore = now;
        return same && now.pipeRecords == 0;
    }, kWaitMs);
    const std::int64_t privateMargin = kPrivateBytesMargin + kExtraThreads * ThreadCommitment();
    const unsigned long handlesBefore = CurrentHandleCount();
    const std::uint64_t privateBefore = CurrentPrivateBytes();
    const std::uint64_t heapBefore = CurrentHeapBytesInUse();
    ASSERT_NE(0ul, handlesBefore);
    ASSERT_NE(0u, heapBefore);
    ASSERT_NE(0u, privateBefore);

    const auto soakStart = std::chrono::steady_clock::now();
    const int done = RunCycles(terminal.PipeName(), kCycles, deadline, &failure);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - soakStart).count();
    EXPECT_EQ(kCycles, done) << failure;

    const bool poolsBack = PollUntil([&] { return CurrentPoolCounts() == poolsBefore; }, kWaitMs);
    const bool handlesBack = PollUntil(
        [&] { return static_cast<long>(CurrentHandleCount()) - static_cast<long>(handlesBefore) <= kHandleMargin; },
        kWaitMs);
    const PoolCounts poolsAfter = CurrentPoolCounts();
    const unsigned long handlesAfter = CurrentHandleCount();
    const std::uint64_t privateAfter = CurrentPrivateBytes();
    const std::uint64_t heapAfter = CurrentHeapBytesInUse();
    std::printf("soak: cycles=%d failed=%d seconds=%.1f cycles/s=%.0f handles=%lu/%lu (margin %ld) "
                "private-bytes=%llu/%llu (margin %lld) heap-bytes=%llu/%llu (margin %lld) pools=[%s]/[%s]\n",
                done, kCycles - done, seconds, seconds > 0 ? done / seconds : 0.0, handlesBefore, handlesAfter,
                kHandleMargin, static_cast<unsigned long long>(privateBefore),
                static_cast<unsigned long long>(privateAfter), static_cast<long long>(privateMargin),
                static_cast<unsigned long long>(heapBefore), static_cast<unsigned long long>(heapAfter),
                static_cast<long long>(kHeapBytesMargin), poolsBefore.ToString().c_str(),
                poolsAfter.ToString().c_str());
    std::fflush(stdout);
    EXPECT_TRUE(poolsBack) << poolsBefore.ToString() << " before, " << poolsAfter.ToString() << " after";
    EXPECT_TRUE(handlesBack) << handlesBefore << " handles before, " << handlesAfter << " after";
    EXPECT_LE(static_cast<std::int64_t>(privateAfter) - static_cast<std::int64_t>(privateBefore),
              privateMargin);
    EXPECT_LE(static_cast<std::int64_t>(heapAfter) - static_cast<std::int64_t>(heapBefore), kHeapBytesMargin);

    // The terminal served every connection and found every frame right.
    DWORD exitCode = 0;
    EXPECT_TRUE(terminal.WaitForExit(kWaitMs, &exitCode));
    EXPECT_EQ(0u, exitCode);
}

}  // namespace
}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
