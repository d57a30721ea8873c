// The contracts of the platform edge, the same in its Win32 and POSIX forms:
// locks, events, work items and timers.
#include <util/Platform.h>

#include <util/CriticalSectionLock.h>
#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Vantrel {
namespace Util {
namespace {

// Whether another thread can take the section now.
bool FreeForOtherThreads(CriticalSection* section) {
    // The probe needs a thread of its own: the section is recursive, so TryEnter on the holder's
    // thread would succeed even while it is held. The join orders the write of free before its
    // return.
    bool free = false;
    std::thread other([&] {
        free = section->TryEnter();
        if (free) section->Leave();
    });
    other.join();
    return free;
}

TEST(CriticalSectionTest, IsRecursiveAndFreedByTheLastLeave) {
    CriticalSection section;
    section.Enter();
    section.Enter();
    EXPECT_TRUE(section.TryEnter());  // the holder may enter again
    section.Leave();
    section.Leave();
    // Three entries and two leaves: one entry is still open, so the section stays closed to
    // others.
    EXPECT_FALSE(FreeForOtherThreads(&section));
    section.Leave();
    EXPECT_TRUE(FreeForOtherThreads(&section));
}

TEST(CriticalSectionLockTest, OptionalLockEntersOnlyWhenAsked) {
    CriticalSection section;
    {
        // Neither lock takes the section, the first because its flag is false, the second because
        // its pointer is null, which the lock has to accept.
        OptionalCriticalSectionLock skipped(false, &section);
        CriticalSectionLock none(nullptr);
        EXPECT_TRUE(FreeForOtherThreads(&section));
    }
    {
        CriticalSectionLock lock(&section);
        // Destroyed before lock, so the entries are undone in reverse and the section is free only
        // after the block.
        OptionalCriticalSectionLock nested(true, &section);  // recursive
        EXPECT_FALSE(FreeForOtherThreads(&section));
    }
    EXPECT_TRUE(FreeForOtherThreads(&section));
}

TEST(EventTest, ManualResetWakesEveryWaiterAndStaysSignalled) {
    EventHandle event = CreateManualResetEvent(false);
    ASSERT_NE(nullptr, event);
    EXPECT_FALSE(WaitForEvent(event, 0));
    EXPECT_FALSE(WaitForEvent(event, 20));
    std::atomic<int> woken(0);
    std::thread first([&] { woken += WaitForEvent(event, 10000) ? 1 : 0; });
    std::thread second([&] { woken += WaitForEvent(event, kInfiniteWait) ? 1 : 0; });
    // The signal may come before or after either thread begins to wait. As the event stays
    // signalled, both waits end with true in either order.
    SignalEvent(event);
    first.join();
    second.join();
    EXPECT_EQ(2, woken.load());
    EXPECT_TRUE(WaitForEvent(event, 0));
    // Closed only after both joins, when no thread waits on it any more.
    CloseEvent(event);

    EventHandle set = CreateManualResetEvent(true);
    EXPECT_TRUE(WaitForEvent(set, 0));
    CloseEvent(set);
}

// Written by the item on its own thread and read by the test, hence the atomics. The release field
// is plain, so it must be set before the item is queued.
struct WorkRecord {
    std::atomic<uint32_t> thread{0};
    std::atomic<int> runs{0};
    EventHandle release = nullptr;  // the item waits for it when set
};

unsigned long VANTREL_STDCALL RecordWork(void* context) {
    WorkRecord* record = static_cast<WorkRecord*>(context);
    if (record->release != nullptr) WaitForEvent(record->release, 10000);
    // Stored before runs is raised, so that a test which sees runs at 1 also reads the right
    // thread id.
    record->thread = CurrentThreadId();
    // Last touch of the record: a test that has seen the new count may let its stack record go.
    ++record->runs;
    return 0;
}

TEST(WorkItemTest, RunsOnceOnAnotherThread) {
    for (bool longFunction : {false, true}) {
        WorkRecord record;
        ASSERT_TRUE(QueueWorkItem(&RecordWork, &record, longFunction));
        ASSERT_TRUE(UtilTest::WaitUntil([&] { return record.runs.load() == 1; }, 10000));
        EXPECT_NE(CurrentThreadId(), record.thread.load());
        // Leaves time for a wrongful second run to show.
        SleepMilliseconds(20);
        EXPECT_EQ(1, record.runs.load());
    }
}

// An item that waits for a later one must not hold it up: the pool adds a
// thread rather than queue the second item behind the first.
TEST(WorkItemTest, ABlockedItemDoesNotHoldUpTheNext) {
    WorkRecord blocked;
    blocked.release = CreateManualResetEvent(false);
    WorkRecord next;
    ASSERT_TRUE(QueueWorkItem(&RecordWork, &blocked, true));
    ASSERT_TRUE(QueueWorkItem(&RecordWork, &next, false));
    EXPECT_TRUE(UtilTest::WaitUntil([&] { return next.runs.load() == 1; }, 10000));
    // Still 0 because the item counts itself only after its wait for release, which the test has
    // not signalled yet.
    EXPECT_EQ(0, blocked.runs.load());
    SignalEvent(blocked.release);
    EXPECT_TRUE(UtilTest::WaitUntil([&] { return blocked.runs.load() == 1; }, 10000));
    CloseEvent(blocked.release);
}

struct TimerRecord {
    std::atomic<int> fired{0};
    std::atomic<int> inCallback{0};
    std::atomic<uint32_t> thread{0};
    int holdMs = 0;                    // how long each callback runs
    std::atomic<TimerHandle> selfDelete{nullptr};  // deleted from its own callback when set
    std::atomic<bool> selfDeleted{false};
};

void VANTREL_STDCALL RecordTimer(void* context, unsigned char) {
    TimerRecord* record = static_cast<TimerRecord*>(context);
    record->inCallback = 1;
    record->thread = CurrentThreadId();
    if (record->holdMs > 0) SleepMilliseconds(record->holdMs);
    ++record->fired;
    // The exchange takes the handle out, so just one callback deletes the timer even if another
    // firing overlaps this one.
    TimerHandle self = record->selfDelete.exchange(nullptr);
    if (self != nullptr) {
        DeletePoolTimer(self, false);
        record->selfDeleted = true;
    }
    record->inCallback = 0;
}

TEST(PoolTimerTest, OneShotFiresOnceOnAnotherThread) {
    TimerRecord record;
    // Due after 10 ms; the period of 0 makes it a one-shot. The later pause of 100 ms would show a
    // repeat.
    TimerHandle timer = CreatePoolTimer(&RecordTimer, &record, 10, 0);
    ASSERT_NE(nullptr, timer);
    ASSERT_TRUE(UtilTest::WaitUntil([&] { return record.fired.load() == 1; }, 10000));
    EXPECT_NE(CurrentThreadId(), record.thread.load());
    SleepMilliseconds(100);
    EXPECT_EQ(1, record.fired.load());
    DeletePoolTimer(timer, true);
}

TEST(PoolTimerTest, NeverDueDoesNotFireUntilChanged) {
    TimerRecord record;
    TimerHandle timer = CreatePoolTimer(&RecordTimer, &record, kTimerNever, kTimerNever);
    ASSERT_NE(nullptr, timer);
    SleepMilliseconds(60);
    EXPECT_EQ(0, record.fired.load());
    ASSERT_TRUE(ChangePoolTimer(timer, 5, 5));
    // Three firings show that the period took effect as well as the new due time.
    ASSERT_TRUE(UtilTest::WaitUntil([&] { return record.fired.load() >= 3; }, 10000));
    ASSERT_TRUE(ChangePoolTimer(timer, kTimerNever, kTimerNever));
    SleepMilliseconds(50);  // a firing already handed to the pool may still run
    int stopped = record.fired.load();
    SleepMilliseconds(60);
    EXPECT_EQ(stopped, record.fired.load());
    DeletePoolTimer(timer, true);
}

TEST(PoolTimerTest, WaitingDeleteReturnsAfterTheRunningCallback) {
    TimerRecord record;
    record.holdMs = 150;
    TimerHandle timer = CreatePoolTimer(&RecordTimer, &record, 1, 0);
    ASSERT_NE(nullptr, timer);
    // Makes sure that the delete meets a callback in the middle of its 150 ms hold, not one still
    // to come.
    ASSERT_TRUE(UtilTest::WaitUntil([&] { return record.inCallback.load() == 1; }, 10000));
    DeletePoolTimer(timer, true);
    // Clearing inCallback is the callback's last write, so 0 here together with a count of 1 means
    // the delete outlasted the whole body.
    EXPECT_EQ(0, record.inCallback.load());
    EXPECT_EQ(1, record.fired.load());
}

TEST(PoolTimerTest, DeleteBeforeTheDueTimeMeansItNeverRuns) {
    TimerRecord record;
    TimerHandle timer = CreatePoolTimer(&RecordTimer, &record, 100, 0);
    ASSERT_NE(nullptr, timer);
    DeletePoolTimer(timer, true);
    // Sleeps past the 100 ms due time, so a timer that survived the delete would have fired by
    // now.
    SleepMilliseconds(200);
    EXPECT_EQ(0, record.fired.load());
}

TEST(PoolTimerTest, NonWaitingDeleteFromItsOwnCallbackReturns) {
    TimerRecord record;
    TimerHandle timer = CreatePoolTimer(&RecordTimer, &record, kTimerNever, kTimerNever);
    ASSERT_NE(nullptr, timer);
    // Stored while the timer is still unarmed, so the first firing already finds its handle. With
    // a due time given at creation the callback could run before the handle was known here.
    record.selfDelete = timer;
    ASSERT_TRUE(ChangePoolTimer(timer, 1, 10));
    ASSERT_TRUE(UtilTest::WaitUntil([&] { return record.selfDeleted.load(); }, 10000));
    SleepMilliseconds(100);
    EXPECT_EQ(1, record.fired.load());  // the periodic timer fired no more
}

#ifndef _WIN32
// The POSIX form does not wait for the callback that runs the delete (Win32
// callers never make a waiting delete there: it would wait for itself).
TEST(PoolTimerTest, WaitingDeleteFromItsOwnCallbackDoesNotDeadlock) {
    struct Self {
        std::atomic<TimerHandle> timer{nullptr};
        std::atomic<bool> done{false};
    } self;
    auto callback = [](void* context, unsigned char) {
        // The timer may fire before the result of CreatePoolTimer is stored in self, so the
        // callback yields until the handle is there.
        Self* s = static_cast<Self*>(context);
        while (s->timer.load() == nullptr) YieldThread();
        DeletePoolTimer(s->timer.load(), true);
        s->done = true;
    };
    self.timer = CreatePoolTimer(callback, &self, 1, 0);
    ASSERT_NE(nullptr, self.timer.load());
    EXPECT_TRUE(UtilTest::WaitUntil([&] { return self.done.load(); }, 10000));
}
#endif

TEST(MillisecondClockTest, FollowsSleeps) {
    uint32_t start = MillisecondClock();
    SleepMilliseconds(50);
    // Unsigned subtraction gives the right distance even if the clock wraps in between: from
    // 0xFFFFFFF0 to 0x20 is 48. The lower bound of 40 leaves a coarse clock some room.
    uint32_t elapsed = MillisecondClock() - start;
    EXPECT_GE(elapsed, 40u);
    EXPECT_LT(elapsed, 10000u);
}

std::atomic<int> gSunk(0);
void CountSunk(const char*) { ++gSunk; }

TEST(DebugOutputTest, SinkTakesTheTextsWhileInstalled) {
    DebugOutputFunction previous = SetDebugOutputSink(&CountSunk);
    WriteDebugOutput("one");
    WriteDebugOutput("two");
    // Putting the previous sink back returns the one it replaces, which proves that CountSunk was
    // installed and restores the earlier state for other tests.
    EXPECT_EQ(&CountSunk, SetDebugOutputSink(previous));
    EXPECT_EQ(2, gSunk.load());
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
