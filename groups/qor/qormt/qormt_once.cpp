// qormt_once.cpp                                                     -*-C++-*-
#include <qormt_once.h>

#include <qors_assert.h>

namespace VantrelLP {
namespace qormt {

// Runs one-time code under a queue lock and remembers that it has finished. Once::enter skips the
// lock when the state is already done; otherwise it locks through the waiter and, when it returns
// true, keeps the lock until leave. OnceScope owns the waiter and tracks its own pass, so its
// enter can serve as a loop condition.
bool Once::enter(QLockWaiter *waiter)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (d_state.load() == e_DONE) {
        return false;
    }
    waiter->setLock(&d_lock);
    waiter->lock();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The state is read again because another thread may have finished the code while this one
    // waited for the lock.
    switch (d_state.load()) {
      case e_NOT_ENTERED:
        d_state.store(e_IN_PROGRESS);
        return true;
      case e_DONE:
        waiter->release();
        return false;
      default:
        qors::dispatchAssertFailureNoReturn(qors::AssertFailure(
            "Must not call 'enter' while 'Once' object has state 'e_IN_PROGRESS'.",
            "groups/qor/qormt/qormt_once",
            45,
            "INV"));
    }
}

void Once::leave(QLockWaiter *waiter)
{
    // Done is stored before the unlock, so the next waiter to get the lock sees it and returns
    // false.
    d_state.store(e_DONE);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    waiter->release();
}

OnceScope::OnceScope(Once *once) noexcept
: d_waiter(), d_once(once), d_state(e_NOT_ENTERED)
{
}

OnceScope::~OnceScope()
{
    leave();
    // Does nothing when leave has already unlocked or the lock was never taken.
    d_waiter.release();
}

bool OnceScope::enter()
{
    if (d_state == e_RUNNING) {
        return true;
    }
    if (d_state == e_FINISHED || !d_once->enter(&d_waiter)) {
        d_state = e_FINISHED;
        return false;
    }
    d_state = e_RUNNING;
    return true;
}

void OnceScope::leave()
{
    if (d_state == e_RUNNING) {
        d_once->leave(&d_waiter);
        d_state = e_FINISHED;
    }
}

}  // close namespace qormt
}  // close namespace VantrelLP
