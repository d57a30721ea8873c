// The hosted components of one terminal connection.
#include <terminalapi/QevComponents.h>

#include <util/Platform.h>

#include <utility>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace {

// Erases from map every entry that files component.
template <class Map>
void EraseValue(Map& map, const std::shared_ptr<QevComponent>& component) {
    // Walks the whole map because the component may be filed under a key it no longer reports.
    // Erasing invalidates the iterator, so the loop continues from the one that erase returns.
    for (auto it = map.begin(); it != map.end();) {
        if (it->second == component) {
            it = map.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

QevComponents::QevComponents(int32_t sessionId) : sessionId(sessionId) {
    Vantrel::Util::WriteDebugOutput(
        ("[qevtc] Create QevComponents for sessionId - " + std::to_string(sessionId)).c_str());
}

QevComponents::~QevComponents() {
    Vantrel::Util::WriteDebugOutput(
        ("[qevtc] Destroy QevComponents for sessionId - " + std::to_string(sessionId)).c_str());
    // The maps release every component as the members are destroyed.
}

void QevComponents::Add(const ComponentPtr& component) {
    ComponentPtr replacedByAcid;
    ComponentPtr replacedByCookie;
    ComponentPtr replacedByParent;
    // Read before the set's mutex is taken, because HwndParent takes the component's own lock; the
    // two locks are thus not nested here.
    const HWND parent = component->HwndParent();
    std::lock_guard<std::mutex> guard(mutex);
    // The replaced components are released after the mutex (declared first).
    ComponentPtr& acidEntry = byAcid[component->Acid()];
    // Only the entry with the same key changes hands. If A is filed under acid 7 and cookie "x",
    // adding B with acid 7 and cookie "y" leaves A findable by "x".
    replacedByAcid = std::exchange(acidEntry, component);
    ComponentPtr& cookieEntry = byCookie[component->Cookie()];
    replacedByCookie = std::exchange(cookieEntry, component);
    if (parent != nullptr) {
        ComponentPtr& parentEntry = byHwndParent[parent];
        replacedByParent = std::exchange(parentEntry, component);
    }
}

std::shared_ptr<QevComponent> QevComponents::FindByAcid(int32_t acid) const {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = byAcid.find(acid);
    return it != byAcid.end() ? it->second : nullptr;
}

std::shared_ptr<QevComponent> QevComponents::FindByCookie(const std::string& cookie) const {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = byCookie.find(cookie);
    return it != byCookie.end() ? it->second : nullptr;
}

std::shared_ptr<QevComponent> QevComponents::FindByHwndParent(HWND hwndParent) const {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = byHwndParent.find(hwndParent);
    return it != byHwndParent.end() ? it->second : nullptr;
}

void QevComponents::SetParent(const ComponentPtr& component) {
    const HWND parent = component->HwndParent();
    if (parent == nullptr) {
        return;
    }
    ComponentPtr old;
    std::lock_guard<std::mutex> guard(mutex);
    auto it = byHwndParent.find(parent);
    // Without this return, a component already filed under its parent would be taken for the old
    // one and lose its acid and cookie entries too.
    if (it != byHwndParent.end() && it->second == component) {
        return;
    }
    if (it != byHwndParent.end()) {
        Vantrel::Util::WriteDebugOutput("[qevtc] Removing old component with same hwndParent");
        // The copy keeps the old component alive while its entries go, and as it is declared
        // before the guard, it is released after the mutex. EraseEntriesOf also invalidates the
        // iterator, which is why the new entry is made by key.
        old = it->second;
        EraseEntriesOf(old);
    }
    byHwndParent[parent] = component;
}

void QevComponents::Remove(const ComponentPtr& component) {
    // Keeps the component alive until after the mutex, whoever else held it.
    const ComponentPtr keep = component;
    std::lock_guard<std::mutex> guard(mutex);
    EraseEntriesOf(keep);
}

void QevComponents::RemoveParent(const ComponentPtr& component) {
    const HWND parent = component->HwndParent();
    std::vector<ComponentPtr> released;
    std::lock_guard<std::mutex> guard(mutex);
    for (auto it = byHwndParent.begin(); it != byHwndParent.end();) {
        // After a detach the parent is null, so every entry of the component matches. If it has
        // meanwhile been attached to another window, the entry for that window stays and only the
        // outdated ones go.
        if (it->second == component && it->first != parent) {
            // Moving the pointer out first leaves an empty entry to erase, so a last reference is
            // dropped with the vector, after the guard has unlocked.
            released.push_back(std::move(it->second));
            it = byHwndParent.erase(it);
        } else {
            ++it;
        }
    }
}

void QevComponents::Clear() {
    std::map<int32_t, ComponentPtr> acids;
    std::map<std::string, ComponentPtr> cookies;
    std::map<HWND, ComponentPtr> parents;
    // Locals are destroyed in reverse order: the guard unlocks first, then the swapped-out maps
    // release their components.
    std::lock_guard<std::mutex> guard(mutex);
    acids.swap(byAcid);
    cookies.swap(byCookie);
    parents.swap(byHwndParent);
}

void QevComponents::EraseEntriesOf(const ComponentPtr& component) {
    auto acid = byAcid.find(component->Acid());
    // A later Add may have given this acid to another component, so the key alone does not prove
    // ownership; the same holds for the cookie below.
    if (acid != byAcid.end() && acid->second == component) {
        byAcid.erase(acid);
    }
    auto cookie = byCookie.find(component->Cookie());
    if (cookie != byCookie.end() && cookie->second == component) {
        byCookie.erase(cookie);
    }
    // Searched by value, since the component's current parent may already be null or another
    // window than the one it was filed under.
    EraseValue(byHwndParent, component);
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
