// The outcome of an asynchronous operation.
//
// An AsyncResult completes exactly once, normally or with a stored failure; it
// runs the starter's completion callback on the thread that completes it, and
// offers a bounded wait that rethrows the failure. The wait event is made only
// when somebody asks for it. The result is not reference counted: it lives in
// (or is owned by) the object carrying out the operation, which keeps it alive
// while anybody waits on it.
#ifndef VANTREL_UTIL_ASYNCRESULT_H
#define VANTREL_UTIL_ASYNCRESULT_H

#include <util/Platform.h>

#include <atomic>
#include <exception>

namespace Vantrel {
namespace Util {

// The read-only view of an asynchronous result handed to callers and callbacks.
class IAsyncResult {
public:
    virtual ~IAsyncResult() = default;
    // True once the result has completed, normally or with a failure.
    virtual bool IsCompleted() = 0;
    // True when the operation was cancelled (answered by derived results).
    virtual bool IsCancelled() = 0;
    // True when completed and the completion said it happened synchronously.
    virtual bool IsCompletedSynchronously() = 0;
    // The caller's state word given when the operation began.
    virtual void* GetState() = 0;
    // The caller's context word given when the operation began.
    virtual void* GetContext() = 0;
    // A manual-reset event signalled once the result has completed; made on
    // first use. Throws std::runtime_error "CreateEvent failed." when the
    // event cannot be made.
    virtual EventHandle GetWaitHandle() = 0;
};

// A completion callback; it receives the completed result.
typedef void (*AsyncCallback)(IAsyncResult* result);

// The once-only result. The starter sets callback, state and context before
// the operation can complete; any thread may then complete it.
class AsyncResult : public IAsyncResult {
public:
    AsyncResult();
    AsyncResult(const AsyncResult&) = delete;
    AsyncResult& operator=(const AsyncResult&) = delete;
    // Closes the wait event when one was made.
    ~AsyncResult() override;

    bool IsCompleted() override;
    bool IsCancelled() override;
    bool IsCompletedSynchronously() override;
    void* GetState() override;
    void* GetContext() override;
    EventHandle GetWaitHandle() override;

    // Stores the completion callback (null for none) and the caller's two
    // words. Must be called before the operation can complete.
    void SetCallback(AsyncCallback callback, void* state, void* context);

    // Completes the result: signals the wait event and runs the callback,
    // whose standard exceptions are written through the log hook and
    // swallowed. Returns true for the call that completed the result, false
    // (changing nothing) for every later one. Once the callback runs the
    // result is not touched again, so the callback may destroy it, and a
    // waiter whose Wait returned (or who saw IsCompleted) may destroy it when
    // there is no callback.
    bool Complete(bool completedSynchronously);

    // Completes the result with failure (null counts as an unknown failure).
    // Returns false and changes nothing when the result had already completed.
    bool SetException(std::exception_ptr failure, bool completedSynchronously);
    // The same with a copy that keeps the failure's text (use the
    // exception_ptr form inside a catch block to keep its type too).
    bool SetException(const std::exception& failure, bool completedSynchronously);

    // Waits up to timeoutMs (-1 waits without limit) for the completion.
    // Returns true when completed without failure, false when the time ran
    // out; rethrows the stored failure, however often it is called.
    bool Wait(int timeoutMs);

protected:
    // Answered by IsCancelled; no code of this class sets it.
    bool cancelled_;

private:
    // Claims the completion for the calling thread; false when another call
    // claimed it first.
    bool Claim();
    // Publishes a claimed completion, signals the event and runs the callback.
    void Finish(bool completedSynchronously);
    // Throws the stored failure when there is one.
    void ThrowIfFailed() const;
    // Waits for a completion whose outcome is stored to be done with the
    // result.
    void AwaitCompleted() const;

    // Set once by compare-and-swap; decides which completion wins.
    std::atomic<int> claimed_;
    // 1 once the outcome (and a failure) is stored, before the wait event is
    // looked at; GetWaitHandle checks it against the event it installs.
    std::atomic<int> outcomeStored_;
    // 1 once the completion is done with the result (but for its callback);
    // what observers see.
    std::atomic<int> completed_;
    std::atomic<bool> completedSynchronously_;
    AsyncCallback callback_;
    void* state_;
    void* context_;
    // Null until GetWaitHandle installs an event by compare-and-swap.
    std::atomic<EventHandle> waitEvent_;
    // Written only by the claiming thread before errorFlag_ is published.
    std::exception_ptr failure_;
    std::atomic<bool> errorFlag_;
};

}  // namespace Util
}  // namespace Vantrel

#endif
