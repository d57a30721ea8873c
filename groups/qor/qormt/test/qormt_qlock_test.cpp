// qormt_qlock_test.cpp                                               -*-C++-*-
#include <qormt_qlock.h>

#include <qormt_testthreads.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace VantrelLP;
using qormt_test::runThreads;
using qormt_test::waitUntil;

namespace {

qormt::QLock gStaticLock;  // zero-filled at load

}  // close unnamed namespace

TEST(QormtQLock, PlainCounterUnderContentionCountsEveryIncrement)
{
    const int k_THREADS = 8;
    const int k_INCREMENTS = 20000;
    long counter = 0;  // guarded by gStaticLock
    runThreads(k_THREADS, [&](int) {
        qormt::QLockWaiter waiter(&gStaticLock);
        for (int i = 0; i < k_INCREMENTS; ++i) {
            waiter.lock();
            ++counter;
            waiter.unlock();
        }
    });
    EXPECT_EQ(static_cast<long>(k_THREADS) * k_INCREMENTS, counter);
}

TEST(QormtQLock, HeldRegionsNeverOverlap)
{
    qormt::QLock lock;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    runThreads(6, [&](int) {
        qormt::QLockWaiter waiter(&lock);
        for (int i = 0; i < 2000; ++i) {
            waiter.lock();
            EXPECT_TRUE(waiter.isLocked());
            if (inside.fetch_add(1) != 0) {
                ++overlaps;
            }
            std::this_thread::yield();
            inside.fetch_sub(1);
            waiter.unlock();
            EXPECT_FALSE(waiter.isLocked());
        }
    });
    EXPECT_EQ(0, overlaps.load());
}

TEST(QormtQLock, WaitersGetTheLockInTheOrderTheyQueued)
{
    qormt::QLock lock;
    qormt::QLockWaiter first(&lock);
    first.lock();

    // Each thread queues behind the previous one before the next starts, so
    // the order of their exchanges is known; all of them end up asleep.
    const int k_QUEUED = 3;
    std::vector<qormt::QLockWaiter *> waiters;
    std::vector<int> order;  // guarded by lock
    for (int i = 0; i < k_QUEUED; ++i) {
        waiters.push_back(new qormt::QLockWaiter(&lock));
    }
    std::vector<std::thread> threads;
    qormt::QLockWaiter *ahead = &first;
    for (int i = 0; i < k_QUEUED; ++i) {
        threads.emplace_back([&, i] {
            waiters[i]->lock();
            order.push_back(i);
            waiters[i]->unlock();
        });
        waitUntil([ahead] { return ahead->hasSuccessor(); });
        ahead = waiters[i];
    }
    order.push_back(-1);
    first.unlock();
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ((std::vector<int>{-1, 0, 1, 2}), order);
    for (qormt::QLockWaiter *w : waiters) {
        delete w;
    }
}

TEST(QormtQLock, ReleaseUnlocksOnlyAHeldLock)
{
    qormt::QLock lock;
    qormt::QLockWaiter waiter(&lock);
    waiter.release();
    EXPECT_FALSE(waiter.isLocked());
    waiter.lock();
    waiter.release();
    EXPECT_FALSE(waiter.isLocked());

    // The lock is free again: another waiter takes it at once.
    qormt::QLockWaiter other(&lock);
    other.lock();
    EXPECT_TRUE(other.isLocked());
    other.unlock();
}

TEST(QormtQLockDeathTest, ASemaphoreThatCannotBeMadeEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            qors::setAssertHandler(&qormt_test::printAssertionToStderr);
            qormt::setQLockSemaphoreFailureForTesting(true);
            qormt::QLock lock;
            qormt::QLockWaiter holder(&lock);
            holder.lock();
            // The second thread must sleep, cannot make its semaphore, and
            // must not go on into the held lock.
            std::thread([&lock] {
                qormt::QLockWaiter waiter(&lock);
                waiter.lock();
                std::fprintf(stderr, "entered a held lock\n");
                std::_Exit(0);
            }).join();
        },
        "Assertion failed: semaphore != 0 at groups/qor/qormt/qormt_qlock");
}
