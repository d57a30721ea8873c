// Component hosting with real windows (run with a display): a terminal frame
// with its component window, and a user's window that hosts it. The created
// component's frame is hidden, the user's window is subclassed, keeps
// answering through its own procedure, resizes the component on WM_SIZE and
// gets its procedure back on detach and on the connection's teardown.
#include <terminalapi/TerminalConnectionEx.h>

#include <terminalapi/ParentWindowProc.h>

#include <ConnectionTestSupport.h>
#include <FakeMessageBus.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <memory>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

using test::ComponentCreated;
using test::FakeMessageBus;
using test::Outcome;

const UINT kPing = WM_APP + 1;
const LRESULT kPong = 0x1234;

int gUserMessages = 0;
int gUserSizes = 0;

LRESULT CALLBACK UserProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ++gUserMessages;
    if (message == kPing) {
        return kPong;
    }
    if (message == WM_SIZE) {
        ++gUserSizes;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The windows live on a desktop of this process's own. Under Wine the
// prefix's default desktop takes the window driver of the process that
// started it, and a test running beside this one without a display leaves it
// with none; a new desktop gets the driver for this process's display.
class OwnDesktop : public ::testing::Environment {
public:
    void SetUp() override {
        wchar_t name[64];
        std::swprintf(name, 64, L"KestrineHostedWindows%lu", GetCurrentProcessId());
        HDESK desktop = CreateDesktopW(name, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        ASSERT_NE(nullptr, desktop) << "CreateDesktopW failed, error " << GetLastError();
        ASSERT_TRUE(SetThreadDesktop(desktop)) << "SetThreadDesktop failed, error " << GetLastError();
    }
};

::testing::Environment* const gOwnDesktop = ::testing::AddGlobalTestEnvironment(new OwnDesktop());

void RegisterTestClass(const wchar_t* name, WNDPROC procedure) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = name;
    RegisterClassW(&windowClass);
}

WNDPROC ProcedureOf(HWND window) {
    return reinterpret_cast<WNDPROC>(static_cast<LONG_PTR>(GetWindowLongW(window, GWL_WNDPROC)));
}

// The rectangle of child in the client coordinates of its parent.
RECT RectInParent(HWND child, HWND parent) {
    RECT rect;
    GetWindowRect(child, &rect);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::string Text(const RECT& rect) {
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
           std::to_string(rect.right) + "," + std::to_string(rect.bottom);
}

// Without a window manager, Wine waits two seconds for one whenever a
// visible top-level window is hidden or destroyed: only the terminal frame,
// which must be visible to be hidden, is shown, and only where it is needed.
class HostedWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestClass(L"KestrineTestFrame", &DefWindowProcW);
        RegisterTestClass(L"KestrineTestUser", &UserProcedure);
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        user = CreateWindowExW(0, L"KestrineTestUser", L"user window", WS_POPUP, 100, 100, 500,
                               400, nullptr, nullptr, instance, nullptr);
        ASSERT_NE(nullptr, user) << "no window without a display, error " << GetLastError();
        gUserMessages = 0;
        gUserSizes = 0;
    }

    void TearDown() override {
        if (user != nullptr) DestroyWindow(user);
        if (frame != nullptr) DestroyWindow(frame);
    }

    // A visible terminal frame with its component window.
    void MakeFrame() {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        frame = CreateWindowExW(0, L"KestrineTestFrame", L"terminal frame", WS_POPUP | WS_VISIBLE,
                                0, 0, 400, 300, nullptr, nullptr, instance, nullptr);
        ASSERT_NE(nullptr, frame);
        component = CreateWindowExW(0, L"KestrineTestFrame", L"component", WS_CHILD | WS_VISIBLE,
                                    10, 10, 200, 100, frame, nullptr, instance, nullptr);
        ASSERT_NE(nullptr, component);
    }

    // Creates the component through connection and answers with its window.
    void Create(TerminalConnectionEx& connection) {
        std::shared_future<Component> created = connection.CreateComponent("Chart", {}, {});
        ASSERT_TRUE(bus->Answer(bus->Last().correlationId,
                                ComponentCreated(7, "ck7",
                                                 static_cast<int>(reinterpret_cast<UINT_PTR>(component)))));
        ASSERT_EQ("value", Outcome(created));
        EXPECT_EQ(component, created.get().hwnd);
    }

    std::shared_ptr<FakeMessageBus> bus = std::make_shared<FakeMessageBus>();
    HWND frame = nullptr;
    HWND component = nullptr;
    HWND user = nullptr;
};

TEST_F(HostedWindowsTest, AComponentFollowsTheWindowThatHostsIt) {
    ASSERT_NO_FATAL_FAILURE(MakeFrame());
    auto connection = std::make_shared<TerminalConnectionEx>(bus);
    ASSERT_TRUE(IsWindowVisible(frame));
    ASSERT_NO_FATAL_FAILURE(Create(*connection));
    EXPECT_FALSE(IsWindowVisible(frame));

    connection->ReparentComponent(7, user, 0, {});
    EXPECT_EQ(&ParentWindowWinProc, ProcedureOf(user));
    // What the terminal does with the reparent request.
    SetParent(component, user);

    gUserMessages = 0;
    EXPECT_EQ(kPong, SendMessageW(user, kPing, 0, 0));
    EXPECT_EQ(1, gUserMessages);

    ASSERT_TRUE(SetWindowPos(user, nullptr, 0, 0, 640, 480, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE));
    EXPECT_LE(1, gUserSizes);
    RECT client;
    GetClientRect(user, &client);
    EXPECT_EQ(Text(client), Text(RectInParent(component, user)));

    connection->ReparentComponent(7, nullptr, 0, {});
    EXPECT_EQ(&UserProcedure, ProcedureOf(user));
    EXPECT_EQ(kPong, SendMessageW(user, kPing, 0, 0));
}

TEST_F(HostedWindowsTest, TheTeardownGivesTheWindowItsProcedureBack) {
    ASSERT_NO_FATAL_FAILURE(MakeFrame());
    auto connection = std::make_shared<TerminalConnectionEx>(bus);
    ASSERT_NO_FATAL_FAILURE(Create(*connection));
    connection->ReparentComponent(7, user, 0, {});
    ASSERT_EQ(&ParentWindowWinProc, ProcedureOf(user));
    connection.reset();
    EXPECT_EQ(&UserProcedure, ProcedureOf(user));
}

TEST_F(HostedWindowsTest, AWindowWithoutAComponentKeepsItsOwnProcedure) {
    const ParentWindowSubclass held = HoldParentWindowSubclass(user);
    EXPECT_EQ(&UserProcedure, held.ownProcedure);
    EXPECT_EQ(&ParentWindowWinProc, ProcedureOf(user));
    EXPECT_EQ(kPong, SendMessageW(user, kPing, 0, 0));
    ASSERT_TRUE(SetWindowPos(user, nullptr, 0, 0, 300, 200, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE));
    EXPECT_LE(1, gUserSizes);
    ReleaseParentWindowSubclass(user);
    EXPECT_EQ(&UserProcedure, ProcedureOf(user));
}

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
