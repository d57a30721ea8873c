// A one-start timer on the system's default timer queue (see
// NativeTimerImpl.h for where its callback runs and when its destruction
// waits). Users make a new NativeTimer for every start. Win32 only.
#ifndef VANTREL_RUK_TERMINALAPI_NATIVETIMER_H
#define VANTREL_RUK_TERMINALAPI_NATIVETIMER_H

#include <terminalapi/NativeTimerImpl.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace vantrel {
namespace ruk {
namespace terminalapi {

class NativeTimer {
public:
    // Idle: no timer yet.
    NativeTimer();
    NativeTimer(const NativeTimer&) = delete;
    NativeTimer& operator=(const NativeTimer&) = delete;
    // Deletes the timer, waiting for a running callback. Never on the
    // timer's own callback thread.
    virtual ~NativeTimer();

    // Starts the timer (NativeTimerImpl::Create, with its failures):
    // callback runs after dueMs, then every periodMs (0: once).
    void Start(const std::function<void()>& callback, int64_t dueMs, int64_t periodMs);

private:
    std::unique_ptr<NativeTimerImpl> impl_;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
