// pimma_bufferedsequentialallocator.h                                -*-C++-*-
#ifndef INCLUDED_PIMMA_BUFFEREDSEQUENTIALALLOCATOR
#define INCLUDED_PIMMA_BUFFEREDSEQUENTIALALLOCATOR

// A sequential allocator over a caller's buffer, usually on the stack, that
// overflows into a growing arena of blocks from a backing allocator, growing
// geometrically. Every
// allocation is a pointer bump and deallocation is free: memory comes back
// only all at once. Typical use, for encoding one message:
//
//   char buffer[4096];
//   pimma::BufferedSequentialAllocator allocator(buffer, sizeof buffer, nullptr);
//   pimsb::MemOutStreamBuf             out(&allocator);
//
// The allocator belongs to one thread and takes no lock.

#include <pimma_growingarena.h>
#include <pimma_managedallocator.h>

#include <cstdint>

namespace VantrelLP {
namespace pimma {

// Pointer-bump allocator over a caller's buffer, then over a growing arena.
class BufferedSequentialAllocator : public ManagedAllocator {
  public:
    // Allocates from the 'size' bytes at 'buffer' (not owned, must outlive
    // the allocator), then from blocks of 'backing' (null: the process
    // default). Takes no memory.
    BufferedSequentialAllocator(void *buffer, std::uint32_t size, qorma::Allocator *backing);

    // Returns every block (and the arena) to the backing allocator.
    ~BufferedSequentialAllocator() override;

    BufferedSequentialAllocator(const BufferedSequentialAllocator &) = delete;
    BufferedSequentialAllocator &operator=(const BufferedSequentialAllocator &) = delete;

    // Returns 'size' naturally aligned bytes (null for 0): from the rest of
    // the buffer when they fit, else from the arena, made on the first
    // overflow with the buffer's size as its initial size. Raises
    // 'std::bad_alloc' when the backing allocator fails.
    void *allocate(std::uint32_t size) override;

    // Does nothing: memory comes back only all at once.
    void deallocate(void *address) override;

    // Starts the buffer over and returns the arena with all of its blocks to
    // the backing allocator; the next overflow makes a new arena.
    void releaseAllMemory() override;

    // Starts the buffer over and restarts the arena keeping its ladder
    // blocks, so that the same requests are served again without the
    // backing allocator.
    virtual void restartKeepingMemory();

  private:
    // Returns 'size' bytes from the rest of the buffer, or null.
    void *allocateFromBuffer(std::uint32_t size);

    // Returns the arena, making it on first use.
    GrowingArena &arena();

    char         *d_buffer;            // not owned
    std::uint32_t d_bufferSize;
    std::uint32_t d_cursor;            // bytes handed out or skipped
    Alignment     d_alignment;         // natural
    std::uint32_t d_maximumBlockSize;  // 0xFFFFFFFF: no limit
    bool          d_arenaMade;         // selects the member of 'd_backing'
    union {
        qorma::Allocator *d_allocator;  // while no arena exists
        GrowingArena     *d_arena;      // holds the backing allocator
    } d_backing;
};

}  // close namespace pimma
}  // close namespace VantrelLP

#endif
