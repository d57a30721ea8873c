// One hosted component and its parent window.
#include <terminalapi/QevComponent.h>

#include <terminalapi/ParentWindowProc.h>
#include <terminalapi/WindowCalls.h>

#include <util/Platform.h>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace {

// Ties one component window to a parent window and undoes the tie again. AttachParent claims the
// parent under the lock, calls the window functions without it, then records the procedure it was
// given; DetachParent and the destructor give the hold back. ResizeToParent takes the parent
// through the locked getter and fits the component window to it. Between the two locked steps of
// AttachParent, hwndParent is set while savedParentProc is still null.
std::string ComponentText(int32_t acid, HWND hwnd, const std::string& cookie) {
    return "acid=" + std::to_string(acid) + ", hwnd=" + WindowHandleText(hwnd) +
           ", cookie=" + cookie;
}

}  // namespace

QevComponent::QevComponent(int32_t acid, HWND hwnd, const std::string& cookie)
    : acid(acid), hwnd(hwnd), cookie(cookie), hwndParent(nullptr), savedParentProc(nullptr) {
    Vantrel::Util::WriteDebugOutput(
        ("[qevtc] Create QevComponent, " + ComponentText(acid, hwnd, cookie)).c_str());
}

QevComponent::~QevComponent() {
    Vantrel::Util::WriteDebugOutput(
        ("[qevtc] Destroy QevComponent, " + ComponentText(acid, hwnd, cookie)).c_str());
    // The last holder is the only one left: no lock needed.
    if (hwndParent != nullptr && savedParentProc != nullptr) {
        ReleaseParentWindowSubclass(hwndParent);
    }
}

HWND QevComponent::HwndParent() const {
    std::lock_guard<std::mutex> guard(lock);
    return hwndParent;
}

WNDPROC QevComponent::SavedParentProc() const {
    std::lock_guard<std::mutex> guard(lock);
    return savedParentProc;
}

void QevComponent::AttachParent(HWND parent) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (hwnd == nullptr || hwndParent != nullptr) {
            return;
        }
        // Claiming the parent before the lock is dropped makes a concurrent second call return at
        // the check above, so one attachment takes one hold.
        hwndParent = parent;
    }
    const WindowCalls& calls = GetWindowCalls();
    // showWindow can run window procedures before it returns, and one that called back into this
    // object would block on the non-recursive lock if it were still held.
    calls.showWindow(calls.getParent(hwnd), SW_HIDE);
    const ParentWindowSubclass subclass = HoldParentWindowSubclass(parent);
    {
        std::lock_guard<std::mutex> guard(lock);
        savedParentProc = subclass.ownProcedure;
        // A window whose procedure could not be replaced is not attached, so
        // the component can be attached again later.
        if (savedParentProc == nullptr) {
            hwndParent = nullptr;
        }
    }
    if (subclass.alreadyInjected) {
        Vantrel::Util::WriteDebugOutput("[qevtc] ParentWindow WinProc already injected!");
    }
}

bool QevComponent::DetachParent() {
    HWND parent = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A parent without a saved procedure means AttachParent is still between its two locked
        // steps: there is no recorded hold to release yet, so the claim is left alone.
        if (hwndParent == nullptr || savedParentProc == nullptr) {
            return false;
        }
        // Both fields are cleared in the same locked step that reads the parent, so of two
        // concurrent calls only one goes on to release the hold.
        parent = hwndParent;
        hwndParent = nullptr;
        savedParentProc = nullptr;
    }
    ReleaseParentWindowSubclass(parent);
    return true;
}

void QevComponent::ResizeToParent() {
    const HWND parent = HwndParent();
    if (parent == nullptr) {
        return;
    }
    const WindowCalls& calls = GetWindowCalls();
    RECT client;
    if (calls.getClientRect(parent, &client)) {
        // SWP_NOZORDER makes the null insert-after window ignored, and SWP_NOACTIVATE keeps a
        // resize from activating the component.
        calls.setWindowPos(hwnd, nullptr, 0, 0, client.right - client.left,
                           client.bottom - client.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
