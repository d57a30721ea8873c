// Single-listener holders: how connections, channels and end points keep the
// one listener (or factory) they call, with a counted reference to it.
#ifndef VANTREL_UTIL_EVENTSOURCE_H
#define VANTREL_UTIL_EVENTSOURCE_H

#include <util/Platform.h>
#include <util/RefCountedObject.h>


namespace Vantrel {
namespace Util {

// Base of every listener and factory interface: gives a holder the listener's
// count without knowing its class.
class IEventListener {
public:
    // The counted object behind the listener, or null when it is not counted.
    virtual IRefCountedObject* GetRefCountedObject() = 0;

protected:
    ~IEventListener() = default;
};

// Something that holds one listener.
class IEventSource {
public:
    // Replaces the held listener (null clears); see EventSource.
    virtual void SetListener(IEventListener* listener, bool addRef) = 0;
    // Returns the held listener, with a new reference when addRef is true.
    virtual IEventListener* GetListener(bool addRef) = 0;

protected:
    ~IEventSource() = default;
};

// Holds at most one listener under its own critical section. The section
// guards only the pointer: a user takes the listener with GetListener(true),
// calls it outside the lock and releases it afterwards.
class EventSource : public virtual IEventSource {
public:
    EventSource();
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;
    // Releases the held listener.
    virtual ~EventSource();

    // The same listener as held changes nothing. Otherwise the held one is
    // released and the new one stored; with addRef the source takes a new
    // reference to it, without it the caller's reference is handed over.
    void SetListener(IEventListener* listener, bool addRef) override;
    IEventListener* GetListener(bool addRef) override;

private:
    IEventListener* listener_;  // guarded by lock_
    CriticalSection lock_;
};

}  // namespace Util
}  // namespace Vantrel

#endif
