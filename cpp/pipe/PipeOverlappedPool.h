// The operation records of the named-pipe transport and the pool they come
// from.
//
// Every pipe operation (a server's wait for its client, a client's connect, a
// read, a write) is one _PIPEOVERLAPPED: the OVERLAPPED that the Win32 call
// receives, the result handed to the caller, and a reference on the pipe that
// keeps the pipe alive for as long as the record exists. A completion finds
// its record from the OVERLAPPED with CONTAINING_RECORD; nothing is looked up.
//
// A record is counted: the pool hands it out with one reference, the
// caller's, given up by the End operation; the Begin operation adds one for
// the operation in flight, given up by whoever ends the operation (the
// completion routine, the connect worker, or the Begin operation itself when
// the operation completes at once or fails to start). The last release hands
// the record back to its pool, which first gives up the record's reference on
// the pipe.
#ifndef VANTREL_PIPE_PIPEOVERLAPPEDPOOL_H
#define VANTREL_PIPE_PIPEOVERLAPPEDPOOL_H

#include <util/AsyncResult.h>
#include <util/DynamicObjectPool.h>
#include <util/RefCountedObject.h>

#include <windows.h>

#include <cstdint>

namespace Vantrel {
namespace Messaging {

class NamedPipe;
class PipeOverlappedPool;
struct _PIPEOVERLAPPED;

// The kinds of pipe operation. Each kind that ends through the completion
// threads has its own completion function in NamedPipe; a client's connect
// is ended by its connect worker.
enum PipeOperation {
    kPipeConnect,  // a client's connect (its worker ends it)
    kPipeListen,   // a server's wait for its client (ConnectNamedPipe)
    kPipeRead,
    kPipeWrite,
};

// The result of one pipe operation, embedded in its record.
class PipeAsyncResult : public Util::AsyncResult {
public:
    explicit PipeAsyncResult(_PIPEOVERLAPPED* record) : bytesTransferred(0), owner(record) {}

    // The count the completion reported; meaningful once the result completed.
    int32_t bytesTransferred;
    // The record that embeds this result.
    _PIPEOVERLAPPED* const owner;
};

// The record of one pipe operation. Made only by PipeOverlappedPool.
struct _PIPEOVERLAPPED : public Util::RefCountedObject {
    // Count 1, OVERLAPPED zeroed, no pipe, a fresh result with bytes 0.
    _PIPEOVERLAPPED();

    // What the Win32 calls receive; CONTAINING_RECORD leads back to the record.
    OVERLAPPED overlapped;
    // Holds one reference on the pipe for as long as the record exists.
    NamedPipe* pipe;
    PipeAsyncResult result;
    // The pool that made the record and takes it back.
    PipeOverlappedPool* pool;
    PipeOperation operation;

protected:
    // Hands the record back to its pool.
    void OnFinalRelease() override;
};

// The process-wide source of pipe operation records.
class PipeOverlappedPool : public Util::DynamicObjectPool<_PIPEOVERLAPPED> {
public:
    // As DynamicObjectPool: records per chunk, primary chunks, chunk limit (0
    // or below: none) and trim period.
    PipeOverlappedPool(int objectsPerChunk, int primaryChunks, int maxChunks, int trimPeriodMs);

    // A record of one operation of pipe, with one reference (the caller's)
    // and one new reference on pipe; its result carries callback, state and
    // context. At the pool's limit throws std::runtime_error "Reached pool
    // limit".
    _PIPEOVERLAPPED* Allocate(NamedPipe* pipe, PipeOperation operation,
                              Util::AsyncCallback callback, void* state, void* context);

    // Gives up the record's reference on its pipe, then destroys the record
    // in place and takes its slot back. Called by the record's final release.
    void Release(_PIPEOVERLAPPED* record) override;
};

// 512 records per chunk, 1 primary chunk, no chunk limit, trimmed every
// 60000 ms; lives from static initialisation to static destruction.
extern PipeOverlappedPool gPipeOverlappedPool;

}  // namespace Messaging
}  // namespace Vantrel

#endif
