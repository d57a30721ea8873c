// The pipe operation records and their pool.
#include <pipe/PipeOverlappedPool.h>

#include <pipe/NamedPipe.h>

#include <cstring>

namespace Vantrel {
namespace Messaging {

// Builds pipe operation records in pooled slots and ties each to one counted reference on its
// pipe. Allocate takes that reference last; a record's final release runs through OnFinalRelease
// into Release, which gives the pipe reference back before the slot.
_PIPEOVERLAPPED::_PIPEOVERLAPPED()
    : pipe(nullptr), result(this), pool(nullptr), operation(kPipeConnect) {
    std::memset(&overlapped, 0, sizeof(overlapped));
}

void _PIPEOVERLAPPED::OnFinalRelease() { pool->Release(this); }

PipeOverlappedPool::PipeOverlappedPool(int objectsPerChunk, int primaryChunks, int maxChunks,
                                       int trimPeriodMs)
    : Util::DynamicObjectPool<_PIPEOVERLAPPED>(objectsPerChunk, primaryChunks, maxChunks,
                                               trimPeriodMs) {}

_PIPEOVERLAPPED* PipeOverlappedPool::Allocate(NamedPipe* pipe, PipeOperation operation,
                                              Util::AsyncCallback callback, void* state,
                                              void* context) {
    _PIPEOVERLAPPED* record = Util::DynamicObjectPool<_PIPEOVERLAPPED>::Allocate(false);
    record->pool = this;
    record->operation = operation;
    record->result.SetCallback(callback, state, context);
    try {
        pipe->AddRef();
    } catch (...) {
        // The record's pipe is still null here, so Release returns the slot without giving up a
        // reference that was not taken.
        Release(record);
        throw;
    }
    record->pipe = pipe;
    return record;
}

void PipeOverlappedPool::Release(_PIPEOVERLAPPED* record) {
    // Read and cleared first, since the base Release destroys the record in place.
    NamedPipe* pipe = record->pipe;
    record->pipe = nullptr;
    if (pipe != nullptr) pipe->Release();
    Util::DynamicObjectPool<_PIPEOVERLAPPED>::Release(record);
}

PipeOverlappedPool gPipeOverlappedPool(512, 1, -1, 60000);

}  // namespace Messaging
}  // namespace Vantrel
