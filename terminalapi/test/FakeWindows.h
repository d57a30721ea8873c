// Windows for the hosting tests without a display: a table of made-up
// windows behind the window-call seam (WindowCalls.h). Each has a window
// rectangle, a client rectangle, a parent, a visibility and a window
// procedure; the calls behave as user32's do for what hosting asks of them,
// and every SetWindowPos is recorded. One instance at a time installs itself
// for its lifetime. Safe to use from several threads.
#ifndef VANTREL_RUK_TERMINALAPI_TEST_FAKEWINDOWS_H
#define VANTREL_RUK_TERMINALAPI_TEST_FAKEWINDOWS_H

#include <terminalapi/WindowCalls.h>

#include <windows.h>

#include <map>
#include <mutex>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

// One SetWindowPos call.
struct WindowMove {
    HWND window;
    HWND insertAfter;
    int x;
    int y;
    int width;
    int height;
    UINT flags;
};

class FakeWindows {
public:
    // Installs the fake calls; the previous table comes back on destruction.
    FakeWindows();
    FakeWindows(const FakeWindows&) = delete;
    FakeWindows& operator=(const FakeWindows&) = delete;
    ~FakeWindows();

    // Makes (or replaces) window with the given rectangle (its client area
    // the same size at 0,0), parent, visibility and procedure. The handle is
    // any value the test picks.
    void Add(HWND window, const RECT& rect, HWND parent, bool visible, WNDPROC procedure);
    // Forgets window: the calls on it fail with ERROR_INVALID_WINDOW_HANDLE.
    void Remove(HWND window);
    // Sets the rectangle (and the client area's size) of window.
    void SetRect(HWND window, const RECT& rect);
    void SetVisible(HWND window, bool visible);
    bool IsVisible(HWND window) const;
    WNDPROC ProcedureOf(HWND window) const;
    // Makes every SetWindowLongW fail (or succeed again) from now on.
    void FailProcedureChanges(bool fail);

    // Sends message to window through its current procedure, as
    // SendMessageW on the window's own thread.
    LRESULT Send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // The SetWindowPos calls so far, in order.
    std::vector<WindowMove> Moves() const;
    // Messages passed to DefWindowProcW so far.
    int DefaultProcedureCalls() const;

private:
    struct Window {
        RECT rect;
        HWND parent;
        bool visible;
        WNDPROC procedure;
    };

    static BOOL WINAPI GetWindowRectCall(HWND window, LPRECT rect);
    static BOOL WINAPI GetClientRectCall(HWND window, LPRECT rect);
    static HWND WINAPI GetParentCall(HWND window);
    static BOOL WINAPI ShowWindowCall(HWND window, int command);
    static BOOL WINAPI SetWindowPosCall(HWND window, HWND insertAfter, int x, int y, int width,
                                        int height, UINT flags);
    static LONG WINAPI GetWindowLongCall(HWND window, int index);
    static LONG WINAPI SetWindowLongCall(HWND window, int index, LONG value);
    static LRESULT WINAPI CallWindowProcCall(WNDPROC procedure, HWND window, UINT message,
                                             WPARAM wParam, LPARAM lParam);
    static LRESULT WINAPI DefWindowProcCall(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);

    // The window, or null with ERROR_INVALID_WINDOW_HANDLE set. Caller holds
    // mutex.
    Window* Find(HWND window);

    static FakeWindows* current;

    WindowCalls calls;
    const WindowCalls* previous;
    mutable std::mutex mutex;
    // Guarded by mutex.
    std::map<HWND, Window> windows;
    std::vector<WindowMove> moves;
    int defaultCalls = 0;
    bool failProcedureChanges = false;
};

// A made-up window handle.
inline HWND FakeHandle(unsigned value) { return reinterpret_cast<HWND>(static_cast<UINT_PTR>(value)); }

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
