// The window procedure that component hosting injects into a user's parent
// window, and the table of the procedures it replaced.
//
// A component attached to a parent window subclasses it, so that the
// component follows the window's size. The first component to attach
// installs ParentWindowWinProc and the table keeps the window's own
// procedure; later components on the same window share that subclass; the
// last one to let go puts the window's own procedure back. While the window
// carries ParentWindowWinProc, every message is passed on to the window's
// own procedure (CallWindowProcW), whether or not a component is found for
// it, and a WM_SIZE then resizes the window's component. Win32 only.
#ifndef VANTREL_RUK_TERMINALAPI_PARENTWINDOWPROC_H
#define VANTREL_RUK_TERMINALAPI_PARENTWINDOWPROC_H

#include <windows.h>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// Runs on the parent window's thread. Finds the window's component through
// the registry (FindComponentByHwndParent), passes the message to the
// window's own procedure and returns its answer; for WM_SIZE it then resizes
// the component to the window's client area. No lock is held while either
// runs.
LRESULT CALLBACK ParentWindowWinProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// What attaching to a window found.
struct ParentWindowSubclass {
    // The window's own procedure (null when it could not be known).
    WNDPROC ownProcedure;
    // The window carried ParentWindowWinProc already.
    bool alreadyInjected;
};

// Takes one hold on the subclass of window: installs ParentWindowWinProc
// (SetWindowLongW with GWL_WNDPROC) and records the procedure it replaces;
// when the window carries ParentWindowWinProc already, the hold is added to
// the existing subclass and its recorded procedure returned.
ParentWindowSubclass HoldParentWindowSubclass(HWND window);

// Gives up one hold on the subclass of window; the last one puts the
// recorded procedure back (SetWindowLongW) and forgets the window. A window
// the table does not know is left alone.
void ReleaseParentWindowSubclass(HWND window);

// The holds on the subclass of window (0: not subclassed). A test seam.
int ParentWindowSubclassHolds(HWND window);

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
