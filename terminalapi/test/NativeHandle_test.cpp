// The handle owner: which handles are valid, closing through Close, Attach
// never replacing a valid handle, and Reset racing Attach without a handle
// closed twice or lost.
#include <terminalapi/NativeHandle.h>

#include <RaceTestSupport.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

// Counts the handles its Close is given instead of closing them.
class CountingHandle : public NativeHandle {
public:
    ~CountingHandle() override { Reset(); }

    void Close(HANDLE handle) override {
        if (!IsValid(handle)) return;
        std::lock_guard<std::mutex> lock(mutex_);
        ++closed_[handle];
    }

    int ClosedCount(HANDLE handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_[handle];
    }

private:
    std::mutex mutex_;
    std::map<HANDLE, int> closed_;  // guarded by mutex_
};

HANDLE Fake(uintptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

// Whether handle still names an open object of the process.
bool IsOpen(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

TEST(NativeHandleTest, ValidityOfHandles) {
    NativeHandle holder;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, event);
    struct Case {
        HANDLE handle;
        bool valid;
    };
    const Case cases[] = {
        {nullptr, false},
        {INVALID_HANDLE_VALUE, false},
        {event, true},
        {Fake(4), true},
        {Fake(static_cast<uintptr_t>(-2)), true},  // the current-thread pseudo handle
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.valid, holder.IsValid(c.handle)) << c.handle;
    }
    CloseHandle(event);
}

TEST(NativeHandleTest, ResetAndDestructionCloseTheHeldHandle) {
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, first);
    {
        NativeHandle holder;
        EXPECT_EQ(first, holder.Attach(first));
        holder.Reset();
        EXPECT_FALSE(IsOpen(first));
        // Reset of nothing closes nothing
        holder.Reset();
        EXPECT_EQ(nullptr, holder.Attach(nullptr));

        HANDLE second = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(nullptr, second);
        EXPECT_EQ(second, holder.Attach(second));
        EXPECT_TRUE(IsOpen(second));
        first = second;
    }
    EXPECT_FALSE(IsOpen(first));
}

TEST(NativeHandleTest, AttachNeverReplacesAValidHandle) {
    CountingHandle holder;
    // nothing held, and INVALID_HANDLE_VALUE held, are both replaced
    EXPECT_EQ(INVALID_HANDLE_VALUE, holder.Attach(INVALID_HANDLE_VALUE));
    EXPECT_EQ(Fake(0x100), holder.Attach(Fake(0x100)));
    EXPECT_EQ(Fake(0x100), holder.Attach(Fake(0x104)));
    EXPECT_EQ(Fake(0x100), holder.Attach(nullptr));
    holder.Reset();
    EXPECT_EQ(1, holder.ClosedCount(Fake(0x100)));
    EXPECT_EQ(0, holder.ClosedCount(Fake(0x104)));
    EXPECT_EQ(Fake(0x104), holder.Attach(Fake(0x104)));
    holder.Reset();
    EXPECT_EQ(1, holder.ClosedCount(Fake(0x104)));
}

TEST(NativeHandleTest, ResetRacingAttachClosesEachHandleOnce) {
    CountingHandle holder;
    const int kRounds = 2000;
    std::atomic<bool> secondAttached(false);
    Vantrel::UtilTest::RaceRound race;
    // round i: handle 8i+8 is held; Reset races Attach(8i+12)
    race.setup = [&](int i) { ASSERT_EQ(Fake(8 * i + 8), holder.Attach(Fake(8 * i + 8))); };
    race.first = [&](int) { holder.Reset(); };
    race.second = [&](int i) {
        secondAttached = holder.Attach(Fake(8 * i + 12)) == Fake(8 * i + 12);
    };
    race.check = [&](int i) {
        EXPECT_EQ(1, holder.ClosedCount(Fake(8 * i + 8))) << i;
        // the second handle was either taken (and is held or was closed by
        // the Reset) or refused while the first was still held
        holder.Reset();
        EXPECT_EQ(secondAttached.load() ? 1 : 0, holder.ClosedCount(Fake(8 * i + 12))) << i;
    };
    ASSERT_TRUE(Vantrel::UtilTest::RunRace(kRounds, race));
}

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
