// One hosted component: a terminal window that a user's window hosts.
//
// A QevComponent knows the terminal's acid and cookie of the component and
// its window. Attached to a parent window of the user, it hides the
// component's terminal frame and holds the subclass of the parent window
// (see ParentWindowProc.h), so that a WM_SIZE of the parent resizes the
// component to the parent's client area. Always held by std::shared_ptr;
// shared between the caller's threads, the delivery and timer threads and the
// parent window's thread. Its lines ("[qevtc] ...") go straight to the
// debugger output. Win32 only.
#ifndef VANTREL_RUK_TERMINALAPI_QEVCOMPONENT_H
#define VANTREL_RUK_TERMINALAPI_QEVCOMPONENT_H

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

class QevComponent {
public:
    // Not attached. Writes "[qevtc] Create QevComponent, acid=<acid>,
    // hwnd=<hwnd>, cookie=<cookie>".
    QevComponent(int32_t acid, HWND hwnd, const std::string& cookie);
    QevComponent(const QevComponent&) = delete;
    QevComponent& operator=(const QevComponent&) = delete;
    // Writes "[qevtc] Destroy QevComponent, ..." (as the constructor) and,
    // when attached with a saved procedure, gives up its hold on the parent
    // window's subclass (the last hold puts the window's own procedure back).
    ~QevComponent();

    int32_t Acid() const { return acid; }
    HWND Hwnd() const { return hwnd; }
    const std::string& Cookie() const { return cookie; }
    // The parent window attached to; null when not attached.
    HWND HwndParent() const;
    // The parent window's own procedure while the component holds its
    // subclass; null otherwise.
    WNDPROC SavedParentProc() const;

    // Attaches the component to parent once (nothing without a window or
    // while attached: detach first to move it): hides the component window's
    // current parent and takes a hold on parent's subclass. When parent
    // carries the injected procedure already, writes "[qevtc] ParentWindow
    // WinProc already injected!" and shares that subclass. A parent whose
    // procedure cannot be replaced leaves the component unattached.
    void AttachParent(HWND parent);

    // When attached with a saved procedure, gives up the hold on the parent's
    // subclass and forgets the parent; returns whether it did.
    bool DetachParent();

    // Moves the component window to (0, 0) of its parent window's client
    // area and gives it the client area's size, when that can be read.
    void ResizeToParent();

private:
    const int32_t acid;
    const HWND hwnd;
    const std::string cookie;
    // Guards hwndParent and savedParentProc; never held while a window
    // function is called.
    mutable std::mutex lock;
    HWND hwndParent;
    WNDPROC savedParentProc;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
