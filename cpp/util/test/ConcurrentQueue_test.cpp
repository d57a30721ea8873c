/*
 * Checks the queue's order, its counts, its handling of reference-counted values and its use by
 * several threads. Enqueue returns the count including the new value, while TryDequeue and TryPeek
 * report an empty queue by returning false. Pointers are released by ReleaseAll but not by the
 * queue's destructor, so whoever drops a queue must see to what is left in it.
 */
#include <util/ConcurrentQueue.h>

#include <util/RefCountedObject.h>
#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace Vantrel {
namespace Util {
namespace {

TEST(ConcurrentQueueTest, FirstInFirstOutWithCounts) {
    ConcurrentQueue<int> queue(false, false);
    int value = -1;
    EXPECT_FALSE(queue.TryDequeue(&value));
    EXPECT_FALSE(queue.TryPeek(&value));
    EXPECT_EQ(1, queue.Enqueue(10));
    EXPECT_EQ(2, queue.Enqueue(20));
    EXPECT_EQ(3, queue.Enqueue(30));
    ASSERT_TRUE(queue.TryPeek(&value));
    EXPECT_EQ(10, value);
    // Peeking has not removed the value.
    EXPECT_EQ(3, queue.GetCount());
    for (int expected : {10, 20, 30}) {
        ASSERT_TRUE(queue.TryDequeue(&value));
        EXPECT_EQ(expected, value);
    }
    EXPECT_EQ(0, queue.GetCount());
    EXPECT_FALSE(queue.TryDequeue(&value));
}

TEST(ConcurrentQueueTest, ManyMoreValuesThanOneNodeChunk) {
    ConcurrentQueue<int> queue(false, true);
    for (int i = 0; i < 1000; ++i) queue.Enqueue(i);
    int value = -1;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(queue.TryDequeue(&value));
        ASSERT_EQ(i, value);
    }
}

// A counted value that reports its destruction.
class Counted : public RefCountedObject {
public:
    // The counter is borrowed and must outlive the object, whose destructor writes to it.
    explicit Counted(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    ~Counted() override { ++*destroyed_; }

private:
    std::atomic<int>* destroyed_;
};

TEST(ConcurrentQueueTest, ReleaseAllReleasesEveryValueAndDestructionNone) {
    std::atomic<int> destroyed(0);
    Counted* kept = new Counted(&destroyed);
    {
        ConcurrentQueue<Counted*> queue(false, false);
        queue.Enqueue(new Counted(&destroyed));
        // ReleaseAll has to step over a null entry.
        queue.Enqueue(nullptr);
        queue.Enqueue(new Counted(&destroyed));
        queue.ReleaseAll();
        EXPECT_EQ(2, destroyed.load());
        EXPECT_EQ(0, queue.GetCount());
        // Still queued when the block ends, to show what the destructor does with it.
        queue.Enqueue(kept);
    }
    EXPECT_EQ(2, destroyed.load());  // the queue did not release kept
    kept->Release();
    EXPECT_EQ(3, destroyed.load());
}

// Producers with the producer lock against one consumer without a lock:
// every value arrives once, in each producer's order.
TEST(ConcurrentQueueTest, LockedProducersAndOneConsumer) {
    const int kProducers = 4;
    const int kPerProducer = 20000;
    ConcurrentQueue<int> queue(true, false);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            // The value carries its producer and its place in that producer's order: 40003 is
            // number 3 of producer 2.
            for (int i = 0; i < kPerProducer; ++i) queue.Enqueue(p * kPerProducer + i);
        });
    }
    std::vector<int> next(kProducers, 0);
    int received = 0, outOfOrder = 0;
    uint32_t start = MillisecondClock();
    // The time limit turns a lost value into a failed count instead of an endless loop. The
    // unsigned difference stays right when the clock wraps.
    while (received < kProducers * kPerProducer && MillisecondClock() - start < 30000) {
        int value = 0;
        if (!queue.TryDequeue(&value)) continue;
        int p = value / kPerProducer;
        if (value % kPerProducer != next[p]) ++outOfOrder;
        // Continues from the value received, so one gap counts once: after 4, a 6 is out of order,
        // but a 7 behind it is not.
        next[p] = value % kPerProducer + 1;
        ++received;
    }
    for (std::thread& t : producers) t.join();
    EXPECT_EQ(kProducers * kPerProducer, received);
    EXPECT_EQ(0, outOfOrder);
    EXPECT_EQ(0, queue.GetCount());
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
