// qormt_once.h                                                       -*-C++-*-
#ifndef INCLUDED_QORMT_ONCE
#define INCLUDED_QORMT_ONCE

// Once-only initialisation over a 'QLock'. Exactly one caller of 'enter' gets
// true, holds the Once's lock, runs the one-time code and calls 'leave';
// every other caller, before or after, gets false once that code has
// finished. A zero-filled static Once is ready for use.
//
// 'OnceScope' runs the one-time code as a loop and finishes it also when the
// code exits by an exception (the Once is then done all the same):
//
//   static qormt::Once s_once;
//   for (qormt::OnceScope scope(&s_once); scope.enter();) {
//       ... one-time code ...
//       scope.leave();
//   }

#include <qormt_qlock.h>

#include <atomic>

namespace VantrelLP {
namespace qormt {

// A once-only flag: not entered, in progress (one thread, holding the lock),
// then done for ever.
class Once {
  public:
    enum State { e_NOT_ENTERED = 0, e_IN_PROGRESS = 1, e_DONE = 2 };

    constexpr Once() noexcept : d_lock(), d_state(e_NOT_ENTERED) {}
    Once(const Once &) = delete;
    Once &operator=(const Once &) = delete;

    // Returns true to exactly one caller, which then holds the lock through
    // 'waiter' and must run the one-time code and call 'leave'. Returns false
    // once the code has finished; a done Once is not locked at all. Entering
    // a Once found in progress under its own lock is an assertion failure.
    bool enter(QLockWaiter *waiter);

    // Marks the Once done and releases the lock held through 'waiter'.
    void leave(QLockWaiter *waiter);

    // Returns true once the one-time code has finished.
    bool isDone() const noexcept { return d_state.load() == e_DONE; }

  private:
    QLock d_lock;
    std::atomic<int> d_state;  // a 'State'
};

// One caller's pass over a Once, as a loop: see the banner.
class OnceScope {
  public:
    explicit OnceScope(Once *once) noexcept;
    OnceScope(const OnceScope &) = delete;
    OnceScope &operator=(const OnceScope &) = delete;

    // Finishes a running scope as 'leave' does and releases a lock still
    // held.
    ~OnceScope();

    // Returns false when this scope has finished or the Once was done;
    // otherwise true, with the one-time code to run.
    bool enter();

    // Finishes a running scope: the Once is done and its lock released.
    void leave();

  private:
    enum ScopeState { e_NOT_ENTERED = 0, e_RUNNING = 1, e_FINISHED = 2 };

    QLockWaiter d_waiter;
    Once *d_once;
    int d_state;  // a 'ScopeState'
};

}  // close namespace qormt
}  // close namespace VantrelLP

#endif
