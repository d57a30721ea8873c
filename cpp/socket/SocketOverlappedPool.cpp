// Socket operation records, their results and their pool.
#include <socket/SocketOverlappedPool.h>

#include <messaging/CompletionStatus.h>
#include <messaging/MessagingUtil.h>

#include <util/Platform.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace Vantrel {
namespace Messaging {

namespace {

// Each socket operation lives in a reference-counted record that carries its OVERLAPPED and its
// result. AllocateFor ties a record to its owner; DoRecv and DoSend advance a non-blocking
// operation, and QueueCompletion moves its ending to a pool thread, where Finish completes the
// result. Overlapped operations end through FinishWithStatus instead. The last release frees the
// owner reference and returns the record to its pool.
const char kSourcePath[] = "cpp\\socket\\SocketOverlappedPool";

std::exception_ptr SocketFailure(const char* message, int line) {
    return std::make_exception_ptr(std::runtime_error(
        FormatSocketError(message, static_cast<uint32_t>(WSAGetLastError()), kSourcePath, line)));
}

}  // namespace

SocketOverlappedPool gSocketOverlappedPool(512, 1, -1, 60000);

SocketAsyncResult::SocketAsyncResult(_SOCKETOVERLAPPED* ownerRecord)
    : kind(SockIoNone),
      bytesTransferred(0),
      data(nullptr),
      size(0),
      socket(INVALID_SOCKET),
      done(false),
      filled(false),
      owner(ownerRecord),
      failed_(false) {}

// A time-out gives up no reference and cancels nothing, so the operation stays in flight.
int32_t SocketAsyncResult::EndSocketIo(int timeoutMs) {
    if (!Wait(timeoutMs)) throw std::runtime_error("SocketAsyncResult::EndSocketIo timed out");
    return bytesTransferred;
}

// Callers must test IsFailed before done, since a failure sets both; neither set means the read
// stays queued.
void SocketAsyncResult::DoRecv() {
    int received = recv(socket, data, size, 0);
    if (received > 0) {
        bytesTransferred = received;
        filled = received == size;
        done = true;
    } else if (received == 0) {
        SetFailure(std::make_exception_ptr(
            std::runtime_error("the socket has been gracefully closed.")));
    } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
        SetFailure(SocketFailure("recv failed.", 138));
    }
}

// Sending 600 of 1000 bytes moves data on by 600 and leaves size 400 with done false; a later 400
// brings bytesTransferred to 1000 and sets done.
void SocketAsyncResult::DoSend() {
    int sent = send(socket, data, size, 0);
    if (sent == SOCKET_ERROR) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) SetFailure(SocketFailure("send failed.", 107));
        return;
    }
    bytesTransferred += sent;
    if (sent < size) {
        data += sent;
        size -= sent;
    } else {
        done = true;
    }
}

void SocketAsyncResult::SetFailure(std::exception_ptr failure) {
    // A read that failed in DoRecv thus keeps its own error when Remove then fails the whole
    // queue.
    if (!failed_) {
        failure_ = failure;
        failed_ = true;
    }
    done = true;
}

// The work item can run before this returns, so the caller must not touch the operation
// afterwards.
void SocketAsyncResult::QueueCompletion() {
    // The pool refuses work only when the process is out of resources; the
    // operation must still end, and not on this thread.
    while (!Util::QueueWorkItem(&SocketAsyncResult::CompletionWorkItem, this, false)) {
        Util::SleepMilliseconds(10);
    }
}

unsigned long VANTREL_STDCALL SocketAsyncResult::CompletionWorkItem(void* context) {
    SocketAsyncResult* result = static_cast<SocketAsyncResult*>(context);
    result->owner->Finish(result->failed_ ? result->failure_ : nullptr, false);
    return 0;
}

_SOCKETOVERLAPPED::_SOCKETOVERLAPPED()
    : result(this),
      ownerObject(nullptr),
      pool(nullptr),
      aliveMarker_(Util::RefCountedObject::kAliveMarker) {
    std::memset(&overlapped, 0, sizeof(overlapped));
}

_SOCKETOVERLAPPED::~_SOCKETOVERLAPPED() {
    // For other kinds, data and socket are not the record's to free or close.
    if (result.kind == SockIoAccept) {
        if (result.socket != INVALID_SOCKET) closesocket(result.socket);
        delete[] result.data;
    }
    aliveMarker_.store(0);
}

// Steps back from the member's address to the record and reads the marker there, so that memory
// must still be readable.
_SOCKETOVERLAPPED* _SOCKETOVERLAPPED::FromOverlapped(OVERLAPPED* overlapped) {
    if (overlapped == nullptr) return nullptr;
    _SOCKETOVERLAPPED* record = CONTAINING_RECORD(overlapped, _SOCKETOVERLAPPED, overlapped);
    if (record->aliveMarker_.load() != Util::RefCountedObject::kAliveMarker) return nullptr;
    return record;
}

void _SOCKETOVERLAPPED::Finish(std::exception_ptr failure, bool completedSynchronously) {
    // With the count going from 2 to 1 here, an End call made inside the callback drops the last
    // reference.
    Release();
    if (failure) {
        result.SetException(failure, completedSynchronously);
    } else {
        result.Complete(completedSynchronously);
    }
}

void _SOCKETOVERLAPPED::FinishWithStatus(uint32_t status, const char* sourcePath, int line) {
    std::exception_ptr failure;
    if (ClassifyCompletionStatus(status) != CompletionOutcome::kSuccess) {
        failure = std::make_exception_ptr(
            std::runtime_error(FormatSocketError("Socket io failed.", status, sourcePath, line)));
    }
    Finish(failure, false);
}

void _SOCKETOVERLAPPED::Abandon() {
    // Must precede the releases, as the second one takes the count to zero and ends the record.
    result.SetCallback(nullptr, nullptr, nullptr);
    Release();
    Release();
}

// The pool destroys the record in the last call, so nothing may use its members after that.
void _SOCKETOVERLAPPED::OnFinalRelease() {
    Util::RefCountedObject* owner = ownerObject;
    SocketOverlappedPool* home = pool;
    ownerObject = nullptr;
    if (owner != nullptr) owner->Release();
    home->Release(this);
}

SocketOverlappedPool::SocketOverlappedPool(int objectsPerChunk, int primaryChunks, int maxChunks,
                                           int trimPeriodMs)
    : Util::DynamicObjectPool<_SOCKETOVERLAPPED>(objectsPerChunk, primaryChunks, maxChunks,
                                                 trimPeriodMs) {}

_SOCKETOVERLAPPED* SocketOverlappedPool::AllocateFor(Util::RefCountedObject* owner, SockIoKind kind,
                                                     Util::AsyncCallback callback, void* state,
                                                     void* context) {
    // Allocation comes first: if it throws, the owner has not yet gained a reference that nobody
    // would release.
    _SOCKETOVERLAPPED* record = Allocate(false);
    owner->AddRef();
    record->ownerObject = owner;
    record->pool = this;
    record->result.kind = kind;
    record->result.SetCallback(callback, state, context);
    return record;
}

}  // namespace Messaging
}  // namespace Vantrel
