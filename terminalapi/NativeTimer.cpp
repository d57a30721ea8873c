// A one-start timer on the system's default timer queue.
#include <terminalapi/NativeTimer.h>

namespace vantrel {
namespace ruk {
namespace terminalapi {

NativeTimer::NativeTimer() : impl_(new NativeTimerImpl()) {}

NativeTimer::~NativeTimer() = default;

void NativeTimer::Start(const std::function<void()>& callback, int64_t dueMs, int64_t periodMs) {
    impl_->Create(callback, dueMs, periodMs);
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
