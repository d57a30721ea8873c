// pimma_countingallocator.cpp                                        -*-C++-*-
#include <pimma_countingallocator.h>

#include <gtest/gtest.h>

#include <new>

namespace VantrelLP {
namespace pimma {
namespace test {

// Wraps the global operator new and delete with bookkeeping: a log of requested sizes, a map from
// live block to size, and a count of returns. A block enters the map when allocated and leaves it
// when returned, so whatever is still there at destruction was leaked and fails the running test.
CountingAllocator::CountingAllocator(std::uint32_t limit) : d_limit(limit)
{
}

CountingAllocator::~CountingAllocator()
{
    EXPECT_TRUE(d_live.empty()) << d_live.size() << " blocks left behind";
    for (const auto &entry : d_live) {
        ::operator delete(entry.first);
    }
}

void *CountingAllocator::allocate(std::uint32_t size)
{
    // Logged before the limit check, so tests can also see the sizes that were refused.
    d_requests.push_back(size);
    if (size > d_limit) {
        throw std::bad_alloc();
    }
    void *block   = ::operator new(size);
    d_live[block] = size;
    return block;
}

void CountingAllocator::deallocate(void *address)
{
    // Counts every call, including those with null.
    ++d_deallocations;
    if (address) {
        EXPECT_EQ(1u, d_live.erase(address)) << "not handed out, or returned twice";
        ::operator delete(address);
    }
}

std::vector<std::uint32_t> CountingAllocator::takeRequests()
{
    std::vector<std::uint32_t> taken;
    taken.swap(d_requests);
    return taken;
}

// Compares addresses without reading through them, so a test may ask about memory already returned
// and get null. The end of a block is exclusive.
void *CountingAllocator::blockOf(const void *address) const
{
    for (const auto &entry : d_live) {
        const char *start = static_cast<const char *>(entry.first);
        if (address >= start && address < start + entry.second) {
            return entry.first;
        }
    }
    return nullptr;
}

}  // close namespace test
}  // close namespace pimma
}  // close namespace VantrelLP
