// Starting, watching and stopping the test terminal from a test, and the
// manual of the terminal itself.
//
// kestrine_test_terminal.exe stands in for the terminal application: it
// serves the terminal-API pipe, checks every frame a client sends with its
// own BER walker (it shares no code with the client library), answers as its
// scenario says and writes what happened to a report file.
//
// COMMAND LINE
//   --pipe NAME          serve \\.\pipe\NAME (a NAME beginning with \\ is used
//                        unchanged); default \\.\pipe\<session id>:terminal_api,
//                        the client's own pipe (tests using it take the ctest
//                        RESOURCE_LOCK kestrine_terminal_api_pipe;
//                        TestTerminalProcess picks private names otherwise)
//   --ready-event NAME   an existing named event, set once the pipe exists
//   --report PATH        the report file, created or emptied at start
//   --scenario NAME      how to answer (below); default answer
//   --phase registration|run
//                        the answers a scenario or a fault knob acts on: the
//                        registration's, or those of every later request;
//                        default registration
//   --message TEXT       humanMessage of a failure answer (defaults below)
//   --no-message         a failure answer without humanMessage
//   --plain-message TEXT message of a failure answer (absent by default)
//   --connections N      serve N client connections one after another; 0
//                        until killed; default 1
//   --delay-ms N         wait N ms before creating the pipe
//   --drop-after N       of the answers of the phase, write the first N bytes
//                        (all of them when there are fewer), then close
//   --stall-at N         of the answers of the phase, write the first N bytes,
//                        then write nothing more but keep the pipe open and
//                        go on reading; excludes --drop-after
//
// SCENARIOS (the other phase is answered as in answer)
//   answer           registrationComplete {} to the registration, success {}
//                    to every later request
//   refuse           the registration answered by failure {code 1,
//                    humanMessage "The test terminal refuses the
//                    registration."}
//   fail             every later request answered by failure {code 1,
//                    humanMessage "The test terminal could not run the
//                    function."}
//   wrong-kind       the phase's answer has the other selection: success to
//                    the registration, registrationComplete to a request
//   wrong-id         the phase's answer carries the request's correlation id
//                    + 1000
//   event-first      before every answer an unsolicited event, correlation id
//                    -1, componentEvent holding componentDestroyed {cookie
//                    "test-terminal-event"}
//   silent           the phase's requests get no answer; the pipe stays open
//                    until the client closes it or the terminal is killed
//   close            the terminal closes the pipe instead of answering
//   close-mid-frame  the first half (rounded down) of the answer frame, then
//                    the terminal closes the pipe
//   garbage          instead of the answer the 12 bytes 04 00 00 00 "GARBAGE!"
//                    (a length of 4, then a wrong tail); the pipe stays open
//   huge-length      instead of the answer the frame header FF FF FF 7F alone;
//                    the pipe stays open (add --drop-after 4 to close instead)
//   late             answer, but the pipe is created only after --delay-ms
//                    (500 ms when not given)
//   echo             a connection whose first frame holds a
//                    "qev_remote_controller" schema message is served as in
//                    answer; on any other the terminal writes that frame back
//                    and then every byte it reads, unchanged and unchecked,
//                    until the client closes (a raw echo beside the real
//                    requests, from the same terminal process)
// Every answer is a plain "qev_remote_controller" version 2 schema message
// holding an Event {appId, sessionId, correlationId, response} with the
// client's appId and sessionId. A request whose correlation id cannot be
// read gets no answer.
//
// CHECKS. The first frame of a connection must be the registration: schema
// "qev_remote_controller" version 2, marker 0, an Operation {appId, sessionId
// (a 38-character upper-case GUID text), correlationId 1, request register
// {clientVersion 2.0.0.0}, schemaVersion 2}. Every later frame: schema
// "qev_dorn_msg" version 2, an Envelope {appId and sessionId of the
// registration, correlationId, payloadSchemaName "qev_remote_controller",
// payloadSchemaVersion 2, payloadMsgType equal to the request's selection,
// payload} whose payload is an Operation with the envelope's appId,
// sessionId and correlationId and schemaVersion 2. Sequences must hold their
// CONTEXT-tagged members in ascending order, each at most once, nothing
// else; integers in the minimal form; a choice one inner wrapper [0] with one
// selection. A correlation id may be used once per connection. A frame
// longer than 16 MiB, of length 0 or with a wrong tail ends the connection.
//
// REPORT: one line per event, in this order, "\n"-terminated:
//   connected                  a client connection began
//   frame <HEX>                a whole frame as received (header to tail),
//                              upper-case hex without blanks
//   registration correlationId=1 appId=<T> sessionId=<T> schemaVersion=2
//                clientVersion=2.0.0.0
//                              the first frame; schemaVersion and
//                              clientVersion are "absent" when left out
//   request correlationId=<N> schema=qev_dorn_msg version=2
//           payloadSchema=qev_remote_controller payloadVersion=2 msgType=<N>
//           <selection name> <fields>
//                              a later frame. For runFunctionInPanel the
//                              fields are mnemonic=<T> tails=<T> panel=<N>
//                              securities=[<T>,<T>...]
//                              applicationProperties=[<elements>]; for any
//                              other selection {<elements>} of its members
//   check-failed <context>: <what>
//                              a check failed; context is frame, registration,
//                              request or connection
//   answer correlationId=<N> <selection>
//                              an answer frame written whole: selection is
//                              registrationComplete, success or failure
//   event correlationId=-1 componentEvent
//                              the unsolicited event written whole
//   garbage / huge-length      those bytes written whole
//   echoed <N>                 an echoed connection ended after N bytes
//                              written back (before its disconnected)
//   <any of the three above> partial=<K>/<N>
//                              only the first K of its N bytes were written
//   stalled                    nothing more will be written on this connection
//   closed                     the terminal closed the connection
//   disconnected               the client closed the connection
//   error <what>               the terminal cannot serve (exit code 2)
// <T> is a text with every byte outside ! to ~ and each of " \ , [ ] written
// as \xHH; a field that cannot be read is "?". <elements> is the schema-free
// form: blank-separated elements, TAG=VALUE for a primitive, TAG{...} for a
// constructed one; TAG is the CONTEXT tag number (u<n> for UNIVERSAL);
// VALUE is "text" when all its bytes are printable ASCII other than " and \,
// else # and hex. Example: getGroupValue {0="abc"}.
//
// EXIT CODE: 0 when every check passed, 1 when a check-failed line was
// written, 2 on a usage or setup error.
#ifndef KESTRINE_TESTTERMINAL_TESTTERMINALPROCESS_H
#define KESTRINE_TESTTERMINAL_TESTTERMINALPROCESS_H

#include <windows.h>

#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

// A path as a Windows program takes it: a Unix path (as a build run under
// Wine makes them) becomes Z: and the path with backslashes, since Wine shows
// the Unix root as drive Z:.
std::string WindowsPathOf(const std::string& path);

// One kestrine_test_terminal.exe process of a test.
//
// The executable is found through the path the build compiled in (the
// terminal target's file): a Unix path, as in a build run under Wine, becomes
// Z: and the path with backslashes (Wine shows the Unix root as drive Z:).
// Every process gets a private pipe name, ready-event name and report file
// (in the Windows temporary folder), unless the test asks for the client's
// own pipe. Every wait is bounded, and the terminal runs in a job object
// that ends it when the test process ends, however that happens.
class TestTerminalProcess {
public:
    // The exit code Stop reports for a terminal it had to kill.
    static constexpr DWORD kKilledExitCode = 99;
    // The pipe name that makes the terminal serve the client's own pipe.
    static constexpr const char* kClientPipe = "";

    // arguments: the terminal's options other than --pipe, --ready-event and
    // --report, which the helper adds. pipeName: null for a private name;
    // kClientPipe for the client's own pipe; else that name.
    explicit TestTerminalProcess(std::vector<std::string> arguments, const char* pipeName = nullptr);
    TestTerminalProcess(const TestTerminalProcess&) = delete;
    TestTerminalProcess& operator=(const TestTerminalProcess&) = delete;
    // Stops a running terminal (killing it after 5 s) and removes the report.
    ~TestTerminalProcess();

    // Starts the terminal and waits at most timeoutMs for its pipe. False
    // when it could not be started, exited first or was not ready in time;
    // Error() says which. The default leaves room for a new Wine process on
    // a loaded machine.
    bool Start(DWORD timeoutMs = 30000);
    // Starts the terminal without waiting for its pipe.
    bool StartWithoutWaiting();
    // Waits at most timeoutMs for the pipe; false when the terminal exited
    // first or the time passed.
    bool WaitReady(DWORD timeoutMs);
    // Waits at most timeoutMs for the terminal to end by itself; true with
    // its exit code in *exitCode when it did.
    bool WaitForExit(DWORD timeoutMs, DWORD* exitCode = nullptr);
    // Waits at most timeoutMs for the terminal to end, kills it after that,
    // and returns its exit code (kKilledExitCode when killed). Returns the
    // same code again when called twice.
    DWORD Stop(DWORD timeoutMs = 5000);
    bool Killed() const { return killed_; }

    // The report so far, one element per complete line.
    std::vector<std::string> ReportLines() const;

    // The name given to --pipe (empty for the client's own pipe) and the
    // full name a raw client opens ("\\.\pipe\...").
    const std::string& PipeName() const { return pipeName_; }
    std::string PipePath() const;
    const std::string& ReportPath() const { return reportPath_; }
    // The terminal's process id; 0 before the start.
    DWORD ProcessId() const { return process_ ? GetProcessId(process_) : 0; }
    const std::string& Error() const { return error_; }

    // The compiled-in path of kestrine_test_terminal.exe, in Windows form.
    static std::string ExecutablePath();
    // A pipe name no other test of this machine uses at the same time.
    static std::string UniqueName(const char* what);
    // The command line CreateProcessA gets: each argument quoted so that
    // the program's argv holds it unchanged.
    static std::string CommandLine(const std::vector<std::string>& arguments);

private:
    std::vector<std::string> arguments_;
    std::string pipeName_;
    std::string reportPath_;
    std::string readyName_;
    HANDLE ready_ = nullptr;
    HANDLE process_ = nullptr;
    HANDLE job_ = nullptr;  // kills the terminal when the test process ends
    bool stopped_ = false;
    bool killed_ = false;
    DWORD exitCode_ = 0;
    std::string error_;
};

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
