// The hosting connection over made-up windows: component session ids, the
// set of created components, attaching to and detaching from a parent window
// with its subclass, resizing on WM_SIZE, the parent's own procedure that
// every message reaches, and the teardown that puts every procedure back.
#include <terminalapi/TerminalConnectionEx.h>

#include <terminalapi/ComponentRegistry.h>
#include <terminalapi/ParentWindowProc.h>

#include <ConnectionTestSupport.h>
#include <FakeMessageBus.h>
#include <FakeStream.h>
#include <FakeTimerQueue.h>
#include <FakeWindows.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

using Vantrel::Messaging::MessagingTest::DebugOutputCapture;
using test::ComponentCreated;
using test::FakeHandle;
using test::FakeMessageBus;
using test::FakeTimerQueue;
using test::FakeWindows;
using test::Outcome;
using test::PrintedRequest;

// Drives hosting connections against made-up windows and a made-up bus, and checks which window
// procedure a parent has after each step. The fixture creates a component by answering its
// request, Reparent attaches or detaches it, and windows.Send plays a message through the
// procedure installed at that moment. Effects are read from window moves, debug lines and what
// OwnProcedure recorded. The component registry, the subclass holds and gOwnCalls are
// process-wide, so the fixture empties the recorder, and the session id test has to run before any
// other hosting connection exists.
const HWND kFrame = FakeHandle(0x100);
const HWND kComponent = FakeHandle(0x200);
const HWND kOtherFrame = FakeHandle(0x110);
const HWND kOtherComponent = FakeHandle(0x210);
// Printed requests show this handle in decimal: 0x300 is 768, and 0x310 of kOtherParent is 784.
const HWND kParent = FakeHandle(0x300);
const HWND kOtherParent = FakeHandle(0x310);

// The user's own window procedure: records every message and answers with
// the message number plus 1000.
struct OwnProcedureCalls {
    // Guards the three vectors, which grow together: entry i of each belongs to the same message.
    std::mutex mutex;
    std::vector<UINT> messages;
    std::vector<WPARAM> wParams;
    std::vector<LPARAM> lParams;
};
OwnProcedureCalls gOwnCalls;

LRESULT CALLBACK OwnProcedure(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> guard(gOwnCalls.mutex);
    gOwnCalls.messages.push_back(message);
    gOwnCalls.wParams.push_back(wParam);
    gOwnCalls.lParams.push_back(lParam);
    // The offset tells this answer from the 0 that the default procedure gives: WM_PAINT is 15, so
    // the sender sees 1015.
    return static_cast<LRESULT>(message) + 1000;
}

// Returns a copy taken under the lock, so callers can compare it freely. A caller must not hold
// the mutex already, because std::mutex is not recursive.
std::vector<UINT> OwnMessages() {
    std::lock_guard<std::mutex> guard(gOwnCalls.mutex);
    return gOwnCalls.messages;
}

// What a subclassed window must report as its procedure; the tests tell attached from restored
// windows by comparing with this and with OwnProcedure.
const WNDPROC kInjected = &ParentWindowWinProc;

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class TerminalConnectionExTest : public ::testing::Test {
protected:
    TerminalConnectionExTest()
        : bus(std::make_shared<FakeMessageBus>()),
          connection(std::make_shared<TerminalConnectionEx>(bus)) {
        {
            // The recorder outlives the single test, so the messages of the test before would
            // otherwise be counted here.
            std::lock_guard<std::mutex> guard(gOwnCalls.mutex);
            gOwnCalls.messages.clear();
            gOwnCalls.wParams.clear();
            gOwnCalls.lParams.clear();
        }
        // The two components get a frame each because creating one hides its frame, and a frame
        // must be visible for the window to count as ready. In a shared frame the second creation
        // would not complete at once.
        windows.Add(kFrame, RECT{0, 0, 400, 300}, nullptr, true, nullptr);
        windows.Add(kComponent, RECT{5, 5, 105, 55}, kFrame, true, nullptr);
        windows.Add(kOtherFrame, RECT{0, 0, 400, 300}, nullptr, true, nullptr);
        windows.Add(kOtherComponent, RECT{5, 5, 105, 55}, kOtherFrame, true, nullptr);
        // This rectangle is 690 - 50 = 640 wide and 540 - 60 = 480 high, the same size the WM_SIZE
        // test packs into its lParam.
        windows.Add(kParent, RECT{50, 60, 690, 540}, nullptr, true, &OwnProcedure);
        windows.Add(kOtherParent, RECT{0, 0, 320, 200}, nullptr, true, &OwnProcedure);
    }

    // Creates component acid (cookie "ck<acid>") on window through the API
    // of connection; its window is ready, so it completes at once.
    void CreateOn(TerminalConnectionEx& on, int acid, HWND window) {
        // The ASSERT_ macros below need a void function, and a failure in them leaves only this
        // helper, not the calling test.
        std::shared_future<Component> created = on.CreateComponent("Chart", {}, {});
        const std::string cookie = "ck" + std::to_string(acid);
        // The create request must still be the last one on the bus here, as its correlation id is
        // taken from there. The window handle travels as an int, which the small made-up handles
        // fit.
        ASSERT_TRUE(bus->Answer(bus->Last().correlationId,
                                ComponentCreated(acid, cookie.c_str(),
                                                 static_cast<int>(reinterpret_cast<UINT_PTR>(window)))));
        ASSERT_EQ("value", Outcome(created));
    }

    // Compares the request count around the call, so the returned text also proves that exactly
    // one request went out; none and several both give "nothing sent".
    std::string Reparent(TerminalConnectionEx& on, int acid, HWND parent) {
        const size_t before = bus->Sent().size();
        on.ReparentComponent(acid, parent, 1, {});
        return bus->Sent().size() == before + 1 ? PrintedRequest(bus->Last()) : "nothing sent";
    }

    // Members are destroyed in reverse order, so a connection still held goes first, while the
    // bus, the debug capture, the timers and the windows exist to take its teardown calls.
    FakeWindows windows;
    FakeTimerQueue timers;
    DebugOutputCapture debug;
    std::shared_ptr<FakeMessageBus> bus;
    std::shared_ptr<TerminalConnectionEx> connection;
};

// First in this program: the process's first hosting connection.
TEST(TerminalConnectionExSessionTest, SessionIdsCountFromZero) {
    // Needs a plain TEST: the fixture's constructor would create a connection first and use up
    // session id 0.
    ASSERT_EQ(0, gNextComponentSessionId.load());
    DebugOutputCapture debug;
    auto bus = std::make_shared<FakeMessageBus>();
    auto first = std::make_shared<TerminalConnectionEx>(bus);
    auto second = std::make_shared<TerminalConnectionEx>(bus);
    EXPECT_EQ((std::vector<std::string>{"[qevtc] Create QevComponents for sessionId - 0",
                                        "[qevtc] Create QevComponents for sessionId - 1"}),
              debug.Lines());
    {
        // The block frees the mutex before the resets below, which take entries out of this same
        // registry.
        std::lock_guard<std::mutex> guard(gComponentRegistryMutex);
        EXPECT_EQ(2u, gComponentRegistry.size());
    }
    // The newer connection goes first, so the expected lines show that each teardown names its own
    // session id and not just the latest one.
    second.reset();
    first.reset();
    EXPECT_EQ((std::vector<std::string>{"[qevtc] Create QevComponents for sessionId - 0",
                                        "[qevtc] Create QevComponents for sessionId - 1",
                                        "[qevtc] Destroy QevComponents for sessionId - 1",
                                        "[qevtc] Destroy QevComponents for sessionId - 0"}),
              debug.Lines());
    std::lock_guard<std::mutex> guard(gComponentRegistryMutex);
    EXPECT_TRUE(gComponentRegistry.empty());
}

TEST_F(TerminalConnectionExTest, ACreatedComponentIsFiledAndItsFrameHidden) {
    CreateOn(*connection, 7, kComponent);
    // The debug line shows the handle as eight hex digits, while the request further down shows
    // the parent window in decimal.
    EXPECT_TRUE(Contains(debug.Lines(), "[qevtc] Create QevComponent, acid=7, hwnd=00000200, cookie=ck7"));
    EXPECT_FALSE(windows.IsVisible(kFrame));
    EXPECT_EQ("[ reparentComponent = [ acid = 7 hWndParent = 768 frameType = 1 ] ]",
              Reparent(*connection, 7, kParent));
    EXPECT_EQ(kInjected, windows.ProcedureOf(kParent));
    // One attached component counts as one hold. The window's own procedure comes back when the
    // last hold goes, not at the first release.
    EXPECT_EQ(1, ParentWindowSubclassHolds(kParent));
}

TEST_F(TerminalConnectionExTest, WmSizeResizesTheComponentToTheClientArea) {
    CreateOn(*connection, 7, kComponent);
    Reparent(*connection, 7, kParent);
    // A message other than WM_SIZE only passes through: the sender gets the own procedure's answer
    // and no window is moved.
    EXPECT_EQ(static_cast<LRESULT>(WM_PAINT) + 1000, windows.Send(kParent, WM_PAINT, 3, 4));
    EXPECT_TRUE(windows.Moves().empty());
    // The low word of lParam is the width and the high word the height: 0x0280 is 640 and 0x01E0
    // is 480.
    EXPECT_EQ(static_cast<LRESULT>(WM_SIZE) + 1000, windows.Send(kParent, WM_SIZE, 0, 0x01E00280));
    ASSERT_EQ(1u, windows.Moves().size());
    const test::WindowMove move = windows.Moves()[0];
    EXPECT_EQ(kComponent, move.window);
    // No insert-after window is needed, since SWP_NOZORDER makes the system ignore it;
    // SWP_NOACTIVATE keeps a resize from activating the component.
    EXPECT_EQ(nullptr, move.insertAfter);
    EXPECT_EQ(0, move.x);
    EXPECT_EQ(0, move.y);
    EXPECT_EQ(640, move.width);
    EXPECT_EQ(480, move.height);
    EXPECT_EQ(static_cast<UINT>(SWP_NOZORDER | SWP_NOACTIVATE), move.flags);
    // Resizing the component does not use up the message: WM_SIZE still reaches the own procedure,
    // after WM_PAINT and with its parameters unchanged.
    EXPECT_EQ((std::vector<UINT>{WM_PAINT, WM_SIZE}), OwnMessages());
    // Locked only now, because OwnMessages above takes the same mutex.
    std::lock_guard<std::mutex> guard(gOwnCalls.mutex);
    EXPECT_EQ(3u, gOwnCalls.wParams[0]);
    EXPECT_EQ(4, gOwnCalls.lParams[0]);
    EXPECT_EQ(0x01E00280, gOwnCalls.lParams[1]);
}

TEST_F(TerminalConnectionExTest, DetachingPutsTheProcedureBack) {
    CreateOn(*connection, 7, kComponent);
    Reparent(*connection, 7, kParent);
    // A null parent means detach. The request goes to the bus all the same, with hWndParent
    // printed as 0.
    EXPECT_EQ("[ reparentComponent = [ acid = 7 hWndParent = 0 frameType = 1 ] ]",
              Reparent(*connection, 7, nullptr));
    EXPECT_EQ(&OwnProcedure, windows.ProcedureOf(kParent));
    EXPECT_EQ(0, ParentWindowSubclassHolds(kParent));
    // The component was moved on WM_SIZE only through the injected procedure, so after the detach
    // the same message leaves it where it is.
    windows.Send(kParent, WM_SIZE);
    EXPECT_TRUE(windows.Moves().empty());
    // Detached, it can be attached elsewhere.
    Reparent(*connection, 7, kOtherParent);
    EXPECT_EQ(kInjected, windows.ProcedureOf(kOtherParent));
}

TEST_F(TerminalConnectionExTest, AnAttachedComponentStaysWhereItIs) {
    CreateOn(*connection, 7, kComponent);
    Reparent(*connection, 7, kParent);
    // To another window: nothing changes here, the request still goes.
    EXPECT_EQ("[ reparentComponent = [ acid = 7 hWndParent = 784 frameType = 1 ] ]",
              Reparent(*connection, 7, kOtherParent));
    // The bus was told about kOtherParent, but locally the component stays tied to kParent, so no
    // second window is subclassed. Moving it here takes a detach first.
    EXPECT_EQ(&OwnProcedure, windows.ProcedureOf(kOtherParent));
    EXPECT_EQ(kInjected, windows.ProcedureOf(kParent));
    // To the same window again: subclassed once, still found by acid and
    // cookie.
    Reparent(*connection, 7, kParent);
    // A repeated attach must not add a hold: with a count of 2, the single detach below would
    // leave the injected procedure in place.
    EXPECT_EQ(1, ParentWindowSubclassHolds(kParent));
    Reparent(*connection, 7, nullptr);
    EXPECT_EQ(&OwnProcedure, windows.ProcedureOf(kParent));
    connection->DestroyComponent("ck7", {});
    // Destroying looks the component up by cookie, so this line shows that it was still filed
    // after the ignored move and the detach.
    EXPECT_EQ("[qevtc] Destroy QevComponent, acid=7, hwnd=00000200, cookie=ck7", debug.Lines().back());
}

TEST_F(TerminalConnectionExTest, AnUnknownComponentChangesNothingHere) {
    // No answer ever created acid 9, so there is no local component to attach and no reason to
    // hold the window's subclass; only the request is made.
    EXPECT_EQ("[ reparentComponent = [ acid = 9 hWndParent = 768 frameType = 1 ] ]",
              Reparent(*connection, 9, kParent));
    EXPECT_EQ(&OwnProcedure, windows.ProcedureOf(kParent));
}

TEST_F(TerminalConnectionExTest, ADetachedComponentLeavesItsOldWindow) {
    CreateOn(*connection, 7, kComponent);
    CreateOn(*connection, 8, kOtherComponent);
    Reparent(*connection, 7, kParent);
    Reparent(*connection, 7, nullptr);
    // Another component on the old window does not push the detached one out.
    Reparent(*connection, 8, kParent);
    // Taking over a window means finding another component with the same parent. Component 7 must
    // have forgotten kParent when it was detached, or attaching 8 would treat it as the older
    // occupant and destroy it.
    EXPECT_FALSE(Contains(debug.Lines(), "[qevtc] Removing old component with same hwndParent"));
    windows.Send(kParent, WM_SIZE);
    ASSERT_EQ(1u, windows.Moves().size());
    EXPECT_EQ(kOtherComponent, windows.Moves()[0].window);
    // The detached one is still known and goes when destroyed.
    Reparent(*connection, 7, kOtherParent);
    EXPECT_EQ(kInjected, windows.ProcedureOf(kOtherParent));
    Reparent(*connection, 7, nullptr);
    connection->DestroyComponent("ck7", {});
    EXPECT_EQ("[qevtc] Destroy QevComponent, acid=7, hwnd=00000200, cookie=ck7", debug.Lines().back());
}

TEST_F(TerminalConnectionExTest, DestroyingEveryComponentPutsTheProceduresBack) {
    CreateOn(*connection, 7, kComponent);
    CreateOn(*connection, 8, kOtherComponent);
    Reparent(*connection, 7, kParent);
    Reparent(*connection, 8, kOtherParent);
    // Nothing is detached beforehand, so destroying the components has to give up their subclass
    // holds as well.
    connection->DestroyAllComponents({});
    EXPECT_EQ(&OwnProcedure, windows.ProcedureOf(kParent));
    EXPECT_EQ(&OwnProcedure, windows.ProcedureOf(kOtherParent));
    EXPECT_TRUE(Contains(debug.Lines(), "[qevtc] Destroy QevComponent, acid=7, hwnd=00000200, cookie=ck7"));
    EXPECT_TRUE(Contains(debug.Lines(), "[qevtc] Destroy QevComponent, acid=8, hwnd=00000210, cookie=ck8"));
    EXPECT_EQ("[ destroyAllComponents =  ]", PrintedRequest(bus->Last()));
}

TEST_F(TerminalConnectionExTest, TheConnectionsTeardownPutsTheProceduresBack) {
    CreateOn(*connection, 7, kComponent);
    CreateOn(*connection, 8, kOtherComponent);
    Reparent(*connection, 7, kParent);
    Reparent(*connection, 8, kOtherParent);
    const size_t before = debug.Lines().size();
    // This must be the last reference to the connection, or no teardown would run at this point.
    connection.reset();
    EXPECT_EQ(&OwnProcedure, windows.ProcedureOf(kParent));
    EXPECT_EQ(&OwnProcedure, windows.ProcedureOf(kOtherParent));
    const std::vector<std::string> lines = debug.Lines();
    // Three new lines: one for the session, which comes first, and one for each of the two
    // components. The order of those two is left open, so they are searched for by content.
    ASSERT_EQ(before + 3, lines.size());
    EXPECT_EQ(0u, lines[before].find("[qevtc] Destroy QevComponents for sessionId - "));
    EXPECT_TRUE(Contains(lines, "[qevtc] Destroy QevComponent, acid=7, hwnd=00000200, cookie=ck7"));
    EXPECT_TRUE(Contains(lines, "[qevtc] Destroy QevComponent, acid=8, hwnd=00000210, cookie=ck8"));
}

TEST_F(TerminalConnectionExTest, ANewerComponentOnTheSameWindowTakesOver) {
    CreateOn(*connection, 7, kComponent);
    CreateOn(*connection, 8, kOtherComponent);
    Reparent(*connection, 7, kParent);
    Reparent(*connection, 8, kParent);
    const std::vector<std::string> lines = debug.Lines();
    // Shows that 8 took its hold while that of 7 was still there. Component 7 goes afterwards and
    // the count ends at 1, so the window does not fall back to its own procedure in between.
    EXPECT_TRUE(Contains(lines, "[qevtc] ParentWindow WinProc already injected!"));
    EXPECT_TRUE(Contains(lines, "[qevtc] Removing old component with same hwndParent"));
    EXPECT_EQ("[qevtc] Destroy QevComponent, acid=7, hwnd=00000200, cookie=ck7", lines.back());
    // The window stays subclassed for the newer one, which follows its size.
    EXPECT_EQ(kInjected, windows.ProcedureOf(kParent));
    EXPECT_EQ(1, ParentWindowSubclassHolds(kParent));
    windows.Send(kParent, WM_SIZE);
    ASSERT_EQ(1u, windows.Moves().size());
    EXPECT_EQ(kOtherComponent, windows.Moves()[0].window);
    // Gives up the only hold left; one left over from component 7 would keep the injected
    // procedure installed here.
    Reparent(*connection, 8, nullptr);
    EXPECT_EQ(&OwnProcedure, windows.ProcedureOf(kParent));
}

TEST_F(TerminalConnectionExTest, ComponentsOfTwoConnectionsShareAWindow) {
    auto later = std::make_shared<TerminalConnectionEx>(bus);
    CreateOn(*connection, 7, kComponent);
    CreateOn(*later, 8, kOtherComponent);
    Reparent(*connection, 7, kParent);
    Reparent(*later, 8, kParent);
    // The take-over rule works within one connection's set. Components of two connections do not
    // push each other out, so each has a hold on the window.
    EXPECT_EQ(2, ParentWindowSubclassHolds(kParent));
    // The first set by session id answers for the window.
    windows.Send(kParent, WM_SIZE);
    ASSERT_EQ(1u, windows.Moves().size());
    EXPECT_EQ(kComponent, windows.Moves()[0].window);
    // The hold of component 7 goes with its connection, but that of component 8 keeps the window
    // subclassed, and the next lookup finds 8.
    connection.reset();
    EXPECT_EQ(kInjected, windows.ProcedureOf(kParent));
    windows.Send(kParent, WM_SIZE);
    ASSERT_EQ(2u, windows.Moves().size());
    EXPECT_EQ(kOtherComponent, windows.Moves()[1].window);
    later.reset();
    EXPECT_EQ(&OwnProcedure, windows.ProcedureOf(kParent));
    // Two sends, two records: two sets that both know the window do not make the own procedure run
    // twice for a message.
    EXPECT_EQ((std::vector<UINT>{WM_SIZE, WM_SIZE}), OwnMessages());
}

TEST_F(TerminalConnectionExTest, AWindowThatCannotBeSubclassedIsNotAttached) {
    CreateOn(*connection, 7, kComponent);
    windows.FailProcedureChanges(true);
    Reparent(*connection, 7, kParent);
    EXPECT_EQ(&OwnProcedure, windows.ProcedureOf(kParent));
    // The failed attempt must leave neither a hold nor a remembered parent. Otherwise the retry
    // below would find the component already attached and change nothing.
    EXPECT_EQ(0, ParentWindowSubclassHolds(kParent));
    windows.FailProcedureChanges(false);
    Reparent(*connection, 7, kParent);
    EXPECT_EQ(kInjected, windows.ProcedureOf(kParent));
}

// ---------------------------------------------------------------------------
// The injected procedure

TEST_F(TerminalConnectionExTest, MessagesForAWindowWithoutAComponentReachItsOwnProcedure) {
    // Takes a hold directly, with no component behind it, so the lookup by window finds nothing
    // and the injected procedure only forwards.
    const ParentWindowSubclass held = HoldParentWindowSubclass(kParent);
    EXPECT_EQ(&OwnProcedure, held.ownProcedure);
    EXPECT_FALSE(held.alreadyInjected);
    EXPECT_EQ(kInjected, windows.ProcedureOf(kParent));
    EXPECT_EQ(static_cast<LRESULT>(WM_USER + 5) + 1000, windows.Send(kParent, WM_USER + 5, 1, 2));
    EXPECT_EQ(static_cast<LRESULT>(WM_SIZE) + 1000, windows.Send(kParent, WM_SIZE));
    EXPECT_EQ(static_cast<LRESULT>(WM_CLOSE) + 1000, windows.Send(kParent, WM_CLOSE));
    EXPECT_TRUE(windows.Moves().empty());

    // A component attached but in no set is not found either.
    auto loose = std::make_shared<QevComponent>(1, kComponent, "loose");
    // Attaching takes a second hold on the window, but WM_SIZE looks for components in the
    // registered sets, and this one is in none.
    loose->AttachParent(kParent);
    EXPECT_EQ(2, ParentWindowSubclassHolds(kParent));
    EXPECT_EQ(static_cast<LRESULT>(WM_SIZE) + 1000, windows.Send(kParent, WM_SIZE));
    EXPECT_TRUE(windows.Moves().empty());
    // Destroying the component gives up its hold, which leaves the one taken at the start for the
    // explicit release below.
    loose.reset();

    ReleaseParentWindowSubclass(kParent);
    EXPECT_EQ(&OwnProcedure, windows.ProcedureOf(kParent));
    // A message that was on its way while the subclass went.
    EXPECT_EQ(static_cast<LRESULT>(WM_MOVE) + 1000, ParentWindowWinProc(kParent, WM_MOVE, 0, 0));
    // WM_MOVE is in the list although the last hold was gone by then: the injected procedure still
    // found the window's own procedure and did not turn to the default one.
    EXPECT_EQ((std::vector<UINT>{WM_USER + 5, WM_SIZE, WM_CLOSE, WM_SIZE, WM_MOVE}), OwnMessages());
    EXPECT_EQ(0, windows.DefaultProcedureCalls());
}

TEST_F(TerminalConnectionExTest, AWindowWhoseOwnProcedureIsUnknownGetsTheDefault) {
    // Replaces the window by one that already reports the injected procedure although nobody holds
    // a subclass on it.
    windows.Add(kOtherParent, RECT{0, 0, 10, 10}, nullptr, true, kInjected);
    EXPECT_EQ(0, windows.Send(kOtherParent, WM_PAINT));
    EXPECT_EQ(1, windows.DefaultProcedureCalls());
    const ParentWindowSubclass held = HoldParentWindowSubclass(kOtherParent);
    // The injected procedure must not be taken for the window's own one, or forwarding a message
    // would make it call itself without end.
    EXPECT_EQ(nullptr, held.ownProcedure);
    EXPECT_TRUE(held.alreadyInjected);
    // Nothing was counted for this window, so the test has no hold to release.
    EXPECT_EQ(0, ParentWindowSubclassHolds(kOtherParent));
}

// Messages keep arriving on the window's thread while another thread
// attaches and detaches: every one reaches the window's own procedure once.
TEST_F(TerminalConnectionExTest, NoMessageIsLostWhileTheSubclassComesAndGoes) {
    CreateOn(*connection, 7, kComponent);
    // Set by the worker thread and read by the sending loop, so it has to be atomic; a plain bool
    // would be a data race.
    std::atomic<bool> stop(false);
    std::thread reparenting([&] {
        // Each round ends detached, so after the last one the window must have its own procedure
        // again.
        for (int i = 0; i < 300; ++i) {
            connection->ReparentComponent(7, kParent, 1, {});
            connection->ReparentComponent(7, nullptr, 1, {});
        }
        stop = true;
    });
    size_t sent = 0;
    // How often this loop runs depends on timing, so the sends are counted and compared with the
    // records: fewer records mean a lost message, more a doubled one.
    while (!stop) {
        windows.Send(kParent, WM_SIZE);
        ++sent;
    }
    // Joined before the checks, so that the last detach is done when the procedure is looked at.
    reparenting.join();
    EXPECT_EQ(sent, OwnMessages().size());
    EXPECT_EQ(&OwnProcedure, windows.ProcedureOf(kParent));
    EXPECT_EQ(0, windows.DefaultProcedureCalls());
}

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
