// A timer queue for the hosting tests: timers behind the timer-queue seam
// (TimerQueueCalls.h) that fire only when a test fires them, so that a test
// sees every timer asked for (due time, period, flags) and controls the
// clock. A deleted timer never fires; a deletion that waits
// (INVALID_HANDLE_VALUE) returns only after a callback of the timer that is
// running has returned, as the system's does. One instance at a time
// installs itself for its lifetime. Safe to use from several threads.
#ifndef VANTREL_RUK_TERMINALAPI_TEST_FAKETIMERQUEUE_H
#define VANTREL_RUK_TERMINALAPI_TEST_FAKETIMERQUEUE_H

#include <terminalapi/TimerQueueCalls.h>

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

// What a test sees of one timer.
struct FakeTimerInfo {
    HANDLE handle;
    DWORD dueMs;
    DWORD periodMs;
    ULONG flags;
    // Times its callback started.
    int fired;
    // Times it was deleted (correct code deletes each timer once).
    int deletions;
    // The first deletion waited for a running callback.
    bool deletionWaited;
};

class FakeTimerQueue {
public:
    FakeTimerQueue();
    FakeTimerQueue(const FakeTimerQueue&) = delete;
    FakeTimerQueue& operator=(const FakeTimerQueue&) = delete;
    ~FakeTimerQueue();

    // Every timer made so far, in order of creation.
    std::vector<FakeTimerInfo> Timers() const;
    // The timer made as number index (0 first); there must be one.
    FakeTimerInfo Timer(size_t index) const;
    // Timers not deleted yet.
    size_t LiveCount() const;

    // Runs the callback of timer index on the calling thread, as its firing;
    // false (nothing runs) when it was deleted already or fired before
    // (every timer the hosting makes is one-shot).
    bool Fire(size_t index);

    // Makes the next count creations fail with ERROR_NOT_ENOUGH_MEMORY.
    void FailCreations(int count);

private:
    struct FakeTimer {
        FakeTimerInfo info;
        WAITORTIMERCALLBACK callback;
        PVOID parameter;
        int running = 0;
    };

    static BOOL WINAPI CreateCall(PHANDLE timer, HANDLE queue, WAITORTIMERCALLBACK callback,
                                  PVOID parameter, DWORD dueMs, DWORD periodMs, ULONG flags);
    static BOOL WINAPI DeleteCall(HANDLE queue, HANDLE timer, HANDLE completionEvent);

    static FakeTimerQueue* current;

    TimerQueueCalls calls;
    const TimerQueueCalls* previous;
    mutable std::mutex mutex;
    std::condition_variable callbackEnded;
    // Guarded by mutex.
    std::vector<std::unique_ptr<FakeTimer>> timers;
    int failures = 0;
};

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
