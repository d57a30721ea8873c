// pimma_countingallocator.h                                          -*-C++-*-
#ifndef INCLUDED_PIMMA_COUNTINGALLOCATOR
#define INCLUDED_PIMMA_COUNTINGALLOCATOR

// A backing allocator for tests that records every call, checks that each
// block comes back exactly once, and refuses requests above a limit.

#include <qorma_allocator.h>

#include <cstdint>
#include <map>
#include <vector>

namespace VantrelLP {
namespace pimma {
namespace test {

// Records requests; refuses those above the limit with std::bad_alloc. Its
// destructor fails the test when a block was not returned.
class CountingAllocator : public qorma::Allocator {
  public:
    explicit CountingAllocator(std::uint32_t limit = 1u << 26);
    ~CountingAllocator() override;

    void *allocate(std::uint32_t size) override;
    void  deallocate(void *address) override;

    // Returns the requests made since the last call, and forgets them.
    std::vector<std::uint32_t> takeRequests();

    // Returns the live block that holds 'address', or null.
    void *blockOf(const void *address) const;

    std::vector<std::uint32_t>      d_requests;
    std::map<void *, std::uint32_t> d_live;  // block to size
    int                             d_deallocations = 0;
    std::uint32_t                   d_limit;
};

}  // close namespace test
}  // close namespace pimma
}  // close namespace VantrelLP

#endif
