// qorma_allocator.cpp                                                -*-C++-*-
#include <qorma_allocator.h>

#include <new>

namespace VantrelLP {
namespace qorma {

std::atomic<Allocator *> gRequestedDefaultAllocator{nullptr};
std::atomic<Allocator *> gDefaultAllocator{nullptr};

Allocator::~Allocator() = default;

namespace {

// Static storage for the one new/delete allocator. It is built in place on
// first use and never destroyed, so it outlives every static value that may
// still free memory during exit.
alignas(NewDeleteAllocator) unsigned char gNewDeleteStorage[sizeof(NewDeleteAllocator)];

// Builds the instance in the static storage and returns its address.
NewDeleteAllocator *buildNewDeleteInstance()
{
    return ::new (static_cast<void *>(gNewDeleteStorage)) NewDeleteAllocator();
}

}  // close unnamed namespace

NewDeleteAllocator &NewDeleteAllocator::instance()
{
    // The language runs this initialisation exactly once, also when two
    // threads race on the first call; the loser waits for the published
    // address instead of building the object a second time over the first.
    static NewDeleteAllocator *const published = buildNewDeleteInstance();
    return *published;
}

void *NewDeleteAllocator::allocate(std::uint32_t size)
{
    return size == 0 ? nullptr : ::operator new(size);
}

void NewDeleteAllocator::deallocate(void *address)
{
    if (address) {
        ::operator delete(address);
    }
}

Allocator *processDefaultAllocator()
{
    Allocator *instance = &NewDeleteAllocator::instance();

    Allocator *candidate = nullptr;
    if (!gRequestedDefaultAllocator.compare_exchange_strong(candidate, instance)) {
        // 'candidate' now holds the allocator requested earlier.
    }
    else {
        candidate = instance;
    }

    Allocator *current = nullptr;
    if (gDefaultAllocator.compare_exchange_strong(current, candidate)) {
        return candidate;
    }
    return current;
}

Allocator *allocatorOrDefault(Allocator *allocator)
{
    if (allocator) {
        return allocator;
    }
    Allocator *current = gDefaultAllocator.load(std::memory_order_acquire);
    return current ? current : processDefaultAllocator();
}

}  // close namespace qorma
}  // close namespace VantrelLP
