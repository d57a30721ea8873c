// The test terminal's pipe server: creates the named pipe in byte mode,
// serves one client connection after another, reads and checks each frame
// the client sends, writes the scenario's answers and records everything in
// the report (formats in TestTerminalProcess.h). Plain synchronous Win32 I/O
// on the one thread that calls Run.
#ifndef KESTRINE_TESTTERMINAL_TERMINALSERVER_H
#define KESTRINE_TESTTERMINAL_TERMINALSERVER_H

#include <testterminal/TerminalScenario.h>

#include <windows.h>

#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

// Exit codes of the terminal.
constexpr int kExitChecksPassed = 0;
constexpr int kExitCheckFailed = 1;
constexpr int kExitCannotServe = 2;

// The report file: one line per event, each handed to the system by its own
// WriteFile as it happens, so that the file holds every line so far while
// the terminal runs and after it was killed. Without a path it writes
// nothing.
class TerminalReport {
public:
    TerminalReport() = default;
    TerminalReport(const TerminalReport&) = delete;
    TerminalReport& operator=(const TerminalReport&) = delete;
    ~TerminalReport();

    // Creates (or empties) the file; false when it cannot be created.
    bool Open(const std::string& path);
    void Line(const std::string& line);

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

class TerminalServer {
public:
    explicit TerminalServer(const TerminalOptions& options) : options_(options) {}

    // Serves the configured number of connections and returns the exit code:
    // kExitChecksPassed, kExitCheckFailed when a check-failed line was
    // written, kExitCannotServe when the report, the pipe or the ready event
    // could not be set up (an "error ..." line and a text on standard error
    // say why).
    int Run();

private:
    enum class FrameStatus { Frame, ClientClosed, Truncated, Refused };

    HANDLE CreateInstance(bool first);
    bool SignalReady();
    // Serves clients on pipe and the instances after it; takes pipe over.
    int ServeConnections(HANDLE pipe);
    void ServeConnection(HANDLE pipe);
    // Writes first back, then every byte read, until the client closes.
    void EchoConnection(HANDLE pipe, const std::string& first);
    FrameStatus ReadFrame(HANDLE pipe, std::string* frame);
    std::size_t ReadUpTo(HANDLE pipe, char* data, std::size_t count);
    bool WritePlan(HANDLE pipe, const AnswerPlan& plan);
    void CheckFailed(const std::string& what);
    int SetupError(const std::string& what);

    TerminalOptions options_;
    std::string pipeName_;
    TerminalReport report_;
    int failedChecks_ = 0;
};

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
