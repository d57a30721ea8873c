// The per-thread token maps and the scope that records a delivery's token.
#include <messaging/LockReleaseTokenScope.h>

#include <util/CriticalSectionLock.h>

#include <new>

namespace Vantrel {
namespace Messaging {

namespace {

// The calling thread's map, owned by the registry's list.
thread_local LockReleaseTokenMap* tTokenMap = nullptr;

}  // namespace

// Keeps, per thread, the token of the delivery now running for an end point, so that code deeper
// in the same call stack can look it up. The scope's constructor writes the entry, Find reads it
// and the destructor restores or erases it. Nested scopes must therefore end in reverse order, on
// the thread that made them.
LockReleaseTokenRegistry::LockReleaseTokenRegistry() = default;

LockReleaseTokenRegistry::~LockReleaseTokenRegistry() {
    Util::CriticalSectionLock lock(&lock_);
    for (LockReleaseTokenMap* map : maps_) delete map;
    maps_.clear();
}

LockReleaseTokenMap* LockReleaseTokenRegistry::GetMap(bool create) {
    if (tTokenMap != nullptr || !create) return tTokenMap;
    try {
        LockReleaseTokenMap* map = new LockReleaseTokenMap();
        Util::CriticalSectionLock lock(&lock_);
        try {
            maps_.push_back(map);
        } catch (...) {
            delete map;
            throw;
        }
        // Set only once the list owns the map, so a failed push_back leaves the thread without a
        // map and a later call tries again.
        tTokenMap = map;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return tTokenMap;
}

LockReleaseTokenScope::LockReleaseTokenScope(ServiceEndPoint* endPoint,
                                             Util::ILockReleaseToken* token)
    : endPoint_(endPoint), map_(nullptr), hadOuter_(false), outer_(nullptr) {
    LockReleaseTokenMap* map = gLockReleaseTokenRegistry.GetMap(true);
    if (map == nullptr) return;
    try {
        // emplace leaves an existing entry alone. With A recorded and B arriving, outer_ keeps A
        // and the entry becomes B until the destructor writes A back.
        auto inserted = map->emplace(endPoint, token);
        if (!inserted.second) {
            hadOuter_ = true;
            outer_ = inserted.first->second;
            inserted.first->second = token;
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    // Set last, so the destructor touches the map only if the entry was recorded.
    map_ = map;
}

LockReleaseTokenScope::~LockReleaseTokenScope() {
    if (map_ == nullptr) return;
    auto found = map_->find(endPoint_);
    if (found == map_->end()) return;
    if (hadOuter_) {
        found->second = outer_;
    } else {
        map_->erase(found);
    }
}

Util::ILockReleaseToken* LockReleaseTokenScope::Find(ServiceEndPoint* endPoint) {
    LockReleaseTokenMap* map = gLockReleaseTokenRegistry.GetMap(false);
    if (map == nullptr) return nullptr;
    auto found = map->find(endPoint);
    return found != map->end() ? found->second : nullptr;
}

}  // namespace Messaging
}  // namespace Vantrel
