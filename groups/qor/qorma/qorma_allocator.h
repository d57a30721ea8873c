// qorma_allocator.h                                                  -*-C++-*-
#ifndef INCLUDED_QORMA_ALLOCATOR
#define INCLUDED_QORMA_ALLOCATOR

// The allocator protocol of the foundation library, the allocator over the
// global new and delete operators, and the process-wide default allocator.
//
// Every foundation and schema value takes an allocator and gets all of its
// memory through it; a null allocator means "the process default", which is
// the new/delete allocator unless something was requested before first use.

#include <atomic>
#include <cstdint>

namespace VantrelLP {
namespace qorma {

// Abstract allocator: hands out and takes back raw memory.
class Allocator {
  public:
    virtual ~Allocator();

    // Returns memory for 'size' bytes; 0 gives null. Exhaustion raises
    // 'std::bad_alloc'; a non-zero request never gives null.
    virtual void *allocate(std::uint32_t size) = 0;

    // Returns memory obtained from 'allocate'; null is ignored.
    virtual void deallocate(void *address) = 0;
};

// The stateless allocator over the global operator new and delete.
class NewDeleteAllocator : public Allocator {
  public:
    // Returns the one instance of the process (never destroyed).
    static NewDeleteAllocator &instance();

    void *allocate(std::uint32_t size) override;
    void deallocate(void *address) override;
};

// The allocator chosen to become the default, and the default in use; both
// null at load. Once set, the default never changes for the life of the
// process.
extern std::atomic<Allocator *> gRequestedDefaultAllocator;
extern std::atomic<Allocator *> gDefaultAllocator;

// Returns the default allocator in use (never null), fixing it on first use.
Allocator *processDefaultAllocator();

// Returns 'allocator' when not null, else the process default.
Allocator *allocatorOrDefault(Allocator *allocator);

}  // close namespace qorma
}  // close namespace VantrelLP

#endif
