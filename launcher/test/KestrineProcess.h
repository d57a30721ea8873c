// Kestrine.exe as the tests run it: started with an exact command line,
// bounded, its exit code, and the addresses Wine's browser helper was asked
// to open.
#ifndef KESTRINE_LAUNCHER_TEST_KESTRINEPROCESS_H
#define KESTRINE_LAUNCHER_TEST_KESTRINEPROCESS_H

#include <windows.h>

#include <string>
#include <vector>

namespace vantrel {
namespace launcher {
namespace test {

// The exit code of a run that did not end within its bound (then killed).
const DWORD kDidNotExit = 0xDEAD;

// Runs Kestrine.exe with the command line "<quoted path>" + tail exactly as
// given (what WinMain receives is tail after the blanks that follow the
// name), on desktop (null: the default one), and waits at most timeoutMs for
// it to end. Returns its exit code, kDidNotExit when it was killed; the
// process runs in a job that ends it should the test end first. The
// processes it starts are not in that job, so its end does not end them.
DWORD RunKestrine(const std::string& tail, DWORD timeoutMs, const char* desktop = nullptr);

// Starts it the same way without waiting; the caller ends it with
// WaitKestrine (the handle and its job are closed there).
struct KestrineRun {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
};
KestrineRun StartKestrine(const std::string& tail, const char* desktop = nullptr);
DWORD WaitKestrine(KestrineRun& run, DWORD timeoutMs);

// While alive, every address ShellExecuteA hands to Wine's browser helper is
// recorded (the recorder is named in HKCU\Software\Wine\WineBrowser); the
// old setting comes back afterwards.
class BrowserRecorder {
public:
    BrowserRecorder();
    BrowserRecorder(const BrowserRecorder&) = delete;
    BrowserRecorder& operator=(const BrowserRecorder&) = delete;
    ~BrowserRecorder();

    // The addresses recorded so far, oldest first.
    std::vector<std::string> Opened() const;
    // Waits at most timeoutMs until count addresses were recorded.
    bool WaitForOpened(size_t count, DWORD timeoutMs) const;

private:
    bool hadValue_;
    std::string oldValue_;
};

}  // namespace test
}  // namespace launcher
}  // namespace vantrel

#endif
