// The terminal connection that hosts components.
#include <terminalapi/TerminalConnectionEx.h>

#include <terminalapi/ComponentRegistry.h>
#include <terminalapi/WindowCalls.h>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// Mirrors the terminal's components in one set: the creation and destruction hooks fill and empty
// it, and ReparentComponent finds a component there by acid before the base class sends the
// request.
TerminalConnectionEx::TerminalConnectionEx(const std::shared_ptr<IMessageBus>& bus)
    : TerminalConnection(bus), components(GetOrCreateComponents(gNextComponentSessionId++)) {}

TerminalConnectionEx::~TerminalConnectionEx() {
    // The session id is read through components, so this must come before the reset.
    UnregisterComponents(components->SessionId());
    components.reset();
}

std::shared_future<void> TerminalConnectionEx::ReparentComponent(
    int acid, WindowHandle hWndParent, int frameType, const CompletionCallback<void>& callback) {
    // Local hosting changes before the request goes out, and this method does not roll it back if
    // the request fails.
    if (const std::shared_ptr<QevComponent> component = components->FindByAcid(acid)) {
        if (hWndParent != nullptr) {
            component->AttachParent(hWndParent);
            components->SetParent(component);
        } else if (component->DetachParent()) {
            components->RemoveParent(component);
        }
    }
    return TerminalConnection::ReparentComponent(acid, hWndParent, frameType, callback);
}

// CheckComponentWindow calls this before it completes the future, so whoever receives the
// component can already reparent it.
void TerminalConnectionEx::OnComponentCreated(const Component& component) {
    components->Add(std::make_shared<QevComponent>(component.acid, component.hwnd, component.cookie));
    const WindowCalls& calls = GetWindowCalls();
    // TryHideParentWindow has already hidden this frame, so ShowWindow normally returns 0 here.
    calls.showWindow(calls.getParent(component.hwnd), SW_HIDE);
}

void TerminalConnectionEx::OnComponentDestroying(const std::string& cookie) {
    if (const std::shared_ptr<QevComponent> component = components->FindByCookie(cookie)) {
        components->Remove(component);
    }
}

void TerminalConnectionEx::OnAllComponentsDestroying() { components->Clear(); }

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
