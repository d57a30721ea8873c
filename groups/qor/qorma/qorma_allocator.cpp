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
// still free memory during exit. Constructing it twice is harmless: the
// object has no state, so two racing first calls write the same bytes.
alignas(NewDeleteAllocator) unsigned char gNewDeleteStorage[sizeof(NewDeleteAllocator)];
std::atomic<NewDeleteAllocator *> gNewDeleteInstance{nullptr};

}  // close unnamed namespace

NewDeleteAllocator &NewDeleteAllocator::instance()
{
    NewDeleteAllocator *published = gNewDeleteInstance.load(std::memory_order_acquire);
    if (!published) {
        published = ::new (static_cast<void *>(gNewDeleteStorage)) NewDeleteAllocator();
        gNewDeleteInstance.store(published, std::memory_order_release);
    }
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
