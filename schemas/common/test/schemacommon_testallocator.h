// schemacommon_testallocator.h                                       -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_TESTALLOCATOR
#define INCLUDED_SCHEMACOMMON_TESTALLOCATOR

// 'CountingAllocator': a test allocator over the global heap that counts
// blocks and bytes in use and remembers each block it handed out, so a test
// can see that every block came from it and went back to it.

#include <qorma_allocator.h>

#include <cstdint>
#include <map>
#include <new>

namespace VantrelLP {
namespace schemacommon {

class CountingAllocator : public qorma::Allocator {
  public:
    void *allocate(std::uint32_t size) override
    {
        if (size == 0) {
            return nullptr;
        }
        if (d_allocationsLeft == 0) {
            throw std::bad_alloc();
        }
        if (d_allocationsLeft > 0) {
            --d_allocationsLeft;
        }
        void *block = ::operator new(size);
        d_blocks[block] = size;
        ++d_allocations;
        d_bytesInUse += size;
        return block;
    }

    void deallocate(void *address) override
    {
        if (!address) {
            return;
        }
        auto it = d_blocks.find(address);
        if (it == d_blocks.end()) {
            ++d_foreignFrees;  // not ours: leak it rather than corrupt the heap
            return;
        }
        d_bytesInUse -= it->second;
        d_blocks.erase(it);
        ++d_deallocations;
        ::operator delete(address);
    }

    // Makes the allocation after the next 'count' ones fail with
    // 'std::bad_alloc'; a negative count lifts the limit.
    void failAfter(long count) { d_allocationsLeft = count; }

    // Blocks handed out and not yet returned.
    std::size_t blocksInUse() const { return d_blocks.size(); }
    std::uint64_t bytesInUse() const { return d_bytesInUse; }
    // Every allocation so far.
    std::uint64_t allocations() const { return d_allocations; }
    std::uint64_t deallocations() const { return d_deallocations; }
    // Deallocations of addresses this allocator never handed out.
    std::uint64_t foreignFrees() const { return d_foreignFrees; }

  private:
    std::map<void *, std::uint32_t> d_blocks;
    std::uint64_t d_bytesInUse    = 0;
    std::uint64_t d_allocations   = 0;
    std::uint64_t d_deallocations = 0;
    std::uint64_t d_foreignFrees  = 0;
    long d_allocationsLeft        = -1;
};

}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
