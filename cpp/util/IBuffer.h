// The pooled, counted byte buffer every read and write of the messaging
// library goes through.
#ifndef VANTREL_UTIL_IBUFFER_H
#define VANTREL_UTIL_IBUFFER_H

#include <util/RefCountedObject.h>

#include <atomic>
#include <cstdint>
#include <exception>

namespace Vantrel {
namespace Util {

// Bits of IBuffer::GetFlags, set by the readers that fill buffers.
enum BufferFlag : uint32_t {
    kBufferEndOfStream = 1u << 0,
    kBufferError = 1u << 1,
};

// A counted window onto memory: the bytes held are
// [GetData() + GetOffset(), GetData() + GetOffset() + GetLength()).
class IBuffer : public RefCountedObject {
public:
    // The buffer's memory.
    virtual char* GetData() const = 0;
    // Base offset plus start: where the held bytes begin in GetData().
    virtual int GetOffset() const = 0;
    // Bytes of memory from GetData() plus the base offset.
    virtual int GetCapacity() const = 0;
    // End minus start.
    virtual int GetLength() const = 0;
    // The end mark, counted like the capacity: GetCapacity() - GetEnd() bytes
    // of room follow the held bytes.
    virtual int GetEnd() const = 0;
    // Set the end and start marks; callers keep 0 <= start <= end <= capacity.
    virtual void SetEnd(int end) = 0;
    virtual void SetStart(int start) = 0;
    // The flags word (BufferFlag bits).
    virtual uint32_t& GetFlags() = 0;
    // The failure of the read that filled the buffer, with kBufferError.
    virtual std::exception_ptr& GetError() = 0;

    // Hands the outcome of the read that filled the buffer to other threads.
    // The reader first sets the end mark, the flags and the stored failure,
    // then publishes (release ordering); a thread that finds the read
    // completed (acquire ordering) sees all of them. A buffer is unpublished
    // when a pool hands it out, since the pools construct it anew.
    void PublishReadCompleted() { readCompleted_.store(1, std::memory_order_release); }
    bool IsReadCompleted() const { return readCompleted_.load(std::memory_order_acquire) != 0; }

protected:
    IBuffer() : readCompleted_(0) {}

private:
    std::atomic<uint32_t> readCompleted_;
};

// A source of buffers.
class IBufferPool {
public:
    // A buffer of about size bytes with one reference for the caller; a pool's
    // rules decide what exactSize allows. Failures throw std::runtime_error,
    // or give null when noThrow is true.
    virtual IBuffer* Allocate(unsigned size, bool exactSize, bool noThrow) = 0;
    // Takes back a buffer that this pool handed out (from its final release).
    virtual void Free(IBuffer* buffer) = 0;
    virtual ~IBufferPool() = default;
};

}  // namespace Util
}  // namespace Vantrel

#endif
