// pimma_managedallocator.cpp                                         -*-C++-*-
#include <pimma_managedallocator.h>

namespace VantrelLP {
namespace pimma {

ManagedAllocator::~ManagedAllocator() = default;

}  // close namespace pimma
}  // close namespace VantrelLP
