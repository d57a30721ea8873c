// kestrine_test_terminal: a stand-in for the terminal application, serving
// the terminal-API pipe for tests. Command line, scenarios, report lines and
// exit codes: TestTerminalProcess.h.

#include <testterminal/TerminalScenario.h>
#include <testterminal/TerminalServer.h>

#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace vantrel::ruk::terminalapi::testing;
    // A fault must end the process, never wait on a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    TerminalOptions options;
    const std::string error = ParseTerminalOptions(std::vector<std::string>(argv + 1, argv + argc), &options);
    if (!error.empty()) {
        std::fprintf(stderr, "kestrine_test_terminal: %s\n", error.c_str());
        return kExitCannotServe;
    }
    try {
        return TerminalServer(options).Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrine_test_terminal: %s\n", e.what());
        return kExitCannotServe;
    }
}
