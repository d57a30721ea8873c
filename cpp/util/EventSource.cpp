// Single-listener holder.
#include <util/EventSource.h>

#include <util/CriticalSectionLock.h>

namespace Vantrel {
namespace Util {

namespace {

// Keeps one listener pointer under a lock and counts references through the object the listener
// reports, so a listener that reports none is stored without counting.
void AddRefListener(IEventListener* listener) {
    IRefCountedObject* counted = listener->GetRefCountedObject();
    if (counted != nullptr) counted->AddRef();
}

void ReleaseListener(IEventListener* listener) {
    IRefCountedObject* counted = listener->GetRefCountedObject();
    if (counted != nullptr) counted->Release();
}

}  // namespace

EventSource::EventSource() : listener_(nullptr) {}

EventSource::~EventSource() {
    {
        CriticalSectionLock lock(&lock_);
        if (listener_ != nullptr) {
            ReleaseListener(listener_);
            listener_ = nullptr;
        }
    }
}

void EventSource::SetListener(IEventListener* listener, bool addRef) {
    CriticalSectionLock lock(&lock_);
    if (listener == listener_) return;
    // The new reference first: a listener that refuses it (already
    // disposed) leaves the holder as it was.
    if (addRef && listener != nullptr) AddRefListener(listener);
    IEventListener* old = listener_;
    listener_ = listener;
    if (old != nullptr) ReleaseListener(old);
}

IEventListener* EventSource::GetListener(bool addRef) {
    CriticalSectionLock lock(&lock_);
    // Counted before the lock is left: a SetListener on another thread could otherwise drop the
    // held reference between reading the pointer and counting it. Without addRef the pointer stays
    // valid only while some other reference keeps the listener alive.
    if (addRef && listener_ != nullptr) AddRefListener(listener_);
    return listener_;
}

}  // namespace Util
}  // namespace Vantrel
