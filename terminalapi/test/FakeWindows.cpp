// Made-up windows behind the window-call seam.
#include <FakeWindows.h>

#include <stdexcept>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

// Keeps a table of window records and answers the window calls from it. The constructor installs a
// set of static functions behind the seam, and those that need the table reach the one live
// instance through this pointer. Tests set up and inspect records with the public methods, while
// the code under test reads and changes the same records through the installed calls. One mutex
// guards all of it, and it is released before a window procedure runs, because procedures call
// back into these functions.
FakeWindows* FakeWindows::current = nullptr;

FakeWindows::FakeWindows()
    : calls{&GetWindowRectCall, &GetClientRectCall, &GetParentCall,      &ShowWindowCall,
            &SetWindowPosCall,  &GetWindowLongCall, &SetWindowLongCall, &CallWindowProcCall,
            &DefWindowProcCall},
      previous(nullptr) {
    if (current != nullptr) {
        throw std::logic_error("FakeWindows: one at a time");
    }
    current = this;
    previous = SetWindowCalls(&calls);
}

FakeWindows::~FakeWindows() {
    // The previous table returns before current is cleared, since the installed calls dereference
    // current.
    SetWindowCalls(previous);
    current = nullptr;
}

void FakeWindows::Add(HWND window, const RECT& rect, HWND parent, bool visible, WNDPROC procedure) {
    std::lock_guard<std::mutex> guard(mutex);
    windows[window] = Window{rect, parent, visible, procedure};
}

void FakeWindows::Remove(HWND window) {
    std::lock_guard<std::mutex> guard(mutex);
    windows.erase(window);
}

void FakeWindows::SetRect(HWND window, const RECT& rect) {
    std::lock_guard<std::mutex> guard(mutex);
    // Unlike the installed calls, which report an unknown window through their result, the test's
    // own accessors throw std::out_of_range from at().
    windows.at(window).rect = rect;
}

void FakeWindows::SetVisible(HWND window, bool visible) {
    std::lock_guard<std::mutex> guard(mutex);
    windows.at(window).visible = visible;
}

bool FakeWindows::IsVisible(HWND window) const {
    std::lock_guard<std::mutex> guard(mutex);
    return windows.at(window).visible;
}

WNDPROC FakeWindows::ProcedureOf(HWND window) const {
    std::lock_guard<std::mutex> guard(mutex);
    return windows.at(window).procedure;
}

void FakeWindows::FailProcedureChanges(bool fail) {
    std::lock_guard<std::mutex> guard(mutex);
    failProcedureChanges = fail;
}

LRESULT FakeWindows::Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // ProcedureOf takes and releases the mutex before the procedure starts, so a procedure
    // replaced during the message takes effect from the next Send.
    return CallWindowProcCall(ProcedureOf(window), window, message, wParam, lParam);
}

std::vector<WindowMove> FakeWindows::Moves() const {
    std::lock_guard<std::mutex> guard(mutex);
    return moves;
}

int FakeWindows::DefaultProcedureCalls() const {
    std::lock_guard<std::mutex> guard(mutex);
    return defaultCalls;
}

FakeWindows::Window* FakeWindows::Find(HWND window) {
    auto it = windows.find(window);
    if (it == windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return &it->second;
}

BOOL WINAPI FakeWindows::GetWindowRectCall(HWND window, LPRECT rect) {
    std::lock_guard<std::mutex> guard(current->mutex);
    const Window* found = current->Find(window);
    if (found == nullptr) {
        return FALSE;
    }
    *rect = found->rect;
    return TRUE;
}

// The size comes from the window rectangle, with no borders taken off: {100, 100, 600, 500} gives
// {0, 0, 500, 400}.
BOOL WINAPI FakeWindows::GetClientRectCall(HWND window, LPRECT rect) {
    std::lock_guard<std::mutex> guard(current->mutex);
    const Window* found = current->Find(window);
    if (found == nullptr) {
        return FALSE;
    }
    *rect = RECT{0, 0, found->rect.right - found->rect.left, found->rect.bottom - found->rect.top};
    return TRUE;
}

HWND WINAPI FakeWindows::GetParentCall(HWND window) {
    std::lock_guard<std::mutex> guard(current->mutex);
    const Window* found = current->Find(window);
    // Null stands for both a window without a parent and an unknown one; only the second sets the
    // last error, in Find.
    return found != nullptr ? found->parent : nullptr;
}

BOOL WINAPI FakeWindows::ShowWindowCall(HWND window, int command) {
    std::lock_guard<std::mutex> guard(current->mutex);
    Window* found = current->Find(window);
    if (found == nullptr) {
        return FALSE;
    }
    const bool wasVisible = found->visible;
    // Any command other than SW_HIDE makes the window visible, SW_MINIMIZE included. The result
    // tells the state before the call, not success.
    found->visible = command != SW_HIDE;
    return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI FakeWindows::SetWindowPosCall(HWND window, HWND insertAfter, int x, int y, int width,
                                          int height, UINT flags) {
    std::lock_guard<std::mutex> guard(current->mutex);
    // Recorded before the lookup, so Moves also shows calls on windows that are not in the table.
    current->moves.push_back(WindowMove{window, insertAfter, x, y, width, height, flags});
    Window* found = current->Find(window);
    if (found == nullptr) {
        return FALSE;
    }
    // A position of 10, 20 with size 200 by 100 is stored as {10, 20, 210, 120}.
    found->rect = RECT{x, y, x + width, y + height};
    return TRUE;
}

LONG WINAPI FakeWindows::GetWindowLongCall(HWND window, int index) {
    std::lock_guard<std::mutex> guard(current->mutex);
    const Window* found = current->Find(window);
    if (found == nullptr || index != GWL_WNDPROC) {
        return 0;
    }
    // A LONG has 32 bits, so the pointer survives this cast, and the one back in
    // SetWindowLongCall, only in a 32-bit build.
    return static_cast<LONG>(reinterpret_cast<LONG_PTR>(found->procedure));
}

LONG WINAPI FakeWindows::SetWindowLongCall(HWND window, int index, LONG value) {
    std::lock_guard<std::mutex> guard(current->mutex);
    Window* found = current->Find(window);
    if (found == nullptr || index != GWL_WNDPROC || current->failProcedureChanges) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // The old procedure is saved before it is overwritten, because the caller needs it to chain
    // messages and to restore it later.
    const WNDPROC old = found->procedure;
    found->procedure = reinterpret_cast<WNDPROC>(static_cast<LONG_PTR>(value));
    return static_cast<LONG>(reinterpret_cast<LONG_PTR>(old));
}

LRESULT WINAPI FakeWindows::CallWindowProcCall(WNDPROC procedure, HWND window, UINT message,
                                               WPARAM wParam, LPARAM lParam) {
    // Takes no lock: the procedure may call any of the fakes, and the mutex is not recursive.
    return procedure(window, message, wParam, lParam);
}

LRESULT WINAPI FakeWindows::DefWindowProcCall(HWND, UINT, WPARAM, LPARAM) {
    std::lock_guard<std::mutex> guard(current->mutex);
    // Counts the messages that a procedure passed on instead of answering itself.
    ++current->defaultCalls;
    return 0;
}

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
