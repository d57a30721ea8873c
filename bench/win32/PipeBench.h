// The two pipe figures of the bench program, both between this process and
// one test terminal process started in its echo scenario:
//   RoundTripClient  the client's full request round trip: a MessageBus
//                    opened over the named pipe and registered, a terminal
//                    connection on it, and run-function requests sent as the
//                    launcher sends them, each awaited on its future;
//   RawEchoClient    the same bytes over a raw overlapped pipe handle to the
//                    terminal, which writes them back unchanged.
// Every wait is bounded; a failure throws std::runtime_error.
#ifndef KESTRINE_BENCH_PIPEBENCH_H
#define KESTRINE_BENCH_PIPEBENCH_H

#include <terminalapi/MessageBus.h>
#include <terminalapi/TerminalConnectionEx.h>

#include <windows.h>

#include <memory>
#include <string>

namespace vantrel {
namespace bench {

// How long any one step may take before the bench gives up.
const DWORD kStepWaitMs = 10000;

class RoundTripClient {
public:
    RoundTripClient() = default;
    RoundTripClient(const RoundTripClient&) = delete;
    RoundTripClient& operator=(const RoundTripClient&) = delete;
    // Closes the connection (Close does).
    ~RoundTripClient();

    // Opens a bus to the terminal's pipe (its name as the terminal's --pipe
    // takes it) and registers; throws when the open or the registration
    // fails or the terminal does not answer registrationComplete.
    void Open(const std::string& pipeName);
    // operations run-function requests, one after another, each awaited.
    void Run(long long operations);
    // Lets the connection and the bus go: the pipe closes.
    void Close();

private:
    std::shared_ptr<ruk::terminalapi::MessageBus> bus_;
    std::shared_ptr<ruk::terminalapi::TerminalConnectionEx> connection_;
};

class RawEchoClient {
public:
    RawEchoClient() = default;
    RawEchoClient(const RawEchoClient&) = delete;
    RawEchoClient& operator=(const RawEchoClient&) = delete;
    ~RawEchoClient();

    // Opens the pipe at path for overlapped I/O, retrying while it is absent
    // or busy, for at most kStepWaitMs.
    void Connect(const std::string& path);
    // Writes the bytes and reads as many back into *back (resized), with
    // the read posted before the write so that large echoes flow both ways
    // at once.
    void Exchange(const std::string& bytes, std::string* back);
    void Close();

private:
    // Starts an overlapped read or write; a refused start throws.
    void Start(bool write, char* data, DWORD count, OVERLAPPED* overlapped);
    // Bytes of a completed transfer; a failed one throws.
    DWORD Finish(OVERLAPPED* overlapped, const char* what);

    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE readEvent_ = nullptr;
    HANDLE writeEvent_ = nullptr;
};

}  // namespace bench
}  // namespace vantrel

#endif
