/*
 * Exercises reference counting: the count and its errors on a dead object, the release that waits
 * for someone else's final release, and the holders that release on destruction. An object starts
 * with one reference, and when the count reaches 0 its OnFinalRelease decides what becomes of it;
 * some classes here override that to keep the memory, do nothing or return to a pool. The
 * destroyed counters live outside the objects, so they can be read after the destructor has run.
 */
#include <util/RefCountedObject.h>

#include <util/DynamicObjectPool.h>

#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace Vantrel {
namespace Util {
namespace {

// A counted object that reports its destruction.
class Counted : public RefCountedObject {
public:
    explicit Counted(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    ~Counted() override { ++*destroyed_; }

private:
    std::atomic<int>* destroyed_;
};

// A counted object living in a slot it does not own, as pooled objects do:
// the final release only runs the destructor, the memory stays.
class InSlot : public RefCountedObject {
protected:
    // An explicit destructor call, since the storage is an array on the test's stack that delete
    // must not touch.
    void OnFinalRelease() override { this->~InSlot(); }
};

// Reads the count without changing it.
int CountOf(RefCountedObject* object) {
    // AddRef returns the new count, so one less is the count before it. The caller must hold a
    // reference, as AddRef throws at 0, and with other threads at work the value is only a
    // snapshot.
    int count = object->AddRef() - 1;
    object->Release();
    return count;
}

TEST(RefCountedObjectTest, NewObjectHasOneReference) {
    std::atomic<int> destroyed(0);
    Counted* object = new Counted(&destroyed);
    EXPECT_EQ(0, object->Release());
    EXPECT_EQ(1, destroyed.load());
}

TEST(RefCountedObjectTest, CountsUpAndDown) {
    std::atomic<int> destroyed(0);
    Counted* object = new Counted(&destroyed);
    EXPECT_EQ(2, object->AddRef());
    EXPECT_EQ(1, object->Release());
    EXPECT_EQ(0, destroyed.load());
    EXPECT_EQ(0, object->Release());
    EXPECT_EQ(1, destroyed.load());
}

TEST(RefCountedObjectTest, DisposedSlotFailsBothWays) {
    alignas(InSlot) unsigned char slot[sizeof(InSlot)];
    InSlot* object = new (slot) InSlot();
    EXPECT_EQ(0, object->Release());
    // The slot outlives the object, so both calls still reach existing memory and report the
    // disposed state instead of counting on.
    EXPECT_EQ("Object already disposed.", UtilTest::ThrownText([&] { object->AddRef(); }));
    EXPECT_EQ("Object already disposed.", UtilTest::ThrownText([&] { object->Release(); }));
}

// An object whose final release does nothing, so the count can be driven past 0.
class Immortal : public RefCountedObject {
protected:
    void OnFinalRelease() override {}
};

TEST(RefCountedObjectTest, CountBelowZeroFailsWithFullStop) {
    Immortal object;
    EXPECT_EQ(0, object.Release());
    // The count is 0 but no destructor has run, so the error is a different one from that of a
    // disposed object.
    EXPECT_EQ("Internal error: already disposed.", UtilTest::ThrownText([&] { object.Release(); }));
}

TEST(RefCountedObjectTest, AddRefOnZeroFailsWithoutFullStop) {
    Immortal object;
    EXPECT_EQ(0, object.Release());
    // AddRef's text lacks the full stop that Release's has. The comparison is exact, so a change
    // to either text fails a test.
    EXPECT_EQ("Internal error: already disposed", UtilTest::ThrownText([&] { object.AddRef(); }));
}

TEST(RefCountedObjectTest, ReleaseAndWaitZeroIsPlainRelease) {
    std::atomic<int> destroyed(0);
    Counted* object = new Counted(&destroyed);
    object->AddRef();
    // A timeout of 0 asks for no wait: the result is true although one reference is left.
    EXPECT_TRUE(object->ReleaseAndWait(0));
    EXPECT_EQ(0, destroyed.load());
    EXPECT_EQ(0, object->Release());
    EXPECT_EQ(1, destroyed.load());
}

TEST(RefCountedObjectTest, ReleaseAndWaitByLastHolderReturnsTrue) {
    std::atomic<int> destroyed(0);
    Counted* object = new Counted(&destroyed);
    // The call drops the last reference itself, so there is nobody left to wait for.
    EXPECT_TRUE(object->ReleaseAndWait(2000));
    EXPECT_EQ(1, destroyed.load());
}

TEST(RefCountedObjectTest, ReleaseAndWaitSeesAnotherThreadsFinalRelease) {
    std::atomic<int> destroyed(0);
    Counted* object = new Counted(&destroyed);
    object->AddRef();
    std::thread other([&] {
        // A condition that never holds turns WaitUntil into a pause of 20 ms, which gives the main
        // thread time to start its wait first.
        UtilTest::WaitUntil([&] { return false; }, 20);
        object->Release();
    });
    EXPECT_TRUE(object->ReleaseAndWait(10000));
    // Checked before the join: a wait that returned true means the destructor has already run.
    EXPECT_EQ(1, destroyed.load());
    other.join();
}

TEST(RefCountedObjectTest, ReleaseAndWaitTimesOutAndLaterReleaseIsSafe) {
    std::atomic<int> destroyed(0);
    Counted* object = new Counted(&destroyed);
    object->AddRef();
    EXPECT_FALSE(object->ReleaseAndWait(50));
    // The timed-out call has still given up its own reference, 2 to 1, so the single Release below
    // is the final one.
    EXPECT_EQ(0, destroyed.load());
    EXPECT_EQ(0, object->Release());  // signals an event the waiter gave up
    EXPECT_EQ(1, destroyed.load());
}

TEST(RefCountedObjectTest, TimedOutWaitLeavesNoStaleHandleForTheFinalRelease) {
    std::atomic<int> destroyed(0);
    Counted* object = new Counted(&destroyed);
    object->AddRef();
    EXPECT_FALSE(object->ReleaseAndWait(20));
    // Handle values are reused: had the waiter closed its event, this one
    // would likely get its value and be signalled (or closed) by the release.
    EventHandle unrelated = CreateManualResetEvent(false);
    ASSERT_NE(nullptr, unrelated);
    EXPECT_EQ(0, object->Release());
    EXPECT_FALSE(WaitForEvent(unrelated, 0));
    CloseEvent(unrelated);
    EXPECT_EQ(1, destroyed.load());
}

TEST(RefCountedObjectTest, SecondWaiterReleasesAndReturnsAtOnce) {
    std::atomic<int> destroyed(0);
    Counted* object = new Counted(&destroyed);
    object->AddRef();
    object->AddRef();  // one for the waiting thread, one for the second waiter, one kept
    std::atomic<bool> firstResult(false);
    std::thread first([&] { firstResult = object->ReleaseAndWait(20000); });
    // The first waiter's release takes the count from 3 to 2; once that shows, the call below
    // comes second. CountOf may be used because this thread still holds references.
    ASSERT_TRUE(UtilTest::WaitUntil([&] { return CountOf(object) == 2; }, 10000));

    uint32_t start = MillisecondClock();
    // Takes the count from 2 to 1 and returns false without using up its 20 s, as the clock check
    // shows.
    EXPECT_FALSE(object->ReleaseAndWait(20000));
    EXPECT_LT(MillisecondClock() - start, 10000u);
    EXPECT_EQ(1, CountOf(object));

    // From 1 to 0: this is the final release that the first waiter is waiting for.
    object->Release();
    first.join();
    EXPECT_TRUE(firstResult.load());
    EXPECT_EQ(1, destroyed.load());
}

TEST(RefCountedObjectTest, ManyThreadsCountConsistently) {
    std::atomic<int> destroyed(0);
    Counted* object = new Counted(&destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each thread pairs its calls, so the count never drops below the creator's 1 and the
            // object cannot die during the loops.
            for (int i = 0; i < 10000; ++i) {
                object->AddRef();
                object->Release();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, destroyed.load());
    EXPECT_EQ(0, object->Release());
    EXPECT_EQ(1, destroyed.load());
}

// A counted object that goes back to its pool from its final release.
class Pooled : public RefCountedObject {
public:
    static DynamicObjectPool<Pooled>& Pool() {
        // Created on first use and shared by all Pooled objects, so Allocate and the final release
        // meet the same pool.
        static DynamicObjectPool<Pooled> pool(4, 1, -1, 60000);
        return pool;
    }

protected:
    void OnFinalRelease() override { Pool().Release(this); }
};

TEST(RefCountedObjectTest, StalePointerIntoPoolSlotFailsUntilReused) {
    Pooled* object = Pooled::Pool().Allocate(false);
    EXPECT_EQ(0, object->Release());
    EXPECT_EQ(0, Pooled::Pool().GetObjectsInUse());
    EXPECT_EQ("Object already disposed.", UtilTest::ThrownText([&] { object->AddRef(); }));
    EXPECT_EQ("Object already disposed.", UtilTest::ThrownText([&] { object->Release(); }));
    // The freed slot comes back with a count of 1, hence the 2 from AddRef below. From here on a
    // stale pointer cannot be told from a live one, as both hold the same address.
    Pooled* reused = Pooled::Pool().Allocate(false);
    EXPECT_EQ(object, reused);  // the same slot, alive again
    EXPECT_EQ(2, reused->AddRef());
    reused->Release();
    reused->Release();
}

TEST(RefCountedObjectTest, TimedWaitsRacingTheFinalReleaseStaySound) {
    std::atomic<int> destroyed(0);
    int inTime = 0;
    for (int round = 0; round < 300; ++round) {
        Counted* object = new Counted(&destroyed);
        object->AddRef();
        std::thread other([object, round] {
            // Varies the meeting point: round 3 releases at once, round 1 after 1 ms, round 2
            // after a sleep of 0.
            if (round % 3 != 0) SleepMilliseconds(round % 2);
            object->Release();
        });
        // Every fourth round waits just 1 ms and may time out on either side of the release; the
        // others have 2000 ms.
        if (object->ReleaseAndWait(round % 4 == 0 ? 1 : 2000)) ++inTime;
        other.join();
        // In time or not, the object dies exactly once a round: after round 7 the total must be 8.
        ASSERT_TRUE(UtilTest::WaitUntil([&] { return destroyed.load() == round + 1; }, 5000));
    }
    // 225 of the 300 rounds have the long wait; less 5 of slack, at least 220 must succeed.
    EXPECT_GE(inTime, 300 * 3 / 4 - 5);  // the long waits all see the release
}

TEST(RefCountedHolderTest, ReleasesOnDestruction) {
    std::atomic<int> destroyed(0);
    {
        RefCountedHolder<Counted> holder(new Counted(&destroyed));
        EXPECT_NE(nullptr, holder.Get());
    }
    EXPECT_EQ(1, destroyed.load());
}

TEST(RefCountedHolderTest, WaitingHolderReleasesAndWaits) {
    std::atomic<int> destroyed(0);
    Counted* object = new Counted(&destroyed);
    // Two references: the holder drops one on destruction and then waits up to 10000 ms for the
    // other thread to drop the second.
    object->AddRef();
    std::thread other([&] {
        UtilTest::WaitUntil([&] { return false; }, 20);
        object->Release();
    });
    { RefCountedHolder<Counted> holder(object, 10000); }
    EXPECT_EQ(1, destroyed.load());  // the holder's wait saw the other release
    other.join();
}

TEST(RefCountedHolderTest, EmptyAndDetachedHoldersReleaseNothing) {
    std::atomic<int> destroyed(0);
    Counted* object = new Counted(&destroyed);
    { RefCountedHolder<Counted> empty; }
    {
        RefCountedHolder<Counted> holder(object);
        // Detach empties the holder and leaves the reference with the caller, so the object
        // survives the block until ScopedRelease drops it.
        EXPECT_EQ(object, holder.Detach());
    }
    EXPECT_EQ(0, destroyed.load());
    { ScopedRelease release(object); }
    EXPECT_EQ(1, destroyed.load());
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
