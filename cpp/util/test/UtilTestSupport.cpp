// Test helpers of the messaging utilities.
#include <UtilTestSupport.h>

#include <util/PerformanceCounter.h>

#include <mutex>

namespace Vantrel {
namespace UtilTest {

namespace {

// Captures log text in one process-wide list, puts the performance counter on manual ticks for a
// scope, and polls conditions up to a deadline. The log hook is a plain function with no object to
// write to, so captures share the list and its mutex. Readers get a copy or a count taken under
// that lock.
std::mutex gCaptureMutex;
std::vector<std::string> gCaptured;  // guarded by gCaptureMutex

void VANTREL_STDCALL CaptureLine(const char* text) {
    std::lock_guard<std::mutex> lock(gCaptureMutex);
    gCaptured.push_back(text != nullptr ? text : "");
}

}  // namespace

LogCapture::LogCapture() : previous_(Util::gLogHook) {
    // Cleared before the hook goes in, so no text written through this capture is lost.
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
    uint32_t start = Util::MillisecondClock();
    for (;;) {
        if (condition()) return true;
        // Unsigned subtraction survives wraparound: from 0xFFFFFFF0 to 0x10 is 32 ms. The last
        // check catches a condition that came true since the one above.
        if (static_cast<int>(Util::MillisecondClock() - start) >= timeoutMs) return condition();
        Util::SleepMilliseconds(1);
    }
}

bool WaitForHandle(Util::EventHandle handle, int timeoutMs) {
    return Util::WaitForEvent(handle, timeoutMs);
}

std::string ThrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        // Exceptions not derived from std::exception pass through to the caller.
        return e.what();
    }
    return "";
}

}  // namespace UtilTest
}  // namespace Vantrel
