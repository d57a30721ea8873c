// The hosted components of one terminal connection.
//
// Each TerminalConnectionEx keeps one set, registered in the process-wide
// component registry under the connection's component session id (see
// ComponentRegistry.h), through which the injected parent-window procedure
// finds the component of a window. A component is found by its acid, its
// cookie, or the parent window it is attached to (one component per parent
// window). Every operation holds the set's mutex for its whole duration;
// components that an operation lets go are released after the mutex, so a
// component's destruction never runs under it. The set's lines ("[qevtc] ...")
// go straight to the debugger output. Win32 only.
#ifndef VANTREL_RUK_TERMINALAPI_QEVCOMPONENTS_H
#define VANTREL_RUK_TERMINALAPI_QEVCOMPONENTS_H

#include <terminalapi/QevComponent.h>

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

class QevComponents {
public:
    // Empty. Writes "[qevtc] Create QevComponents for sessionId - <id>".
    explicit QevComponents(int32_t sessionId);
    QevComponents(const QevComponents&) = delete;
    QevComponents& operator=(const QevComponents&) = delete;
    // Writes "[qevtc] Destroy QevComponents for sessionId - <id>", then
    // releases every component.
    ~QevComponents();

    int32_t SessionId() const { return sessionId; }

    // Files component under its acid and cookie (replacing an earlier one
    // with the same key) and, when it is attached, under its parent window.
    void Add(const std::shared_ptr<QevComponent>& component);

    // The component filed under the key, or null.
    std::shared_ptr<QevComponent> FindByAcid(int32_t acid) const;
    std::shared_ptr<QevComponent> FindByCookie(const std::string& cookie) const;
    std::shared_ptr<QevComponent> FindByHwndParent(HWND hwndParent) const;

    // Files an attached component under its parent window. Another component
    // filed there is removed from the set first, with the line "[qevtc]
    // Removing old component with same hwndParent". A component not attached
    // changes nothing.
    void SetParent(const std::shared_ptr<QevComponent>& component);

    // Takes component out of the set: every entry that files this very
    // component (an entry that files another component under the same key
    // stays).
    void Remove(const std::shared_ptr<QevComponent>& component);

    // Takes a detached component out of the parent-window entries: every one
    // that files it under a window it is no longer attached to.
    void RemoveParent(const std::shared_ptr<QevComponent>& component);

    // Empties the set.
    void Clear();

private:
    typedef std::shared_ptr<QevComponent> ComponentPtr;

    // Erases the entries that file component. Caller holds mutex.
    void EraseEntriesOf(const ComponentPtr& component);

    const int32_t sessionId;
    // The three maps are guarded by mutex.
    std::map<int32_t, ComponentPtr> byAcid;
    std::map<std::string, ComponentPtr> byCookie;
    std::map<HWND, ComponentPtr> byHwndParent;
    mutable std::mutex mutex;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
