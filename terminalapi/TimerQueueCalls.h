// The timer-queue calls of component hosting, in one replaceable table.
//
// CreateComponent waits for its component's window with one-shot timers of
// the default timer queue. Their creation and deletion go through the table
// that GetTimerQueueCalls returns, normally the system's own functions; a
// test installs a table of its own with SetTimerQueueCalls, sees every
// timer asked for (due time, period, flags) and fires them when it chooses.
// Win32 only.
#ifndef VANTREL_RUK_TERMINALAPI_TIMERQUEUECALLS_H
#define VANTREL_RUK_TERMINALAPI_TIMERQUEUECALLS_H

#include <windows.h>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// One member per system function, with the system's signature. A failing
// call sets the thread's last error as the system function does.
struct TimerQueueCalls {
    BOOL(WINAPI* createTimerQueueTimer)(PHANDLE timer, HANDLE queue, WAITORTIMERCALLBACK callback,
                                        PVOID parameter, DWORD dueMs, DWORD periodMs, ULONG flags);
    // completionEvent INVALID_HANDLE_VALUE waits for a running callback;
    // null does not.
    BOOL(WINAPI* deleteTimerQueueTimer)(HANDLE queue, HANDLE timer, HANDLE completionEvent);
};

// The table in use: the system's functions unless a test replaced them.
const TimerQueueCalls& GetTimerQueueCalls();

// Test seam: makes calls the table in use (null: the system's again) and
// returns the one it replaces (null for the system's). calls must live as
// long as it is installed.
const TimerQueueCalls* SetTimerQueueCalls(const TimerQueueCalls* calls);

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
