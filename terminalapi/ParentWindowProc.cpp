// The injected parent-window procedure and the table of the procedures it
// replaced.
#include <terminalapi/ParentWindowProc.h>

#include <terminalapi/ComponentRegistry.h>
#include <terminalapi/WindowCalls.h>

#include <map>
#include <mutex>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace {

// One subclassed window: its own procedure and the components holding the
// subclass.
struct SubclassEntry {
    WNDPROC ownProcedure;
    int holds;
};

// The subclassed windows. An entry lives exactly as long as the window
// carries ParentWindowWinProc: it is made and erased together with the
// procedure change, under mutex. SetWindowLongW on GWL_WNDPROC sends no
// message, so it may run under the mutex.
struct SubclassTable {
    std::mutex mutex;
    // Guarded by mutex.
    std::map<HWND, SubclassEntry> windows;
};

// Made on first use and never destroyed: components released by the static
// registry at exit still give up their holds here.
SubclassTable& Subclasses() {
    static SubclassTable* const table = new SubclassTable();
    return *table;
}

WNDPROC ProcedureOf(LONG value) { return reinterpret_cast<WNDPROC>(static_cast<LONG_PTR>(value)); }

LONG ValueOf(WNDPROC procedure) { return static_cast<LONG>(reinterpret_cast<LONG_PTR>(procedure)); }

// The procedure a message of window is passed on to: the one the subclass
// replaced, or, for a message that was on its way while the subclass was
// removed, the window's procedure now. Null when neither is known.
WNDPROC OwnProcedureOf(HWND window) {
    SubclassTable& table = Subclasses();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.windows.find(window);
    if (it != table.windows.end()) {
        return it->second.ownProcedure;
    }
    const WNDPROC current = ProcedureOf(GetWindowCalls().getWindowLongW(window, GWL_WNDPROC));
    return current != &ParentWindowWinProc ? current : nullptr;
}

}  // namespace

LRESULT CALLBACK ParentWindowWinProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const std::shared_ptr<QevComponent> component = FindComponentByHwndParent(window);
    const WindowCalls& calls = GetWindowCalls();
    const WNDPROC own = OwnProcedureOf(window);
    const LRESULT result = own != nullptr
                               ? calls.callWindowProcW(own, window, message, wParam, lParam)
                               : calls.defWindowProcW(window, message, wParam, lParam);
    if (message == WM_SIZE && component) {
        component->ResizeToParent();
    }
    return result;
}

ParentWindowSubclass HoldParentWindowSubclass(HWND window) {
    SubclassTable& table = Subclasses();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.windows.find(window);
    if (it != table.windows.end()) {
        ++it->second.holds;
        return {it->second.ownProcedure, true};
    }
    const WNDPROC replaced = ProcedureOf(
        GetWindowCalls().setWindowLongW(window, GWL_WNDPROC, ValueOf(&ParentWindowWinProc)));
    if (replaced == &ParentWindowWinProc) {
        // Injected by nobody this table knows: its own procedure is lost.
        return {nullptr, true};
    }
    if (replaced != nullptr) {
        table.windows[window] = SubclassEntry{replaced, 1};
    }
    return {replaced, false};
}

void ReleaseParentWindowSubclass(HWND window) {
    SubclassTable& table = Subclasses();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.windows.find(window);
    if (it == table.windows.end()) {
        return;
    }
    if (--it->second.holds > 0) {
        return;
    }
    GetWindowCalls().setWindowLongW(window, GWL_WNDPROC, ValueOf(it->second.ownProcedure));
    table.windows.erase(it);
}

int ParentWindowSubclassHolds(HWND window) {
    SubclassTable& table = Subclasses();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.windows.find(window);
    return it != table.windows.end() ? it->second.holds : 0;
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
