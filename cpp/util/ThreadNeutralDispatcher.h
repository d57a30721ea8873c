// A serial executor without a thread of its own.
//
// Posted callbacks run one at a time, in posting order. Whoever posts and runs
// executes the queue on its own thread, unless another thread is running it,
// in which case that thread picks the new work up. A callback that must block
// can give up the run lock through its ILockReleaseToken; the rest of the
// queue then moves to a system thread-pool work item.
#ifndef VANTREL_UTIL_THREADNEUTRALDISPATCHER_H
#define VANTREL_UTIL_THREADNEUTRALDISPATCHER_H

#include <util/RefCountedObject.h>

#include <cstdint>

namespace Vantrel {
namespace Util {

// The run lock of the callback being dispatched.
class ILockReleaseToken {
public:
    // True once Release was called.
    virtual bool IsReleased() = 0;
    // Gives the dispatcher up: the remaining items run on another thread
    // while the caller goes on. Only the first call does anything.
    virtual void Release() = 0;

protected:
    ~ILockReleaseToken() = default;
};

// What a callback receives, valid during the call only.
struct CallbackArgs {
    void* argument;            // the work item's argument
    ILockReleaseToken* token;  // may be handed on to the listeners called
};

// A dispatched function: the work item's context and the call's arguments.
typedef void (*DispatchCallback)(void* context, CallbackArgs* args);

// What a poster hands over.
struct CallbackWorkItem {
    DispatchCallback callback;
    void* context;
    void* argument;
};

// What the queue holds: the work item and when it was queued (counter ticks,
// taken only when a performance monitor is attached, else 0).
struct CallbackWorkItemInternal {
    DispatchCallback callback;
    void* context;
    void* argument;
    int64_t enqueueTime;
};

class ThreadNeutralDispatcherImpl;

// The handle an owner keeps. The implementation is counted separately, since
// a thread-pool work item or another thread's Run may still be running it
// after the handle is gone.
class ThreadNeutralDispatcher {
public:
    // Told of the queue depth after every post and of each item's wait before
    // its callback runs.
    class IPerformanceMonitor {
    public:
        virtual void OnQueueDepth(int depth) = 0;
        virtual void OnDispatchDelay(const int64_t* enqueueTicks, const int64_t* dequeueTicks) = 0;
        virtual ~IPerformanceMonitor() = default;
    };

    // Receives every item dropped unexecuted (on a stop without draining).
    typedef void (*DiscardCallback)(CallbackWorkItemInternal* item);

    // multiProducer true lets several threads post at once; false allows one
    // posting thread at a time. discardCallback and monitor may be null; the
    // monitor is not owned and must outlive the dispatcher.
    ThreadNeutralDispatcher(bool multiProducer, DiscardCallback discardCallback,
                            IPerformanceMonitor* monitor);
    ThreadNeutralDispatcher(const ThreadNeutralDispatcher&) = delete;
    ThreadNeutralDispatcher& operator=(const ThreadNeutralDispatcher&) = delete;
    // Stops without draining when no stop was requested yet, waits up to
    // 2000 ms for the stop to complete, and lets the implementation go.
    ~ThreadNeutralDispatcher();

    // Queues item; ignored once a stop was requested.
    void Post(const CallbackWorkItem& item);
    // Post, then Run.
    void PostAndRun(const CallbackWorkItem& item);
    // Runs the queue on the calling thread, or asks the thread running it to
    // make one more pass.
    void Run();
    // Requests a stop (the first call decides whether the queued items are run
    // or discarded) and waits up to 2000 ms for it. Returns true when the stop
    // completed in time: the queue is done and no queued item runs any more
    // (a callback that gave its token up may still be finishing on its own
    // thread). Called from one of the dispatcher's own callbacks it waits the
    // full time and returns false; the stop completes after that callback.
    bool Stop(bool drain);

    // True while one of this dispatcher's callbacks runs on the calling
    // thread (also beneath a callback of another dispatcher it runs). An owner whose last reference may go inside its own callback
    // asks it, so as not to stop the dispatcher from within (the stop could
    // not complete there) but to end itself on another thread.
    bool IsDispatchingOnCurrentThread() const;

private:
    RefCountedHolder<ThreadNeutralDispatcherImpl> impl_;
};

}  // namespace Util
}  // namespace Vantrel

#endif
