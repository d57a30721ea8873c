// Test helpers of the messaging utilities.
#include <UtilTestSupport.h>

#include <util/PerformanceCounter.h>

#include <mutex>

namespace Vantrel {
namespace UtilTest {

namespace {

std::mutex gCaptureMutex;
std::vector<std::string> gCaptured;  // guarded by gCaptureMutex

void WINAPI CaptureLine(LPCSTR text) {
    std::lock_guard<std::mutex> lock(gCaptureMutex);
    gCaptured.push_back(text != nullptr ? text : "");
}

}  // namespace

LogCapture::LogCapture() : previous_(Util::gLogHook) {
    Clear();
    Util::gLogHook = &CaptureLine;
}

LogCapture::~LogCapture() { Util::gLogHook = previous_; }

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(gCaptureMutex);
    return gCaptured;
}

size_t LogCapture::Count() const {
    std::lock_guard<std::mutex> lock(gCaptureMutex);
    return gCaptured.size();
}

bool LogCapture::WaitForCount(size_t count, int timeoutMs) const {
    return WaitUntil([&] { return Count() >= count; }, timeoutMs);
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(gCaptureMutex);
    gCaptured.clear();
}

ScopedManualClock::ScopedManualClock(int64_t startTicks, int64_t frequency)
    : frequency_(frequency) {
    Util::UseManualPerformanceClock(startTicks, frequency);
}

ScopedManualClock::~ScopedManualClock() { Util::UseSystemPerformanceClock(); }

void ScopedManualClock::AdvanceSeconds(double seconds) {
    Util::AdvanceManualPerformanceClock(static_cast<int64_t>(seconds * frequency_));
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (static_cast<int>(GetTickCount() - start) >= timeoutMs) return condition();
        Sleep(1);
    }
}

bool WaitForHandle(HANDLE handle, int timeoutMs) {
    return WaitForSingleObject(handle, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
}

std::string ThrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace UtilTest
}  // namespace Vantrel
