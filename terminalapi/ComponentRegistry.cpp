// The process-wide registry of the hosted-component sets.
#include <terminalapi/ComponentRegistry.h>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// Built in this order, so the mutex is destroyed before the map at exit.
std::map<int, std::shared_ptr<QevComponents>> gComponentRegistry;
std::mutex gComponentRegistryMutex;
std::atomic<int32_t> gNextComponentSessionId{0};

std::shared_ptr<QevComponents> GetOrCreateComponents(int32_t sessionId) {
    std::lock_guard<std::mutex> guard(gComponentRegistryMutex);
    std::shared_ptr<QevComponents>& entry = gComponentRegistry[sessionId];
    if (!entry) {
        entry = std::make_shared<QevComponents>(sessionId);
    }
    return entry;
}

void UnregisterComponents(int32_t sessionId) {
    std::shared_ptr<QevComponents> released;
    std::lock_guard<std::mutex> guard(gComponentRegistryMutex);
    auto it = gComponentRegistry.find(sessionId);
    if (it != gComponentRegistry.end()) {
        // Let go after the mutex: the set may die with it.
        released = std::move(it->second);
        gComponentRegistry.erase(it);
    }
}

std::shared_ptr<QevComponent> FindComponentByHwndParent(HWND hwnd) {
    std::lock_guard<std::mutex> guard(gComponentRegistryMutex);
    for (const auto& entry : gComponentRegistry) {
        std::shared_ptr<QevComponent> component = entry.second->FindByHwndParent(hwnd);
        if (component) {
            return component;
        }
    }
    return nullptr;
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
