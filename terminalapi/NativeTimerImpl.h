// A timer of the system's default timer queue that calls a stored function.
//
// The callback runs on a timer-queue thread, concurrently with the owner.
// Deleting the timer (Reset, or the destructor) waits until a callback in
// progress has returned, so it must never happen on that timer's own
// callback thread: it would wait for itself. The callback must not throw:
// nothing catches an exception on the timer-queue thread. Win32 only.
#ifndef VANTREL_RUK_TERMINALAPI_NATIVETIMERIMPL_H
#define VANTREL_RUK_TERMINALAPI_NATIVETIMERIMPL_H

#include <terminalapi/NativeHandle.h>

#include <windows.h>

#include <cstdint>
#include <functional>

namespace vantrel {
namespace ruk {
namespace terminalapi {

class NativeTimerImpl : public NativeHandle {
public:
    NativeTimerImpl();
    // Deletes the timer, waiting for a running callback, then destroys the
    // callback.
    ~NativeTimerImpl() override;

    // Deletes the timer-queue timer handle from the default queue when it is
    // valid; returns only after a callback in progress has returned.
    void Close(HANDLE handle) override;

    // Starts the timer: timerCallback runs first after dueMs, then every
    // periodMs (0: once). Both are used as 32-bit counts. Throws
    //   std::invalid_argument "NativeTimerImpl::Create - timerCallback is
    //   invalid" for an empty function, creating nothing;
    //   std::logic_error "NativeTimerImpl::Create - timer is already started"
    //   while a timer is held, creating nothing: a timer starts once;
    //   std::system_error with the Windows error code when the system
    //   refuses the timer; the callback then stays stored, no timer is held.
    void Create(const std::function<void()>& timerCallback, int64_t dueMs, int64_t periodMs);

private:
    // The timer-queue callback; parameter is the implementation.
    static void CALLBACK OnTimer(PVOID parameter, BOOLEAN timerFired);

    // Written by Create before the timer exists; read by the callbacks.
    std::function<void()> timerCallback_;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
