/*
 * Checks that a pending result is settled once, by completion or by failure, and that its
 * callback, its waiters and its wait handle all see that one outcome. The callbacks are plain
 * functions, so they reach the running test's data through global pointers that each test or
 * fixture sets before completing and clears at the end. The first fixture mostly settles results
 * on the test's own thread, and two of its tests let the callback destroy the result. The race
 * fixture repeats a setup, two competing sides and a check over many rounds, all working on one
 * shared result pointer.
 */
#include <util/AsyncResult.h>

#include <RaceTestSupport.h>
#include <UtilTestSupport.h>

#include <gtest/gtest.h>


#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace Vantrel {
namespace Util {
namespace {

using UtilTest::LogCapture;
using UtilTest::RaceRound;
using UtilTest::RunRace;

// Counts the callbacks a result ran and remembers the result they got.
struct CallbackRecord {
    std::atomic<int> calls{0};
    // Not atomic, unlike calls: the tests reading it complete the result on their own thread, so
    // the callback has finished before they look.
    IAsyncResult* last = nullptr;
};

// Valid only between SetUp and TearDown. RecordingCallback dereferences it unchecked, so a result
// using that callback must not complete outside this span.
CallbackRecord* gRecord = nullptr;

void RecordingCallback(IAsyncResult* result) {
    ++gRecord->calls;
    gRecord->last = result;
}

void ThrowingCallback(IAsyncResult*) { throw std::runtime_error("callback broke"); }

class AsyncResultTest : public ::testing::Test {
protected:
    void SetUp() override { gRecord = &record_; }
    void TearDown() override { gRecord = nullptr; }

    CallbackRecord record_;
};

TEST_F(AsyncResultTest, NewResultIsPending) {
    AsyncResult result;
    EXPECT_FALSE(result.IsCompleted());
    EXPECT_FALSE(result.IsCancelled());
    EXPECT_FALSE(result.IsCompletedSynchronously());
    EXPECT_EQ(nullptr, result.GetState());
    EXPECT_EQ(nullptr, result.GetContext());
}

TEST_F(AsyncResultTest, CompletesOnceAndRunsTheCallbackOnce) {
    AsyncResult result;
    int state = 0, context = 0;
    result.SetCallback(&RecordingCallback, &state, &context);

    EXPECT_TRUE(result.Complete(true));
    // The losing call passes the opposite flag, so the IsCompletedSynchronously check below also
    // shows that it did not overwrite the first outcome.
    EXPECT_FALSE(result.Complete(false));

    EXPECT_EQ(1, record_.calls.load());
    EXPECT_EQ(&result, record_.last);
    EXPECT_TRUE(result.IsCompleted());
    EXPECT_TRUE(result.IsCompletedSynchronously());
    EXPECT_EQ(&state, result.GetState());
    EXPECT_EQ(&context, result.GetContext());
    EXPECT_TRUE(result.Wait(0));
}

// The flag reads false both while pending and after an asynchronous completion, so it cannot tell
// the two apart; IsCompleted does.
TEST_F(AsyncResultTest, SynchronousFlagIsFalseBeforeCompletion) {
    AsyncResult result;
    EXPECT_FALSE(result.IsCompletedSynchronously());
    result.Complete(false);
    EXPECT_FALSE(result.IsCompletedSynchronously());
}

TEST_F(AsyncResultTest, EveryWaitRethrowsTheStoredFailure) {
    AsyncResult result;
    result.SetCallback(&RecordingCallback, nullptr, nullptr);
    try {
        // A real throw is needed here, because std::current_exception gives a null pointer outside
        // a handler. The pointer keeps the dynamic type, which is why the wait can be expected to
        // throw invalid_argument and not just some exception.
        throw std::invalid_argument("pipe broken");
    } catch (...) {
        EXPECT_TRUE(result.SetException(std::current_exception(), false));
    }
    EXPECT_EQ(1, record_.calls.load());
    EXPECT_TRUE(result.IsCompleted());
    EXPECT_THROW(result.Wait(0), std::invalid_argument);
    // A second wait, now without a time limit, must neither block nor find the failure used up by
    // the first.
    EXPECT_EQ("pipe broken", UtilTest::ThrownText([&] { result.Wait(-1); }));
}

TEST_F(AsyncResultTest, FailureGivenByReferenceKeepsItsText) {
    AsyncResult result;
    EXPECT_TRUE(result.SetException(std::runtime_error("write failed"), true));
    EXPECT_EQ("write failed", UtilTest::ThrownText([&] { result.Wait(0); }));
    EXPECT_TRUE(result.IsCompletedSynchronously());
}

TEST_F(AsyncResultTest, FailureAfterCompletionChangesNothing) {
    AsyncResult result;
    result.SetCallback(&RecordingCallback, nullptr, nullptr);
    ASSERT_TRUE(result.Complete(false));
    // Passes true where the completion passed false, so a late failure that touched the flag would
    // show up below.
    EXPECT_FALSE(result.SetException(std::runtime_error("too late"), true));
    EXPECT_TRUE(result.Wait(0));
    EXPECT_FALSE(result.IsCompletedSynchronously());
    EXPECT_EQ(1, record_.calls.load());
}

TEST_F(AsyncResultTest, SecondFailureKeepsTheFirst) {
    AsyncResult result;
    EXPECT_TRUE(result.SetException(std::runtime_error("first"), false));
    EXPECT_FALSE(result.SetException(std::runtime_error("second"), false));
    EXPECT_EQ("first", UtilTest::ThrownText([&] { result.Wait(0); }));
}

TEST_F(AsyncResultTest, ThrowingCallbackIsLoggedAndTheCompletionCounts) {
    LogCapture log;
    AsyncResult result;
    result.SetCallback(&ThrowingCallback, nullptr, nullptr);
    EXPECT_TRUE(result.Complete(false));
    ASSERT_EQ(1u, log.Count());
    EXPECT_EQ("Unhandled exception from asynccallback:\ncallback broke\n", log.Lines()[0]);
    // The callback's exception is only logged. Were it stored as the result's failure, this wait
    // would throw instead of returning true.
    EXPECT_TRUE(result.Wait(0));
}

TEST_F(AsyncResultTest, ZeroWaitOnPendingResultReturnsFalse) {
    AsyncResult result;
    EXPECT_FALSE(result.Wait(0));
    EXPECT_FALSE(result.IsCompleted());
}

TEST_F(AsyncResultTest, InfiniteWaitReturnsOnceAnotherThreadCompletes) {
    AsyncResult result;
    std::atomic<bool> waiting(false);
    std::thread completer([&] {
        UtilTest::WaitUntil([&] { return waiting.load(); }, 5000);
        // The flag is set just before the wait starts, so the pause makes it likely that the
        // waiter is already blocked when the completion comes. The expected value is the same if
        // it is not.
        SleepMilliseconds(20);
        result.Complete(false);
    });
    waiting = true;
    // Bounded by the completer: it completes within about 5 s in any case.
    EXPECT_TRUE(result.Wait(-1));
    // Destroying a std::thread that is still joinable ends the process, and the thread also uses
    // this function's locals.
    completer.join();
}

TEST_F(AsyncResultTest, WaitHandleAfterCompletionIsSignalled) {
    AsyncResult result;
    result.Complete(false);
    // The handle is first requested after the completion, so no later call will signal it: it has
    // to come back already signalled.
    EventHandle event = result.GetWaitHandle();
    EXPECT_TRUE(WaitForEvent(event, 0));
    EXPECT_EQ(event, result.GetWaitHandle());
}

TEST_F(AsyncResultTest, WaitHandleBeforeCompletionIsSignalledByIt) {
    AsyncResult result;
    // Here the event exists before the completion, which therefore has to signal it itself.
    EventHandle event = result.GetWaitHandle();
    EXPECT_FALSE(WaitForEvent(event, 0));
    result.Complete(false);
    EXPECT_TRUE(WaitForEvent(event, 0));
}

// The callback destroys the result and overwrites its memory; the completion
// must not write to it afterwards.
struct FreedByCallback {
    // Raw storage rather than an AsyncResult member: no destructor runs on it again after the
    // callback, and the bytes can still be inspected once the object is gone.
    alignas(AsyncResult) unsigned char memory[sizeof(AsyncResult)];
    AsyncResult* result = nullptr;
};

FreedByCallback* gFreed = nullptr;

void DestroyingCallback(IAsyncResult* result) {
    // Only the destructor is called, since the object was built by placement new in memory that
    // delete must not free.
    static_cast<AsyncResult*>(result)->~AsyncResult();
    std::memset(gFreed->memory, 0xDD, sizeof(gFreed->memory));
}

bool AllBytesAre(const unsigned char* bytes, size_t size, unsigned char value) {
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != value) return false;
    }
    return true;
}

TEST_F(AsyncResultTest, CallbackMayDestroyTheResult) {
    FreedByCallback slot;
    gFreed = &slot;
    // The second pass asks for the wait handle first, so the completion also has an event to deal
    // with before the callback destroys the result.
    for (int withEvent = 0; withEvent < 2; ++withEvent) {
        slot.result = new (slot.memory) AsyncResult();
        slot.result->SetCallback(&DestroyingCallback, nullptr, nullptr);
        if (withEvent) slot.result->GetWaitHandle();
        // The object is gone by the time this returns, so the return value must not come from one
        // of its members. Any later write into the object that changes a byte breaks the 0xDD
        // pattern.
        EXPECT_TRUE(slot.result->Complete(false));
        EXPECT_TRUE(AllBytesAre(slot.memory, sizeof(slot.memory), 0xDD)) << withEvent;
    }
    gFreed = nullptr;
}

// Covers the same rule on the failure path, where a stored exception is part of the object being
// destroyed.
TEST_F(AsyncResultTest, FailingCallbackMayDestroyTheResult) {
    FreedByCallback slot;
    gFreed = &slot;
    slot.result = new (slot.memory) AsyncResult();
    slot.result->SetCallback(&DestroyingCallback, nullptr, nullptr);
    EXPECT_TRUE(slot.result->SetException(std::runtime_error("gone"), false));
    EXPECT_TRUE(AllBytesAre(slot.memory, sizeof(slot.memory), 0xDD));
    gFreed = nullptr;
}

// Every race below runs many rounds on a fresh result; RunRace starts the two
// sides at the same moment.
class AsyncResultRaceTest : public ::testing::Test {
protected:
    static constexpr int kRounds = 2000;

    // Frees the last round's result. The pointer is null when a round's waiter has already deleted
    // it, which delete accepts.
    void TearDown() override { delete result_; }

    // Setup of every round: a fresh result.
    std::function<void(int)> Fresh() {
        // The old result is deleted only when the next round is set up, so a round's check can
        // still use it. The lambda captures the fixture and must not outlive it.
        return [this](int) {
            delete result_;
            result_ = new AsyncResult();
        };
    }

    AsyncResult* result_ = nullptr;
};

// The limited wait turns a lost wake-up into a false return that names its round, instead of a
// hanging test.
TEST_F(AsyncResultRaceTest, CompletionRacingWithWaitIsNeverMissed) {
    bool waited = false;
    EXPECT_TRUE(RunRace(kRounds, RaceRound{
        Fresh(),
        [&](int) { result_->Complete(false); },
        [&](int) { waited = result_->Wait(5000); },
        [&](int i) { ASSERT_TRUE(waited) << "round " << i; }}));
}

// Either order may occur in a round: a handle made first must be signalled by the completion, and
// one made afterwards must start signalled.
TEST_F(AsyncResultRaceTest, CompletionRacingWithWaitHandleAlwaysSignalsIt) {
    EventHandle event = nullptr;
    EXPECT_TRUE(RunRace(kRounds, RaceRound{
        Fresh(),
        [&](int) { result_->Complete(false); },
        [&](int) { event = result_->GetWaitHandle(); },
        [&](int i) { ASSERT_TRUE(WaitForEvent(event, 0)) << "round " << i; }}));
}

TEST_F(AsyncResultRaceTest, TwoWaitHandleCallsAgreeOnOneEvent) {
    EventHandle first = nullptr, second = nullptr;
    EXPECT_TRUE(RunRace(kRounds, RaceRound{
        Fresh(),
        [&](int) { first = result_->GetWaitHandle(); },
        [&](int) { second = result_->GetWaitHandle(); },
        [&](int i) {
            ASSERT_EQ(first, second) << "round " << i;
            // Completing only after both calls have returned shows that the event they agreed on
            // is also the one the result signals.
            result_->Complete(false);
            ASSERT_TRUE(WaitForEvent(first, 0)) << "round " << i;
        }}));
}

// The waiter frees the result as soon as its wait returns and makes a new
// event at once, which usually takes the freed event's handle value: a
// completion still busy with the freed result would signal the new event.
TEST_F(AsyncResultRaceTest, WaiterMayFreeTheResultAsSoonAsItsWaitReturns) {
    EventHandle fresh = nullptr;
    int strays = 0;
    EXPECT_TRUE(RunRace(kRounds, RaceRound{
        [&](int) {
            result_ = new AsyncResult();
            // Creates the event up front, so the completion has one to signal and deleting the
            // result frees a handle value for reuse.
            result_->GetWaitHandle();
        },
        [&](int) { result_->Complete(false); },
        [&](int) {
            result_->Wait(5000);
            delete result_;
            result_ = nullptr;
            // Starts unsignalled and nothing in this test sets it, so a signal can only be a stray
            // one. Being manual-reset, it stays signalled until the check looks.
            fresh = CreateManualResetEvent(false);
        },
        [&](int) {
            // Strays are counted rather than asserted here, so the event is closed in every round.
            if (WaitForEvent(fresh, 0)) ++strays;
            CloseEvent(fresh);
        }}));
    EXPECT_EQ(0, strays);
}

// If a waiter could see the completion before the stored exception, its wait would return normally
// and the text would not match.
TEST_F(AsyncResultRaceTest, FailureRacingWithWaitAlwaysCarriesItsText) {
    std::string seen;
    EXPECT_TRUE(RunRace(kRounds, RaceRound{
        Fresh(),
        [&](int) { result_->SetException(std::runtime_error("disconnected"), false); },
        [&](int) { seen = UtilTest::ThrownText([&] { result_->Wait(5000); }); },
        [&](int i) { ASSERT_EQ("disconnected", seen) << "round " << i; }}));
}

TEST_F(AsyncResultRaceTest, FailureRacingWithCompletionHasOneWinner) {
    bool failed = false, completed = false;
    EXPECT_TRUE(RunRace(kRounds, RaceRound{
        Fresh(),
        [&](int) { failed = result_->SetException(std::runtime_error("lost"), false); },
        [&](int) { completed = result_->Complete(false); },
        [&](int i) {
            // The two return values must differ: exactly one side may claim the outcome.
            ASSERT_NE(failed, completed) << "round " << i;
            // ThrownText is expected to give an empty string when nothing is thrown, so the text
            // has to match the winner: "lost" if SetException returned true, empty if Complete
            // did.
            ASSERT_EQ(failed ? "lost" : "", UtilTest::ThrownText([&] { result_->Wait(0); })) << "round " << i;
        }}));
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
