// qormt_qlock.h                                                      -*-C++-*-
#ifndef INCLUDED_QORMT_QLOCK
#define INCLUDED_QORMT_QLOCK

// A fair queue lock that needs no initialisation beyond a zero word and no
// operating-system object of its own. Each thread that takes the lock brings
// a 'QLockWaiter' on its stack; waiters queue by one atomic exchange on the
// lock's word and get the lock strictly in the order of their exchanges. A
// waiter spins briefly, then sleeps on its thread's own semaphore, made the
// first time that thread has to sleep and kept under a thread-specific key.
//
//   static qormt::QLock s_lock;           // zero-filled: ready
//   qormt::QLockWaiter waiter(&s_lock);
//   waiter.lock();
//   ... guarded work ...
//   waiter.unlock();
//
// The lock is not recursive: a thread locking a QLock it holds waits forever.
// It nests with no other lock of the foundation library.

#include <atomic>
#include <cstdint>

namespace VantrelLP {
namespace qormt {

class QLockWaiter;

// The lock: the tail of its queue of waiters, null when free.
class QLock {
  public:
    constexpr QLock() noexcept : d_tail(nullptr) {}
    QLock(const QLock &) = delete;
    QLock &operator=(const QLock &) = delete;

  private:
    friend class QLockWaiter;
    std::atomic<QLockWaiter *> d_tail;
};

// One thread's place in a QLock's queue. It holds the lock from 'lock' to
// 'unlock' and must stay in place until it has unlocked.
class QLockWaiter {
  public:
    // Makes a waiter for 'lock' (which may be given later with 'setLock').
    explicit QLockWaiter(QLock *lock = nullptr) noexcept;
    QLockWaiter(const QLockWaiter &) = delete;
    QLockWaiter &operator=(const QLockWaiter &) = delete;

    // Sets the lock this waiter queues on; only while it does not hold one.
    void setLock(QLock *lock) noexcept { d_lock = lock; }

    // Queues on the lock and returns once this waiter holds it.
    void lock();

    // Releases the held lock to the next waiter (if any); the waiter can then
    // queue again.
    void unlock();

    // Unlocks when locked; otherwise does nothing.
    void release();

    // Returns true while this waiter holds its lock.
    bool isLocked() const noexcept { return d_locked; }

    // Returns true once another waiter has queued behind this one and linked
    // itself to it.
    bool hasSuccessor() const noexcept { return d_next.load() != nullptr; }

  private:
    QLock *d_lock;
    std::atomic<QLockWaiter *> d_next;   // the waiter queued behind this one
    std::atomic<std::intptr_t> d_ready;  // signalled by the predecessor
    std::atomic<std::intptr_t> d_linked; // signalled by the successor
    bool d_locked;                       // only the owning thread touches it
};

// Test seam: while 'fail' is true every semaphore the queue lock tries to
// make fails to be made.
void setQLockSemaphoreFailureForTesting(bool fail);

}  // close namespace qormt
}  // close namespace VantrelLP

#endif
