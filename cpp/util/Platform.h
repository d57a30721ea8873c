// The operating-system services of the messaging library, in one place.
//
// Every service is a whole function with a Win32 form (the product) and a
// POSIX form (the sanitizer builds) side by side in Platform.cpp; nothing
// above this file asks which platform it runs on. The Win32 forms are the
// plain system calls: critical sections, manual-reset events,
// QueueUserWorkItem, timers of the default timer queue, the performance
// counter, Sleep and OutputDebugStringA. The POSIX forms keep the same
// contracts with pthreads, condition variables, a growing pool of worker
// threads and one timer thread.
#ifndef VANTREL_UTIL_PLATFORM_H
#define VANTREL_UTIL_PLATFORM_H

#include <cstdint>

// The calling convention of functions the system calls back (WINAPI,
// CALLBACK): a function of our own with it can be handed to the Win32 call
// as it is, without a trampoline or an allocated record.
#ifdef _WIN32
#define VANTREL_STDCALL __stdcall
#else
#define VANTREL_STDCALL
#endif

namespace Vantrel {
namespace Util {

// A timeout that never runs out (the value of INFINITE as an int).
const int kInfiniteWait = -1;

// A recursive mutual-exclusion lock (a CRITICAL_SECTION): the thread that
// holds it may enter it again and must leave it as often.
class CriticalSection {
public:
    CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    ~CriticalSection();

    void Enter();
    // Enters when no other thread holds the lock; false otherwise.
    bool TryEnter();
    void Leave();

private:
    // Room for the system's lock object (checked in Platform.cpp).
    alignas(8) unsigned char storage_[64];
};

// A manual-reset event: signalled stays signalled, and wakes every waiter,
// until it is closed. On Win32 the handle is the event's HANDLE, so callers
// may hand it to the system's wait functions.
typedef void* EventHandle;

// A new event, signalled or not; null when the system refuses one.
EventHandle CreateManualResetEvent(bool signalled);
// Signals the event.
void SignalEvent(EventHandle event);
// Waits up to timeoutMs (kInfiniteWait: without limit) for the event;
// true when it is signalled.
bool WaitForEvent(EventHandle event, int timeoutMs);
// Closes the event; nobody may wait on it any more.
void CloseEvent(EventHandle event);

// A function run by the system thread pool (a LPTHREAD_START_ROUTINE).
typedef unsigned long(VANTREL_STDCALL* WorkItemFunction)(void* context);

// Runs function(context) once on a thread of the system pool, never on the
// calling thread. longFunction tells the pool that it may block for long (it
// then adds a thread rather than hold up other work). False when the item
// could not be queued.
bool QueueWorkItem(WorkItemFunction function, void* context, bool longFunction);

// A timer of the process's default timer queue, and its callback (a
// WAITORTIMERCALLBACK: the context and "the timer fired", always true).
typedef void* TimerHandle;
typedef void(VANTREL_STDCALL* TimerFunction)(void* context, unsigned char timerFired);

// Due time or period meaning "never": a timer with this due time does not
// fire; a period of 0 or kTimerNever fires once.
const unsigned kTimerNever = 0xFFFFFFFFu;

// A timer that runs function(context) on a pool thread after dueMs and then
// every periodMs; null when the system refuses one. Callers must not rely on
// two callbacks of one timer running at once: the POSIX form skips a firing
// while the last one still runs.
TimerHandle CreatePoolTimer(TimerFunction function, void* context, unsigned dueMs,
                            unsigned periodMs);
// Sets the timer's due time and period anew; false for a timer being deleted
// and when the system cannot set it (it then does not fire).
bool ChangePoolTimer(TimerHandle timer, unsigned dueMs, unsigned periodMs);
// Deletes the timer: it fires no more. With waitForCallback the call returns
// only after a running callback has ended; a timer's own callback must not
// make that call (the Win32 form would wait for itself; the POSIX form does
// not wait for the calling thread). Without it the call returns at once, also
// from the timer's own callback, and a running callback finishes alone.
void DeletePoolTimer(TimerHandle timer, bool waitForCallback);

// The performance counter: ticks now, and ticks per second (false when the
// machine has no counter).
int64_t QueryCounter();
bool QueryCounterFrequency(int64_t* ticksPerSecond);

// Milliseconds since some start, wrapping at 2^32 (GetTickCount).
uint32_t MillisecondClock();

// Suspends the calling thread for ms milliseconds (0: gives up the rest of
// its time slice).
void SleepMilliseconds(int ms);

// Lets another ready thread run (SwitchToThread).
void YieldThread();

// A number that tells the calling thread from every other running thread.
uint32_t CurrentThreadId();

// A function that receives a debugger-output text.
typedef void (*DebugOutputFunction)(const char* text);

// Writes text to the debugger output (OutputDebugStringA; standard error on
// POSIX), or to the sink a test installed.
void WriteDebugOutput(const char* text);

// Test seam: sends every later WriteDebugOutput to sink (null: back to the
// debugger output); returns the sink it replaces.
DebugOutputFunction SetDebugOutputSink(DebugOutputFunction sink);

}  // namespace Util
}  // namespace Vantrel

#endif
