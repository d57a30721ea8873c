/*
 * Runs the test terminal as a child process and lets a test follow it through a named event, its
 * process handle and its report file. The constructor only picks names; starting creates the event
 * and the job, then the process, and the waits need that process handle. Once the exit has been
 * seen or forced, the exit code is cached and later calls answer from the cache. Failures while
 * starting or waiting for readiness return false and leave their reason in error_.
 */
#include <testterminal/TestTerminalProcess.h>

#include <atomic>
#include <utility>

#ifndef KESTRINE_TEST_TERMINAL_EXE
#error "the build must define KESTRINE_TEST_TERMINAL_EXE, the path of kestrine_test_terminal.exe"
#endif

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

namespace {

// Quotes one argument by the rules the C runtime splits a command line
// with: inside quotation marks, backslashes are literal except before a
// quotation mark, where each of them and the mark itself are escaped.
std::string QuoteArgument(const std::string& argument) {
    // An empty argument must still be quoted, or it would vanish from the program's argv.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    // A run of backslashes is held back until the next character shows whether it has to be
    // doubled.
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubles the run and adds one backslash for the mark itself: one backslash before a
            // mark becomes three, then the mark.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // The closing mark follows, so a trailing run is doubled too. Otherwise a folder name ending
    // in a backslash would escape that mark and swallow the next argument.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// Call it right after the failing call, before another Win32 call replaces the thread's last
// error.
std::string ErrorText(const char* what) { return std::string(what) + " failed with " + std::to_string(GetLastError()); }

}  // namespace

std::string WindowsPathOf(const std::string& path) {
    // Only a leading slash adds the drive: /tmp/t.exe becomes Z:\tmp\t.exe, while a relative path
    // just has its slashes turned.
    std::string windows = !path.empty() && path[0] == '/' ? "Z:" + path : path;
    for (char& c : windows) {
        if (c == '/') c = '\\';
    }
    return windows;
}

std::string TestTerminalProcess::ExecutablePath() { return WindowsPathOf(KESTRINE_TEST_TERMINAL_EXE); }

std::string TestTerminalProcess::UniqueName(const char* what) {
    // The process id keeps test processes running at the same time apart, and the counter keeps
    // names within one process apart. It is atomic so that threads may ask for names concurrently.
    static std::atomic<unsigned> counter{0};
    return std::string("kestrine-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++counter);
}

std::string TestTerminalProcess::CommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i) line += ' ';
        // The program name is split apart from the rest: quotation marks
        // around it, no escapes inside.
        line += i == 0 ? "\"" + arguments[0] + "\"" : QuoteArgument(arguments[i]);
    }
    return line;
}

TestTerminalProcess::TestTerminalProcess(std::vector<std::string> arguments, const char* pipeName)
    : arguments_(std::move(arguments)),
      pipeName_(pipeName ? pipeName : UniqueName("pipe")) {
    char folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof folder, folder);
    // GetTempPathA returns 0 on failure and the needed size when the buffer is too small. In both
    // cases the folder is left out and the report name is relative to the current directory, which
    // the child inherits.
    reportPath_ = std::string(folder, length > 0 && length < sizeof folder ? length : 0) +
                  UniqueName("report") + ".txt";
    readyName_ = UniqueName("ready");
}

TestTerminalProcess::~TestTerminalProcess() {
    if (process_ != nullptr) {
        // The process has to end before the report is deleted below, since it may still hold the
        // file open.
        Stop();
        CloseHandle(process_);
    }
    if (ready_ != nullptr) CloseHandle(ready_);
    if (job_ != nullptr) CloseHandle(job_);
    DeleteFileA(reportPath_.c_str());
}

std::string TestTerminalProcess::PipePath() const {
    if (!pipeName_.empty()) return "\\\\.\\pipe\\" + pipeName_;
    // The default pipe name contains the session id. The child runs in the session of this
    // process, so both arrive at the same name.
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return "\\\\.\\pipe\\" + std::to_string(session) + ":terminal_api";
}

bool TestTerminalProcess::StartWithoutWaiting() {
    if (process_ != nullptr) {
        error_ = "the terminal was started before";
        return false;
    }
    // An existing event is also opened successfully and shows only in the last error, so a stale
    // value must not be mistaken for this call's. The event is manual-reset: once set it stays
    // set, and WaitReady can be called again.
    SetLastError(0);
    ready_ = CreateEventA(nullptr, TRUE, FALSE, readyName_.c_str());
    if (ready_ == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
        error_ = "the ready event " + readyName_ + " cannot be made";
        return false;
    }
    const std::string executable = ExecutablePath();
    std::vector<std::string> arguments{executable};
    arguments.insert(arguments.end(), arguments_.begin(), arguments_.end());
    // With an empty name the option is left out, which makes the terminal serve its default pipe.
    if (!pipeName_.empty()) arguments.insert(arguments.end(), {"--pipe", pipeName_});
    arguments.insert(arguments.end(), {"--ready-event", readyName_, "--report", reportPath_});
    std::string line = CommandLine(arguments);

    // The terminal runs in a job that ends it when the job's last handle
    // goes, so that a test process that dies leaves no terminal behind.
    job_ = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job_ == nullptr ||
        !SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        error_ = ErrorText("making the terminal's job");
        return false;
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // Created suspended so that the process is in the job before it runs any of its own code.
    // Handles are not inherited: a copy of the job handle in the child would keep the job open
    // after this process died.
    if (!CreateProcessA(executable.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &info)) {
        error_ = ErrorText(("CreateProcessA of " + executable).c_str());
        return false;
    }
    process_ = info.hProcess;
    const bool assigned = AssignProcessToJobObject(job_, process_) != FALSE;
    // The error text is taken first, because TerminateProcess may change the last error. process_
    // stays set even on this path, so the destructor still waits for the process and closes its
    // handle, and a second start is refused.
    if (!assigned) error_ = ErrorText("AssignProcessToJobObject");
    if (!assigned) TerminateProcess(process_, kKilledExitCode);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    return assigned;
}

bool TestTerminalProcess::Start(DWORD timeoutMs) { return StartWithoutWaiting() && WaitReady(timeoutMs); }

bool TestTerminalProcess::WaitReady(DWORD timeoutMs) {
    if (process_ == nullptr) {
        error_ = "the terminal was not started";
        return false;
    }
    // The order matters: when both handles are signaled, the lower index is reported. A terminal
    // that became ready and has already exited therefore counts as ready.
    const HANDLE handles[] = {ready_, process_};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
    if (result == WAIT_OBJECT_0) return true;
    if (result == WAIT_OBJECT_0 + 1) {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        error_ = "the terminal exited with code " + std::to_string(code) + " before its pipe was ready";
    } else {
        error_ = "the terminal's pipe was not ready within " + std::to_string(timeoutMs) + " ms";
    }
    return false;
}

bool TestTerminalProcess::WaitForExit(DWORD timeoutMs, DWORD* exitCode) {
    if (process_ == nullptr) return false;
    // Once the end is known the process is not asked again, so a killed terminal keeps reporting
    // kKilledExitCode.
    if (!stopped_) {
        if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
        GetExitCodeProcess(process_, &exitCode_);
        stopped_ = true;
    }
    if (exitCode) *exitCode = exitCode_;
    return true;
}

DWORD TestTerminalProcess::Stop(DWORD timeoutMs) {
    if (process_ == nullptr) return exitCode_;
    if (!WaitForExit(timeoutMs)) {
        TerminateProcess(process_, kKilledExitCode);
        // TerminateProcess only starts the termination. This wait lets the process really end and
        // release its files, but no longer than 5 seconds.
        WaitForSingleObject(process_, 5000);
        killed_ = true;
        stopped_ = true;
        exitCode_ = kKilledExitCode;
    }
    return exitCode_;
}

std::vector<std::string> TestTerminalProcess::ReportLines() const {
    std::vector<std::string> lines;
    // The terminal may still be writing, so the open has to share write access or it would fail. A
    // report that does not exist yet gives an empty list.
    HANDLE file = CreateFileA(reportPath_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lines;
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    CloseHandle(file);
    std::size_t start = 0;
    // Text after the last newline is a line still under way and is dropped: "connected\nfra"
    // yields only "connected".
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
