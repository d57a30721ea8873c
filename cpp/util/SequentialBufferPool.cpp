// Sequential carving of buffers from memory chunks.
#include <util/SequentialBufferPool.h>

#include <util/CriticalSectionLock.h>

#include <stdexcept>

namespace Vantrel {
namespace Util {

SequentialBufferPool::SequentialBufferPool(int chunkMaxChunks)
    : defaultSize_(1024),
      maxSize_(Chunk::kSize),
      current_(nullptr),
      chunks_(2, 1, chunkMaxChunks, 60000),
      records_(256, 1, -1, 60000) {
}

SequentialBufferPool::~SequentialBufferPool() {
    if (current_ != nullptr) current_->Release();
}

IBuffer* SequentialBufferPool::Allocate(unsigned size, bool exactSize, bool noThrow) {
    try {
        return AllocateOrThrow(size, exactSize);
    } catch (const std::exception&) {
        if (noThrow) return nullptr;
        throw;
    }
}

IBuffer* SequentialBufferPool::AllocateOrThrow(unsigned size, bool exactSize) {
    if (size == 0) size = defaultSize_;
    if (size > maxSize_) {
        if (exactSize) throw std::runtime_error("Requested buffer size exceeds max buffer size");
        size = maxSize_;
    }
    Chunk* chunk = NextChunk(nullptr);  // with this call's own reference
    for (int attempt = 1;; ++attempt) {
        uint32_t offset = 0;
        uint32_t count = 0;
        if (Claim(chunk, size, exactSize, &offset, &count)) return MakeBuffer(chunk, offset, count);
        if (attempt == 10) {
            chunk->Release();
            throw std::runtime_error("BufferPool error");
        }
        chunk = NextChunk(chunk);
    }
}

// A buffer record over count bytes at offset in the chunk; gives up the
// caller's reference to the chunk in every case.
IBuffer* SequentialBufferPool::MakeBuffer(Chunk* chunk, uint32_t offset, uint32_t count) {
    ScopedRelease callReference(chunk);
    Buffer* buffer = records_.Allocate(false);
    buffer->SetMemory(chunk->data + offset, 0, static_cast<int>(count));
    buffer->SetChunk(chunk);
    buffer->SetOwnerPool(this);
    buffer->SetSequential(true);
    return buffer;
}

// Claims size bytes (or, without exactSize, what is left when less) from the
// chunk; false when the chunk is full or too full for an exact claim.
bool SequentialBufferPool::Claim(Chunk* chunk, unsigned size, bool exactSize, uint32_t* offset,
                                 uint32_t* count) {
    uint32_t used = chunk->used.load();
    for (;;) {
        if (used >= Chunk::kSize) return false;
        uint32_t claim = size;
        if (used + size > Chunk::kSize) {
            if (exactSize) return false;
            claim = Chunk::kSize - used;
        }
        if (chunk->used.compare_exchange_weak(used, used + claim)) {
            *offset = used;
            *count = claim;
            return true;
        }
    }
}

// Returns the current chunk with a reference for the caller. used, when not
// null, is the chunk the caller could not claim from: its reference is given
// up, and when it is still current the pool moves on to a new chunk.
SequentialBufferPool::Chunk* SequentialBufferPool::NextChunk(Chunk* used) {
    CriticalSectionLock lock(&lock_);
    if (used != nullptr) {
        bool stillCurrent = used == current_;
        used->Release();
        if (stillCurrent) {
            // Forget the chunk before asking for the next one: if that fails,
            // no pointer to a released chunk is left behind.
            current_ = nullptr;
            used->Release();
        }
    }
    if (current_ == nullptr) current_ = TakeChunkFromPool();
    current_->AddRef();
    return current_;
}

SequentialBufferPool::Chunk* SequentialBufferPool::TakeChunkFromPool() {
    Chunk* chunk = chunks_.Allocate(false);
    chunk->owner = &chunks_;
    return chunk;
}

void SequentialBufferPool::Free(IBuffer* buffer) {
    Buffer* record = dynamic_cast<Buffer*>(buffer);
    if (record == nullptr) throw std::runtime_error("buffer was not allocated from this buffer pool");
    records_.Release(record);
}

}  // namespace Util
}  // namespace Vantrel
