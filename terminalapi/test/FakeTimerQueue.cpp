// Timers that fire when a test fires them, behind the timer-queue seam.
#include <FakeTimerQueue.h>

#include <chrono>
#include <stdexcept>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

namespace {

// A waiting deletion gives up after this long, so a hang fails the test.
const std::chrono::seconds kDeletionWaitLimit(10);

}  // namespace

// Installs a table of two static calls behind the seam; they find the one live instance through
// this pointer. A creation appends a record that stays in the list until the queue is destroyed,
// so indexes and handles remain good after a deletion. Firing runs the stored callback on the
// caller's thread, while a running count and a condition variable tell a waiting deletion on
// another thread when it ends.
FakeTimerQueue* FakeTimerQueue::current = nullptr;

FakeTimerQueue::FakeTimerQueue() : calls{&CreateCall, &DeleteCall}, previous(nullptr) {
    // Checked before anything is installed, so a second instance leaves the first one working.
    if (current != nullptr) {
        throw std::logic_error("FakeTimerQueue: one at a time");
    }
    current = this;
    previous = SetTimerQueueCalls(&calls);
}

FakeTimerQueue::~FakeTimerQueue() {
    // The old table goes back first, because CreateCall and DeleteCall dereference current.
    SetTimerQueueCalls(previous);
    current = nullptr;
}

std::vector<FakeTimerInfo> FakeTimerQueue::Timers() const {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<FakeTimerInfo> result;
    for (const auto& timer : timers) {
        result.push_back(timer->info);
    }
    return result;
}

FakeTimerInfo FakeTimerQueue::Timer(size_t index) const {
    std::lock_guard<std::mutex> guard(mutex);
    return timers.at(index)->info;
}

size_t FakeTimerQueue::LiveCount() const {
    std::lock_guard<std::mutex> guard(mutex);
    size_t live = 0;
    for (const auto& timer : timers) {
        // A timer that has fired still counts as live until it is deleted.
        live += timer->info.deletions == 0 ? 1 : 0;
    }
    return live;
}

bool FakeTimerQueue::Fire(size_t index) {
    FakeTimer* timer = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex);
        timer = timers.at(index).get();
        if (timer->info.deletions != 0 || timer->info.fired != 0) {
            return false;
        }
        ++timer->info.fired;
        // Raised under the same lock as the check above, so a deletion that gets the mutex next
        // sees the callback as running.
        ++timer->running;
    }
    // Called without the mutex, so the callback may create timers or delete them without deadlock.
    timer->callback(timer->parameter, TRUE);
    {
        std::lock_guard<std::mutex> guard(mutex);
        --timer->running;
    }
    callbackEnded.notify_all();
    return true;
}

void FakeTimerQueue::FailCreations(int count) {
    std::lock_guard<std::mutex> guard(mutex);
    failures = count;
}

BOOL WINAPI FakeTimerQueue::CreateCall(PHANDLE handle, HANDLE, WAITORTIMERCALLBACK callback,
                                       PVOID parameter, DWORD dueMs, DWORD periodMs, ULONG flags) {
    std::lock_guard<std::mutex> guard(current->mutex);
    // After FailCreations(2), two creations fail without adding a record or writing the handle,
    // and the third succeeds.
    if (current->failures > 0) {
        --current->failures;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::unique_ptr<FakeTimer> timer(new FakeTimer());
    timer->info = FakeTimerInfo{timer.get(), dueMs, periodMs, flags, 0, 0, false};
    timer->callback = callback;
    timer->parameter = parameter;
    *handle = timer.get();
    current->timers.push_back(std::move(timer));
    return TRUE;
}

BOOL WINAPI FakeTimerQueue::DeleteCall(HANDLE, HANDLE handle, HANDLE completionEvent) {
    std::unique_lock<std::mutex> guard(current->mutex);
    FakeTimer* timer = nullptr;
    for (const auto& candidate : current->timers) {
        if (candidate.get() == handle) {
            timer = candidate.get();
        }
    }
    if (timer == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const bool wait = completionEvent == INVALID_HANDLE_VALUE;
    // Only the first deletion decides deletionWaited; later ones just raise the count.
    if (timer->info.deletions++ == 0) {
        timer->info.deletionWaited = wait;
    }
    if (wait) {
        current->callbackEnded.wait_for(guard, kDeletionWaitLimit,
                                        [timer] { return timer->running == 0; });
        return TRUE;
    }
    // The deletion is already counted here, so the timer can't fire again even though the call
    // reports it as pending.
    if (timer->running != 0) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    return TRUE;
}

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
