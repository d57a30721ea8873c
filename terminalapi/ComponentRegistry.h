// The process-wide registry of the hosted-component sets.
//
// Every TerminalConnectionEx registers its component set under its component
// session id, counted from 0 for the first connection of the process. The
// injected parent-window procedure finds the component of a window through
// the registry. Lock order: gComponentRegistryMutex before the mutex of a
// set, never the reverse. The registry and its mutex are built by static
// initialisers before main and destroyed at exit. Win32 only.
#ifndef VANTREL_RUK_TERMINALAPI_COMPONENTREGISTRY_H
#define VANTREL_RUK_TERMINALAPI_COMPONENTREGISTRY_H

#include <terminalapi/QevComponent.h>
#include <terminalapi/QevComponents.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// The sets by component session id; guarded by gComponentRegistryMutex.
extern std::map<int, std::shared_ptr<QevComponents>> gComponentRegistry;
extern std::mutex gComponentRegistryMutex;
// The next connection's component session id; 0 at load.
extern std::atomic<int32_t> gNextComponentSessionId;

// The registered set of sessionId; a new, registered one when there is none.
std::shared_ptr<QevComponents> GetOrCreateComponents(int32_t sessionId);

// Takes the set of sessionId out of the registry (its holders keep it).
void UnregisterComponents(int32_t sessionId);

// The component attached to hwnd in the first set, by ascending session id,
// that has one; null when none has.
std::shared_ptr<QevComponent> FindComponentByHwndParent(HWND hwnd);

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
