// pimma_bufferedsequentialallocator.cpp                              -*-C++-*-
#include <pimma_bufferedsequentialallocator.h>

#include <new>

namespace VantrelLP {
namespace pimma {

namespace {

// Serves requests by moving a cursor through the caller's buffer and passes those that don't fit
// to an arena built on demand. The backing allocator and the arena pointer share one union word,
// and d_arenaMade tells which is live, so both must change together. Releasing or restarting
// invalidates memory handed out earlier.
const std::uint32_t k_NO_BLOCK_LIMIT = 0xFFFFFFFF;

}  // close unnamed namespace

BufferedSequentialAllocator::BufferedSequentialAllocator(void             *buffer,
                                                         std::uint32_t     size,
                                                         qorma::Allocator *backing)
: d_buffer(static_cast<char *>(buffer))
, d_bufferSize(buffer ? size : 0)
, d_cursor(0)
, d_alignment(k_NATURAL_ALIGNMENT)
, d_maximumBlockSize(k_NO_BLOCK_LIMIT)
, d_arenaMade(false)
{
    d_backing.d_allocator = qorma::allocatorOrDefault(backing);
}

BufferedSequentialAllocator::~BufferedSequentialAllocator()
{
    releaseAllMemory();
}

void *BufferedSequentialAllocator::allocateFromBuffer(std::uint32_t size)
{
    char *const         at  = d_buffer + d_cursor;
    const std::uint64_t gap = d_alignment.gap(at, size);
    // Summed in 64 bits, as a size near 4 GiB could wrap in 32 and seem to fit. Cursor 10, gap 6
    // and size 8 give offset 16 and cursor 24.
    if (std::uint64_t(d_cursor) + gap + size > d_bufferSize) {
        return nullptr;
    }
    d_cursor += static_cast<std::uint32_t>(gap + size);
    return at + gap;
}

GrowingArena &BufferedSequentialAllocator::arena()
{
    if (!d_arenaMade) {
        qorma::Allocator *backing = d_backing.d_allocator;
        // If this throws, the flag is still false and the union still holds the backing allocator,
        // so a later call can try again.
        void *memory = backing->allocate(sizeof(GrowingArena));
        d_backing.d_arena = ::new (memory)
            GrowingArena(d_bufferSize, d_maximumBlockSize, d_alignment, backing);
        d_arenaMade = true;
    }
    return *d_backing.d_arena;
}

void *BufferedSequentialAllocator::allocate(std::uint32_t size)
{
    if (size == 0) {
        return nullptr;
    }
    // A failed try leaves the cursor alone, so a smaller request can still use the buffer later.
    if (void *memory = allocateFromBuffer(size)) {
        return memory;
    }
    return arena().allocate(size);
}

void BufferedSequentialAllocator::deallocate(void *)
{
}

void BufferedSequentialAllocator::releaseAllMemory()
{
    d_cursor = 0;
    if (!d_arenaMade) {
        return;
    }
    GrowingArena     *arena   = d_backing.d_arena;
    qorma::Allocator *backing = arena->backingAllocator();
    // Put the backing allocator back in its word before the arena's memory
    // goes: afterwards nothing may read the arena.
    d_backing.d_allocator = backing;
    d_arenaMade           = false;
    // Called by hand because the arena was built in place; it returns the arena's blocks first.
    arena->~GrowingArena();
    backing->deallocate(arena);
}

void BufferedSequentialAllocator::restartKeepingMemory()
{
    d_cursor = 0;
    if (d_arenaMade) {
        d_backing.d_arena->restartKeepingMemory();
    }
}

}  // close namespace pimma
}  // close namespace VantrelLP
