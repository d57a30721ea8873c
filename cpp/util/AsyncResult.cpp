// The once-only asynchronous result: completion, failure, wait event, wait.
#include <util/AsyncResult.h>

#include <util/LogHook.h>

#include <stdexcept>

namespace Vantrel {
namespace Util {

namespace {

// Runs a completion callback; nothing escapes it, not even a failure to log
// on an exhausted heap. A standard exception is written through the log hook.
void RunCallback(AsyncCallback callback, IAsyncResult* result) {
    try {
        callback(result);
    } catch (const std::exception& e) {
        LogUnhandledException("Unhandled exception from asynccallback:\n", e.what());
    } catch (...) {
    }
}

}  // namespace

AsyncResult::AsyncResult()
    : cancelled_(false),
      claimed_(0),
      outcomeStored_(0),
      completed_(0),
      completedSynchronously_(false),
      callback_(nullptr),
      state_(nullptr),
      context_(nullptr),
      waitEvent_(nullptr),
      errorFlag_(false) {}

AsyncResult::~AsyncResult() {
    EventHandle event = waitEvent_.load();
    if (event != nullptr) CloseEvent(event);
}

bool AsyncResult::IsCompleted() { return completed_.load() != 0; }

bool AsyncResult::IsCancelled() { return cancelled_; }

bool AsyncResult::IsCompletedSynchronously() {
    return completed_.load() != 0 && completedSynchronously_.load();
}

void* AsyncResult::GetState() { return state_; }

void* AsyncResult::GetContext() { return context_; }

void AsyncResult::SetCallback(AsyncCallback callback, void* state, void* context) {
    callback_ = callback;
    state_ = state;
    context_ = context;
}

EventHandle AsyncResult::GetWaitHandle() {
    EventHandle installed = waitEvent_.load();
    if (installed != nullptr) return installed;
    bool completedBefore = outcomeStored_.load() != 0;
    EventHandle event = CreateManualResetEvent(completedBefore);
    if (event == nullptr) throw std::runtime_error("CreateEvent failed.");
    EventHandle expected = nullptr;
    if (!waitEvent_.compare_exchange_strong(expected, event)) {
        CloseEvent(event);
        return expected;
    }
    // A completion that read no event while this one was being made would
    // never signal it: the re-check does.
    if (!completedBefore && outcomeStored_.load() != 0) SignalEvent(event);
    return event;
}

bool AsyncResult::Claim() {
    int expected = 0;
    return claimed_.compare_exchange_strong(expected, 1);
}

// The completion touches the result only until it sets completed_: from then
// on a waiter may return and its owner free the result, so only the callback
// (read beforehand) is left to run.
void AsyncResult::Finish(bool completedSynchronously) {
    AsyncCallback callback = callback_;
    completedSynchronously_.store(completedSynchronously);
    outcomeStored_.store(1);
    EventHandle event = waitEvent_.load();
    if (event != nullptr) SignalEvent(event);
    completed_.store(1);
    if (callback != nullptr) RunCallback(callback, this);
}

bool AsyncResult::Complete(bool completedSynchronously) {
    if (!Claim()) return false;
    Finish(completedSynchronously);
    return true;
}

bool AsyncResult::SetException(std::exception_ptr failure, bool completedSynchronously) {
    if (!Claim()) return false;
    if (!failure) failure = std::make_exception_ptr(std::runtime_error("unknown exception"));
    failure_ = failure;
    errorFlag_.store(true, std::memory_order_release);
    Finish(completedSynchronously);
    return true;
}

bool AsyncResult::SetException(const std::exception& failure, bool completedSynchronously) {
    return SetException(std::make_exception_ptr(std::runtime_error(failure.what())),
                        completedSynchronously);
}

void AsyncResult::ThrowIfFailed() const {
    if (errorFlag_.load(std::memory_order_acquire)) std::rethrow_exception(failure_);
}

void AsyncResult::AwaitCompleted() const {
    // The completing thread is between storing the outcome and setting the
    // flag: a few instructions and one SetEvent.
    while (completed_.load() == 0) YieldThread();
}

bool AsyncResult::Wait(int timeoutMs) {
    if (!IsCompleted()) {
        if (outcomeStored_.load() == 0) {
            EventHandle event = GetWaitHandle();
            if (outcomeStored_.load() == 0 && !WaitForEvent(event, timeoutMs) &&
                !errorFlag_.load()) {
                return false;
            }
        }
        AwaitCompleted();
    }
    ThrowIfFailed();
    return true;
}

}  // namespace Util
}  // namespace Vantrel
