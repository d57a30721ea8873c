// Helpers shared by the tests of the messaging utilities: capture of the log
// hook, a manual performance clock, and bounded waits.
#ifndef VANTREL_UTIL_TEST_UTILTESTSUPPORT_H
#define VANTREL_UTIL_TEST_UTILTESTSUPPORT_H

#include <util/IBuffer.h>
#include <util/LogHook.h>
#include <util/Platform.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Vantrel {
namespace UtilTest {

// While alive, every text written through gLogHook is recorded here instead of
// going to the debugger output. One capture at a time; the previous hook comes
// back on destruction. Safe to write from any thread.
class LogCapture {
public:
    LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture();

    // Every text written so far, in order.
    std::vector<std::string> Lines() const;
    // Number of texts written so far.
    size_t Count() const;
    // Waits up to timeoutMs until at least count texts were written.
    bool WaitForCount(size_t count, int timeoutMs) const;
    // Forgets the texts written so far.
    void Clear();

private:
    Util::LogHookFunction previous_;
};

// While alive, the performance-counter functions run on a manual clock that
// starts high (a week of ticks, 10 MHz), as a machine that has been up a while.
class ScopedManualClock {
public:
    static const int64_t kFrequency = 10000000;
    static const int64_t kStartTicks = 7LL * 24 * 3600 * kFrequency;

    explicit ScopedManualClock(int64_t startTicks = kStartTicks, int64_t frequency = kFrequency);
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;
    ~ScopedManualClock();

    // Moves the clock on by seconds (at the clock's frequency).
    void AdvanceSeconds(double seconds);

private:
    int64_t frequency_;
};

// Polls condition until it holds or timeoutMs passed; returns its last value.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

// Waits up to timeoutMs for handle; true when it was signalled.
bool WaitForHandle(Util::EventHandle handle, int timeoutMs);

// Returns the text of the standard exception that 'action' throws, or ""
// when it throws none.
std::string ThrownText(const std::function<void()>& action);

// A buffer that no pool made, for the pools' refusal of foreign buffers.
class ForeignBuffer : public Util::IBuffer {
public:
    explicit ForeignBuffer(int capacity = 0) : capacity_(capacity) {}
    char* GetData() const override { return nullptr; }
    int GetOffset() const override { return 0; }
    int GetCapacity() const override { return capacity_; }
    int GetLength() const override { return 0; }
    int GetEnd() const override { return 0; }
    void SetEnd(int) override {}
    void SetStart(int) override {}
    uint32_t& GetFlags() override { return flags_; }
    std::exception_ptr& GetError() override { return error_; }

private:
    int capacity_;
    uint32_t flags_ = 0;
    std::exception_ptr error_;
};

}  // namespace UtilTest
}  // namespace Vantrel

#endif
