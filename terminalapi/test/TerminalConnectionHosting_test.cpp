// How CreateComponent completes, over made-up windows and a timer queue the
// test fires: the window check at once or by the 100 ms poll, the frame that
// must be visible to be hidden, the failures, QueryComponentTimer with its
// due times and its hand-over between the answer and the timer thread, and
// the mapAcidToHwnd2 road.
#include <terminalapi/TerminalConnection.h>

#include <ConnectionTestSupport.h>
#include <FakeMessageBus.h>
#include <FakeTimerQueue.h>
#include <FakeWindows.h>

#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <qevdornmsg_messages.h>

#include <windows.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

using test::AcidToHwnd;
using test::ComponentCreated;
using test::CountedCallback;
using test::FakeHandle;
using test::FakeMessageBus;
using test::FakeTimerQueue;
using test::FakeWindows;
using test::LocalFailure;
using test::Outcome;
using test::PrintedRequest;
using test::RemoteFailure;
using Vantrel::UtilTest::LogCapture;

// Follows component creation from the bus answer to the completed future, with windows whose size
// and visibility the test sets and timers it fires by hand, so nothing waits for real time. Create
// sends the request and keeps its id; the test answers it, fires timers if needed, and reads the
// future, the order of hook and callback, the log and the timer deletions. The due time tells the
// timers apart: 100 ms for the window check, 15000 ms after an answer without the handle, cut to
// 500 ms once the handle is there.
const HWND kComponent = FakeHandle(0xABC);
const HWND kFrame = FakeHandle(0xDEF);
const RECT kSized = {10, 20, 110, 70};
// Top and bottom are both 20, so the height is 0 and the window counts as not sized yet; kSized is
// 100 by 50.
const RECT kFlat = {10, 20, 110, 20};

// Records its created-hook calls, and with them the order of hook and
// callback.
class RecordingConnection : public TerminalConnection {
public:
    explicit RecordingConnection(const std::shared_ptr<IMessageBus>& bus) : TerminalConnection(bus) {}
    void OnComponentCreated(const Component& component) override {
        // The hook runs on the thread that completes the component, which in the hand-over test is
        // a timer or an answer thread, so the list needs the lock.
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back("created " + std::to_string(component.acid) + " " + component.cookie);
    }
    void Note(const std::string& event) {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(event);
    }
    std::vector<std::string> Events() {
        // The copy is made under the lock, so a test can compare it while other threads go on
        // adding.
        std::lock_guard<std::mutex> guard(mutex);
        return events;
    }

private:
    std::mutex mutex;
    std::vector<std::string> events;
};

class HostingTest : public ::testing::Test {
protected:
    HostingTest()
        : bus(std::make_shared<FakeMessageBus>()),
          connection(std::make_shared<RecordingConnection>(bus)) {
        windows.Add(kFrame, RECT{0, 0, 400, 300}, nullptr, true, nullptr);
        // Sized, and in a visible frame: the window is ready by default, and a test changes only
        // the part it wants to be missing.
        windows.Add(kComponent, kSized, kFrame, true, nullptr);
    }

    // CreateComponent whose callback notes itself in the connection's
    // events; returns its future.
    std::shared_future<Component> Create() {
        // The lambda captures copies, so it keeps the connection and the counter alive by itself.
        // Held() then tells whether a copy of the counter's callback is still kept somewhere.
        std::shared_ptr<RecordingConnection> noted = connection;
        CountedCallback<Component> counter = callback;
        CompletionCallback<Component> call = counter.Get();
        std::shared_future<Component> future = connection->CreateComponent(
            "Chart", {}, [noted, call](std::shared_future<Component>& result) {
                noted->Note("callback");
                call(result);
            });
        // Read right after the call, while the create request is still the last one on the bus.
        id = bus->Last().correlationId;
        return future;
    }

    // The text in tail goes between the function name and the handles, not at the end: "succeeded,
    // " gives "TryHideParentWindow() succeeded, hwnd=00000ABC hwndParent=...".
    std::string HideLine(const char* parent, const char* tail = "") const {
        return std::string("[qevtc] TryHideParentWindow() ") + tail + "hwnd=00000ABC hwndParent=" +
               parent;
    }

    FakeWindows windows;
    FakeTimerQueue timers;
    LogCapture log;
    std::shared_ptr<FakeMessageBus> bus;
    std::shared_ptr<RecordingConnection> connection;
    CountedCallback<Component> callback;
    int id = 0;
};

std::string Describe(const Component& component) {
    return std::to_string(component.acid) + " " + component.cookie + " " +
           WindowHandleText(component.hwnd);
}

// The system error a future holds: "<code> <what()>".
std::string SystemError(const std::shared_future<Component>& future) {
    try {
        // Rethrows what the future holds. On a pending future it would block, so callers answer
        // the request or fire the timer first.
        future.get();
    } catch (const std::system_error& e) {
        // The category is part of the text because the same number can mean different things in
        // two categories.
        const bool system = e.code().category() == std::system_category();
        return std::to_string(e.code().value()) + (system ? " system " : " other ") + e.what();
    } catch (...) {
    }
    // Also the result for a future with a value or with some other exception, so the callers'
    // comparisons fail for both.
    return "no system error";
}

TEST_F(HostingTest, AReadyWindowCompletesAtOnce) {
    std::shared_future<Component> created = Create();
    // 0xABC is the handle of kComponent, so the answer names a window that passes the check
    // straight away and no timer is made.
    ASSERT_TRUE(bus->Answer(id, ComponentCreated(7, "ck", 0xABC)));
    ASSERT_EQ("value", Outcome(created));
    EXPECT_EQ("7 ck 00000ABC", Describe(created.get()));
    // The hook comes first, so a derived connection knows the component before the user's callback
    // hears of it.
    EXPECT_EQ((std::vector<std::string>{"created 7 ck", "callback"}), connection->Events());
    EXPECT_EQ(1, callback.Calls());
    EXPECT_FALSE(windows.IsVisible(kFrame));
    EXPECT_EQ(0u, timers.Timers().size());
    EXPECT_EQ(std::vector<std::string>{HideLine("00000DEF", "succeeded, ")}, log.Lines());
    EXPECT_FALSE(bus->IsPending(id));
    EXPECT_FALSE(callback.Held());
}

TEST_F(HostingTest, AnEmptyRectanglePollsUntilItHasASize) {
    windows.SetRect(kComponent, kFlat);
    std::shared_future<Component> created = Create();
    ASSERT_TRUE(bus->Answer(id, ComponentCreated(7, "ck", 0xABC)));
    EXPECT_EQ("pending", Outcome(created));
    // For the bus the request is over once the handle is known; the rest is polling the window.
    EXPECT_FALSE(bus->IsPending(id));
    ASSERT_EQ(1u, timers.Timers().size());
    EXPECT_EQ(100u, timers.Timer(0).dueMs);
    // Period 0 makes a one-shot timer. A check that fails arms a new timer instead of relying on a
    // repeating one.
    EXPECT_EQ(0u, timers.Timer(0).periodMs);
    EXPECT_EQ(static_cast<ULONG>(WT_EXECUTEONLYONCE), timers.Timer(0).flags);

    ASSERT_TRUE(timers.Fire(0));
    EXPECT_EQ("pending", Outcome(created));
    ASSERT_EQ(2u, timers.Timers().size());
    EXPECT_EQ(1, timers.Timer(0).deletions);
    // The timer is deleted from inside its own callback, so the deletion must not wait for running
    // callbacks: it would wait for itself.
    EXPECT_FALSE(timers.Timer(0).deletionWaited);
    EXPECT_EQ(100u, timers.Timer(1).dueMs);

    windows.SetRect(kComponent, kSized);
    ASSERT_TRUE(timers.Fire(1));
    ASSERT_EQ("value", Outcome(created));
    EXPECT_EQ("7 ck 00000ABC", Describe(created.get()));
    EXPECT_EQ((std::vector<std::string>{"created 7 ck", "callback"}), connection->Events());
    EXPECT_EQ(1, timers.Timer(1).deletions);
    EXPECT_EQ(0u, timers.LiveCount());
    // Still two timers: the check that succeeds arms no third.
    EXPECT_EQ(2u, timers.Timers().size());
    EXPECT_FALSE(callback.Held());
}

TEST_F(HostingTest, AFrameThatIsNotVisibleIsNotReady) {
    windows.SetVisible(kFrame, false);
    std::shared_future<Component> created = Create();
    ASSERT_TRUE(bus->Answer(id, ComponentCreated(7, "ck", 0xABC)));
    ASSERT_TRUE(timers.Fire(0));
    EXPECT_EQ("pending", Outcome(created));
    const std::string notReady = HideLine("00000DEF", "- parent window not ready, ") +
                                 " ShowWindow() returns 0";
    // Two checks have run, one within the answer and one by the timer, hence two equal lines.
    // ShowWindow returns whether the window was visible before, so a hidden frame gives 0.
    EXPECT_EQ((std::vector<std::string>{notReady, notReady}), log.Lines());

    windows.SetVisible(kFrame, true);
    ASSERT_TRUE(timers.Fire(1));
    EXPECT_EQ("value", Outcome(created));
    EXPECT_EQ(HideLine("00000DEF", "succeeded, "), log.Lines().back());
    EXPECT_EQ(0u, timers.LiveCount());
}

TEST_F(HostingTest, AWindowWithoutParentIsNotReady) {
    // Adds the same handle again, this time without a parent window.
    windows.Add(kComponent, kSized, nullptr, true, nullptr);
    std::shared_future<Component> created = Create();
    ASSERT_TRUE(bus->Answer(id, ComponentCreated(7, "ck", 0xABC)));
    ASSERT_TRUE(timers.Fire(0));
    ASSERT_TRUE(timers.Fire(1));
    EXPECT_EQ("pending", Outcome(created));
    const std::string noParent = HideLine("00000000", "- parent window not ready, ");
    EXPECT_EQ((std::vector<std::string>{noParent, noParent, noParent}), log.Lines());
    // The answer and two polls have each failed, so the third timer is waiting. A missing parent
    // counts as not ready yet, not as an error, and the future stays pending.
    EXPECT_EQ(1u, timers.LiveCount());
    EXPECT_EQ(0, callback.Calls());
}

TEST_F(HostingTest, AWindowThatCannotBeReadFailsTheFuture) {
    // With the window gone its size cannot be read at all. Unlike an empty rectangle, this ends
    // the creation at once and starts no poll.
    windows.Remove(kComponent);
    std::shared_future<Component> gone = Create();
    ASSERT_TRUE(bus->Answer(id, ComponentCreated(7, "ck", 0xABC)));
    // Only the start is compared, because std::system_error adds the system's own message text
    // after the given one.
    EXPECT_EQ(0u, SystemError(gone).find("1400 system Failed to retrieve component size."));
    EXPECT_EQ(0u, timers.Timers().size());

    // The window goes while the poll runs.
    windows.Add(kComponent, kFlat, kFrame, true, nullptr);
    // A counter of its own, as the one in the fixture has already counted the first failure.
    CountedCallback<Component> polled;
    std::shared_future<Component> late = connection->CreateComponent("Chart", {}, polled.Get());
    ASSERT_TRUE(bus->Answer(bus->Last().correlationId, ComponentCreated(8, "ck8", 0xABC)));
    windows.Remove(kComponent);
    ASSERT_TRUE(timers.Fire(0));
    EXPECT_EQ(0u, SystemError(late).find("1400 system Failed to retrieve component size."));
    EXPECT_EQ(1, polled.Calls());
    EXPECT_FALSE(polled.Held());
    EXPECT_EQ(0u, timers.LiveCount());
    // Only the first creation notes its callback here, hence one entry. Neither failure ran the
    // created hook.
    EXPECT_EQ(std::vector<std::string>{"callback"}, connection->Events());
}

TEST_F(HostingTest, APollTimerThatCannotBeMadeFailsTheFuture) {
    windows.SetRect(kComponent, kFlat);
    // Makes the next timer creation fail, which is the poll timer that the flat rectangle calls
    // for.
    timers.FailCreations(1);
    std::shared_future<Component> created = Create();
    ASSERT_TRUE(bus->Answer(id, ComponentCreated(7, "ck", 0xABC)));
    // The text is the same as for an unreadable window; only the error code tells that the timer
    // was the cause.
    EXPECT_EQ(0u, SystemError(created).find("8 system Failed to retrieve component size."));
    EXPECT_EQ(1, callback.Calls());
    EXPECT_FALSE(callback.Held());
}

TEST_F(HostingTest, AnAnswerWithoutTheHandleArmsQueryComponentTimer) {
    std::shared_future<Component> created = Create();
    // With -1 the answer gives acid and cookie but no window. The request stays pending, so that a
    // further answer under the same id can still bring the handle.
    ASSERT_TRUE(bus->Answer(id, ComponentCreated(7, "ck", -1)));
    EXPECT_TRUE(bus->IsPending(id));
    EXPECT_EQ("pending", Outcome(created));
    ASSERT_EQ(1u, timers.Timers().size());
    EXPECT_EQ(15000u, timers.Timer(0).dueMs);
    EXPECT_EQ(0u, timers.Timer(0).periodMs);
    EXPECT_EQ(static_cast<ULONG>(WT_EXECUTEONLYONCE), timers.Timer(0).flags);

    // A further answer without the handle keeps the armed timer.
    ASSERT_TRUE(bus->Answer(id, ComponentCreated(7, "ck", -1)));
    EXPECT_TRUE(bus->IsPending(id));
    EXPECT_EQ(1u, timers.Timers().size());

    // The handle comes with the local mapping: the timer is cut to 500 ms
    // and the window check completes the future.
    ASSERT_TRUE(bus->Answer(id, AcidToHwnd(99, 0xABC)));
    EXPECT_FALSE(bus->IsPending(id));
    ASSERT_EQ("value", Outcome(created));
    // The acid is still the 7 from componentCreated although the mapping said 99: only the handle
    // is taken from the mapping.
    EXPECT_EQ("7 ck 00000ABC", Describe(created.get()));
    ASSERT_EQ(2u, timers.Timers().size());
    EXPECT_EQ(1, timers.Timer(0).deletions);
    // Here the answer deletes the timer, not the timer's own callback, so the deletion can wait
    // until a callback that may be running has ended.
    EXPECT_TRUE(timers.Timer(0).deletionWaited);
    EXPECT_EQ(500u, timers.Timer(1).dueMs);
    EXPECT_EQ(0u, timers.Timer(1).periodMs);
    // The future is complete, yet the callback is still held: the re-armed timer keeps the shared
    // state until it fires.
    EXPECT_TRUE(callback.Held());

    // The cut timer ends there: nothing is sent, and the state goes.
    ASSERT_TRUE(timers.Fire(1));
    // The one request is the create request. With the handle already known, the 500 ms timer has
    // nothing to ask for.
    EXPECT_EQ(1u, bus->Sent().size());
    EXPECT_EQ(1, timers.Timer(1).deletions);
    EXPECT_FALSE(timers.Timer(1).deletionWaited);
    EXPECT_EQ(0u, timers.LiveCount());
    EXPECT_FALSE(callback.Held());
    EXPECT_EQ(1, callback.Calls());
}

TEST_F(HostingTest, QueryComponentTimerAsksForTheHandle) {
    std::shared_future<Component> created = Create();
    ASSERT_TRUE(bus->Answer(id, ComponentCreated(7, "ck", -1)));
    log.Clear();
    // Stands for 15 seconds that passed without a handle.
    ASSERT_TRUE(timers.Fire(0));
    EXPECT_EQ(std::vector<std::string>{"[qevtc] OnQueryComponentHwnd, send mapAcidToHwnd2, acid=7"},
              log.Lines());
    // The create request is taken off the bus as the mapping request takes over, so the two cannot
    // both complete the component.
    EXPECT_EQ(std::vector<int>{id}, bus->Removed());
    EXPECT_FALSE(bus->IsPending(id));
    ASSERT_EQ(2u, bus->Sent().size());
    // The mapping request is a local one; the hand-over test further down picks it out by this
    // flag.
    EXPECT_TRUE(bus->Last().local);
    EXPECT_EQ("[ mapAcidToHwnd2 = [ acid = 7 ] ]", PrintedRequest(bus->Last()));
    EXPECT_EQ(1, timers.Timer(0).deletions);
    EXPECT_FALSE(timers.Timer(0).deletionWaited);

    // A late componentCreated for the removed request is no longer taken.
    EXPECT_FALSE(bus->Answer(id, ComponentCreated(7, "ck", 0xABC)));
    ASSERT_TRUE(bus->Answer(bus->Last().correlationId, AcidToHwnd(7, 0xABC)));
    ASSERT_EQ("value", Outcome(created));
    EXPECT_EQ("7 ck 00000ABC", Describe(created.get()));
    EXPECT_EQ(0u, bus->PendingCount());
    EXPECT_EQ(0u, timers.LiveCount());
    EXPECT_FALSE(callback.Held());
}

TEST_F(HostingTest, AMappingWithoutTheHandleDropsTheState) {
    std::shared_future<Component> created = Create();
    ASSERT_TRUE(bus->Answer(id, ComponentCreated(7, "ck", -1)));
    ASSERT_TRUE(timers.Fire(0));
    // A mapping with handle 0 brings no window, and there is no further step to try. The state
    // goes with its promise unfulfilled, so the future reports broken_promise and the callback
    // does not run.
    ASSERT_TRUE(bus->Answer(bus->Last().correlationId, AcidToHwnd(7, 0)));
    EXPECT_EQ(0u, bus->PendingCount());
    EXPECT_EQ("error broken_promise", Outcome(created));
    EXPECT_EQ(0, callback.Calls());
    EXPECT_TRUE(connection->Events().empty());
}

TEST_F(HostingTest, AFailedMappingFailsTheFuture) {
    std::shared_future<Component> created = Create();
    ASSERT_TRUE(bus->Answer(id, ComponentCreated(7, "ck", -1)));
    ASSERT_TRUE(timers.Fire(0));
    // Unlike a mapping without a handle, a failure carries an error to pass on, so the future gets
    // its text and the callback runs.
    ASSERT_TRUE(bus->Answer(bus->Last().correlationId, LocalFailure("no such acid", nullptr)));
    EXPECT_EQ("error no such acid", Outcome(created));
    EXPECT_EQ(1, callback.Calls());
    EXPECT_FALSE(callback.Held());
}

TEST_F(HostingTest, AQueryTheBusRefusesIsLoggedAndTheStateDropped) {
    std::shared_future<Component> created = Create();
    ASSERT_TRUE(bus->Answer(id, ComponentCreated(7, "ck", -1)));
    // Set only after the create request has gone through, so that it hits the mapping request the
    // timer is about to send.
    bus->Refuse();
    log.Clear();
    ASSERT_TRUE(timers.Fire(0));
    EXPECT_EQ((std::vector<std::string>{
                  "[qevtc] OnQueryComponentHwnd, send mapAcidToHwnd2, acid=7",
                  "[qevtc] QueryComponentHwnd error - Invalid operation for current state."}),
              log.Lines());
    // There is no caller to take an exception from a timer callback, so the refusal goes to the
    // log and the future only sees that its promise was dropped.
    EXPECT_EQ("error broken_promise", Outcome(created));
    EXPECT_EQ(0, callback.Calls());
}

TEST_F(HostingTest, AQueryTimerThatCannotBeMadeIsLogged) {
    std::shared_future<Component> created = Create();
    // Fails just the next creation, which is the query timer's. The request stays pending, so a
    // later answer can still arm the timer or bring the handle.
    timers.FailCreations(1);
    ASSERT_TRUE(bus->Answer(id, ComponentCreated(7, "ck", -1)));
    EXPECT_EQ(std::vector<std::string>{"[qevtc] Failed to start QueryComponentTimer!"}, log.Lines());
    EXPECT_TRUE(bus->IsPending(id));
    EXPECT_EQ(0u, timers.Timers().size());
    // A later answer without the handle starts it.
    ASSERT_TRUE(bus->Answer(id, ComponentCreated(7, "ck", -1)));
    EXPECT_EQ(1u, timers.Timers().size());
    ASSERT_TRUE(bus->Answer(id, AcidToHwnd(7, 0xABC)));
    EXPECT_EQ("value", Outcome(created));
}

TEST_F(HostingTest, AFailureOrAnotherAnswerStartsNoTimer) {
    std::shared_future<Component> failed = Create();
    ASSERT_TRUE(bus->Answer(id, RemoteFailure("no licence", nullptr)));
    EXPECT_EQ("error no licence", Outcome(failed));

    std::shared_future<Component> local = Create();
    // A failure without a text: the future then gets a fixed message instead of an empty one.
    ASSERT_TRUE(bus->Answer(id, LocalFailure(nullptr, nullptr)));
    EXPECT_EQ("error Request failed.", Outcome(local));

    std::shared_future<Component> envelope = Create();
    // An answer of a kind that creation does not expect ends the request with an error, rather
    // than leaving the future pending.
    ASSERT_TRUE(bus->Answer(id, VantrelLP::qevdornmsg::Envelope()));
    EXPECT_EQ("error Unrecognized response.", Outcome(envelope));

    std::shared_future<Component> other = Create();
    ASSERT_TRUE(bus->Answer(id, test::RemoteSuccess()));
    EXPECT_EQ("error Unrecognized response.", Outcome(other));

    EXPECT_EQ(0u, timers.Timers().size());
    EXPECT_EQ(0u, bus->PendingCount());
    // The four creations share one counter, so 4 means one call for each, whatever way it ended.
    EXPECT_EQ(4, callback.Calls());
    EXPECT_FALSE(callback.Held());
    EXPECT_EQ((std::vector<std::string>{"callback", "callback", "callback", "callback"}),
              connection->Events());
}

// The query timer fires on its thread while the answer that brings the
// handle re-arms it on another: whichever side takes the timer deletes it,
// exactly once; the component completes once; nothing stays behind.
TEST_F(HostingTest, TheQueryTimerIsHandedOverOnce) {
    // Which thread gets to the timer first is up to the scheduler, so many rounds are run to meet
    // both outcomes.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // The round before hid the frame when its component completed. A hidden frame is not ready
        // and would start the 100 ms poll instead.
        windows.SetVisible(kFrame, true);
        // Timers and sent requests pile up over the rounds, so each round remembers where its own
        // entries begin.
        const size_t firstTimer = timers.Timers().size();
        const size_t firstSent = bus->Sent().size();
        CountedCallback<Component> completed;
        std::shared_future<Component> created = connection->CreateComponent("Chart", {}, completed.Get());
        const int request = bus->Last().correlationId;
        ASSERT_TRUE(bus->Answer(request, ComponentCreated(7, "ck", -1)));
        ASSERT_EQ(firstTimer + 1, timers.Timers().size());

        std::promise<void> go;
        // Both threads wait on the same shared future, so set_value lets them go at nearly the
        // same time. Without it the first thread could be done before the second has started.
        std::shared_future<void> start = go.get_future().share();
        std::thread timerThread([&] {
            start.wait();
            timers.Fire(firstTimer);
        });
        std::thread answerThread([&] {
            start.wait();
            // The result is not checked, because both outcomes are right: if the timer won, the
            // create request is off the bus and this answer is not taken.
            bus->Answer(request, AcidToHwnd(7, 0xABC));
        });
        go.set_value();
        timerThread.join();
        answerThread.join();

        // What is left: a re-armed timer, or a mapAcidToHwnd2 to answer.
        for (size_t t = firstTimer; t < timers.Timers().size(); ++t) {
            timers.Fire(t);
        }
        const std::vector<test::SentRequest> sent = bus->Sent();
        for (size_t s = firstSent; s < sent.size(); ++s) {
            // Only a round that the timer won has sent a mapping request; in the others this loop
            // finds nothing to answer.
            if (sent[s].local) {
                bus->Answer(sent[s].correlationId, AcidToHwnd(7, 0xABC));
            }
        }
        EXPECT_EQ("value", Outcome(created));
        EXPECT_EQ(1, completed.Calls());
        EXPECT_FALSE(completed.Held());
        for (size_t t = firstTimer; t < timers.Timers().size(); ++t) {
            // A count of 0 would be a timer left behind, and 2 would mean that both sides had
            // taken it.
            EXPECT_EQ(1, timers.Timer(t).deletions);
        }
        EXPECT_EQ(0u, bus->PendingCount());
    }
}

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
