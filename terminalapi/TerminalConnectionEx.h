// The terminal connection that hosts components: the connection class that
// connecting to the terminal always makes.
//
// Besides the API of TerminalConnection it keeps the components it created
// in a set of its own, registered under its component session id (0 for the
// first connection of the process, then 1, ...), and hosts them: a created
// component's terminal frame is hidden, and ReparentComponent into a window
// of the user attaches the component to that window, whose size it then
// follows (see QevComponent.h). Win32 only.
#ifndef VANTREL_RUK_TERMINALAPI_TERMINALCONNECTIONEX_H
#define VANTREL_RUK_TERMINALAPI_TERMINALCONNECTIONEX_H

#include <terminalapi/QevComponents.h>
#include <terminalapi/TerminalConnection.h>

#include <memory>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

class TerminalConnectionEx : public TerminalConnection {
public:
    // Takes the next component session id and registers its set.
    explicit TerminalConnectionEx(const std::shared_ptr<IMessageBus>& bus);
    // Unregisters the set and lets go of it; when that was its last holder,
    // its components die with it, each giving up its parent window.
    ~TerminalConnectionEx() override;

    // With a window: attaches the known component acid to it (once; detach
    // first to move it). With null: detaches it. A component the set does
    // not know changes nothing here. Then sends the request in every case.
    std::shared_future<void> ReparentComponent(int acid, WindowHandle hWndParent, int frameType,
                                               const CompletionCallback<void>& callback) override;

    // Files the new component in the set and hides its terminal frame.
    void OnComponentCreated(const Component& component) override;
    // Takes the component of cookie out of the set.
    void OnComponentDestroying(const std::string& cookie) override;
    // Empties the set.
    void OnAllComponentsDestroying() override;

private:
    std::shared_ptr<QevComponents> components;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
