// Timers of the default timer queue: a one-shot fires once on another
// thread, a periodic one stops with its destruction, destruction waits for
// a running callback, a timer destroyed before its due time never runs, and
// the refused starts. Every wait is bounded.
#include <terminalapi/NativeTimer.h>
#include <terminalapi/NativeTimerImpl.h>

#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

using Vantrel::UtilTest::ThrownText;
using Vantrel::UtilTest::WaitUntil;

// Every wait of these tests ends after this long, so a hang fails.
const int kWaitLimitMs = 10000;

// What the callbacks of one timer saw; shared with them, so a callback that
// ran late would still find it.
struct Calls {
    std::atomic<int> count{0};
    std::atomic<DWORD> threadId{0};
};

TEST(NativeTimerTest, OneShotFiresOnceOnAnotherThread) {
    auto calls = std::make_shared<Calls>();
    {
        NativeTimer timer;
        timer.Start(
            [calls] {
                calls->threadId = GetCurrentThreadId();
                ++calls->count;
            },
            50, 0);
        ASSERT_TRUE(WaitUntil([&] { return calls->count.load() >= 1; }, kWaitLimitMs));
        EXPECT_NE(GetCurrentThreadId(), calls->threadId.load());
        // long enough for a wrongly periodic timer to fire again
        Sleep(300);
    }
    EXPECT_EQ(1, calls->count.load());
}

TEST(NativeTimerTest, PeriodicTimerStopsWithItsDestruction) {
    auto calls = std::make_shared<Calls>();
    int countAtDestruction = 0;
    {
        NativeTimer timer;
        timer.Start([calls] { ++calls->count; }, 10, 10);
        ASSERT_TRUE(WaitUntil([&] { return calls->count.load() >= 3; }, kWaitLimitMs));
    }
    countAtDestruction = calls->count.load();
    Sleep(200);
    EXPECT_EQ(countAtDestruction, calls->count.load());
}

TEST(NativeTimerTest, DestructionWaitsForARunningCallback) {
    std::promise<void> entered;
    std::promise<void> releaser;
    const std::shared_future<void> release = releaser.get_future().share();
    std::atomic<bool> finished(false);
    auto timer = std::make_unique<NativeTimer>();
    timer->Start(
        [&] {
            entered.set_value();
            release.wait_for(std::chrono::milliseconds(kWaitLimitMs));
            finished = true;
        },
        10, 0);
    ASSERT_EQ(std::future_status::ready,
              entered.get_future().wait_for(std::chrono::milliseconds(kWaitLimitMs)));

    std::atomic<bool> destroyed(false);
    std::atomic<bool> finishedWhenDestroyed(false);
    std::thread destroyer([&] {
        timer.reset();
        finishedWhenDestroyed = finished.load();
        destroyed = true;
    });
    // a destruction that does not wait returns while the callback is held
    WaitUntil([&] { return destroyed.load(); }, 300);
    EXPECT_FALSE(destroyed.load());
    releaser.set_value();
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }, kWaitLimitMs));
    destroyer.join();
    EXPECT_TRUE(finishedWhenDestroyed.load());
}

TEST(NativeTimerTest, TimerDestroyedBeforeItsDueTimeNeverRuns) {
    auto calls = std::make_shared<Calls>();
    {
        NativeTimer timer;
        timer.Start([calls] { ++calls->count; }, 300, 0);
    }
    Sleep(600);
    EXPECT_EQ(0, calls->count.load());
}

TEST(NativeTimerTest, EmptyCallbackIsRefusedAndNothingIsCreated) {
    NativeTimer timer;
    try {
        timer.Start(std::function<void()>(), 10, 0);
        ADD_FAILURE() << "an empty callback was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ("NativeTimerImpl::Create - timerCallback is invalid", error.what());
    }

    NativeTimerImpl impl;
    EXPECT_EQ("NativeTimerImpl::Create - timerCallback is invalid",
              ThrownText([&] { impl.Create(nullptr, 10, 0); }));
    // Attach of nothing reads the handle held: none
    EXPECT_EQ(nullptr, impl.Attach(nullptr));
}

TEST(NativeTimerTest, SecondStartIsRefusedAndTheFirstTimerRuns) {
    auto calls = std::make_shared<Calls>();
    auto second = std::make_shared<Calls>();
    {
        NativeTimer timer;
        timer.Start([calls] { ++calls->count; }, 50, 0);
        try {
            timer.Start([second] { ++second->count; }, 10, 0);
            ADD_FAILURE() << "a second start was accepted";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ("NativeTimerImpl::Create - timer is already started", error.what());
        }
        ASSERT_TRUE(WaitUntil([&] { return calls->count.load() == 1; }, kWaitLimitMs));
        // and after the one-shot fired, its handle is still held
        EXPECT_EQ("NativeTimerImpl::Create - timer is already started",
                  ThrownText([&] { timer.Start([second] { ++second->count; }, 10, 0); }));
        Sleep(200);
    }
    EXPECT_EQ(1, calls->count.load());
    EXPECT_EQ(0, second->count.load());
}

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
