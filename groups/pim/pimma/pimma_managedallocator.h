// pimma_managedallocator.h                                           -*-C++-*-
#ifndef INCLUDED_PIMMA_MANAGEDALLOCATOR
#define INCLUDED_PIMMA_MANAGEDALLOCATOR

// The protocol of allocators that can free everything they handed out at
// once.

#include <qorma_allocator.h>

namespace VantrelLP {
namespace pimma {

// An allocator whose memory can be released all at once.
class ManagedAllocator : public qorma::Allocator {
  public:
    ~ManagedAllocator() override;

    // Frees everything allocated so far; every address handed out becomes
    // invalid.
    virtual void releaseAllMemory() = 0;
};

}  // close namespace pimma
}  // close namespace VantrelLP

#endif
