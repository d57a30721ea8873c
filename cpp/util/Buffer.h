// The one buffer implementation: memory laid out by a pool, start and end
// marks, flags, a stored read failure, and the pool it goes back to.
#ifndef VANTREL_UTIL_BUFFER_H
#define VANTREL_UTIL_BUFFER_H

#include <util/IBuffer.h>

namespace Vantrel {
namespace Util {

// A buffer as the pools hand it out. A new buffer has no memory, no marks, no
// chunk, no owner and no flags; the pool that makes it sets the memory.
class Buffer : public IBuffer {
public:
    Buffer();
    // Releases the chunk reference, if any.
    ~Buffer() override;

    char* GetData() const override { return data_; }
    int GetOffset() const override { return baseOffset_ + start_; }
    int GetCapacity() const override { return capacity_; }
    int GetLength() const override { return end_ - start_; }
    int GetEnd() const override { return end_; }
    void SetEnd(int end) override { end_ = end; }
    void SetStart(int start) override { start_ = start; }
    uint32_t& GetFlags() override { return flags_; }
    std::exception_ptr& GetError() override { return error_; }

    // Sets the memory the buffer covers (done by the pool that makes it).
    void SetMemory(char* data, int baseOffset, int capacity);

    // The chunk the memory belongs to, or null; SetChunk takes a reference.
    IRefCountedObject* GetChunk() const { return chunk_; }
    void SetChunk(IRefCountedObject* chunk);

    // Where the final release sends the buffer; null: it deletes itself.
    IBufferPool* GetOwnerPool() const { return owner_; }
    void SetOwnerPool(IBufferPool* pool) { owner_ = pool; }

    // The pool that really made the buffer while a hybrid pool owns it.
    IBufferPool* GetPool2() const { return pool2_; }
    void SetPool2(IBufferPool* pool) { pool2_ = pool; }

    // Whether the memory was carved from a chunk by a sequential pool.
    bool IsSequential() const { return sequential_; }
    void SetSequential(bool sequential) { sequential_ = sequential; }

    // Hands this buffer's bytes to next when they are one run of memory: this
    // is a sequential buffer, starts at 0 and is full, next starts at 0 in the
    // same chunk right where this one's memory ends. Then next covers both and
    // this buffer is left empty (capacity and end 0); returns true. Otherwise
    // nothing changes and it returns false.
    bool MergeInto(IBuffer* next);

protected:
    // Free on the owner pool; without one the buffer deletes itself.
    void OnFinalRelease() override;

private:
    char* data_;
    int baseOffset_;
    int capacity_;
    int start_;
    int end_;
    IRefCountedObject* chunk_;  // one reference while set
    IBufferPool* owner_;
    IBufferPool* pool2_;
    bool sequential_;
    uint32_t flags_;
    std::exception_ptr error_;
};

}  // namespace Util
}  // namespace Vantrel

#endif
