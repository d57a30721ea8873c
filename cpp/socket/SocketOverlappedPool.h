// The record of one socket operation, the result it carries, and the
// process-wide pool the records come from.
//
// Every socket operation, overlapped or served by the select thread, is one
// _SOCKETOVERLAPPED: the OVERLAPPED that Winsock receives is a member of it,
// and a completion finds its record again with CONTAINING_RECORD, never by a
// lookup. A record comes from gSocketOverlappedPool with one reference, the
// caller's, given up by the End operation; the Begin operation adds one for
// the operation in flight, given up when the operation finishes (or at once
// when it cannot start). While a record exists it holds a reference on the
// socket or listener it belongs to, so that object outlives its operations.
#ifndef VANTREL_SOCKET_SOCKETOVERLAPPEDPOOL_H
#define VANTREL_SOCKET_SOCKETOVERLAPPEDPOOL_H

#include <winsock2.h>
#include <windows.h>

#include <util/AsyncResult.h>
#include <util/DynamicObjectPool.h>
#include <util/RefCountedObject.h>

#include <atomic>
#include <cstdint>
#include <exception>

namespace Vantrel {
namespace Messaging {

class _SOCKETOVERLAPPED;
class SocketOverlappedPool;

// What a record's operation does.
enum SockIoKind : int32_t {
    SockIoNone = 0,
    SockIoRead = 1,
    SockIoWrite = 2,
    SockIoAccept = 3,
    SockIoConnect = 4,
};

// The result of one socket operation, embedded in its record. Its fields are
// written by the thread that performs the operation (the starter, the
// completion routine or the select thread under the selector's lock) before
// the result completes; the completion publishes them.
class SocketAsyncResult : public Util::AsyncResult {
public:
    explicit SocketAsyncResult(_SOCKETOVERLAPPED* ownerRecord);

    // Waits up to timeoutMs (Util::kInfiniteWait: without limit) and returns
    // the bytes transferred; rethrows the operation's failure. A finite wait
    // that runs out throws "SocketAsyncResult::EndSocketIo timed out".
    int32_t EndSocketIo(int timeoutMs);

    // Non-blocking receive into data/size (BSD mode). Bytes: done, filled
    // when the whole buffer came. The peer's orderly close: failed with "the
    // socket has been gracefully closed.". Would block: nothing changes.
    // Other errors: failed with the "recv failed." text.
    void DoRecv();
    // Non-blocking send of data/size (BSD mode). What was sent is counted and
    // skipped; done once all is sent. Would block: nothing changes. Other
    // errors: failed with the "send failed." text.
    void DoSend();

    // Stores failure (kept as it is) and marks the operation failed and done,
    // without completing the result. The first failure stored stays.
    void SetFailure(std::exception_ptr failure);
    bool IsFailed() const { return failed_; }
    std::exception_ptr GetFailure() const { return failure_; }

    // Hands the finished operation to a thread-pool work item, which gives up
    // the in-flight reference and then completes the result (with its stored
    // failure when it is marked failed). User callbacks thus never run on the
    // thread that queues the item.
    void QueueCompletion();

    SockIoKind kind;
    int32_t bytesTransferred;
    // BSD read or write position; for an accept, its address buffer (owned
    // by the record until EndAccept hands it over).
    char* data;
    // Bytes left to read or write; for an accept, the address buffer's size.
    int32_t size;
    // The socket a BSD operation works on; for an accept, the accepted (or
    // prepared) socket, owned by the record until EndAccept hands it over.
    SOCKET socket;
    // BSD: the operation has finished, successfully or not.
    bool done;
    // BSD read: the read filled its whole buffer.
    bool filled;
    _SOCKETOVERLAPPED* const owner;

private:
    static unsigned long VANTREL_STDCALL CompletionWorkItem(void* result);

    std::exception_ptr failure_;
    bool failed_;
};

// One socket operation: its OVERLAPPED, its result, the object it belongs to
// and the pool it came from. Made only by SocketOverlappedPool.
class _SOCKETOVERLAPPED : public Util::RefCountedObject {
public:
    _SOCKETOVERLAPPED();
    // Closes an accepted socket and frees an address buffer that nobody took
    // over, so that a failed or abandoned accept leaks neither.
    ~_SOCKETOVERLAPPED() override;

    // The record that embeds overlapped, or null when its alive marker is
    // gone (a stale or foreign OVERLAPPED).
    static _SOCKETOVERLAPPED* FromOverlapped(OVERLAPPED* overlapped);

    SocketAsyncResult* GetResult() { return &result; }

    // Ends the operation in flight: gives up its reference first (the
    // caller's keeps the record alive: End operations wait for the
    // completion without limit before they give theirs up), then completes
    // the result, with failure when there is one. User callbacks run inside,
    // on the calling thread, and the record is not touched after them.
    void Finish(std::exception_ptr failure, bool completedSynchronously);

    // Ends an overlapped operation with its completion status: success for
    // the statuses that mean success, else "Socket io failed." with the
    // status and the given source place.
    void FinishWithStatus(uint32_t status, const char* sourcePath, int line);

    // Gives up both references of an operation that could not start, with
    // its callback cleared so that nothing is called back.
    void Abandon();

    // Handed to Winsock; a completion comes back with its address.
    OVERLAPPED overlapped;
    SocketAsyncResult result;
    // The TcpSocket or TcpSocketListener the operation belongs to; one
    // reference on it is held while the record exists.
    Util::RefCountedObject* ownerObject;
    SocketOverlappedPool* pool;

protected:
    // Releases the owner object, then hands the record back to its pool.
    void OnFinalRelease() override;

private:
    std::atomic<uint32_t> aliveMarker_;
};

// The pool of operation records: a dynamic pool whose records are made in
// place at every allocation and destroyed at every release.
class SocketOverlappedPool : public Util::DynamicObjectPool<_SOCKETOVERLAPPED> {
public:
    SocketOverlappedPool(int objectsPerChunk, int primaryChunks, int maxChunks, int trimPeriodMs);

    // A fresh record of kind for owner (which gets one reference) with the
    // caller's callback, state and context, holding one reference for the
    // caller. Throws "Reached pool limit" when the pool is exhausted.
    _SOCKETOVERLAPPED* AllocateFor(Util::RefCountedObject* owner, SockIoKind kind,
                                   Util::AsyncCallback callback, void* state, void* context);
};

// The process's record pool: 512 records per chunk, one primary chunk, no
// chunk limit, trimmed after 60000 ms.
extern SocketOverlappedPool gSocketOverlappedPool;

}  // namespace Messaging
}  // namespace Vantrel

#endif
