// Intrusive reference counting for objects shared between threads.
//
// A counted object starts with one reference held by its creator, carries an
// alive marker that its destructor clears (so a stale pointer into a pool slot
// fails loudly instead of corrupting the slot's next user), and lets a holder
// give up its reference and wait until the last one is gone.
#ifndef VANTREL_UTIL_REFCOUNTEDOBJECT_H
#define VANTREL_UTIL_REFCOUNTEDOBJECT_H

#include <atomic>
#include <cstdint>

namespace Vantrel {
namespace Util {

// The counting protocol seen by users of a shared object.
class IRefCountedObject {
public:
    // Adds a reference; returns the new count.
    virtual int AddRef() = 0;
    // Gives up a reference; returns the new count. At 0 the object is gone.
    virtual int Release() = 0;
    // Gives up the caller's reference and, when timeoutMs is not 0, waits up
    // to timeoutMs (INFINITE waits without limit) for the final release.
    // Returns true when the final release happened in time (always true for 0).
    // Without an event of its own to wait on (none could be made, or another
    // holder waits already) it is a plain release that returns false.
    virtual bool ReleaseAndWait(int timeoutMs) = 0;

protected:
    ~IRefCountedObject() = default;
};

// Base class of every counted object. IRefCountedObject is a virtual base, so a
// class that reaches it through several interfaces still has one count.
// AddRef and Release throw std::runtime_error:
//   "Object already disposed."            the alive marker is gone;
//   "Internal error: already disposed"    AddRef found the count at 0 or below;
//   "Internal error: already disposed."   Release took the count below 0.
class RefCountedObject : public virtual IRefCountedObject {
public:
    static const uint32_t kAliveMarker = 0x11223344u;

    RefCountedObject();
    RefCountedObject(const RefCountedObject&) = delete;
    RefCountedObject& operator=(const RefCountedObject&) = delete;
    virtual ~RefCountedObject();

    int AddRef() override;
    int Release() override;
    bool ReleaseAndWait(int timeoutMs) override;

protected:
    // Called once, by the Release that takes the count to 0. The default
    // deletes the object; pooled classes hand it back to their pool.
    virtual void OnFinalRelease();

private:
    struct ReleaseSignal;

    void CheckAlive() const;
    ReleaseSignal* RegisterReleaseSignal();

    std::atomic<int32_t> refCount_;
    std::atomic<uint32_t> aliveMarker_;
    // Set once by compare-and-swap from null; taken by the final Release.
    std::atomic<ReleaseSignal*> releaseSignal_;
};

// Owns one reference to a counted object of type T (any type with AddRef,
// Release and ReleaseAndWait) and gives it up when destroyed: with
// ReleaseAndWait(releaseWaitMs) when releaseWaitMs is not 0, else Release.
template <class T>
class RefCountedHolder {
public:
    // Takes over the caller's reference to object (null allowed).
    explicit RefCountedHolder(T* object = nullptr, int releaseWaitMs = 0)
        : object_(object), releaseWaitMs_(releaseWaitMs) {}
    RefCountedHolder(const RefCountedHolder&) = delete;
    RefCountedHolder& operator=(const RefCountedHolder&) = delete;
    ~RefCountedHolder() { Reset(); }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Gives up the held reference (as the destructor does) and takes over the
    // caller's reference to object.
    void Reset(T* object = nullptr, int releaseWaitMs = 0) {
        T* old = object_;
        int wait = releaseWaitMs_;
        object_ = object;
        releaseWaitMs_ = releaseWaitMs;
        if (old == nullptr) return;
        if (wait != 0) {
            old->ReleaseAndWait(wait);
        } else {
            old->Release();
        }
    }

    // Hands the held reference to the caller; the holder becomes empty.
    T* Detach() {
        T* old = object_;
        object_ = nullptr;
        return old;
    }

private:
    T* object_;
    int releaseWaitMs_;
};

// Releases one reference when it goes out of scope.
class ScopedRelease {
public:
    explicit ScopedRelease(IRefCountedObject* object) : object_(object) {}
    ScopedRelease(const ScopedRelease&) = delete;
    ScopedRelease& operator=(const ScopedRelease&) = delete;
    ~ScopedRelease() {
        if (object_ != nullptr) object_->Release();
    }

    // Hands the reference back to the caller; nothing is released later.
    IRefCountedObject* Detach() {
        IRefCountedObject* old = object_;
        object_ = nullptr;
        return old;
    }

private:
    IRefCountedObject* object_;
};

}  // namespace Util
}  // namespace Vantrel

#endif
