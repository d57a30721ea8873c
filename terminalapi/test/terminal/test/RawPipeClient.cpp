/*
 * Drives a pipe handle opened for overlapped I/O, so that calls which look blocking can still give
 * up in time. Connect must succeed before Write or the reads, which loop over Transfer and hand it
 * what is left of one overall limit. Transfer's sign steers those loops: a negative result ends
 * them, zero or more adds to the progress. One event serves every transfer, so a client can run
 * one transfer at a time.
 */
#include "RawPipeClient.h"

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

namespace {

// Milliseconds left of a limit that started at start.
DWORD Left(ULONGLONG start, DWORD timeoutMs) {
    const ULONGLONG spent = GetTickCount64() - start;
    // Compared before subtracting, as the unsigned difference would wrap: with a limit of 5000 and
    // 5200 ms spent the result is 0, not a huge wait.
    return spent >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - spent);
}

}  // namespace

// Manual-reset, so the signal outlasts the first wait in Transfer and GetOverlappedResult can
// still see it.
RawPipeClient::RawPipeClient() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

RawPipeClient::~RawPipeClient() {
    Close();
    if (event_ != nullptr) CloseHandle(event_);
}

void RawPipeClient::Close() {
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(pipe_);
    // Marks the handle as gone, so the destructor does not close it again after an explicit Close.
    pipe_ = INVALID_HANDLE_VALUE;
}

bool RawPipeClient::Connect(const std::string& path, DWORD timeoutMs) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        pipe_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe_ != INVALID_HANDLE_VALUE) return true;
        const DWORD error = GetLastError();
        // The limit is tested after the attempt, so a timeoutMs of 0 still tries once.
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) || Left(start, timeoutMs) == 0) {
            return false;
        }
        Sleep(20);
    }
}

long RawPipeClient::Transfer(bool write, char* data, DWORD count, DWORD timeoutMs) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event_;
    ResetEvent(event_);
    DWORD done = 0;
    const BOOL ok = write ? WriteFile(pipe_, data, count, &done, &overlapped)
                          : ReadFile(pipe_, data, count, &done, &overlapped);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return -1;
    if (WaitForSingleObject(event_, timeoutMs) != WAIT_OBJECT_0) {
        // The kernel may still be using overlapped and data at this point; returning before the
        // cancelled transfer has ended would let it write into memory that is no longer ours.
        CancelIo(pipe_);
    }
    // Waits for the transfer or its cancellation to finish, which the
    // cancellation makes immediate.
    if (!GetOverlappedResult(pipe_, &overlapped, &done, TRUE)) {
        const DWORD error = GetLastError();
        return error == ERROR_OPERATION_ABORTED ? static_cast<long>(done) : -1;
    }
    return static_cast<long>(done);
}

bool RawPipeClient::Write(const std::string& bytes, DWORD timeoutMs) {
    const ULONGLONG start = GetTickCount64();
    std::string copy = bytes;
    std::size_t done = 0;
    while (done < copy.size()) {
        const DWORD left = Left(start, timeoutMs);
        if (left == 0) return false;
        const long n = Transfer(true, &copy[done], static_cast<DWORD>(copy.size() - done), left);
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string RawPipeClient::Read(std::size_t count, DWORD timeoutMs) {
    const ULONGLONG start = GetTickCount64();
    std::string bytes(count, '\0');
    std::size_t done = 0;
    closed_ = false;
    while (done < count) {
        const DWORD left = Left(start, timeoutMs);
        if (left == 0) break;
        const long n = Transfer(false, &bytes[done], static_cast<DWORD>(count - done), left);
        if (n < 0) {
            closed_ = true;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// A terminal that stays silent but keeps the pipe open costs the full limit.
std::string RawPipeClient::ReadUntilClosed(DWORD timeoutMs, bool* closed) {
    const ULONGLONG start = GetTickCount64();
    std::string bytes;
    closed_ = false;
    for (;;) {
        const DWORD left = Left(start, timeoutMs);
        if (left == 0) break;
        char buffer[4096];
        const long n = Transfer(false, buffer, sizeof buffer, left);
        if (n < 0) {
            closed_ = true;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    *closed = closed_;
    return bytes;
}

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
