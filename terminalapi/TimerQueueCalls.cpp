// The system's timer-queue calls, and the test seam that replaces them.
#include <terminalapi/TimerQueueCalls.h>

#include <atomic>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace {

const TimerQueueCalls kSystemTimerQueueCalls = {&::CreateTimerQueueTimer,
                                                &::DeleteTimerQueueTimer};

// Null: the system's table.
std::atomic<const TimerQueueCalls*> gInstalledTimerQueueCalls{nullptr};

}  // namespace

const TimerQueueCalls& GetTimerQueueCalls() {
    const TimerQueueCalls* calls = gInstalledTimerQueueCalls.load();
    return calls != nullptr ? *calls : kSystemTimerQueueCalls;
}

const TimerQueueCalls* SetTimerQueueCalls(const TimerQueueCalls* calls) {
    return gInstalledTimerQueueCalls.exchange(calls);
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
