// The usage box for real: on a display (a private Xvfb, see
// run_with_display.sh) and a desktop of the test's own, Kestrine.exe without
// an argument shows "Usage: Kestrine.exe <dev|beta|prod>" titled "Invalid
// argument"; OK closes it and the program exits 1, without the pause.
#include <KestrineProcess.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace vantrel {
namespace launcher {
namespace test {
namespace {

// The static text of a message box.
const int kMessageBoxTextId = 0xFFFF;

HWND FindUsageBox(DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        HWND box = FindWindowW(L"#32770", L"Invalid argument");
        if (box != nullptr || GetTickCount() - start >= timeoutMs) return box;
        Sleep(50);
    }
}

TEST(KestrineUsageBoxTest, ShowsTheUsageAndExitsOneWhenClosed) {
    // A desktop of our own: the default one may have been made by a Wine
    // process without a display.
    HDESK desktop = CreateDesktopA("kestrine-usage-box", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ASSERT_NE(nullptr, desktop) << GetLastError();
    ASSERT_TRUE(SetThreadDesktop(desktop)) << GetLastError();

    KestrineRun run = StartKestrine("", "kestrine-usage-box");
    ASSERT_NE(nullptr, run.process);
    HWND box = FindUsageBox(20000);
    ASSERT_NE(nullptr, box);
    wchar_t text[128] = {};
    GetDlgItemTextW(box, kMessageBoxTextId, text, 128);
    EXPECT_EQ(std::wstring(L"Usage: Kestrine.exe <dev|beta|prod>"), std::wstring(text));
    wchar_t title[64] = {};
    GetWindowTextW(box, title, 64);
    EXPECT_EQ(std::wstring(L"Invalid argument"), std::wstring(title));
    EXPECT_NE(nullptr, GetDlgItem(box, IDOK));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(1u, WaitKestrine(run, 20000));
    CloseDesktop(desktop);
}

}  // namespace
}  // namespace test
}  // namespace launcher
}  // namespace vantrel
