// A timer of the system's default timer queue.
#include <terminalapi/NativeTimerImpl.h>

#include <stdexcept>
#include <system_error>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace {

// Runs one system timer: Create stores the callback, makes the timer and attaches its handle, and
// OnTimer calls the stored function through the object pointer it gets as parameter. The object
// must stay alive at its address while the timer exists.
const char kAlreadyStarted[] = "NativeTimerImpl::Create - timer is already started";

}  // namespace

NativeTimerImpl::NativeTimerImpl() = default;

NativeTimerImpl::~NativeTimerImpl() {
    // Left to the base destructor, the handle would go to CloseHandle, and timerCallback_ would
    // already be destroyed.
    Reset();
}

void NativeTimerImpl::Close(HANDLE handle) {
    // INVALID_HANDLE_VALUE as the completion event is what asks for the wait.
    if (IsValid(handle)) DeleteTimerQueueTimer(nullptr, handle, INVALID_HANDLE_VALUE);
}

void NativeTimerImpl::Create(const std::function<void()>& timerCallback, int64_t dueMs,
                             int64_t periodMs) {
    if (!timerCallback) {
        throw std::invalid_argument("NativeTimerImpl::Create - timerCallback is invalid");
    }
    if (IsValid(GetHandle())) throw std::logic_error(kAlreadyStarted);
    // Stored first: with dueMs 0 the callback may run before CreateTimerQueueTimer returns.
    timerCallback_ = timerCallback;
    HANDLE timer = nullptr;
    if (!CreateTimerQueueTimer(&timer, nullptr, &NativeTimerImpl::OnTimer, this,
                               static_cast<DWORD>(dueMs), static_cast<DWORD>(periodMs), 0)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "NativeTimerImpl::Create");
    }
    if (Attach(timer) != timer) {
        // Another start won the race: this timer must not outlive us unheld.
        Close(timer);
        throw std::logic_error(kAlreadyStarted);
    }
}

void CALLBACK NativeTimerImpl::OnTimer(PVOID parameter, BOOLEAN) {
    static_cast<NativeTimerImpl*>(parameter)->timerCallback_();
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
