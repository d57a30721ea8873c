// Intrusive reference counting: the count, the alive marker and the wait for
// the final release.
#include <util/RefCountedObject.h>

#include <util/Platform.h>

#include <new>
#include <stdexcept>

namespace Vantrel {
namespace Util {

// The event a ReleaseAndWait waits on, shared by the waiter and the final
// Release: whichever of the two is done last closes the event, so a waiter
// that timed out never leaves a closed handle for the final Release to signal.
struct RefCountedObject::ReleaseSignal {
    EventHandle event;
    std::atomic<int> users;

    explicit ReleaseSignal(EventHandle e) : event(e), users(2) {}

    void Drop() {
        if (users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            CloseEvent(event);
            delete this;
        }
    }
};

RefCountedObject::RefCountedObject()
    : refCount_(1), aliveMarker_(kAliveMarker), releaseSignal_(nullptr) {}

RefCountedObject::~RefCountedObject() {
    // Only an object destroyed without its final Release can still hold one.
    ReleaseSignal* signal = releaseSignal_.exchange(nullptr);
    if (signal != nullptr) {
        SignalEvent(signal->event);
        signal->Drop();
    }
    aliveMarker_.store(0, std::memory_order_release);
}

void RefCountedObject::CheckAlive() const {
    if (aliveMarker_.load(std::memory_order_acquire) != kAliveMarker) {
        throw std::runtime_error("Object already disposed.");
    }
}

int RefCountedObject::AddRef() {
    CheckAlive();
    int count = refCount_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count <= 1) {
        throw std::runtime_error("Internal error: already disposed");
    }
    return count;
}

int RefCountedObject::Release() {
    CheckAlive();
    int count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count < 0) {
        throw std::runtime_error("Internal error: already disposed.");
    }
    if (count > 0) return count;
    ReleaseSignal* signal = releaseSignal_.exchange(nullptr);
    OnFinalRelease();  // the object may be gone from here on
    if (signal != nullptr) {
        SignalEvent(signal->event);
        signal->Drop();
    }
    return 0;
}

// Installs a new release signal while the caller still holds its reference;
// returns null when the event or its record cannot be made (the wait is then
// a plain release, as for a failed event) or another holder registered one.
RefCountedObject::ReleaseSignal* RefCountedObject::RegisterReleaseSignal() {
    if (releaseSignal_.load(std::memory_order_acquire) != nullptr) return nullptr;
    EventHandle event = CreateManualResetEvent(false);
    if (event == nullptr) return nullptr;
    ReleaseSignal* signal = new (std::nothrow) ReleaseSignal(event);
    if (signal == nullptr) {
        CloseEvent(event);
        return nullptr;
    }
    try {
        AddRef();
    } catch (...) {
        CloseEvent(event);
        delete signal;
        throw;
    }
    ReleaseSignal* expected = nullptr;
    bool installed = releaseSignal_.compare_exchange_strong(expected, signal);
    if (!installed) {
        CloseEvent(event);
        delete signal;
        signal = nullptr;
    }
    Release();
    return signal;
}

bool RefCountedObject::ReleaseAndWait(int timeoutMs) {
    if (timeoutMs == 0) {
        Release();
        return true;
    }
    ReleaseSignal* signal = RegisterReleaseSignal();
    Release();
    if (signal == nullptr) return false;
    bool released = WaitForEvent(signal->event, timeoutMs);
    signal->Drop();
    return released;
}

void RefCountedObject::OnFinalRelease() { delete this; }

}  // namespace Util
}  // namespace Vantrel
