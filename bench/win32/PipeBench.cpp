/*
 * Drives a named pipe in two ways: RoundTripClient through the message bus and its futures,
 * RawEchoClient with overlapped Win32 calls alone. Open has to succeed before Run, and Connect
 * before Exchange; Close or the destructor gives the resources back. RoundTripClient registers on
 * the bus first and makes its connection only once the registration is answered. RawEchoClient
 * keeps one pipe handle and two events from one exchange to the next, while the OVERLAPPED records
 * belong to a single Exchange call.
 */
#include "PipeBench.h"

#include <terminalapi/AsyncState.h>
#include <terminalapi/CreateConnection.h>
#include <terminalapi/TerminalConnection.h>

#include <util/RefCountedObject.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

namespace vantrel {
namespace bench {

namespace t = ruk::terminalapi;

namespace {

// The bench client's identity: the launcher's application id, and a session
// id in the registry form of a GUID, as the terminal requires.
const char kAppId[] = "{A7E19B04C2D8F635}";
const char kSessionId[] = "{3C5E8A21-7B4D-4F09-9E62-A1D0B7C4E853}";

// Waits only until the future is ready, which it also is when it holds an exception. Callers go on
// to call get(), which rethrows that exception.
template <class T>
void Await(const std::shared_future<T>& future, const char* what) {
    if (future.wait_for(std::chrono::milliseconds(kStepWaitMs)) != std::future_status::ready) {
        throw std::runtime_error(std::string(what) + ": no answer within " + std::to_string(kStepWaitMs) + " ms");
    }
}

// Reads the thread's last error, so it has to be called before another Win32 call can replace the
// code. It returns the exception and leaves the throw to the caller.
std::runtime_error LastError(const char* what) {
    return std::runtime_error(std::string(what) + " failed with " + std::to_string(GetLastError()));
}

}  // namespace

RoundTripClient::~RoundTripClient() { Close(); }

void RoundTripClient::Open(const std::string& pipeName) {
    bus_ = std::make_shared<t::MessageBus>(kAppId, kSessionId);
    bus_->SetLocalPipeNameForTest(pipeName);
    std::shared_future<void> opened = bus_->Connect(nullptr, {}, {});
    Await(opened, "the open of the bus");
    opened.get();

    // The registration, as connecting to the terminal sends it.
    typedef t::AsyncState<int> SelectionState;
    std::shared_ptr<SelectionState> state = std::make_shared<SelectionState>(SelectionState::Callback());
    Vantrel::Util::RefCountedHolder<t::RemoteRequest> request(t::NewRegistration());
    // The callback holds its own reference to state, so an answer that comes after Open has given
    // up on the wait still finds it alive. An answer of another type is recorded as -2, which ends
    // the wait at once instead of letting it run to its limit.
    bus_->SendRemoteRequest(request.Get(), state, [state](Vantrel::Messaging::IResponse& answer) {
        const t::RemoteResponse* event = dynamic_cast<const t::RemoteResponse*>(&answer);
        state->SetValue(event != nullptr ? event->message->response().selectionId() : -2);
        return true;
    });
    Await(state->GetFuture(), "the registration");
    const int selection = state->GetFuture().get();
    if (selection != VantrelLP::qevremotecontroller::Response::SELECTION_ID_REGISTRATION_COMPLETE) {
        throw std::runtime_error("the registration was answered by selection " + std::to_string(selection));
    }
    // Set last, because Run takes a non-null connection_ as the sign that the client is open: if a
    // first Open throws before this point, Run still refuses to start.
    connection_ = std::make_shared<t::TerminalConnectionEx>(bus_);
    connection_->SubscribeBusEvents();
}

void RoundTripClient::Run(long long operations) {
    if (!connection_) throw std::logic_error("the round trip client is not open");
    // One request is in flight at a time, so the time per operation is the latency of a full round
    // trip, not the throughput of the pipe.
    for (long long i = 0; i < operations; ++i) {
        // The launcher's request: function and tails in panel 1, no
        // securities, no properties.
        std::shared_future<void> run = connection_->RunFunctionInPanel(
            1, "WUXO", "MZTA", std::vector<std::string>(), std::vector<t::Property>(), {});
        Await(run, "a run-function request");
        run.get();
    }
}

void RoundTripClient::Close() {
    // The connection was built on the bus and goes first, while bus_ still holds the bus.
    // Resetting an empty pointer does nothing, so Close may be repeated.
    connection_.reset();
    bus_.reset();
}

RawEchoClient::~RawEchoClient() { Close(); }

void RawEchoClient::Connect(const std::string& path) {
    // Lets a connected client connect again without leaking its handles. If a later step throws,
    // whatever was created stays in the members for the next Close.
    Close();
    // Manual-reset events stay signalled until the next transfer on them starts, so a completion
    // is not lost between two waits.
    readEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    writeEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (readEvent_ == nullptr || writeEvent_ == nullptr) throw LastError("CreateEventA");
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        pipe_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe_ != INVALID_HANDLE_VALUE) return;
        const DWORD error = GetLastError();
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) || GetTickCount64() - start > kStepWaitMs) {
            // The clock was read since the failure, so the saved code is put back for LastError to
            // report.
            SetLastError(error);
            throw LastError(("opening " + path).c_str());
        }
        Sleep(5);
    }
}

void RawEchoClient::Start(bool write, char* data, DWORD count, OVERLAPPED* overlapped) {
    // The byte count pointer is null because an overlapped transfer reports its count through
    // Finish. Both data and overlapped must stay in place until the transfer ends.
    const BOOL started = write ? WriteFile(pipe_, data, count, nullptr, overlapped)
                               : ReadFile(pipe_, data, count, nullptr, overlapped);
    // A transfer that completed at once has signalled its event as well.
    if (!started && GetLastError() != ERROR_IO_PENDING) throw LastError(write ? "WriteFile" : "ReadFile");
}

DWORD RawEchoClient::Finish(OVERLAPPED* overlapped, const char* what) {
    DWORD transferred = 0;
    // FALSE means no waiting: a transfer still pending would count as a failure, so Exchange calls
    // this only after HasOverlappedIoCompleted.
    if (!GetOverlappedResult(pipe_, overlapped, &transferred, FALSE)) throw LastError(what);
    return transferred;
}

void RawEchoClient::Exchange(const std::string& bytes, std::string* back) {
    if (pipe_ == INVALID_HANDLE_VALUE) throw std::logic_error("the echo client is not connected");
    back->resize(bytes.size());
    OVERLAPPED read = {};
    read.hEvent = readEvent_;
    OVERLAPPED write = {};
    write.hEvent = writeEvent_;
    std::size_t received = 0, sent = 0;
    bool reading = true, writing = true;
    Start(false, &(*back)[0], static_cast<DWORD>(bytes.size()), &read);
    Start(true, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), &write);
    while (reading || writing) {
        HANDLE events[2];
        DWORD count = 0;
        // Only pending transfers are waited for. The event of a finished one stays signalled and
        // would wake every later wait at once, turning the loop into a spin.
        if (reading) events[count++] = readEvent_;
        if (writing) events[count++] = writeEvent_;
        const DWORD woken = WaitForMultipleObjects(count, events, FALSE, kStepWaitMs);
        // Covers both a timeout and a failed wait, whose codes lie above the range of the handles.
        // The limit applies to each wait, so an exchange that keeps progressing may take longer in
        // all.
        if (woken >= WAIT_OBJECT_0 + count) {
            // The transfers write into memory of this frame: they end before it does.
            CancelIo(pipe_);
            DWORD ignored = 0;
            // CancelIo only requests the end; TRUE makes this call wait until the transfer has
            // really let go of its buffer and its OVERLAPPED.
            if (reading) GetOverlappedResult(pipe_, &read, &ignored, TRUE);
            if (writing) GetOverlappedResult(pipe_, &write, &ignored, TRUE);
            throw std::runtime_error("the echo did not complete within " + std::to_string(kStepWaitMs) + " ms");
        }
        // Both transfers are checked whichever event woke the loop, since both may have ended by
        // now.
        if (reading && HasOverlappedIoCompleted(&read)) {
            const DWORD got = Finish(&read, "the echo's read");
            if (got == 0) throw std::runtime_error("the echo's read ended without bytes");
            received += got;
            reading = received < bytes.size();
            // A pipe may deliver the echo in parts: if 4096 of 10000 bytes have come, the next
            // read asks for 5904 at offset 4096. The record is cleared first because it still
            // holds the finished transfer's status.
            if (reading) {
                read = OVERLAPPED{};
                read.hEvent = readEvent_;
                Start(false, &(*back)[received], static_cast<DWORD>(bytes.size() - received), &read);
            }
        }
        if (writing && HasOverlappedIoCompleted(&write)) {
            sent += Finish(&write, "the echo's write");
            writing = sent < bytes.size();
            if (writing) {
                write = OVERLAPPED{};
                write.hEvent = writeEvent_;
                Start(true, const_cast<char*>(bytes.data()) + sent, static_cast<DWORD>(bytes.size() - sent), &write);
            }
        }
    }
}

// The members go back to their empty values so that a second call, such as the destructor's after
// an explicit Close, closes nothing twice. CreateFileA marks failure with INVALID_HANDLE_VALUE,
// CreateEventA with null, hence the two different tests.
void RawEchoClient::Close() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    if (readEvent_ != nullptr) CloseHandle(readEvent_);
    if (writeEvent_ != nullptr) CloseHandle(writeEvent_);
    pipe_ = INVALID_HANDLE_VALUE;
    readEvent_ = writeEvent_ = nullptr;
}

}  // namespace bench
}  // namespace vantrel
