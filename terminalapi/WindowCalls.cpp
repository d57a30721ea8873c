// The system's window calls, and the test seam that replaces them.
#include <terminalapi/WindowCalls.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace {

const WindowCalls kSystemWindowCalls = {
    &::GetWindowRect, &::GetClientRect,  &::GetParent,       &::ShowWindow,    &::SetWindowPos,
    &::GetWindowLongW, &::SetWindowLongW, &::CallWindowProcW, &::DefWindowProcW,
};

// Null: the system's table.
std::atomic<const WindowCalls*> gInstalledWindowCalls{nullptr};

}  // namespace

const WindowCalls& GetWindowCalls() {
    const WindowCalls* calls = gInstalledWindowCalls.load();
    return calls != nullptr ? *calls : kSystemWindowCalls;
}

const WindowCalls* SetWindowCalls(const WindowCalls* calls) {
    return gInstalledWindowCalls.exchange(calls);
}

std::string WindowHandleText(HWND window) {
    char text[2 * sizeof(std::uintptr_t) + 1];
    std::snprintf(text, sizeof text, "%08lX",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(window)));
    return text;
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
