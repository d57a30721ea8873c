// A raw Win32 pipe client for the test terminal's tests: opens the pipe,
// writes hand-made bytes and reads what comes back, every operation bounded
// by a time limit. Overlapped I/O on its own event; no thread pool.
#ifndef KESTRINE_TESTTERMINAL_TEST_RAWPIPECLIENT_H
#define KESTRINE_TESTTERMINAL_TEST_RAWPIPECLIENT_H

#include <windows.h>

#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

class RawPipeClient {
public:
    RawPipeClient();
    RawPipeClient(const RawPipeClient&) = delete;
    RawPipeClient& operator=(const RawPipeClient&) = delete;
    ~RawPipeClient();

    // Opens the pipe at path, retrying every 20 ms while it is absent or
    // busy, for at most timeoutMs. False when it did not open.
    bool Connect(const std::string& path, DWORD timeoutMs = 5000);
    // Writes all bytes within timeoutMs.
    bool Write(const std::string& bytes, DWORD timeoutMs = 5000);
    // Reads until count bytes came, the terminal closed the pipe or
    // timeoutMs passed; returns what came.
    std::string Read(std::size_t count, DWORD timeoutMs = 5000);
    // Reads until the terminal closes the pipe or timeoutMs passes; returns
    // what came and tells in *closed whether the pipe was closed.
    std::string ReadUntilClosed(DWORD timeoutMs, bool* closed);
    // Whether the last read ended because the terminal closed the pipe.
    bool Closed() const { return closed_; }
    void Close();

private:
    // One overlapped transfer of at most count bytes; -1 when the pipe
    // broke, 0 when nothing came within timeoutMs.
    long Transfer(bool write, char* data, DWORD count, DWORD timeoutMs);

    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    bool closed_ = false;
};

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
