// The main road shown to a newcomer (scripts/run.sh): Kestrine.exe with an
// environment argument, against the test terminal on the session's own pipe
// or without any terminal, and what happened.
//
//   kestrine_road [--no-terminal] [--scenario NAME [--phase P]] [environment]
//
// Prints what the terminal received (the registration, then the run-function
// request with its function, tails and panel), whether the browser was asked
// to open an address and which, and Kestrine's exit code; returns that code.
#include <KestrineProcess.h>

#include <testterminal/TestTerminalProcess.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using vantrel::launcher::test::BrowserRecorder;
using vantrel::launcher::test::RunKestrine;
using vantrel::ruk::terminalapi::testing::TestTerminalProcess;

int main(int argc, char** argv) {
    bool withTerminal = true;
    std::vector<std::string> terminalArguments;
    std::string environment = "dev";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-terminal") == 0) {
            withTerminal = false;
        } else if ((std::strcmp(argv[i], "--scenario") == 0 || std::strcmp(argv[i], "--phase") == 0) &&
                   i + 1 < argc) {
            terminalArguments.push_back(argv[i]);
            terminalArguments.push_back(argv[++i]);
        } else {
            environment = argv[i];
        }
    }
    BrowserRecorder browser;
    std::unique_ptr<TestTerminalProcess> terminal;
    if (withTerminal) {
        terminal.reset(new TestTerminalProcess(terminalArguments, TestTerminalProcess::kClientPipe));
        if (!terminal->Start()) {
            std::printf("the test terminal did not start: %s\n", terminal->Error().c_str());
            return 2;
        }
        std::printf("test terminal serving %s\n", terminal->PipePath().c_str());
    } else {
        std::printf("no terminal running\n");
    }
    std::printf("running: Kestrine.exe %s\n", environment.c_str());
    std::fflush(stdout);
    unsigned long code = RunKestrine(" " + environment, 40000);
    if (terminal) {
        terminal->Stop();
        std::printf("the terminal received:\n");
        for (const std::string& line : terminal->ReportLines()) {
            if (line.compare(0, 13, "registration ") == 0 || line.compare(0, 8, "request ") == 0 ||
                line.compare(0, 7, "answer ") == 0 || line.compare(0, 12, "check-failed") == 0) {
                std::printf("  %s\n", line.c_str());
            }
        }
    }
    browser.WaitForOpened(1, code == 0 && !withTerminal ? 5000 : 1500);
    std::vector<std::string> opened = browser.Opened();
    if (opened.empty()) {
        std::printf("browser: not opened\n");
    } else {
        for (const std::string& address : opened) std::printf("browser opened: %s\n", address.c_str());
    }
    std::printf("Kestrine exit code: %lu\n", code);
    return static_cast<int>(code);
}
