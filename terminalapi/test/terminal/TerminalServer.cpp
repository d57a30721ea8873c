/*
 * Serves a named pipe to one client at a time and records what happens in a line-based report. Run
 * sets up the report, the pipe and the ready event, then ServeConnections hands each connected
 * instance to ServeConnection, which reads a frame, has that connection's RequestChecker examine
 * it, and writes the AnswerPlan made from the result. Failed checks do not end the run; they add
 * to a counter shared by all connections, which settles the exit code. Setup failures end it with
 * kExitCannotServe.
 */
#include <testterminal/TerminalServer.h>

#include <testterminal/TerminalWire.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

namespace {

constexpr DWORD kPipeBufferSize = 8192;

bool WriteAll(HANDLE handle, const char* data, std::size_t count) {
    while (count > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 65536));
        if (!WriteFile(handle, data, chunk, &written, nullptr)) return false;
        data += written;
        count -= written;
    }
    return true;
}

// Whether the frame holds a remote-controller schema message, as a
// registration does.
bool HoldsRemoteSchemaMessage(const std::string& frame) {
    SchemaMessage message;
    // ReadFrame has already matched the length to the frame's size, so the subtraction cannot
    // underflow.
    const std::string payload = frame.substr(kFrameHeaderSize, frame.size() - kFrameHeaderSize - kFrameTailSize);
    return ParseSchemaMessage(payload, &message).empty() && message.schemaName == kRemoteSchemaName;
}

}  // namespace

TerminalReport::~TerminalReport() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool TerminalReport::Open(const std::string& path) {
    // The sharing flags let another process read the report while the terminal still writes it; an
    // older report of that name is emptied.
    file_ = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_ != INVALID_HANDLE_VALUE;
}

void TerminalReport::Line(const std::string& line) {
    // Without a report file lines are dropped, so callers need not ask whether --report was given.
    // Each line goes straight to WriteFile, leaving none in a buffer of this process if it is
    // killed.
    if (file_ == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    WriteAll(file_, text.data(), text.size());
}

int TerminalServer::SetupError(const std::string& what) {
    report_.Line("error " + what);
    std::fprintf(stderr, "kestrine_test_terminal: %s\n", what.c_str());
    return kExitCannotServe;
}

void TerminalServer::CheckFailed(const std::string& what) {
    // Counted even without a report, because the exit code depends on it.
    ++failedChecks_;
    report_.Line("check-failed " + what);
}

// A byte-mode instance with the default security of the process's token
// (its owner, the system and administrators; never a null access list), not
// inheritable, refusing remote clients. The first instance also insists on
// being the first of its name, so that no other process can own the name.
HANDLE TerminalServer::CreateInstance(bool first) {
    // Later instances leave the flag out: they are created while the one before is still open, and
    // with it the call would fail.
    const DWORD openMode = PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    return CreateNamedPipeA(pipeName_.c_str(), openMode, pipeMode, PIPE_UNLIMITED_INSTANCES, kPipeBufferSize,
                            kPipeBufferSize, 0, nullptr);
}

bool TerminalServer::SignalReady() {
    if (options_.readyEvent.empty()) return true;
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, options_.readyEvent.c_str());
    if (event == nullptr) return false;
    const bool set = SetEvent(event) != FALSE;
    CloseHandle(event);
    return set;
}

std::size_t TerminalServer::ReadUpTo(HANDLE pipe, char* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        DWORD read = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 65536));
        // A failed read, such as after the client closed, ends the loop, and the caller sees it as
        // a short count. A read that succeeds with no bytes, which a zero-length write can cause,
        // just goes round again.
        if (!ReadFile(pipe, data + done, chunk, &read, nullptr)) break;
        done += read;
    }
    return done;
}

TerminalServer::FrameStatus TerminalServer::ReadFrame(HANDLE pipe, std::string* frame) {
    frame->assign(kFrameHeaderSize, '\0');
    const std::size_t header = ReadUpTo(pipe, &(*frame)[0], kFrameHeaderSize);
    if (header == 0) return FrameStatus::ClientClosed;
    if (header < kFrameHeaderSize) {
        CheckFailed("frame: the client closed after " + std::to_string(header) + " of 4 header bytes");
        return FrameStatus::Truncated;
    }
    const std::uint32_t length = LittleEndian32(*frame);
    // Refused before the buffer grows, so a length above the limit is never allocated.
    if (length == 0 || length > kMaxPayloadLength) {
        CheckFailed("frame: payload length " + std::to_string(length) +
                    (length == 0 ? std::string() : " above " + std::to_string(kMaxPayloadLength)));
        return FrameStatus::Refused;
    }
    const std::size_t rest = std::size_t(length) + kFrameTailSize;
    frame->resize(kFrameHeaderSize + rest);
    const std::size_t got = ReadUpTo(pipe, &(*frame)[kFrameHeaderSize], rest);
    if (got < rest) {
        CheckFailed("frame: the client closed after " + std::to_string(kFrameHeaderSize + got) + " of " +
                    std::to_string(frame->size()) + " bytes");
        return FrameStatus::Truncated;
    }
    // Reported before the tail is compared, so that a frame with a wrong tail can still be read in
    // the report.
    report_.Line("frame " + ToHex(*frame));
    const std::string tail = frame->substr(frame->size() - kFrameTailSize);
    if (LittleEndian32(tail) != kFrameTail) {
        CheckFailed("frame: tail " + ToHex(tail) + ", expected 55555555");
        return FrameStatus::Refused;
    }
    return FrameStatus::Frame;
}

bool TerminalServer::WritePlan(HANDLE pipe, const AnswerPlan& plan) {
    long long left = plan.limit < 0 ? LLONG_MAX : plan.limit;
    for (const Piece& piece : plan.pieces) {
        const std::size_t size = piece.octets.size();
        // The limit spans all pieces: with limit 50 and pieces of 40 and 30 bytes the first goes
        // whole, then 10 bytes of the second, reported as partial=10/30.
        const std::size_t count = static_cast<std::size_t>(std::min<long long>(left, size));
        if (count == 0) break;
        if (!WriteAll(pipe, piece.octets.data(), count)) return false;
        left -= static_cast<long long>(count);
        report_.Line(count == size ? piece.description
                                   : piece.description + " partial=" + std::to_string(count) + "/" +
                                         std::to_string(size));
        if (count < size) break;
    }
    return true;
}

void TerminalServer::EchoConnection(HANDLE pipe, const std::string& first) {
    unsigned long long echoed = 0;
    // The first frame was already taken from the pipe to decide on echoing, so it goes back before
    // the rest.
    if (WriteAll(pipe, first.data(), first.size())) {
        echoed = first.size();
        std::string buffer(65536, '\0');
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(pipe, &buffer[0], static_cast<DWORD>(buffer.size()), &read, nullptr) || read == 0) break;
            if (!WriteAll(pipe, buffer.data(), read)) break;
            echoed += read;
        }
    }
    report_.Line("echoed " + std::to_string(echoed));
    report_.Line("disconnected");
}

void TerminalServer::ServeConnection(HANDLE pipe) {
    report_.Line("connected");
    RequestChecker checker;
    bool stalled = false;
    for (bool first = true;; first = false) {
        std::string frame;
        switch (ReadFrame(pipe, &frame)) {
        case FrameStatus::ClientClosed:
            if (!checker.Registered()) CheckFailed("connection: the client closed without registering");
            report_.Line("disconnected");
            return;
        case FrameStatus::Truncated:
            report_.Line("disconnected");
            return;
        case FrameStatus::Refused:
            report_.Line("closed");
            return;
        case FrameStatus::Frame:
            break;
        }
        // Only the first frame decides. One that holds a remote-controller message, as a
        // registration does, is served normally even in the echo scenario; anything else turns the
        // connection into a plain echo and skips the checker.
        if (first && options_.scenario == Scenario::Echo && !HoldsRemoteSchemaMessage(frame)) {
            EchoConnection(pipe, frame);
            return;
        }
        const CheckedRequest request =
            checker.Check(frame.substr(kFrameHeaderSize, frame.size() - kFrameHeaderSize - kFrameTailSize));
        if (!request.line.empty()) report_.Line(request.line);
        for (const std::string& failure : request.failures) CheckFailed(failure);
        // A stalled connection stays open and its frames are still read, checked and reported
        // until the client leaves; only the answers stop.
        if (stalled) continue;
        const AnswerPlan plan = PlanAnswer(options_, request);
        if (!WritePlan(pipe, plan)) continue;  // the client went away: the next read tells
        if (plan.after == After::Stall) {
            report_.Line("stalled");
            stalled = true;
        } else if (plan.after == After::Close) {
            report_.Line("closed");
            return;
        }
    }
}

int TerminalServer::Run() {
    // Comes first because SetupError writes to the report; a failure here can go to stderr only.
    if (!options_.reportPath.empty() && !report_.Open(options_.reportPath)) {
        std::fprintf(stderr, "kestrine_test_terminal: cannot create the report %s (error %lu)\n",
                     options_.reportPath.c_str(), GetLastError());
        return kExitCannotServe;
    }
    std::string name = options_.pipeName;
    if (name.empty()) {
        DWORD session = 0;
        if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
            return SetupError("ProcessIdToSessionId failed with " + std::to_string(GetLastError()));
        }
        // In session 1 this gives 1:terminal_api, which FullPipeName turns into
        // \\.\pipe\1:terminal_api.
        name = std::to_string(session) + ":terminal_api";
    }
    pipeName_ = FullPipeName(name);
    // Waits before the pipe is created, so a client that tries during the delay does not find this
    // terminal's pipe.
    if (options_.delayMs > 0) Sleep(options_.delayMs);

    HANDLE pipe = CreateInstance(true);
    if (pipe == INVALID_HANDLE_VALUE) {
        return SetupError("CreateNamedPipeA " + pipeName_ + " failed with " + std::to_string(GetLastError()));
    }
    // Signalled only once the instance exists, so that whoever waits for the event can connect at
    // once.
    if (!SignalReady()) {
        const DWORD error = GetLastError();
        CloseHandle(pipe);
        return SetupError("the ready event " + options_.readyEvent + " cannot be set, error " +
                          std::to_string(error));
    }
    return ServeConnections(pipe);
}

int TerminalServer::ServeConnections(HANDLE pipe) {
    // This method owns the pipe handle from here on and closes it on every way out.
    for (int served = 0;;) {
        // A client that came before the call is connected already; one that
        // also went again (ERROR_NO_DATA) is served all the same: what it
        // wrote is still in the pipe.
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED &&
            GetLastError() != ERROR_NO_DATA) {
            const DWORD error = GetLastError();
            CloseHandle(pipe);
            return SetupError("ConnectNamedPipe failed with " + std::to_string(error));
        }
        ServeConnection(pipe);
        ++served;
        // With --connections 2, served is 1 after the first client, so another instance is made,
        // and 2 after the second, which ends the loop; 0 never ends it by count.
        const bool more = options_.connections == 0 || served < options_.connections;
        // The next instance exists before this one goes, so that a client
        // coming back at once finds the name.
        HANDLE next = more ? CreateInstance(false) : INVALID_HANDLE_VALUE;
        // Kept for the message below, since CloseHandle may change it; it means something only
        // when the creation failed.
        const DWORD error = GetLastError();
        CloseHandle(pipe);
        if (!more) break;
        if (next == INVALID_HANDLE_VALUE) {
            return SetupError("CreateNamedPipeA " + pipeName_ + " failed with " + std::to_string(error));
        }
        pipe = next;
    }
    return failedChecks_ == 0 ? kExitChecksPassed : kExitCheckFailed;
}

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
