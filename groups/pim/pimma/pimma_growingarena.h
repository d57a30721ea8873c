// pimma_growingarena.h                                               -*-C++-*-
#ifndef INCLUDED_PIMMA_GROWINGARENA
#define INCLUDED_PIMMA_GROWINGARENA

// The growing arena behind the buffered sequential allocator: a pointer-bump
// allocator over blocks taken from a backing allocator. Blocks come from a
// ladder of size classes (class k holds exactly 2^k bytes), each class used
// at most once per cycle, so successive blocks double; a request that no
// usable class can hold gets a large block of its own. A restart keeps the
// ladder blocks for the next cycle and returns the large blocks.
//
// An arena belongs to one thread and takes no lock.

#include <qorma_allocator.h>

#include <cstdint>

namespace VantrelLP {
namespace pimma {

// How requests are aligned: the alignment of n bytes is the lowest set bit of
// ((n & mask) | minimum), of the absolute address. Mask 7 with minimum 8 is
// natural alignment (1 for odd n, 2, 4, or 8 for a multiple of 8).
struct Alignment {
    std::uint8_t mask;
    std::uint8_t minimum;

    // Returns the alignment of a request of 'size' bytes.
    std::uintptr_t of(std::uint32_t size) const;

    // Returns the number of bytes to skip at 'address' for 'size' bytes.
    std::uintptr_t gap(const void *address, std::uint32_t size) const;
};

// Natural alignment: mask 7, minimum 8.
const Alignment k_NATURAL_ALIGNMENT = {7, 8};

// Pointer-bump allocator over ladder and large blocks of a backing allocator.
class GrowingArena {
  public:
    // Prepares an arena whose smallest block is 'initialSize' rounded up to a
    // power of two and whose ladder holds no block above 'maximumBlockSize';
    // takes no memory. A null 'backing' means the process default.
    GrowingArena(std::uint32_t      initialSize,
                 std::uint32_t      maximumBlockSize,
                 Alignment          alignment,
                 qorma::Allocator  *backing);

    // Returns every block to the backing allocator.
    ~GrowingArena();

    GrowingArena(const GrowingArena &) = delete;
    GrowingArena &operator=(const GrowingArena &) = delete;

    // Returns 'size' aligned bytes (null for 0). Raises 'std::bad_alloc' when
    // the backing allocator fails or the block would pass 32 bits.
    void *allocate(std::uint32_t size);

    // Forgets every allocation, returns the large blocks and keeps the ladder
    // blocks for reuse in the next cycle.
    void restartKeepingMemory();

    // As 'restartKeepingMemory', and returns the ladder blocks too.
    void releaseAllMemory();

    // Returns the backing allocator.
    qorma::Allocator *backingAllocator() const { return d_backing; }

  private:
    enum { k_LADDER_CLASSES = 56 };

    // Makes a block that holds 'size' bytes the current block.
    void takeBlock(std::uint32_t size);

    // Makes a new large block for 'size' bytes the current block.
    void takeLargeBlock(std::uint32_t size);

    // Returns every large block to the backing allocator.
    void releaseLargeBlocks();

    // Cuts 'size' bytes from the current block, or returns null when they do
    // not fit its rest.
    void *cut(std::uint32_t size);

    char             *d_block;        // current block, null when none
    std::uint32_t     d_blockSize;
    std::uint32_t     d_cursor;       // bytes used in the current block
    Alignment         d_alignment;
    void             *d_ladder[k_LADDER_CLASSES];  // class k: 2^k bytes
    std::uint64_t     d_initialMask;   // classes never used
    std::uint64_t     d_usedMask;      // classes used in this cycle
    std::uint64_t     d_allocatedMask; // classes whose ladder block exists
    void             *d_largeBlocks;   // list linked through each header
    qorma::Allocator *d_backing;
};

}  // close namespace pimma
}  // close namespace VantrelLP

#endif
