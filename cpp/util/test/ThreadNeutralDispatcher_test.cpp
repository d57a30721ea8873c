/*
 * Exercises a dispatcher that queues callbacks and runs them one at a time, in posting order, on a
 * thread that posts or runs, or on a pool thread once a callback gives up its token. The work
 * items are plain functions; many of them note their id and thread in the Journal of the current
 * test, which they reach through a global pointer set by the fixture. Items that have to block do
 * so on a Gate or another bounded wait, so a hand-over that never comes ends in a failed
 * expectation and not in a hang. The race and stress tests at the end look for lost wake-ups and
 * overlapping callbacks.
 */
#include <util/ThreadNeutralDispatcher.h>

#include <RaceTestSupport.h>
#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {
namespace Util {
namespace {

using UtilTest::LogCapture;
using UtilTest::WaitUntil;

// A manual-reset event for the tests, closed on destruction.
class Gate {
public:
    // Starts closed. Being a manual-reset event it stays open after Open, so a Pass that comes
    // later returns at once.
    Gate() : event_(CreateManualResetEvent(false)) {}
    ~Gate() { CloseEvent(event_); }
    void Open() { SignalEvent(event_); }
    // Waits up to timeoutMs; true when the gate was opened in time.
    bool Pass(int timeoutMs) { return UtilTest::WaitForHandle(event_, timeoutMs); }

private:
    EventHandle event_;
};

// What the items of one test did, in the order they did it.
struct Journal {
    // Items may run on pool threads while the test thread asks for counts. The tests read the
    // vectors without the lock only at points where no item is left to write to them.
    std::mutex mutex;
    std::vector<intptr_t> ran;        // guarded by mutex
    std::vector<uint32_t> threads;    // guarded by mutex
    std::vector<intptr_t> discarded;  // guarded by mutex

    // Both vectors grow under one lock, so the same index in ran and threads belongs to the same
    // item.
    void Ran(intptr_t id) {
        std::lock_guard<std::mutex> lock(mutex);
        ran.push_back(id);
        threads.push_back(CurrentThreadId());
    }
    size_t RanCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return ran.size();
    }
    uint32_t ThreadOf(size_t index) {
        std::lock_guard<std::mutex> lock(mutex);
        // at() throws for an item that never ran instead of reading past the end.
        return threads.at(index);
    }
};

// The context of an item is taken by its own state, and a discard callback gets only the item, so
// the journal has to be global. It must stay set for as long as any item can run or be discarded.
Journal* gJournal = nullptr;

// Items: the context is what the item needs, the argument its id.
void RecordItem(void*, CallbackArgs* args) {
    gJournal->Ran(reinterpret_cast<intptr_t>(args->argument));
}

// Notes its id before it throws, so the journal shows that the callback was really entered.
void ThrowingItem(void*, CallbackArgs* args) {
    gJournal->Ran(reinterpret_cast<intptr_t>(args->argument));
    throw std::runtime_error("boom");
}

void DiscardItem(CallbackWorkItemInternal* item) {
    std::lock_guard<std::mutex> lock(gJournal->mutex);
    gJournal->discarded.push_back(reinterpret_cast<intptr_t>(item->argument));
}

// The id travels as the value of the pointer itself; there is no memory behind it, and the
// callbacks only cast it back.
CallbackWorkItem Item(DispatchCallback callback, intptr_t id, void* context = nullptr) {
    return CallbackWorkItem{callback, context, reinterpret_cast<void*>(id)};
}

class ThreadNeutralDispatcherTest : public ::testing::Test {
protected:
    // The journal is a member of the fixture, so each test starts with an empty one. A dispatcher
    // declared in the test body is destroyed before TearDown clears the pointer, so its discards
    // still find the journal.
    void SetUp() override { gJournal = &journal_; }
    void TearDown() override { gJournal = nullptr; }

    Journal journal_;
};

// The first constructor argument says whether several threads may post, the second is called for
// discarded items, and the third is the monitor; both pointers may be null.
TEST_F(ThreadNeutralDispatcherTest, IdleDispatcherRunsOnTheCallingThread) {
    ThreadNeutralDispatcher dispatcher(false, nullptr, nullptr);
    dispatcher.PostAndRun(Item(&RecordItem, 1));
    ASSERT_EQ(1u, journal_.RanCount());
    EXPECT_EQ(CurrentThreadId(), journal_.ThreadOf(0));
}

// What a callback sees of the two dispatchers while nested: its own, not the other.
struct NestingProbe {
    ThreadNeutralDispatcher* outer;
    ThreadNeutralDispatcher* inner;
    // Each flag starts as the opposite of what the test expects, so a callback that never ran
    // cannot pass.
    bool outerInOuter = false;
    bool innerInOuter = true;
    bool innerInInner = false;
    bool outerInInner = false;
    bool outerAfterInner = false;
};

void ProbeInner(void* context, CallbackArgs*) {
    NestingProbe* probe = static_cast<NestingProbe*>(context);
    probe->innerInInner = probe->inner->IsDispatchingOnCurrentThread();
    probe->outerInInner = probe->outer->IsDispatchingOnCurrentThread();
}

void ProbeOuter(void* context, CallbackArgs*) {
    NestingProbe* probe = static_cast<NestingProbe*>(context);
    probe->outerInOuter = probe->outer->IsDispatchingOnCurrentThread();
    probe->innerInOuter = probe->inner->IsDispatchingOnCurrentThread();
    // The inner dispatcher is idle and runs the probe on this thread before the call returns,
    // beneath the outer callback. Both answers from inside are therefore complete when the next
    // line asks the outer dispatcher again.
    probe->inner->PostAndRun(CallbackWorkItem{&ProbeInner, probe, nullptr});
    probe->outerAfterInner = probe->outer->IsDispatchingOnCurrentThread();
}

TEST_F(ThreadNeutralDispatcherTest, KnowsWhetherItsCallbackRunsOnTheCallingThread) {
    ThreadNeutralDispatcher outer(false, nullptr, nullptr);
    ThreadNeutralDispatcher inner(false, nullptr, nullptr);
    NestingProbe probe{&outer, &inner};
    EXPECT_FALSE(outer.IsDispatchingOnCurrentThread());
    outer.PostAndRun(CallbackWorkItem{&ProbeOuter, &probe, nullptr});
    EXPECT_TRUE(probe.outerInOuter);
    EXPECT_FALSE(probe.innerInOuter);
    EXPECT_TRUE(probe.innerInInner);
    EXPECT_TRUE(probe.outerInInner);  // still beneath the outer callback
    EXPECT_TRUE(probe.outerAfterInner);
    EXPECT_FALSE(outer.IsDispatchingOnCurrentThread());
    bool elsewhere = true;
    std::thread other([&] { elsewhere = outer.IsDispatchingOnCurrentThread(); });
    other.join();
    EXPECT_FALSE(elsewhere);
}

// Post only queues. Run then executes what is waiting on the calling thread, oldest first.
TEST_F(ThreadNeutralDispatcherTest, PostedItemsWaitForRun) {
    ThreadNeutralDispatcher dispatcher(false, nullptr, nullptr);
    dispatcher.Post(Item(&RecordItem, 1));
    dispatcher.Post(Item(&RecordItem, 2));
    EXPECT_EQ(0u, journal_.RanCount());
    dispatcher.Run();
    EXPECT_EQ((std::vector<intptr_t>{1, 2}), journal_.ran);
}

// An item that says it is inside, then waits for its gate.
struct BlockingItem {
    // Atomic because the test polls it while the item runs; passed can be plain, as it is read
    // only after the thread was joined.
    std::atomic<bool> inside{false};
    Gate gate;
    bool passed = false;

    static void Run(void* context, CallbackArgs* args) {
        BlockingItem* self = static_cast<BlockingItem*>(context);
        gJournal->Ran(reinterpret_cast<intptr_t>(args->argument));
        self->inside = true;
        self->passed = self->gate.Pass(10000);
    }
};

TEST_F(ThreadNeutralDispatcherTest, SecondThreadsPostReturnsAtOnceAndRunsOnTheFirst) {
    ThreadNeutralDispatcher dispatcher(true, nullptr, nullptr);
    BlockingItem first;
    uint32_t firstThread = 0;
    std::thread runner([&] {
        firstThread = CurrentThreadId();
        dispatcher.PostAndRun(Item(&BlockingItem::Run, 1, &first));
    });
    // Item 1 must be inside its callback before the second post. Otherwise the dispatcher might
    // still be idle and item 2 would run on this thread.
    ASSERT_TRUE(WaitUntil([&] { return first.inside.load(); }, 5000));

    dispatcher.PostAndRun(Item(&RecordItem, 2));
    EXPECT_EQ(1u, journal_.RanCount());  // returned without running item 2

    first.gate.Open();
    // The first thread runs item 2 before its own PostAndRun returns, so the join is enough to
    // wait for both items.
    runner.join();
    EXPECT_TRUE(first.passed);
    ASSERT_EQ((std::vector<intptr_t>{1, 2}), journal_.ran);
    EXPECT_EQ(firstThread, journal_.ThreadOf(1));
}

// Gives the run lock up, then waits (bounded) until the next item has run.
struct ReleasingItem {
    Gate nextRan;
    bool sawNext = false;
    bool releasedFlag = false;

    static void Run(void* context, CallbackArgs* args) {
        ReleasingItem* self = static_cast<ReleasingItem*>(context);
        gJournal->Ran(reinterpret_cast<intptr_t>(args->argument));
        // From here another thread may run the next item although this callback goes on. If the
        // lock were kept, item 2 would wait behind this callback, Pass would time out after 10 s
        // and sawNext would stay false.
        args->token->Release();
        args->token->Release();  // only the first call counts
        self->releasedFlag = args->token->IsReleased();
        self->sawNext = self->nextRan.Pass(10000);
    }
};

struct SignallingItem {
    Gate* gate;
    static void Run(void* context, CallbackArgs* args) {
        gJournal->Ran(reinterpret_cast<intptr_t>(args->argument));
        // Opened after the id is recorded, so the journal already holds item 2 when the waiting
        // item goes on.
        static_cast<SignallingItem*>(context)->gate->Open();
    }
};

TEST_F(ThreadNeutralDispatcherTest, ReleasedTokenMovesTheNextItemToAnotherThread) {
    // The argument is false although two threads run items: it concerns the threads that post, and
    // here only one does.
    ThreadNeutralDispatcher dispatcher(false, nullptr, nullptr);
    ReleasingItem first;
    SignallingItem second{&first.nextRan};
    dispatcher.Post(Item(&ReleasingItem::Run, 1, &first));
    dispatcher.Post(Item(&SignallingItem::Run, 2, &second));

    dispatcher.Run();  // item 1 runs here and blocks until item 2 ran elsewhere

    EXPECT_TRUE(first.releasedFlag);
    EXPECT_TRUE(first.sawNext);
    ASSERT_EQ((std::vector<intptr_t>{1, 2}), journal_.ran);
    EXPECT_EQ(CurrentThreadId(), journal_.ThreadOf(0));
    EXPECT_NE(CurrentThreadId(), journal_.ThreadOf(1));
}

TEST_F(ThreadNeutralDispatcherTest, ReleasedTokenWithNothingQueuedLeavesTheDispatcherIdle) {
    ThreadNeutralDispatcher dispatcher(false, nullptr, nullptr);
    ReleasingItem first;
    // There is no second item to open the gate this time, so it is opened beforehand; item 1 would
    // otherwise wait its full 10 s.
    first.nextRan.Open();
    dispatcher.PostAndRun(Item(&ReleasingItem::Run, 1, &first));
    dispatcher.PostAndRun(Item(&RecordItem, 2));
    ASSERT_EQ((std::vector<intptr_t>{1, 2}), journal_.ran);
    // The post ran at once on this thread, so the released token left no owner behind that would
    // have kept the item queued.
    EXPECT_EQ(CurrentThreadId(), journal_.ThreadOf(1));
}

TEST_F(ThreadNeutralDispatcherTest, ThrowingCallbackIsLoggedAndTheNextItemRuns) {
    LogCapture log;
    ThreadNeutralDispatcher dispatcher(false, nullptr, nullptr);
    // Queued without running, so that one run meets both items and has to go on after the
    // exception.
    dispatcher.Post(Item(&ThrowingItem, 1));
    dispatcher.PostAndRun(Item(&RecordItem, 2));
    EXPECT_EQ((std::vector<intptr_t>{1, 2}), journal_.ran);
    ASSERT_EQ(1u, log.Count());
    EXPECT_EQ("unhandled exception from callback:\nboom\n", log.Lines()[0]);
}

// The stop table: three items queued, then a stop.
struct StopCase {
    const char* name;
    bool drain;
    // The exact ids in order. In each row the two lists together hold all three items: none is
    // lost, and none is both run and discarded.
    std::vector<intptr_t> ran;
    std::vector<intptr_t> discarded;
};

class DispatcherStopTest : public ThreadNeutralDispatcherTest,
                           public ::testing::WithParamInterface<StopCase> {};

TEST_P(DispatcherStopTest, RunsOrDiscardsTheQueueAndIgnoresLaterPosts) {
    const StopCase& c = GetParam();
    ThreadNeutralDispatcher dispatcher(false, &DiscardItem, nullptr);
    for (intptr_t id = 1; id <= 3; ++id) dispatcher.Post(Item(&RecordItem, id));

    EXPECT_TRUE(dispatcher.Stop(c.drain));
    EXPECT_EQ(c.ran, journal_.ran);
    EXPECT_EQ(c.discarded, journal_.discarded);

    // Items posted after the stop vanish: they are neither run nor passed to the discard callback,
    // so both lists stay as they were.
    dispatcher.PostAndRun(Item(&RecordItem, 4));
    dispatcher.Post(Item(&RecordItem, 5));
    dispatcher.Run();
    // The opposite mode cannot change the outcome: in the Discarding row this Stop(true) still
    // runs none of the three items.
    EXPECT_TRUE(dispatcher.Stop(!c.drain));  // only waits for the first stop
    EXPECT_EQ(c.ran, journal_.ran);
    EXPECT_EQ(c.discarded, journal_.discarded);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, DispatcherStopTest,
    ::testing::Values(StopCase{"Discarding", false, {}, {1, 2, 3}},
                      StopCase{"Draining", true, {1, 2, 3}, {}}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// The destructor behaves like a stop without draining: the queued items go to the discard callback
// in posting order.
TEST_F(ThreadNeutralDispatcherTest, DestroyingTheHandleDiscardsWhatIsQueued) {
    {
        ThreadNeutralDispatcher dispatcher(false, &DiscardItem, nullptr);
        dispatcher.Post(Item(&RecordItem, 1));
        dispatcher.Post(Item(&RecordItem, 2));
    }
    EXPECT_TRUE(journal_.ran.empty());
    EXPECT_EQ((std::vector<intptr_t>{1, 2}), journal_.discarded);
}

// Stops its own dispatcher from inside a callback.
struct StoppingItem {
    ThreadNeutralDispatcher* dispatcher;
    bool stopResult = true;
    static void Run(void* context, CallbackArgs* args) {
        StoppingItem* self = static_cast<StoppingItem*>(context);
        gJournal->Ran(reinterpret_cast<intptr_t>(args->argument));
        // The stop cannot complete while this callback is still on the stack, so the call has to
        // give up and return false.
        self->stopResult = self->dispatcher->Stop(true);
    }
};

TEST_F(ThreadNeutralDispatcherTest, StopFromOwnCallbackTimesOutAndCompletesAfterIt) {
    ThreadNeutralDispatcher dispatcher(false, &DiscardItem, nullptr);
    StoppingItem stopper{&dispatcher};
    dispatcher.Post(Item(&StoppingItem::Run, 1, &stopper));
    dispatcher.Post(Item(&RecordItem, 2));
    dispatcher.Run();

    // The stop asked for draining, so item 2 is run by the same Run after the callback returned
    // and is not discarded. By then the stop is complete, and asking again gives true.
    EXPECT_FALSE(stopper.stopResult);  // waited the full 2000 ms
    EXPECT_EQ((std::vector<intptr_t>{1, 2}), journal_.ran);
    EXPECT_TRUE(dispatcher.Stop(true));
}

// Item 1 gives the run lock up and returns only once item 2 runs elsewhere;
// item 2 holds its pool thread until the test opens its gate.
struct HandOverItems {
    std::atomic<bool> secondStarted{false};
    Gate secondGate;
    bool firstSawSecond = false;
    bool secondPassed = false;

    static void First(void* context, CallbackArgs* args) {
        HandOverItems* self = static_cast<HandOverItems*>(context);
        gJournal->Ran(reinterpret_cast<intptr_t>(args->argument));
        // Without this the second item could not start, and the wait on the next line would use up
        // its 5 s.
        args->token->Release();
        self->firstSawSecond = WaitUntil([&] { return self->secondStarted.load(); }, 5000);
    }
    static void Second(void* context, CallbackArgs* args) {
        HandOverItems* self = static_cast<HandOverItems*>(context);
        gJournal->Ran(reinterpret_cast<intptr_t>(args->argument));
        self->secondStarted = true;
        // Waits longer than the 8 s the test allows for the stop, so this item is still running
        // when the stop gives up.
        self->secondPassed = self->secondGate.Pass(10000);
    }
};

// The stopper thread runs item 1 inside Stop; item 1 hands the queue over to a pool thread, where
// item 2 blocks with item 3 behind it. Stop must notice that this other thread is still busy and
// return false, while the drain goes on and finishes later.
TEST_F(ThreadNeutralDispatcherTest, DrainingStopWaitsForThePoolWorkerStillRunningItems) {
    ThreadNeutralDispatcher dispatcher(false, &DiscardItem, nullptr);
    HandOverItems items;
    dispatcher.Post(Item(&HandOverItems::First, 1, &items));
    dispatcher.Post(Item(&HandOverItems::Second, 2, &items));
    dispatcher.Post(Item(&RecordItem, 3));

    std::atomic<bool> stopReturned(false);
    bool stopResult = true;
    size_t ranWhenStopReturned = 0;
    std::thread stopper([&] {
        stopResult = dispatcher.Stop(true);  // item 1 runs here
        // Counted right after Stop and before the gate opens, so item 3 cannot slip in: items 1
        // and 2 have started, which makes 2.
        ranWhenStopReturned = journal_.RanCount();
        stopReturned = true;
    });
    // Has to end before the gate is opened, as it shows that Stop returned by itself. The limit
    // leaves room for the 2000 ms after which Stop gives up.
    bool returnedBeforeGate = WaitUntil([&] { return stopReturned.load(); }, 8000);
    items.secondGate.Open();
    stopper.join();

    EXPECT_TRUE(items.firstSawSecond);
    EXPECT_TRUE(returnedBeforeGate);
    // Item 2 was still running on the pool thread: the stop was not complete.
    EXPECT_FALSE(stopResult);
    EXPECT_EQ(2u, ranWhenStopReturned);
    // Item 3 runs only after item 2 has left its gate, on a thread the test cannot join, hence the
    // bounded wait.
    ASSERT_TRUE(WaitUntil([&] { return journal_.RanCount() == 3; }, 5000));
    EXPECT_TRUE(items.secondPassed);
    EXPECT_TRUE(dispatcher.Stop(true));
    EXPECT_EQ((std::vector<intptr_t>{1, 2, 3}), journal_.ran);
    EXPECT_TRUE(journal_.discarded.empty());
}

// Deletes the dispatcher's handle from inside one of its callbacks.
struct HandleDeletingItem {
    ThreadNeutralDispatcher* dispatcher;
    std::atomic<bool> returned{false};
    std::atomic<bool> discardedAfterReturn{false};
    std::atomic<int> discards{0};

    static void Run(void* context, CallbackArgs*) {
        HandleDeletingItem* self = static_cast<HandleDeletingItem*>(context);
        delete self->dispatcher;  // waits 2000 ms: its own callback is running
        // Writes to the item, which belongs to the test and outlives the dispatcher. The discard
        // callback reads this flag to tell whether the delete had already returned.
        self->returned = true;
    }
};

// The discarded item is a RecordItem without context, so the discard callback can find the test's
// state only through this pointer.
HandleDeletingItem* gDeleting = nullptr;

void DiscardAfterDelete(CallbackWorkItemInternal*) {
    // Copies the state at the moment of the discard: true only when the delete in the callback had
    // come back before it.
    gDeleting->discardedAfterReturn = gDeleting->returned.load();
    ++gDeleting->discards;
}

TEST_F(ThreadNeutralDispatcherTest, RunKeepsTheDispatcherAliveWhenItsHandleGoesInACallback) {
    HandleDeletingItem item;
    gDeleting = &item;
    item.dispatcher = new ThreadNeutralDispatcher(false, &DiscardAfterDelete, nullptr);
    ThreadNeutralDispatcher* dispatcher = item.dispatcher;
    dispatcher->Post(Item(&HandleDeletingItem::Run, 1, &item));
    dispatcher->Post(Item(&RecordItem, 2));
    // The handle is deleted while this call is on the stack, so the run must keep what it uses
    // alive until it ends. Afterwards the pointer is dangling and must not be used.
    dispatcher->Run();

    EXPECT_TRUE(item.returned.load());
    // The queued item was discarded once, by the run, after the callback.
    EXPECT_EQ(1, item.discards.load());
    EXPECT_TRUE(item.discardedAfterReturn.load());
    // The deleting item writes nothing to the journal, so an empty list means that item 2 was not
    // run.
    EXPECT_TRUE(journal_.ran.empty());
    gDeleting = nullptr;
}

// A monitor that records what the dispatcher reports.
class RecordingMonitor : public ThreadNeutralDispatcher::IPerformanceMonitor {
public:
    void OnQueueDepth(int depth) override { depths.push_back(depth); }
    void OnDispatchDelay(const int64_t* enqueue, const int64_t* dequeue) override {
        // Copies the two tick values, so nothing depends on how long the pointers stay valid.
        delays.push_back({*enqueue, *dequeue});
    }
    std::vector<int> depths;
    std::vector<std::pair<int64_t, int64_t>> delays;
};

// Posts at 0, 1 and 2 s and runs at 3 s on a clock that moves only by hand. All three items share
// the same dequeue time and have waited 3, 2 and 1 s.
TEST_F(ThreadNeutralDispatcherTest, MonitorHearsDepthsAndWaits) {
    UtilTest::ScopedManualClock clock;
    const int64_t t0 = UtilTest::ScopedManualClock::kStartTicks;
    const int64_t second = UtilTest::ScopedManualClock::kFrequency;
    RecordingMonitor monitor;
    {
        ThreadNeutralDispatcher dispatcher(false, nullptr, &monitor);
        dispatcher.Post(Item(&RecordItem, 1));
        clock.AdvanceSeconds(1);
        dispatcher.Post(Item(&RecordItem, 2));
        clock.AdvanceSeconds(1);
        dispatcher.Post(Item(&RecordItem, 3));
        clock.AdvanceSeconds(1);
        dispatcher.Run();
    }
    // The depth includes the item just posted. Taking items out reports nothing, or more than
    // three values would be here.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), monitor.depths);
    std::vector<std::pair<int64_t, int64_t>> expected = {
        {t0, t0 + 3 * second}, {t0 + second, t0 + 3 * second}, {t0 + 2 * second, t0 + 3 * second}};
    EXPECT_EQ(expected, monitor.delays);
}

// A monitor that fails as the real one does when the heap is exhausted.
class FailingMonitor : public ThreadNeutralDispatcher::IPerformanceMonitor {
public:
    void OnQueueDepth(int) override { throw std::bad_alloc(); }
    void OnDispatchDelay(const int64_t*, const int64_t*) override { throw std::bad_alloc(); }
};

// The monitor throws both when an item is queued and when it is taken out. Neither exception may
// reach the caller, lose an item or leave the dispatcher marked as running.
TEST_F(ThreadNeutralDispatcherTest, FailingMonitorCostsNeitherPostsNorItems) {
    FailingMonitor monitor;
    ThreadNeutralDispatcher dispatcher(false, nullptr, &monitor);
    EXPECT_NO_THROW(dispatcher.Post(Item(&RecordItem, 1)));
    EXPECT_NO_THROW(dispatcher.PostAndRun(Item(&RecordItem, 2)));
    EXPECT_EQ((std::vector<intptr_t>{1, 2}), journal_.ran);
    EXPECT_FALSE(dispatcher.IsDispatchingOnCurrentThread());
    EXPECT_NO_THROW(dispatcher.PostAndRun(Item(&RecordItem, 3)));
    EXPECT_TRUE(dispatcher.Stop(true));
    EXPECT_EQ((std::vector<intptr_t>{1, 2, 3}), journal_.ran);
}

// Two threads post one item each at the same moment, rounds times over, and
// nothing runs the dispatcher afterwards: an item whose wake-up was lost (the
// rerun request failing against a runner that just let go) is never run.
struct CountingItem {
    std::atomic<int> total{0};
    static void Run(void* context, CallbackArgs*) { ++static_cast<CountingItem*>(context)->total; }
};

TEST_F(ThreadNeutralDispatcherTest, SimultaneousPostsAreNeverLeftBehind) {
    const int kRounds = 100000;
    ThreadNeutralDispatcher dispatcher(true, nullptr, nullptr);
    CountingItem counter;
    int stuckRound = -1;
    EXPECT_TRUE(UtilTest::RunRace(kRounds, UtilTest::RaceRound{
        nullptr,
        [&](int) { dispatcher.PostAndRun(Item(&CountingItem::Run, 0, &counter)); },
        [&](int) { dispatcher.PostAndRun(Item(&CountingItem::Run, 0, &counter)); },
        [&](int i) {
            // After round i both items of every round must have run: 2 after round 0, 200000 after
            // the last. The wait is needed because one thread may return while the other still
            // runs its item. Once a round is stuck the later ones skip the check, as each would
            // otherwise wait 2 s.
            if (stuckRound < 0 &&
                !UtilTest::SpinUntil([&] { return counter.total.load() == 2 * (i + 1); }, 2000)) {
                stuckRound = i;
            }
        }}));
    EXPECT_EQ(-1, stuckRound);
}

// The stress run: producers post numbered items (PostAndRun), other threads
// only call Run, and every seventh item gives its token up so that the queue
// keeps moving to pool threads. Every item must run exactly once, in each
// producer's order, never two at a time; an item left behind by a lost
// wake-up is never run, and the bounded wait at the end fails.
struct StressState {
    static constexpr int kProducers = 4;
    static constexpr int kItemsPerProducer = 20000;

    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> outOfOrder{0};
    std::atomic<int> total{0};
    int nextSeq[kProducers] = {};  // touched only inside callbacks

    static void Run(void* context, CallbackArgs* args) {
        StressState* self = static_cast<StressState*>(context);
        // The old value is 1 only when another callback is between this line and the store below,
        // which is exactly an overlap.
        if (self->inside.exchange(1) != 0) ++self->overlaps;
        intptr_t tag = reinterpret_cast<intptr_t>(args->argument);
        // The tag is producer * 20000 + number: 45003 is item 5003 of producer 2.
        int producer = static_cast<int>(tag / kItemsPerProducer);
        int seq = static_cast<int>(tag % kItemsPerProducer);
        if (self->nextSeq[producer] != seq) ++self->outOfOrder;
        // Set from seq and not counted up, so one gap or repeat does not make every later item of
        // that producer look wrong.
        self->nextSeq[producer] = seq + 1;
        bool release = seq % 7 == 3;
        // Cleared before the token is released. After the release the next item may start on
        // another thread at once, and a flag still set would count as an overlap.
        self->inside.store(0);
        ++self->total;
        // True for the items 3, 10, 17 and so on of each producer. It comes last, as the state
        // belongs to whichever callback runs next.
        if (release) args->token->Release();
    }
};

class DispatcherStressTest : public ::testing::TestWithParam<bool> {};

TEST_P(DispatcherStressTest, EveryItemRunsOnceInOrderOneAtATime) {
    const bool multiProducer = GetParam();
    const int producers = multiProducer ? StressState::kProducers : 1;
    // Declared before the dispatcher and so destroyed after it, because the callbacks write to it.
    StressState state;
    ThreadNeutralDispatcher dispatcher(multiProducer, nullptr, nullptr);
    std::atomic<bool> producing(true);

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        // p is captured by value, since the loop changes it while the threads already run.
        threads.emplace_back([&, p] {
            for (int i = 0; i < StressState::kItemsPerProducer; ++i) {
                intptr_t tag = static_cast<intptr_t>(p) * StressState::kItemsPerProducer + i;
                dispatcher.PostAndRun(Item(&StressState::Run, tag, &state));
            }
        });
    }
    // These threads post nothing; they only compete with the producers and the pool for the right
    // to run the queue.
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (producing.load()) {
                dispatcher.Run();
                YieldThread();
            }
        });
    }
    for (int p = 0; p < producers; ++p) threads[p].join();
    // Cleared only after the last post, so the runners compete during the whole production. Once
    // they are joined the test calls Run no more, and what is still queued depends on the
    // dispatcher's own wake-ups.
    producing = false;
    for (size_t t = producers; t < threads.size(); ++t) threads[t].join();

    const int expected = producers * StressState::kItemsPerProducer;
    EXPECT_TRUE(WaitUntil([&] { return state.total.load() == expected; }, 30000))
        << state.total.load() << " of " << expected << " ran";
    EXPECT_TRUE(dispatcher.Stop(true));
    // Read again after the stop, because an item that ran twice could push the total beyond the
    // value the wait was content with.
    EXPECT_EQ(expected, state.total.load());
    EXPECT_EQ(0, state.overlaps.load());
    EXPECT_EQ(0, state.outOfOrder.load());
    // Together with no item out of order, a next number of 20000 means that each producer's items
    // ran from first to last without a gap.
    for (int p = 0; p < producers; ++p) EXPECT_EQ(StressState::kItemsPerProducer, state.nextSeq[p]);
}

// false runs one producer with 20000 items, true runs four with 80000 in all.
INSTANTIATE_TEST_SUITE_P(Producers, DispatcherStressTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "MultiProducer" : "SingleProducer";
                         });

}  // namespace
}  // namespace Util
}  // namespace Vantrel
