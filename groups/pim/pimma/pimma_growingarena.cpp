// pimma_growingarena.cpp                                             -*-C++-*-
#include <pimma_growingarena.h>

#include <cstring>
#include <new>

namespace VantrelLP {
namespace pimma {

namespace {

const std::uint64_t k_MAX_BLOCK       = 0xFFFFFFFF;  // the allocator's size type
const std::uint64_t k_LARGE_HEADER    = 8;
const int           k_CLASSES_IN_MASK = 64;

// Returns 'value' (at most 2^32) rounded up to a power of two, in 64 bits.
std::uint64_t roundUpToPowerOfTwo(std::uint64_t value)
{
    std::uint64_t power = 1;
    while (power < value) {
        power <<= 1;
    }
    return power;
}

// Returns the index of the lowest set bit of 'mask' (not 0).
int lowestBit(std::uint64_t mask)
{
    int index = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++index;
    }
    return index;
}

// Returns the mask of the classes an arena of these sizes never uses.
std::uint64_t unavailableClasses(std::uint32_t initialSize, std::uint32_t maximumBlockSize)
{
    const std::uint64_t smallest = roundUpToPowerOfTwo(initialSize);
    std::uint64_t       mask     = 0;
    for (int k = 0; k < k_CLASSES_IN_MASK; ++k) {
        const bool tooSmall = k < 56 && (std::uint64_t(1) << k) < smallest;
        const bool tooLarge = k >= 56 || (std::uint64_t(1) << k) > maximumBlockSize;
        if (tooSmall || tooLarge) {
            mask |= std::uint64_t(1) << k;
        }
    }
    return mask;
}

// The first word of a large block's header links to the next large block.
// It is copied in and out, since the block need not be aligned for a pointer.
void *nextLargeBlock(const void *block)
{
    void *next = nullptr;
    std::memcpy(&next, block, sizeof next);
    return next;
}

void setNextLargeBlock(void *block, void *next)
{
    std::memcpy(block, &next, sizeof next);
}

}  // close unnamed namespace

std::uintptr_t Alignment::of(std::uint32_t size) const
{
    const std::uintptr_t bits = (size & mask) | minimum;
    return bits ? bits & (~bits + 1) : 1;  // no bit at all: no alignment
}

std::uintptr_t Alignment::gap(const void *address, std::uint32_t size) const
{
    const std::uintptr_t alignment = of(size);
    return (alignment - reinterpret_cast<std::uintptr_t>(address)) & (alignment - 1);
}

GrowingArena::GrowingArena(std::uint32_t     initialSize,
                           std::uint32_t     maximumBlockSize,
                           Alignment         alignment,
                           qorma::Allocator *backing)
: d_block(nullptr)
, d_blockSize(0)
, d_cursor(0)
, d_alignment(alignment)
, d_ladder()
, d_initialMask(unavailableClasses(initialSize, maximumBlockSize))
, d_usedMask(d_initialMask)
, d_allocatedMask(0)
, d_largeBlocks(nullptr)
, d_backing(qorma::allocatorOrDefault(backing))
{
}

GrowingArena::~GrowingArena()
{
    releaseAllMemory();
}

void *GrowingArena::cut(std::uint32_t size)
{
    if (!d_block) {
        return nullptr;
    }
    char *const         at  = d_block + d_cursor;
    const std::uint64_t gap = d_alignment.gap(at, size);
    if (std::uint64_t(d_cursor) + gap + size > d_blockSize) {
        return nullptr;
    }
    d_cursor += static_cast<std::uint32_t>(gap + size);
    return at + gap;
}

void *GrowingArena::allocate(std::uint32_t size)
{
    if (size == 0) {
        return nullptr;
    }
    // A new block may still not hold the request with its gap: a ladder block
    // of exactly the request's size from a backing allocator whose blocks are
    // not 8-byte aligned. It stays used for this cycle and the next block is
    // taken, of a larger class or at last a large block, which always holds
    // the request; so the loop ends.
    void *memory = cut(size);
    while (!memory) {
        takeBlock(size);
        memory = cut(size);
    }
    return memory;
}

void GrowingArena::takeBlock(std::uint32_t size)
{
    const std::uint64_t rounded   = roundUpToPowerOfTwo(size);
    const std::uint64_t available = ~(d_usedMask | (rounded - 1));
    const std::uint64_t reusable  = available & d_allocatedMask;
    const int k = reusable ? lowestBit(reusable) : available ? lowestBit(available)
                                                             : k_CLASSES_IN_MASK;
    if (k >= k_LADDER_CLASSES) {
        takeLargeBlock(size);
        return;
    }
    const std::uint64_t bit = std::uint64_t(1) << k;
    if (!(d_allocatedMask & bit)) {
        d_ladder[k] = d_backing->allocate(static_cast<std::uint32_t>(bit));
        d_allocatedMask |= bit;
    }
    d_block     = static_cast<char *>(d_ladder[k]);
    d_blockSize = static_cast<std::uint32_t>(bit);
    d_cursor    = 0;
    d_usedMask |= bit;
}

void GrowingArena::takeLargeBlock(std::uint32_t size)
{
    // Computed in 64 bits: near 4 GiB the 32-bit sum would wrap to a tiny
    // block.
    std::uint64_t total = (std::uint64_t(size) + 15) & ~std::uint64_t(7);
    if (total > k_MAX_BLOCK) {
        throw std::bad_alloc();
    }
    char *block  = static_cast<char *>(d_backing->allocate(static_cast<std::uint32_t>(total)));
    char *usable = block + k_LARGE_HEADER;
    if (d_alignment.gap(usable, size) + size > total - k_LARGE_HEADER) {
        // A backing block that is not 8-byte aligned: make room for the gap.
        d_backing->deallocate(block);
        total += 8;
        if (total > k_MAX_BLOCK) {
            throw std::bad_alloc();
        }
        block  = static_cast<char *>(d_backing->allocate(static_cast<std::uint32_t>(total)));
        usable = block + k_LARGE_HEADER;
    }
    setNextLargeBlock(block, d_largeBlocks);
    d_largeBlocks         = block;
    d_block               = usable;
    // Exactly the request (after its gap, 0 for an 8-byte aligned block).
    d_blockSize = static_cast<std::uint32_t>(d_alignment.gap(usable, size) + size);
    d_cursor = 0;
}

void GrowingArena::releaseLargeBlocks()
{
    while (d_largeBlocks) {
        void *block   = d_largeBlocks;
        d_largeBlocks = nextLargeBlock(block);
        d_backing->deallocate(block);
    }
}

void GrowingArena::restartKeepingMemory()
{
    d_block     = nullptr;
    d_blockSize = 0;
    d_cursor    = 0;
    d_usedMask  = d_initialMask;
    releaseLargeBlocks();
}

void GrowingArena::releaseAllMemory()
{
    restartKeepingMemory();
    for (int k = 0; k < k_LADDER_CLASSES; ++k) {
        if (d_allocatedMask & (std::uint64_t(1) << k)) {
            d_backing->deallocate(d_ladder[k]);
            d_ladder[k] = nullptr;
        }
    }
    d_allocatedMask = 0;
}

}  // close namespace pimma
}  // close namespace VantrelLP
