// Running Kestrine.exe from a test, and the browser recorder.
#include <KestrineProcess.h>

#include <testterminal/TestTerminalProcess.h>

#include <fstream>
#include <vector>

namespace vantrel {
namespace launcher {
namespace test {

namespace {

// Starts the program under test inside a job object, waits for it with a bound, and swaps Wine's
// browser setting for a recorder whose log the tests read back. A started run owns two handles,
// process and job, until the wait function closes them. The recorder must exist before the program
// starts, because its constructor installs the setting and deletes the old log.
const char kBrowserKey[] = "Software\\Wine\\WineBrowser";
const char kBrowsersValue[] = "Browsers";

std::string KestrinePath() { return ruk::terminalapi::testing::WindowsPathOf(KESTRINE_EXE); }

}  // namespace

KestrineRun StartKestrine(const std::string& tail, const char* desktop) {
    KestrineRun run;
    std::string path = KestrinePath();
    std::string line = "\"" + path + "\"" + tail;
    run.job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // The job holds the program alone. What it starts stays out: Wine's
    // browser helper, which ShellExecuteA only starts and which on a loaded
    // machine may not have handed the address on when the program's pause is
    // over, and the desktop process a first window starts, which the other
    // Wine processes of the session go on using. Closing the job would end
    // those with it.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (run.job != nullptr) {
        SetInformationJobObject(run.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    // The 8-bit form: the tail's bytes reach the program's 8-bit command
    // line as they are (bytes above 0x80 included).
    std::string desktopName = desktop != nullptr ? desktop : "";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (desktop != nullptr) startup.lpDesktop = &desktopName[0];
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(path.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &info)) {
        return run;
    }
    if (run.job != nullptr) AssignProcessToJobObject(run.job, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    run.process = info.hProcess;
    return run;
}

DWORD WaitKestrine(KestrineRun& run, DWORD timeoutMs) {
    DWORD code = kDidNotExit;
    if (run.process != nullptr) {
        if (WaitForSingleObject(run.process, timeoutMs) == WAIT_OBJECT_0) {
            GetExitCodeProcess(run.process, &code);
        } else {
            // Termination is only requested by this call, hence the second, bounded wait; code
            // keeps its initial kDidNotExit.
            TerminateProcess(run.process, kDidNotExit);
            WaitForSingleObject(run.process, 5000);
        }
        CloseHandle(run.process);
        // Nulling both handles makes a repeated call harmless: it closes nothing and returns
        // kDidNotExit.
        run.process = nullptr;
    }
    if (run.job != nullptr) {
        CloseHandle(run.job);
        run.job = nullptr;
    }
    return code;
}

DWORD RunKestrine(const std::string& tail, DWORD timeoutMs, const char* desktop) {
    KestrineRun run = StartKestrine(tail, desktop);
    return WaitKestrine(run, timeoutMs);
}

BrowserRecorder::BrowserRecorder() : hadValue_(false) {
    char old[1024];
    DWORD size = sizeof old;
    if (RegGetValueA(HKEY_CURRENT_USER, kBrowserKey, kBrowsersValue, RRF_RT_REG_SZ, nullptr, old,
                     &size) == ERROR_SUCCESS) {
        hadValue_ = true;
        oldValue_ = old;
    }
    const std::string recorder = KESTRINE_BROWSER_RECORDER;
    // The size of a REG_SZ value counts the terminating null, hence the + 1.
    RegSetKeyValueA(HKEY_CURRENT_USER, kBrowserKey, kBrowsersValue, REG_SZ, recorder.c_str(),
                    static_cast<DWORD>(recorder.size() + 1));
    DeleteFileA(ruk::terminalapi::testing::WindowsPathOf(KESTRINE_BROWSER_LOG).c_str());
}

// Recorders may nest if destroyed in reverse order: the inner one saved the outer one's setting
// and puts it back.
BrowserRecorder::~BrowserRecorder() {
    if (hadValue_) {
        RegSetKeyValueA(HKEY_CURRENT_USER, kBrowserKey, kBrowsersValue, REG_SZ, oldValue_.c_str(),
                        static_cast<DWORD>(oldValue_.size() + 1));
    } else {
        RegDeleteKeyValueA(HKEY_CURRENT_USER, kBrowserKey, kBrowsersValue);
    }
}

// Reads the log afresh on each call; a log that does not exist yet gives an empty list.
std::vector<std::string> BrowserRecorder::Opened() const {
    std::vector<std::string> opened;
    std::ifstream log(ruk::terminalapi::testing::WindowsPathOf(KESTRINE_BROWSER_LOG));
    std::string line;
    while (std::getline(log, line)) opened.push_back(line);
    return opened;
}

bool BrowserRecorder::WaitForOpened(size_t count, DWORD timeoutMs) const {
    DWORD start = GetTickCount();
    for (;;) {
        if (Opened().size() >= count) return true;
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        // The log is read once more at the bound, to catch an address that arrived since the check
        // above.
        if (GetTickCount() - start >= timeoutMs) return Opened().size() >= count;
        Sleep(20);
    }
}

}  // namespace test
}  // namespace launcher
}  // namespace vantrel
