// The thread-neutral dispatcher: run state, run loop, lock-release tokens and
// stopping.
//
// Run state (one word, changed only by compare-and-swap): bit 0 running (some
// thread holds the run lock), bit 1 rerun requested. Only the holder of bit 0
// clears it: the run loop, or the running callback through its token.
#include <util/ThreadNeutralDispatcher.h>

#include <util/AsyncResult.h>
#include <util/ConcurrentQueue.h>
#include <util/LogHook.h>
#include <util/PerformanceCounter.h>

#include <util/Platform.h>

#include <atomic>
#include <exception>

namespace Vantrel {
namespace Util {

namespace {

const int kRunning = 1;
const int kRerunRequested = 2;
const int kStopWaitMs = 2000;

// Stop modes; the first stop request decides the mode.
const int kNoStop = 0;
const int kStopDiscarding = 1;
const int kStopDraining = 2;

// The callbacks running on this thread, innermost first: a callback may run
// another dispatcher (a connection runs its own inside its raw connection's).
struct DispatchFrame {
    const void* dispatcher;
    const DispatchFrame* outer;
};
thread_local const DispatchFrame* tDispatching = nullptr;

// Marks a callback of one dispatcher as running on this thread while alive.
class DispatchingScope {
public:
    explicit DispatchingScope(const void* dispatcher) : frame_{dispatcher, tDispatching} {
        tDispatching = &frame_;
    }
    DispatchingScope(const DispatchingScope&) = delete;
    DispatchingScope& operator=(const DispatchingScope&) = delete;
    ~DispatchingScope() { tDispatching = frame_.outer; }

private:
    DispatchFrame frame_;
};

}  // namespace

// Told by a token when its callback gave the run lock up.
class ILockReleaseTokenEventListener {
public:
    virtual void OnReleased(bool rerunRequested) = 0;

protected:
    ~ILockReleaseTokenEventListener() = default;
};

// The token of one dispatched item, on the running thread's stack.
class SlimLockReleaseToken : public ILockReleaseToken {
public:
    SlimLockReleaseToken(std::atomic<int>* runState, ILockReleaseTokenEventListener* listener)
        : runState_(runState), listener_(listener), releaseCount_(0),
          aliveMarker_(RefCountedObject::kAliveMarker) {}
    ~SlimLockReleaseToken() { aliveMarker_.store(0); }

    bool IsReleased() override { return releaseCount_.load() > 0; }

    // Clears bit 0 (keeping a rerun request) and tells the listener whether a
    // rerun had been requested. Only the first call on a live token counts.
    void Release() override {
        if (aliveMarker_.load() != RefCountedObject::kAliveMarker) return;
        int expected = 0;
        if (!releaseCount_.compare_exchange_strong(expected, 1)) return;
        int state = runState_->load();
        while (!runState_->compare_exchange_weak(state, state & ~kRunning)) {
        }
        listener_->OnReleased((state & kRerunRequested) != 0);
    }

private:
    std::atomic<int>* runState_;
    ILockReleaseTokenEventListener* listener_;
    std::atomic<int32_t> releaseCount_;
    std::atomic<uint32_t> aliveMarker_;
};

// The token listener of one dispatched item, on the stack beside its token.
class SlimLockReleaseTokenEventListener : public ILockReleaseTokenEventListener {
public:
    explicit SlimLockReleaseTokenEventListener(ThreadNeutralDispatcherImpl* owner) : owner_(owner) {}
    void OnReleased(bool rerunRequested) override;

private:
    ThreadNeutralDispatcherImpl* owner_;
};

// The counted implementation behind a ThreadNeutralDispatcher handle.
class ThreadNeutralDispatcherImpl : public RefCountedObject {
public:
    ThreadNeutralDispatcherImpl(bool multiProducer,
                                ThreadNeutralDispatcher::DiscardCallback discardCallback,
                                ThreadNeutralDispatcher::IPerformanceMonitor* monitor)
        : runState_(0), queue_(multiProducer, false), discardCallback_(discardCallback),
          monitor_(monitor), stopMode_(kNoStop) {}

    // Items that slipped in behind a stop still go to the discard callback.
    ~ThreadNeutralDispatcherImpl() override { DiscardPending(); }

    void Post(const CallbackWorkItem& item);
    // Runs the queue while this thread can hold the run lock; holds a
    // reference of its own throughout, so that no other thread can free the
    // dispatcher under a running callback.
    void Run(bool allowRerun);
    // Records the first stop request; true for the call that made it.
    bool RequestStop(bool drain);
    // Waits up to timeoutMs for the stop to complete.
    bool WaitForStop(int timeoutMs);
    // A callback gave the run lock up: move the remaining work to the pool.
    void OnTokenReleased(bool rerunRequested);

private:
    static unsigned long VANTREL_STDCALL PoolEntry(void* context);

    bool Acquire(bool allowRerun);
    bool RunWhileHeld();
    bool HandleStop();
    bool Dispatch(CallbackWorkItemInternal* item);
    void ReportDepth(int depth) noexcept;
    void ReportDelay(const CallbackWorkItemInternal& item) noexcept;
    bool LetGo();
    void LetGoAfterStop();
    void DiscardPending();

    std::atomic<int> runState_;
    ConcurrentQueue<CallbackWorkItemInternal> queue_;  // dequeued only by the run-lock holder
    ThreadNeutralDispatcher::DiscardCallback discardCallback_;
    ThreadNeutralDispatcher::IPerformanceMonitor* monitor_;
    std::atomic<int> stopMode_;  // set once by compare-and-swap
    AsyncResult stopResult_;     // completed by the run-lock holder
};

void SlimLockReleaseTokenEventListener::OnReleased(bool rerunRequested) {
    owner_->OnTokenReleased(rerunRequested);
}

void ThreadNeutralDispatcherImpl::Post(const CallbackWorkItem& item) {
    if (stopMode_.load() != kNoStop) return;
    CallbackWorkItemInternal internal = {item.callback, item.context, item.argument, 0};
    if (monitor_ != nullptr) internal.enqueueTime = ReadPerformanceCounter();
    int depth = queue_.Enqueue(internal);
    ReportDepth(depth);
}

void ThreadNeutralDispatcherImpl::Run(bool allowRerun) {
    AddRef();
    ScopedRelease reference(this);
    while (Acquire(allowRerun)) {
        if (!RunWhileHeld()) return;
    }
}

// Takes the run lock; false when another thread holds it (after asking it for
// one more pass when allowRerun). A rerun request that fails because the
// holder has just let go is retried, so a posted item is never left behind.
bool ThreadNeutralDispatcherImpl::Acquire(bool allowRerun) {
    for (;;) {
        int state = 0;
        if (runState_.compare_exchange_strong(state, kRunning)) return true;
        if (state == kRerunRequested) {
            runState_.compare_exchange_strong(state, 0);
            continue;
        }
        if ((state & kRunning) == 0) continue;
        if (!allowRerun) return false;
        if (runState_.compare_exchange_strong(state, state | kRerunRequested)) return false;
    }
}

// Runs items while holding the run lock. Returns true when a callback gave the
// lock up (the caller may try to take it again), false once the lock was let
// go normally.
bool ThreadNeutralDispatcherImpl::RunWhileHeld() {
    for (;;) {
        if (HandleStop()) return false;
        CallbackWorkItemInternal item;
        if (queue_.TryDequeue(&item)) {
            if (Dispatch(&item)) return true;
            continue;
        }
        // The queue is empty under the run lock: a draining stop is done.
        if (stopMode_.load() == kStopDraining) stopResult_.Complete(false);
        if (LetGo()) return false;
    }
}

// A pending stop without draining (or one already completed): discards the
// queue, completes the stop and lets the run lock go. Returns true when it did.
bool ThreadNeutralDispatcherImpl::HandleStop() {
    int mode = stopMode_.load();
    if (mode == kNoStop) return false;
    if (mode == kStopDraining && !stopResult_.IsCompleted()) return false;
    DiscardPending();
    stopResult_.Complete(false);
    LetGoAfterStop();
    return true;
}

// Runs one item's callback with a fresh token; true when the callback gave
// the run lock up. Nothing escapes: the item is dequeued, and the run lock
// must not be left held by a thread that has left the loop.
bool ThreadNeutralDispatcherImpl::Dispatch(CallbackWorkItemInternal* item) {
    SlimLockReleaseTokenEventListener listener(this);
    SlimLockReleaseToken token(&runState_, &listener);
    ReportDelay(*item);
    CallbackArgs args = {item->argument, &token};
    {
        DispatchingScope dispatching(this);
        try {
            item->callback(item->context, &args);
        } catch (const std::exception& e) {
            LogUnhandledException("unhandled exception from callback:\n", e.what());
        } catch (...) {
            LogUnhandledException("unhandled exception from callback:\n", "unknown exception");
        }
    }
    return token.IsReleased();
}

// The monitor's reports. A monitor that fails (its warning needs the heap)
// costs the warning, never the item or its post.
void ThreadNeutralDispatcherImpl::ReportDepth(int depth) noexcept {
    if (monitor_ == nullptr) return;
    try {
        monitor_->OnQueueDepth(depth);
    } catch (...) {
    }
}

void ThreadNeutralDispatcherImpl::ReportDelay(const CallbackWorkItemInternal& item) noexcept {
    if (monitor_ == nullptr) return;
    try {
        int64_t now = ReadPerformanceCounter();
        monitor_->OnDispatchDelay(&item.enqueueTime, &now);
    } catch (...) {
    }
}

// Lets the run lock go; false (still holding it) when a rerun was requested.
bool ThreadNeutralDispatcherImpl::LetGo() {
    int state = kRunning;
    if (runState_.compare_exchange_strong(state, 0)) return true;
    while (!runState_.compare_exchange_weak(state, kRunning)) {
    }
    return false;
}

// Clears bit 0, keeping a rerun request for the next thread to reset.
void ThreadNeutralDispatcherImpl::LetGoAfterStop() {
    int state = runState_.load();
    while (!runState_.compare_exchange_weak(state, state & ~kRunning)) {
    }
}

void ThreadNeutralDispatcherImpl::DiscardPending() {
    if (discardCallback_ == nullptr) return;
    CallbackWorkItemInternal item;
    while (queue_.TryDequeue(&item)) discardCallback_(&item);
}

bool ThreadNeutralDispatcherImpl::RequestStop(bool drain) {
    int expected = kNoStop;
    return stopMode_.compare_exchange_strong(expected, drain ? kStopDraining : kStopDiscarding);
}

bool ThreadNeutralDispatcherImpl::WaitForStop(int timeoutMs) {
    try {
        return stopResult_.Wait(timeoutMs);
    } catch (const std::exception&) {
        return false;
    }
}

void ThreadNeutralDispatcherImpl::OnTokenReleased(bool rerunRequested) {
    if (!rerunRequested && queue_.GetCount() <= 0) return;
    AddRef();
    if (!QueueWorkItem(&ThreadNeutralDispatcherImpl::PoolEntry, this, false)) {
        // The queued items wait for the next Run.
        Release();
    }
}

unsigned long VANTREL_STDCALL ThreadNeutralDispatcherImpl::PoolEntry(void* context) {
    ThreadNeutralDispatcherImpl* self = static_cast<ThreadNeutralDispatcherImpl*>(context);
    self->Run(false);
    self->Release();
    return 0;
}

ThreadNeutralDispatcher::ThreadNeutralDispatcher(bool multiProducer,
                                                 DiscardCallback discardCallback,
                                                 IPerformanceMonitor* monitor)
    : impl_(new ThreadNeutralDispatcherImpl(multiProducer, discardCallback, monitor)) {}

ThreadNeutralDispatcher::~ThreadNeutralDispatcher() {
    if (impl_->RequestStop(false)) impl_->Run(true);
    impl_->WaitForStop(kStopWaitMs);
}

void ThreadNeutralDispatcher::Post(const CallbackWorkItem& item) { impl_->Post(item); }

void ThreadNeutralDispatcher::PostAndRun(const CallbackWorkItem& item) {
    impl_->Post(item);
    impl_->Run(true);
}

void ThreadNeutralDispatcher::Run() { impl_->Run(true); }

bool ThreadNeutralDispatcher::IsDispatchingOnCurrentThread() const {
    for (const DispatchFrame* frame = tDispatching; frame != nullptr; frame = frame->outer) {
        if (frame->dispatcher == impl_.Get()) return true;
    }
    return false;
}

bool ThreadNeutralDispatcher::Stop(bool drain) {
    if (impl_->RequestStop(drain)) impl_->Run(true);
    return impl_->WaitForStop(kStopWaitMs);
}

}  // namespace Util
}  // namespace Vantrel
