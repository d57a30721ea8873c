/*
 * Exercises DynamicObjectPool, which grows by whole static pools, constructs objects in their
 * slots and gives idle pools back through Trim or its own timer. Tests take objects with Allocate,
 * return them with Release and watch the pool count, the reserve and the timer. The manual clock
 * decides whether growth comes within thirty seconds of the timer's last stop, which raises the
 * reserve of pools that Trim keeps. Subclasses force a refused block and a race between two
 * creators, and a final test runs four threads against constant trimming.
 */
#include <util/DynamicObjectPool.h>

#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {
namespace Util {
namespace {

// Atomic because the stress test constructs from four threads. The counts outlive a test, so one
// that reads them has to zero them first, as the fixture's SetUp does.
std::atomic<int> gConstructed(0);
std::atomic<int> gDestroyed(0);

// An object that counts its constructions and destructions.
struct Tracked {
    // Zero marks a fresh object: tests overwrite owner and can then tell a reconstructed object
    // from a reused one.
    Tracked() : owner(0) { ++gConstructed; }
    ~Tracked() { ++gDestroyed; }
    int owner;
};

typedef DynamicObjectPool<Tracked> Pool;

class DynamicObjectPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        gConstructed = 0;
        gDestroyed = 0;
    }
    UtilTest::ScopedManualClock clock_;
};

// Takes count objects out of pool.
std::vector<Tracked*> Take(Pool& pool, int count) {
    // Kept in order of allocation, which tests rely on to know the static pool an object came
    // from. Allocate(false) throws at the limit, so no null gets in.
    std::vector<Tracked*> taken;
    for (int i = 0; i < count; ++i) taken.push_back(pool.Allocate(false));
    return taken;
}

// Empties the vector too, so that no object can be released twice through it.
void GiveBack(Pool& pool, std::vector<Tracked*>& taken) {
    for (Tracked* object : taken) pool.Release(object);
    taken.clear();
}

TEST_F(DynamicObjectPoolTest, NewPoolMakesNothingUntilFirstAllocate) {
    Pool pool(4, 1, -1, 60000);
    EXPECT_EQ(0, pool.GetStaticPoolCount());
    EXPECT_FALSE(pool.IsTrimTimerArmed());
    // Four objects exactly fill the primary pool of one chunk, so no extra pool is needed.
    std::vector<Tracked*> taken = Take(pool, 4);
    EXPECT_EQ(1, pool.GetStaticPoolCount());
    EXPECT_FALSE(pool.IsTrimTimerArmed());  // the primary pool never arms it
    GiveBack(pool, taken);
}

TEST_F(DynamicObjectPoolTest, ConstructsAndDestroysInPlaceLastInFirstOut) {
    Pool pool(4, 1, -1, 60000);
    std::vector<Tracked*> taken = Take(pool, 3);
    EXPECT_EQ(3, gConstructed.load());
    EXPECT_EQ(3, pool.GetObjectsInUse());
    // A fresh pool hands out its slots in address order.
    EXPECT_LT(taken[0], taken[1]);
    EXPECT_LT(taken[1], taken[2]);
    taken[1]->owner = 7;
    pool.Release(taken[1]);
    EXPECT_EQ(1, gDestroyed.load());
    Tracked* again = pool.Allocate(false);
    EXPECT_EQ(taken[1], again);  // the released slot comes back first
    EXPECT_EQ(0, again->owner);  // constructed afresh
    // Three first constructions plus one for the reused slot; the release before it already ran a
    // destructor.
    EXPECT_EQ(4, gConstructed.load());
    taken[1] = again;
    GiveBack(pool, taken);
    EXPECT_EQ(4, gDestroyed.load());
    EXPECT_EQ(0, pool.GetObjectsInUse());
}

// The primary pool counts as one against maxChunks, whatever its size, and primaryChunks 0 still
// makes it one chunk. So fits is the primary's size plus (maxChunks - 1) * objectsPerChunk: for
// {2, 2, 2} that is 4 + 2 = 6, for {3, 0, 3} it is 3 + 6 = 9. A maxChunks of 0 or less sets no
// limit.
struct LimitCase {
    int objectsPerChunk;
    int primaryChunks;
    int maxChunks;
    int fits;  // objects out at once before the limit; -1 none within 64
};

class DynamicObjectPoolLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DynamicObjectPoolLimitTest, RefusesBeyondMaxChunks) {
    UtilTest::ScopedManualClock clock;
    const LimitCase& row = GetParam();
    Pool pool(row.objectsPerChunk, row.primaryChunks, row.maxChunks, 60000);
    std::vector<Tracked*> taken;
    // Rows without a limit stop at 64 objects, which at two per chunk is 32 static pools, and skip
    // the refusal checks.
    int limit = row.fits < 0 ? 64 : row.fits;
    for (int i = 0; i < limit; ++i) {
        Tracked* object = pool.Allocate(true);
        ASSERT_NE(nullptr, object) << "object " << i;
        taken.push_back(object);
    }
    if (row.fits >= 0) {
        int pools = pool.GetStaticPoolCount();
        // At the limit the argument picks the form of refusal: null for true, an exception for
        // false.
        EXPECT_EQ(nullptr, pool.Allocate(true));
        EXPECT_EQ("Reached pool limit", UtilTest::ThrownText([&] { pool.Allocate(false); }));
        EXPECT_EQ(pools, pool.GetStaticPoolCount());  // nothing changed
    }
    for (Tracked* object : taken) pool.Release(object);
}

INSTANTIATE_TEST_SUITE_P(Table, DynamicObjectPoolLimitTest,
                         ::testing::Values(LimitCase{2, 1, 2, 4},    // primary + one extra
                                           LimitCase{2, 2, 2, 6},    // primary of 4 + one extra
                                           LimitCase{2, 1, 1, 2},    // primary only
                                           LimitCase{3, 0, 1, 3},    // primary of one chunk
                                           LimitCase{3, 0, 3, 9},
                                           LimitCase{2, 1, 0, -1},   // no limit
                                           LimitCase{2, 1, -1, -1}));

TEST_F(DynamicObjectPoolTest, TrimFreesTheGrownPoolAndStopsTheTimer) {
    Pool pool(4, 1, -1, 60000);
    std::vector<Tracked*> taken = Take(pool, 5);  // the fifth makes a second pool
    EXPECT_EQ(2, pool.GetStaticPoolCount());
    EXPECT_TRUE(pool.IsTrimTimerArmed());
    // Trim returns whether it freed a pool. The timer stays armed as long as a pool beyond the
    // kept ones exists.
    EXPECT_FALSE(pool.Trim());  // everything still out
    EXPECT_TRUE(pool.IsTrimTimerArmed());
    GiveBack(pool, taken);
    // This stops the timer, and the stop is the moment from which the next growth is judged.
    EXPECT_TRUE(pool.Trim());
    EXPECT_EQ(1, pool.GetStaticPoolCount());  // the primary pool stays
    EXPECT_FALSE(pool.IsTrimTimerArmed());
    EXPECT_EQ(0, pool.GetReserve());
}

TEST_F(DynamicObjectPoolTest, RegrowthWithinThirtySecondsKeepsOneMorePool) {
    Pool pool(4, 1, -1, 60000);
    std::vector<Tracked*> taken = Take(pool, 5);
    GiveBack(pool, taken);
    ASSERT_TRUE(pool.Trim());

    // 29 s after the stop is still within thirty, so growing again raises the reserve from 0 to 1,
    // and Trim then keeps one extra pool.
    clock_.AdvanceSeconds(29.0);
    taken = Take(pool, 5);
    EXPECT_EQ(1, pool.GetReserve());
    GiveBack(pool, taken);
    EXPECT_FALSE(pool.Trim());  // the second pool is kept now
    EXPECT_EQ(2, pool.GetStaticPoolCount());
    EXPECT_FALSE(pool.IsTrimTimerArmed());

    // A third pool beyond the reserve goes again, and late growth adds nothing.
    clock_.AdvanceSeconds(31.0);
    // Nine objects need 4 + 4 + 4 slots. The second pool was kept, so only the third is new, and
    // it comes 31 s after the last stop: the reserve stays 1 and Trim goes back to two pools.
    taken = Take(pool, 9);
    EXPECT_EQ(3, pool.GetStaticPoolCount());
    EXPECT_EQ(1, pool.GetReserve());
    GiveBack(pool, taken);
    EXPECT_TRUE(pool.Trim());
    EXPECT_EQ(2, pool.GetStaticPoolCount());
    EXPECT_FALSE(pool.IsTrimTimerArmed());
}

TEST_F(DynamicObjectPoolTest, TrimSkipsTheNewestKeptPoolsAndPoolsInUse) {
    Pool pool(2, 1, -1, 60000);
    // Two objects per pool: 0 and 1 lie in the primary, 2 and 3 in the older extra, 4 and 5 in the
    // newest.
    std::vector<Tracked*> taken = Take(pool, 6);  // primary + two extras
    ASSERT_EQ(3, pool.GetStaticPoolCount());
    pool.Release(taken[5]);  // the newest extra pool keeps one object out
    taken.pop_back();
    // Object 4, which keeps the newest extra pool from being wholly free while the older one
    // empties.
    Tracked* held = taken.back();
    taken.pop_back();
    GiveBack(pool, taken);
    EXPECT_TRUE(pool.Trim());  // the older extra is freed, the one in use stays
    EXPECT_EQ(2, pool.GetStaticPoolCount());
    // The remaining extra pool is in use but beyond a reserve of 0, so the timer has to go on.
    EXPECT_TRUE(pool.IsTrimTimerArmed());
    pool.Release(held);
    EXPECT_TRUE(pool.Trim());
    EXPECT_EQ(1, pool.GetStaticPoolCount());
    EXPECT_FALSE(pool.IsTrimTimerArmed());
}

TEST_F(DynamicObjectPoolTest, PoolWithoutPrimaryChunksFreesItsPrimaryToo) {
    // With 0 primary chunks no static pool is permanent: the first one counts as growth, arms the
    // timer and may be freed.
    Pool pool(4, 0, -1, 60000);
    Tracked* object = pool.Allocate(false);
    EXPECT_TRUE(pool.IsTrimTimerArmed());  // making the primary pool arms it
    EXPECT_FALSE(pool.Trim());
    EXPECT_TRUE(pool.IsTrimTimerArmed());
    pool.Release(object);
    EXPECT_TRUE(pool.Trim());
    EXPECT_EQ(0, pool.GetStaticPoolCount());
    EXPECT_FALSE(pool.IsTrimTimerArmed());

    clock_.AdvanceSeconds(10.0);
    object = pool.Allocate(false);  // a new primary pool, soon after the stop
    EXPECT_EQ(1, pool.GetStaticPoolCount());
    // Made 10 s after the stop, so it raises the reserve, which here covers the primary pool
    // itself.
    EXPECT_EQ(1, pool.GetReserve());
    pool.Release(object);
    EXPECT_FALSE(pool.Trim());  // the reserve keeps the primary pool
    EXPECT_EQ(1, pool.GetStaticPoolCount());
    EXPECT_FALSE(pool.IsTrimTimerArmed());
}

TEST_F(DynamicObjectPoolTest, WithoutPerformanceCounterEveryRegrowthCounts) {
    // A frequency of 0 replaces the fixture's clock, so elapsed time comes out as 0 s. That is
    // within thirty seconds, and even the first growth raises the reserve, which it does not do on
    // a running counter.
    UtilTest::ScopedManualClock noCounter(1000, 0);
    Pool pool(2, 1, -1, 60000);
    std::vector<Tracked*> taken = Take(pool, 3);
    EXPECT_EQ(1, pool.GetReserve());  // 0 seconds since the last stop
    GiveBack(pool, taken);
}

// A pool whose static pools all refuse their block.
class RefusingStaticPool : public Pool::StaticPool {
public:
    explicit RefusingStaticPool(int capacity) : Pool::StaticPool(capacity) {}
    // Stands in for a failed block. The override takes effect because the block is made on the
    // first Allocate; a call from the base constructor would not reach it.
    bool Initialize() override { return refuse ? false : Pool::StaticPool::Initialize(); }
    bool refuse = true;
};

TEST_F(DynamicObjectPoolTest, StaticPoolRefusedBlockCanBeRetried) {
    RefusingStaticPool pool(2);
    EXPECT_EQ(nullptr, pool.Allocate(true));
    EXPECT_EQ("Allocate failed in StaticObjectPool", UtilTest::ThrownText([&] { pool.Allocate(false); }));
    // The failure is not remembered: the next Allocate tries for the block again and succeeds.
    pool.refuse = false;
    Pool::PooledObject* a = pool.Allocate(false);
    Pool::PooledObject* b = pool.Allocate(false);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // A slot taken straight from a static pool names no owner.
    EXPECT_EQ(nullptr, a->owner);
    // Both slots are out by now, so the text is that of a full pool, not that of a failed block.
    EXPECT_EQ("Reached pool limit", UtilTest::ThrownText([&] { pool.Allocate(false); }));
    pool.Release(a);
    pool.Release(b);
    EXPECT_TRUE(pool.IsWhollyFree());
}

// A pool whose static pools are made only once two threads are making one.
class RacingPool : public Pool {
public:
    RacingPool() : Pool(4, 1, -1, 60000) {}
    std::atomic<int> making{0};

protected:
    // Holds each creator until the other has arrived, so both have already found no primary pool.
    // This needs creation to run outside any lock the other thread must take; the bounded wait
    // keeps the test from hanging if it does not.
    StaticPool* CreateStaticPool(int capacity) override {
        ++making;
        UtilTest::WaitUntil([&] { return making.load() >= 2; }, 5000);
        return Pool::CreateStaticPool(capacity);
    }
};

TEST_F(DynamicObjectPoolTest, RaceForThePrimaryPoolMakesTheLoserAnExtraPool) {
    RacingPool pool;
    // Each thread writes its own element, and the test reads them only after both joins.
    Tracked* objects[2] = {nullptr, nullptr};
    std::thread first([&] { objects[0] = pool.Allocate(false); });
    std::thread second([&] { objects[1] = pool.Allocate(false); });
    first.join();
    second.join();
    ASSERT_EQ(2, pool.making.load());
    // One pool of four would have held both objects; the second exists only because the loser's
    // pool is kept as an extra.
    EXPECT_EQ(2, pool.GetStaticPoolCount());
    EXPECT_TRUE(pool.IsTrimTimerArmed());  // the extra pool arms the timer
    EXPECT_NE(objects[0], objects[1]);
    pool.Release(objects[0]);
    pool.Release(objects[1]);
    EXPECT_TRUE(pool.Trim());
    EXPECT_EQ(1, pool.GetStaticPoolCount());
}

TEST(DynamicObjectPoolTimerTest, TrimTimerFreesIdlePoolsByItself) {
    UtilTest::ScopedManualClock clock;  // long after any stop: the reserve stays 0
    Pool pool(2, 1, -1, 20);
    std::vector<Tracked*> taken = Take(pool, 3);
    // The third object is still out, so a trim that runs before this check cannot free the extra
    // pool and disarm the timer.
    ASSERT_TRUE(pool.IsTrimTimerArmed());
    GiveBack(pool, taken);
    EXPECT_TRUE(UtilTest::WaitUntil([&] { return !pool.IsTrimTimerArmed(); }, 10000));
    EXPECT_EQ(1, pool.GetStaticPoolCount());
}

TEST(DynamicObjectPoolStressTest, ThreadsNeverShareAnObject) {
    gConstructed = 0;
    gDestroyed = 0;
    Pool pool(8, 1, -1, 1);  // trimming all the time
    std::atomic<int> clashes(0);
    std::vector<std::thread> threads;
    for (int t = 1; t <= 4; ++t) {
        // t is copied because the loop changes it while threads run; the rest is shared by
        // reference and outlives the joins.
        threads.emplace_back([&, t] {
            std::vector<Tracked*> held;
            for (int round = 0; round < 300; ++round) {
                // Twelve objects held at once exceed a chunk of 8, so growth beyond the primary
                // pool is needed while others trim.
                for (int i = 0; i < 12; ++i) {
                    Tracked* object = pool.Allocate(false);
                    object->owner = t;
                    held.push_back(object);
                }
                for (Tracked* object : held) {
                    // If two threads held the same object, the later writer's number would show
                    // here. Checked before Release, which destroys the object.
                    if (object->owner != t) ++clashes;
                    pool.Release(object);
                }
                held.clear();
                // Adds explicit trims that compete with those of the timer.
                if (t == 1) pool.Trim();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, clashes.load());
    EXPECT_EQ(0, pool.GetObjectsInUse());
    EXPECT_EQ(gConstructed.load(), gDestroyed.load());
    // 4 threads * 300 rounds * 12 objects = 14400 constructions, matched by as many destructions.
    EXPECT_EQ(4 * 300 * 12, gConstructed.load());
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
