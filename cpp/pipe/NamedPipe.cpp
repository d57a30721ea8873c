// The named-pipe transport: the client's connect worker, the server's listen,
// overlapped reads and writes, and their completions.
#include <pipe/NamedPipe.h>

#include <messaging/CompletionStatus.h>
#include <messaging/MessagingUtil.h>

#include <util/CriticalSectionLock.h>

#include <sddl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace Vantrel {
namespace Messaging {

namespace {

const char kSourcePath[] = "cpp\\pipe\\NamedPipe";
const char kLocalPipePrefix[] = "\\\\.\\pipe\\";

// The places that raise system failures, by the numbers their texts carry.
enum ErrorLine {
    kLineParseSecurity = 180,
    kLineCreatePipe = 215,
    kLineServerBind = 223,
    kLineConnectNamedPipe = 240,
    kLineQueueWorkItem = 294,
    kLineReadFile = 369,
    kLineWriteFile = 450,
    kLineIoFailed = 517,
    kLineClientBind = 558,
    kLineSetHandleState = 567,
    kLineAllInstancesBusy = 592,
    kLineOpenPipe = 598,
    kLineNoPipe = 610,
    kLineWaitNamedPipe = 621,
};

const char kTimeoutLead[] = "Timeout connecting named pipe. Last error is :";

// The access a server pipe gets from useNullDacl: full control for SYSTEM and
// administrators, read and write (hence connect) for authenticated users; no
// one else may change the pipe's access.
const char kAuthenticatedUsersSddl[] = "D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;AU)";

// Attempts of a client connect wait at most this long each, and pause this
// long after a wait that found no pipe.
const int kWaitSliceMs = 500;
const int kPauseMs = 200;

std::atomic<NamedPipe::WaitNamedPipeFunction> gWaitNamedPipe(nullptr);
std::atomic<NamedPipe::ConnectNamedPipeFunction> gConnectNamedPipe(nullptr);

// The error text of a system failure, with the code in decimal.
std::runtime_error PipeError(const std::string& lead, DWORD code, int line) {
    return std::runtime_error(FormatErrorText(lead, std::to_string(code), code, kSourcePath, line));
}

std::string DisplayName(const std::string& pipeName, bool isServer) {
    return "[pipe][" + pipeName + "]" + (isServer ? "[server]" : "[client]");
}

std::string FullClientName(const std::string& name) {
    if (!name.empty() && name[0] == '\\') return name;
    return kLocalPipePrefix + name;
}

std::string FullServerName(const std::string& name) {
    if (name.size() > 2 && name[0] == '\\' && name[1] == '\\') return name;
    return kLocalPipePrefix + name;
}

BOOL WaitForPipe(LPCSTR name, DWORD timeoutMs) {
    NamedPipe::WaitNamedPipeFunction hook = gWaitNamedPipe.load();
    return hook != nullptr ? hook(name, timeoutMs) : WaitNamedPipeA(name, timeoutMs);
}

BOOL ListenForClient(HANDLE pipe, LPOVERLAPPED overlapped) {
    NamedPipe::ConnectNamedPipeFunction hook = gConnectNamedPipe.load();
    return hook != nullptr ? hook(pipe, overlapped) : ConnectNamedPipe(pipe, overlapped);
}

// Milliseconds of the time-out left at this moment (0 or less: none).
int32_t TimeLeft(int32_t timeoutMs, DWORD start) {
    return timeoutMs - static_cast<int32_t>(GetTickCount() - start);
}

// The pause after a wait that found no pipe; throws "exit event signaled"
// when Close aborts the connect meanwhile.
void PauseAfterMiss(HANDLE abort) {
    if (abort == INVALID_HANDLE_VALUE) {
        Sleep(kPauseMs);
        return;
    }
    if (WaitForSingleObject(abort, kPauseMs) == WAIT_OBJECT_0) {
        throw std::runtime_error("exit event signaled");
    }
}

// The security attributes of a server pipe, made from an SDDL text (none for
// an empty text); the descriptor is freed with the object.
class ServerSecurity {
public:
    explicit ServerSecurity(const std::string& sddl) : descriptor_(nullptr) {
        attributes_.nLength = sizeof(attributes_);
        attributes_.lpSecurityDescriptor = nullptr;
        attributes_.bInheritHandle = FALSE;
        if (sddl.empty()) return;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor_, nullptr)) {
            throw PipeError("Failed to parse SecurityDescriptor string '" + sddl + "'. ec:",
                            GetLastError(), kLineParseSecurity);
        }
        attributes_.lpSecurityDescriptor = descriptor_;
    }
    ServerSecurity(const ServerSecurity&) = delete;
    ServerSecurity& operator=(const ServerSecurity&) = delete;
    ~ServerSecurity() {
        if (descriptor_ != nullptr) LocalFree(descriptor_);
    }

    // Null when the system's default applies.
    SECURITY_ATTRIBUTES* Get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_;
    SECURITY_ATTRIBUTES attributes_;
};

// Binds handle to the completion routine; throws the text of line on failure.
void BindToCompletionThreads(HANDLE handle, int line) {
    if (!BindIoCompletionCallback(handle, &NamedPipe::OnIoCompleted, 0)) {
        throw PipeError("BindIoCompletionCallback failed. ec:", GetLastError(), line);
    }
}

// Fails when another instance of the pipe's name exists besides handle's:
// FILE_FLAG_FIRST_PIPE_INSTANCE refuses such a name on Windows, but Wine
// accepts the flag and creates the instance anyway; the count of instances
// tells on both. The code is the one Windows gives for the flag.
void RequireOnlyInstance(HANDLE handle) {
    DWORD instances = 0;
    DWORD error = 0;
    if (!GetNamedPipeHandleStateA(handle, nullptr, &instances, nullptr, nullptr, nullptr, 0)) {
        error = GetLastError();
    } else if (instances != 1) {
        error = ERROR_ACCESS_DENIED;
    }
    if (error == 0) return;
    CloseHandle(handle);
    throw PipeError("Failed to create pipe. ec:", error, kLineCreatePipe);
}

// The failure that a completion status stands for; null for success.
std::exception_ptr CompletionFailure(DWORD status) {
    switch (ClassifyCompletionStatus(status)) {
    case CompletionOutcome::kSuccess:
        return nullptr;
    case CompletionOutcome::kPeerClosed:
        return std::make_exception_ptr(std::runtime_error("Pipe is closed by other end"));
    case CompletionOutcome::kFailure:
        break;
    }
    return std::make_exception_ptr(std::runtime_error(FormatErrorText(
        "Pipe io failed. ec:", FormatHexCode(status), status, kSourcePath, kLineIoFailed)));
}

PipeAsyncResult* AsPipeResult(Util::IAsyncResult* result) {
    return static_cast<PipeAsyncResult*>(static_cast<Util::AsyncResult*>(result));
}

// ReadFile's error codes that mean the read goes on (a message longer than
// the read, or pending); WriteFile accepts pending only.
bool ReadGoesOn(DWORD error) { return error == ERROR_MORE_DATA || error == ERROR_IO_PENDING; }
bool WriteGoesOn(DWORD error) { return error == ERROR_IO_PENDING; }

// StartTransfer's code for "the pipe is not connected".
const DWORD kNotConnected = 0xFFFFFFFFu;

}  // namespace

// What BeginOpen hands its worker; the worker frees it when it starts.
struct NamedPipe::ConnectContext {
    NamedPipe* pipe;
    PipeAsyncResult* result;
    int32_t timeoutMs;
    DWORD start;  // GetTickCount when the worker was queued
};

NamedPipe::NamedPipe(const char* pipeName, bool isServer, int messageMode, int connectTimeoutMs,
                     bool useNullDacl, const char* securityDescriptor)
    : displayName_(DisplayName(pipeName, isServer)),
      pipeName_(pipeName),
      messageMode_(messageMode),
      isServer_(isServer),
      useNullDacl_(useNullDacl),
      securityDescriptor_(securityDescriptor != nullptr ? securityDescriptor : ""),
      inUse_(0),
      connected_(false),
      pipeHandle_(INVALID_HANDLE_VALUE),
      abortEvent_(INVALID_HANDLE_VALUE),
      connectTimeoutMs_(connectTimeoutMs < 0 ? kDefaultConnectTimeoutMs : connectTimeoutMs) {}

NamedPipe::~NamedPipe() {
    // Every operation's record holds a reference: nothing is in flight here,
    // and the connect worker has retired its abort event.
    if (pipeHandle_ != INVALID_HANDLE_VALUE) CloseHandle(pipeHandle_);
}

const char* NamedPipe::GetName() { return displayName_.c_str(); }

bool NamedPipe::IsConnected() { return connected_.load(); }

void NamedPipe::Connect() { EndConnect(BeginConnect(nullptr, nullptr, nullptr)); }

Util::IAsyncResult* NamedPipe::BeginConnect(Util::AsyncCallback callback, void* state,
                                            void* context) {
    {
        Util::CriticalSectionLock lock(&lock_);
        if (pipeHandle_ != INVALID_HANDLE_VALUE) throw std::runtime_error("pipe is already open");
    }
    if (isServer_) return BeginListen(callback, state, context);
    return BeginOpen(callback, state, context, connectTimeoutMs_);
}

void NamedPipe::EndConnect(Util::IAsyncResult* result) {
    PipeAsyncResult* pipeResult = AsPipeResult(result);
    Util::ScopedRelease release(pipeResult->owner);
    pipeResult->Wait(Util::kInfiniteWait);
    Util::CriticalSectionLock lock(&lock_);
    if (pipeHandle_ != INVALID_HANDLE_VALUE) connected_.store(true);
}

void NamedPipe::Close() {
    HANDLE handle;
    {
        Util::CriticalSectionLock lock(&lock_);
        if (abortEvent_ != INVALID_HANDLE_VALUE) SetEvent(abortEvent_);
        handle = pipeHandle_;
        pipeHandle_ = INVALID_HANDLE_VALUE;
        connected_.store(false);
    }
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

void NamedPipe::ClaimUse() {
    int32_t unused = 0;
    if (!inUse_.compare_exchange_strong(unused, 1)) {
        throw std::runtime_error("Pipe already in use.");
    }
}

// Stores handle as the pipe's handle, closing a different one held before.
// Under lock_.
void NamedPipe::ReplaceHandle(HANDLE handle) {
    if (pipeHandle_ != INVALID_HANDLE_VALUE && pipeHandle_ != handle) CloseHandle(pipeHandle_);
    pipeHandle_ = handle;
}

// ---- Client connect -------------------------------------------------------

Util::IAsyncResult* NamedPipe::BeginOpen(Util::AsyncCallback callback, void* state,
                                         void* context, int timeoutMs) {
    ClaimUse();
    _PIPEOVERLAPPED* record = gPipeOverlappedPool.Allocate(this, kPipeConnect, callback, state,
                                                           context);
    Util::ScopedRelease callerReference(record);
    HANDLE abort = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    {
        Util::CriticalSectionLock lock(&lock_);
        abortEvent_ = abort != nullptr ? abort : INVALID_HANDLE_VALUE;
    }
    std::unique_ptr<ConnectContext> connect(
        new ConnectContext{this, &record->result, timeoutMs, GetTickCount()});
    record->AddRef();  // the worker's
    ULONG flags = timeoutMs >= 1000 ? WT_EXECUTELONGFUNCTION : WT_EXECUTEDEFAULT;
    if (!QueueUserWorkItem(&NamedPipe::ConnectWorker, connect.get(), flags)) {
        DWORD error = GetLastError();
        RetireAbortEvent();
        record->Release();
        throw PipeError("Failed to QueueUserWorkItem. ec:", error, kLineQueueWorkItem);
    }
    connect.release();
    callerReference.Detach();
    return &record->result;
}

DWORD WINAPI NamedPipe::ConnectWorker(void* parameter) {
    std::unique_ptr<ConnectContext> owned(static_cast<ConnectContext*>(parameter));
    ConnectContext context = *owned;
    owned.reset();
    context.pipe->RunConnect(context);
    return 0;
}

// Opens the pipe within the time-out, sets the handle up and publishes it;
// then retires the abort event, gives up the worker's reference on the
// record and only then ends the result, whose callback may end the pipe.
void NamedPipe::RunConnect(const ConnectContext& context) {
    std::exception_ptr failure;
    try {
        HANDLE abort;
        {
            Util::CriticalSectionLock lock(&lock_);
            abort = abortEvent_;
        }
        HANDLE handle = OpenWithin(FullClientName(pipeName_), context, abort);
        try {
            SetUpClientHandle(handle);
            PublishClientHandle(handle, abort);
        } catch (...) {
            CloseHandle(handle);
            throw;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    RetireAbortEvent();
    PipeAsyncResult* result = context.result;
    result->owner->Release();  // the caller's reference keeps the record
    if (failure) {
        result->SetException(failure, false);
    } else {
        result->Complete(false);
    }
}

// Waits for the pipe in slices and opens it; returns the open handle or
// throws the connect's failure.
HANDLE NamedPipe::OpenWithin(const std::string& fullName, const ConnectContext& context,
                             HANDLE abort) {
    for (;;) {
        int32_t left = TimeLeft(context.timeoutMs, context.start);
        DWORD slice = left <= 0 ? 1 : static_cast<DWORD>(std::min(left, kWaitSliceMs));
        if (!WaitForPipe(fullName.c_str(), slice)) {
            DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_SEM_TIMEOUT) {
                throw PipeError("Failed to WaitNamedPipe. ec:", error, kLineWaitNamedPipe);
            }
            if (TimeLeft(context.timeoutMs, context.start) <= 0) {
                throw PipeError(kTimeoutLead, error, kLineNoPipe);
            }
            PauseAfterMiss(abort);
            continue;
        }
        HANDLE handle = CreateFileA(fullName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT |
                                        SECURITY_IDENTIFICATION,
                                    nullptr);
        if (handle != INVALID_HANDLE_VALUE) return handle;
        DWORD error = GetLastError();
        if (error != ERROR_PIPE_BUSY) throw PipeError("Failed to open pipe. ec:", error, kLineOpenPipe);
        // Another client took the instance that the wait found: try again at once.
        if (TimeLeft(context.timeoutMs, context.start) <= 0) {
            throw PipeError(kTimeoutLead, error, kLineAllInstancesBusy);
        }
    }
}

void NamedPipe::SetUpClientHandle(HANDLE handle) {
    BindToCompletionThreads(handle, kLineClientBind);
    DWORD mode = messageMode_ != 0 ? PIPE_READMODE_MESSAGE : PIPE_READMODE_BYTE;
    if (!SetNamedPipeHandleState(handle, &mode, nullptr, nullptr)) {
        throw PipeError("SetNamedPipeHandleState failed. ec:", GetLastError(), kLineSetHandleState);
    }
}

// Makes the opened handle the pipe's and sets connected, unless Close aborted
// the connect while the pipe was being opened: then the caller still owns the
// handle, and the connect fails. Deciding under lock_ leaves no gap in which
// Close could miss the new handle.
void NamedPipe::PublishClientHandle(HANDLE handle, HANDLE abort) {
    Util::CriticalSectionLock lock(&lock_);
    if (abort != INVALID_HANDLE_VALUE && WaitForSingleObject(abort, 0) == WAIT_OBJECT_0) {
        throw std::runtime_error("exit event signaled");
    }
    ReplaceHandle(handle);
    connected_.store(true);
}

// Takes the abort event out of the pipe and closes it: Close signals it only
// under lock_, so it never signals a closed event.
void NamedPipe::RetireAbortEvent() {
    HANDLE abort;
    {
        Util::CriticalSectionLock lock(&lock_);
        abort = abortEvent_;
        abortEvent_ = INVALID_HANDLE_VALUE;
    }
    if (abort != INVALID_HANDLE_VALUE) CloseHandle(abort);
}

// ---- Server connect -------------------------------------------------------

Util::IAsyncResult* NamedPipe::BeginListen(Util::AsyncCallback callback, void* state,
                                           void* context) {
    ClaimUse();
    HANDLE handle = CreateServerInstance(FullServerName(pipeName_));
    _PIPEOVERLAPPED* record;
    try {
        BindToCompletionThreads(handle, kLineServerBind);
        record = gPipeOverlappedPool.Allocate(this, kPipeListen, callback, state, context);
    } catch (...) {
        CloseHandle(handle);
        throw;
    }
    record->AddRef();  // the operation's
    bool connectedAtOnce = false;
    DWORD error = PublishAndListen(handle, record, &connectedAtOnce);
    if (connectedAtOnce) {
        // No completion will come: end the operation here, on the caller's thread.
        record->Release();
        record->result.Complete(true);
    } else if (error != 0 && error != ERROR_IO_PENDING) {
        record->Release();
        record->Release();
        throw PipeError("ConnectNamedPipe failed. ec:", error, kLineConnectNamedPipe);
    }
    return &record->result;
}

// A new, only instance of the server's pipe, accepting local clients only.
HANDLE NamedPipe::CreateServerInstance(const std::string& fullName) {
    std::string sddl = securityDescriptor_;
    if (sddl.empty() && useNullDacl_) sddl = kAuthenticatedUsersSddl;
    ServerSecurity security(sddl);
    DWORD type = messageMode_ != 0 ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE
                                   : PIPE_TYPE_BYTE | PIPE_READMODE_BYTE;
    HANDLE handle = CreateNamedPipeA(
        fullName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        type | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES, 8192, 8192, 2000,
        security.Get());
    if (handle == INVALID_HANDLE_VALUE) {
        throw PipeError("Failed to create pipe. ec:", GetLastError(), kLineCreatePipe);
    }
    RequireOnlyInstance(handle);
    return handle;
}

// Makes handle the pipe's and starts the wait for a client, both under lock_
// so that Close cannot come between them. Returns ConnectNamedPipe's error (0
// when it returned true); connectedAtOnce tells that the client was there
// before the wait.
DWORD NamedPipe::PublishAndListen(HANDLE handle, _PIPEOVERLAPPED* record, bool* connectedAtOnce) {
    Util::CriticalSectionLock lock(&lock_);
    ReplaceHandle(handle);
    if (ListenForClient(handle, &record->overlapped)) return 0;
    DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
        connected_.store(true);
        *connectedAtOnce = true;
    }
    return error;
}

// ---- Reads and writes -----------------------------------------------------

// Takes a record with the in-flight reference added, and starts the transfer
// under lock_. Returns the record, or throws the start's failure with both
// references given up.
_PIPEOVERLAPPED* NamedPipe::StartTransfer(PipeOperation operation, char* buffer, int32_t offset,
                                          int32_t count, Util::AsyncCallback callback,
                                          void* state, void* context) {
    if (offset < 0 || count < 0) throw std::invalid_argument("negative offset or count");
    _PIPEOVERLAPPED* record = gPipeOverlappedPool.Allocate(this, operation, callback, state,
                                                           context);
    record->AddRef();  // the operation's
    DWORD error = 0;
    {
        Util::CriticalSectionLock lock(&lock_);
        DWORD done = 0;
        if (!connected_.load()) {
            error = kNotConnected;
        } else if (operation == kPipeRead) {
            if (!ReadFile(pipeHandle_, buffer + offset, count, &done, &record->overlapped)) {
                error = GetLastError();
            }
        } else if (!WriteFile(pipeHandle_, buffer + offset, count, &done, &record->overlapped)) {
            error = GetLastError();
        }
    }
    bool goesOn = error == 0 || (operation == kPipeRead ? ReadGoesOn(error) : WriteGoesOn(error));
    if (goesOn) return record;
    record->Release();
    record->Release();
    if (error == kNotConnected) throw std::runtime_error("Pipe is not connected.");
    if (operation == kPipeRead) throw PipeError("ReadFile failed. ec:", error, kLineReadFile);
    throw PipeError("WriteFile failed. ec:", error, kLineWriteFile);
}

int32_t NamedPipe::Read(char* data, int32_t offset, int32_t count) {
    return EndRead(BeginRead(data, offset, count, nullptr, nullptr, nullptr));
}

Util::IAsyncResult* NamedPipe::BeginRead(char* data, int32_t offset, int32_t count,
                                         Util::AsyncCallback callback, void* state,
                                         void* context) {
    return &StartTransfer(kPipeRead, data, offset, count, callback, state, context)->result;
}

int32_t NamedPipe::EndRead(Util::IAsyncResult* result) {
    PipeAsyncResult* pipeResult = AsPipeResult(result);
    Util::ScopedRelease release(pipeResult->owner);
    pipeResult->Wait(Util::kInfiniteWait);
    return pipeResult->bytesTransferred;
}

void NamedPipe::Write(const char* data, int32_t offset, int32_t count) {
    EndWrite(BeginWrite(data, offset, count, nullptr, nullptr, nullptr));
}

Util::IAsyncResult* NamedPipe::BeginWrite(const char* data, int32_t offset, int32_t count,
                                          Util::AsyncCallback callback, void* state,
                                          void* context) {
    // WriteFile only reads the bytes; the shared start takes a plain pointer.
    char* bytes = const_cast<char*>(data);
    return &StartTransfer(kPipeWrite, bytes, offset, count, callback, state, context)->result;
}

void NamedPipe::EndWrite(Util::IAsyncResult* result) {
    PipeAsyncResult* pipeResult = AsPipeResult(result);
    Util::ScopedRelease release(pipeResult->owner);
    pipeResult->Wait(Util::kInfiniteWait);
}

// ---- Completions ----------------------------------------------------------

void WINAPI NamedPipe::OnIoCompleted(DWORD status, DWORD bytes, LPOVERLAPPED overlapped) {
    _PIPEOVERLAPPED* record = CONTAINING_RECORD(overlapped, _PIPEOVERLAPPED, overlapped);
    switch (record->operation) {
    case kPipeListen:
        OnListenCompleted(record, status);
        break;
    case kPipeRead:
        OnReadCompleted(record, status, bytes);
        break;
    case kPipeWrite:
    case kPipeConnect:  // never bound: a client connect ends in its worker
        OnWriteCompleted(record, status, bytes);
        break;
    }
}

// A server's wait for its client ended; EndConnect sets connected.
void NamedPipe::OnListenCompleted(_PIPEOVERLAPPED* record, DWORD status) {
    FinishOperation(record, status);
}

// In message mode a message longer than the read completes with the bytes
// that fit (status "more data"); the next read returns the rest. Wine hands
// such a completion 0 bytes, while the I/O status that the system wrote into
// the OVERLAPPED holds the count on Windows and Wine alike.
void NamedPipe::OnReadCompleted(_PIPEOVERLAPPED* record, DWORD status, DWORD bytes) {
    if (bytes == 0) bytes = static_cast<DWORD>(record->overlapped.InternalHigh);
    record->result.bytesTransferred = static_cast<int32_t>(bytes);
    FinishOperation(record, status);
}

void NamedPipe::OnWriteCompleted(_PIPEOVERLAPPED* record, DWORD status, DWORD bytes) {
    record->result.bytesTransferred = static_cast<int32_t>(bytes);
    FinishOperation(record, status);
}

// Gives up the in-flight reference first (the caller's keeps the record until
// its End operation), then ends the result, whose callback may end the record
// and the pipe. Nothing escapes.
void NamedPipe::FinishOperation(_PIPEOVERLAPPED* record, DWORD status) {
    PipeAsyncResult* result = &record->result;
    std::exception_ptr failure;
    try {
        failure = CompletionFailure(status);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        record->Release();
    } catch (...) {
    }
    if (failure) {
        result->SetException(failure, false);
    } else {
        result->Complete(false);
    }
}

// ---- Test seams -----------------------------------------------------------

NamedPipe::WaitNamedPipeFunction NamedPipe::SetWaitNamedPipeForTest(
    WaitNamedPipeFunction function) {
    return gWaitNamedPipe.exchange(function);
}

NamedPipe::ConnectNamedPipeFunction NamedPipe::SetConnectNamedPipeForTest(
    ConnectNamedPipeFunction function) {
    return gConnectNamedPipe.exchange(function);
}

}  // namespace Messaging
}  // namespace Vantrel
