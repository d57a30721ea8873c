// qormt_once_test.cpp                                                -*-C++-*-
#include <qormt_once.h>

#include <qormt_testthreads.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace VantrelLP;
using qormt_test::runThreads;

namespace {

// Checks that code guarded by a Once runs a single time, through OnceScope loops and through
// direct enter and leave calls with a QLockWaiter. A true result from enter tells the caller to
// run the code and then leave; false tells it to skip. The tests race threads, reuse a Once across
// scopes, throw from the guarded code and give up the lock halfway.
qormt::Once gStaticOnce;  // zero-filled at load

}  // close unnamed namespace

TEST(QormtOnce, RacedByManyThreadsRunsOnceAndNobodyReturnsEarly)
{
    const int k_ROUNDS = 40;
    const int k_THREADS = 8;
    for (int round = 0; round < k_ROUNDS; ++round) {
        qormt::Once once;
        std::atomic<int> runs{0};
        std::atomic<bool> finished{false};
        std::atomic<int> early{0};
        runThreads(k_THREADS, [&](int) {
            for (qormt::OnceScope scope(&once); scope.enter();) {
                ++runs;
                // Stretches the one-time code so that the other threads arrive while it runs; a
                // Once that let them pass too soon would show up as an early return.
                for (int i = 0; i < 200; ++i) {
                    std::this_thread::yield();
                }
                // Set before leave, so a thread that gets past its loop must find it true.
                finished.store(true);
                scope.leave();
            }
            if (!finished.load()) {
                ++early;
            }
        });
        ASSERT_EQ(1, runs.load()) << "round " << round;
        ASSERT_EQ(0, early.load()) << "round " << round;
        EXPECT_TRUE(once.isDone());
    }
}

TEST(QormtOnce, EnterAndLeaveWithAWaiter)
{
    // Made without a lock: enter has to supply the one that isLocked then reports.
    qormt::QLockWaiter waiter;
    ASSERT_TRUE(gStaticOnce.enter(&waiter));
    EXPECT_TRUE(waiter.isLocked());
    EXPECT_FALSE(gStaticOnce.isDone());
    gStaticOnce.leave(&waiter);
    EXPECT_FALSE(waiter.isLocked());
    EXPECT_TRUE(gStaticOnce.isDone());

    qormt::QLockWaiter later;
    EXPECT_FALSE(gStaticOnce.enter(&later));
    EXPECT_FALSE(later.isLocked());
}

TEST(QormtOnce, ScopeLoopRunsTheCodeOnceAcrossScopes)
{
    qormt::Once once;
    int runs = 0;
    // Pass 0 enters, leaves, and ends when its loop condition calls enter again and gets false;
    // passes 1 and 2 get false at once, so runs stays 1.
    for (int pass = 0; pass < 3; ++pass) {
        for (qormt::OnceScope scope(&once); scope.enter();) {
            ++runs;
            scope.leave();
        }
    }
    EXPECT_EQ(1, runs);
}

TEST(QormtOnce, CodeThatThrowsLeavesTheOnceDoneAndItsLockFree)
{
    qormt::Once once;
    EXPECT_THROW(
        {
            for (qormt::OnceScope scope(&once); scope.enter();) {
                // The throw skips leave, so only the scope's destructor, run during unwinding, can
                // finish the Once.
                throw std::runtime_error("one-time code failed");
            }
        },
        std::runtime_error);
    EXPECT_TRUE(once.isDone());

    // Later callers, on any thread, get false at once and never hang on the
    // lock that the failed code held.
    std::atomic<int> entered{0};
    runThreads(4, [&](int) {
        for (qormt::OnceScope scope(&once); scope.enter();) {
            ++entered;
            scope.leave();
        }
    }, 30);
    EXPECT_EQ(0, entered.load());
}

TEST(QormtOnce, ScopeDestructorFinishesARunningScope)
{
    qormt::Once once;
    {
        qormt::OnceScope scope(&once);
        ASSERT_TRUE(scope.enter());
        EXPECT_TRUE(scope.enter());  // still running: no second lock
    }
    EXPECT_TRUE(once.isDone());
    qormt::OnceScope again(&once);
    EXPECT_FALSE(again.enter());
}

TEST(QormtOnceDeathTest, EnteringAOnceFoundInProgressEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the handler set there does not reach other tests.
    // Releasing first frees the lock but leaves the state in progress, so second gets the lock and
    // meets that state instead of waiting.
    EXPECT_DEATH(
        {
            qors::setAssertHandler(&qormt_test::printAssertionToStderr);
            qormt::Once once;
            qormt::QLockWaiter first;
            once.enter(&first);
            first.release();  // misuse: the lock goes while the Once runs
            qormt::QLockWaiter second;
            once.enter(&second);
        },
        "Assertion failed: Must not call 'enter' while 'Once' object has state "
        "'e_IN_PROGRESS'\\. at groups/qor/qormt/qormt_once:45");
}
