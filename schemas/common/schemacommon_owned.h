// schemacommon_owned.h                                               -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_OWNED
#define INCLUDED_SCHEMACOMMON_OWNED

// 'Owned<T>': a member kind that holds a 'T' allocated from the owner's
// allocator, which breaks the recursion of the property types. An 'Owned'
// always holds a value: it is allocated at construction (at its default, or
// as a copy) and freed at destruction. 'T' may be incomplete where 'Owned<T>'
// is declared; it must be complete where its operations are used.

#include <schemacommon_allocator.h>
#include <schemacommon_reset.h>

#include <qorma_allocator.h>

#include <new>
#include <utility>

namespace VantrelLP {
namespace schemacommon {

template <class T>
class Owned {
  public:
    // Allocates a default 'T' from 'allocator' (null: the default).
    explicit Owned(qorma::Allocator *allocator = nullptr)
    : d_allocator(qorma::allocatorOrDefault(allocator))
    , d_object(create(d_allocator))
    {
    }

    // Allocates a deep copy of 'other''s value from 'allocator'.
    Owned(const Owned &other, qorma::Allocator *allocator = nullptr)
    : d_allocator(qorma::allocatorOrDefault(allocator))
    , d_object(create(d_allocator, *other.d_object))
    {
    }

    // Takes 'other''s value and allocator; 'other' gets a new default value
    // (allocated before anything is taken, so a failure changes nothing).
    Owned(Owned &&other)
    : d_allocator(other.d_allocator)
    , d_object(create(d_allocator))
    {
        std::swap(d_object, other.d_object);
    }

    // Takes 'other''s value with storage from 'allocator': the block itself
    // when the allocators agree, else a copy.
    Owned(Owned &&other, qorma::Allocator *allocator)
    : d_allocator(qorma::allocatorOrDefault(allocator))
    , d_object(d_allocator == other.d_allocator ? create(d_allocator)
                                                : create(d_allocator, *other.d_object))
    {
        if (d_allocator == other.d_allocator) {
            std::swap(d_object, other.d_object);
        }
    }

    ~Owned() { destroy(d_allocator, d_object); }

    // Makes the value a copy of 'other''s value; keeps this allocator.
    Owned &operator=(const Owned &other)
    {
        if (this != &other) {
            *d_object = *other.d_object;
        }
        return *this;
    }

    // Takes 'other''s value: exchanges the blocks when the allocators agree,
    // else assigns.
    Owned &operator=(Owned &&other)
    {
        if (this != &other) {
            if (d_allocator == other.d_allocator) {
                std::swap(d_object, other.d_object);
            }
            else {
                *d_object = std::move(*other.d_object);
            }
        }
        return *this;
    }

    // Resets the owned value to its default in place.
    void reset() { resetValue(*d_object); }

    T &operator*() { return *d_object; }
    const T &operator*() const { return *d_object; }
    T *operator->() { return d_object; }
    const T *operator->() const { return d_object; }

    // Returns the allocator the value came from.
    qorma::Allocator *allocator() const { return d_allocator; }

  private:
    template <class... Args>
    static T *create(qorma::Allocator *allocator, const Args &...source)
    {
        void *memory = allocator->allocate(sizeof(T));
        try {
            if constexpr (sizeof...(Args) == 0) {
                return ::new (memory) T(makeDefault<T>(allocator));
            }
            else {
                return ::new (memory) T(makeCopy(source..., allocator));
            }
        }
        catch (...) {
            allocator->deallocate(memory);
            throw;
        }
    }

    static void destroy(qorma::Allocator *allocator, T *object)
    {
        object->~T();
        allocator->deallocate(object);
    }

    qorma::Allocator *d_allocator;
    T *d_object;
};

}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
