// The window calls of component hosting, in one replaceable table.
//
// Hosting a terminal component asks a few things of user32: a window's
// rectangle and client area, its parent, hiding a window, moving one, and
// replacing and calling a window procedure. They all go through the table
// that GetWindowCalls returns, normally the system's own functions; a test
// installs a table of its own with SetWindowCalls and so runs the hosting
// logic without a display. Win32 only.
#ifndef VANTREL_RUK_TERMINALAPI_WINDOWCALLS_H
#define VANTREL_RUK_TERMINALAPI_WINDOWCALLS_H

#include <windows.h>

#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// One member per system function, with the system's signature. A failing
// call sets the thread's last error as the system function does.
struct WindowCalls {
    BOOL(WINAPI* getWindowRect)(HWND window, LPRECT rect);
    BOOL(WINAPI* getClientRect)(HWND window, LPRECT rect);
    HWND(WINAPI* getParent)(HWND window);
    BOOL(WINAPI* showWindow)(HWND window, int command);
    BOOL(WINAPI* setWindowPos)(HWND window, HWND insertAfter, int x, int y, int width, int height,
                               UINT flags);
    // Used with GWL_WNDPROC only.
    LONG(WINAPI* getWindowLongW)(HWND window, int index);
    LONG(WINAPI* setWindowLongW)(HWND window, int index, LONG value);
    LRESULT(WINAPI* callWindowProcW)(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                                     LPARAM lParam);
    LRESULT(WINAPI* defWindowProcW)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

// The table in use: the system's functions unless a test replaced them.
const WindowCalls& GetWindowCalls();

// Test seam: makes calls the table in use (null: the system's again) and
// returns the one it replaces (null for the system's). calls must live as
// long as it is installed.
const WindowCalls* SetWindowCalls(const WindowCalls* calls);

// A window handle as the hosting log lines write it: eight upper-case
// hexadecimal digits ("00000000" for none).
std::string WindowHandleText(HWND window);

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
