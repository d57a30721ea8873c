// schemacommon_owned.h                                               -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_OWNED
#define INCLUDED_SCHEMACOMMON_OWNED

// 'Owned<T>': a member kind that holds a 'T' allocated from the owner's
// allocator, which breaks the recursion of the property types. A new 'Owned'
// allocates its value at construction (at its default, or as a copy). A move
// takes the block and leaves the source empty: an empty 'Owned' holds no
// block and reads as a 'T' at its default; its first modifying use
// allocates that default (which may throw), so a moved-from value stays
// valid and moving never allocates or throws. 'T' may be incomplete where
// 'Owned<T>' is declared; it must be complete where its operations are used.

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

    // Allocates a deep copy of 'other''s value from 'allocator' (nothing when
    // 'other' is empty: the copy is empty too).
    Owned(const Owned &other, qorma::Allocator *allocator = nullptr)
    : d_allocator(qorma::allocatorOrDefault(allocator))
    , d_object(other.d_object ? create(d_allocator, *other.d_object) : nullptr)
    {
    }

    // Takes 'other''s block and allocator; 'other' is left empty.
    Owned(Owned &&other) noexcept
    : d_allocator(other.d_allocator)
    , d_object(other.d_object)
    {
        other.d_object = nullptr;
    }

    // Takes 'other''s value with storage from 'allocator': the block itself
    // when the allocators agree (leaving 'other' empty), else a copy.
    Owned(Owned &&other, qorma::Allocator *allocator)
    : d_allocator(qorma::allocatorOrDefault(allocator))
    , d_object(nullptr)
    {
        if (d_allocator == other.d_allocator) {
            std::swap(d_object, other.d_object);
        }
        else if (other.d_object) {
            d_object = create(d_allocator, *other.d_object);
        }
    }

    ~Owned() { destroy(d_allocator, d_object); }

    // Makes the value a copy of 'other''s value; keeps this allocator.
    Owned &operator=(const Owned &other)
    {
        if (this != &other) {
            if (other.d_object) {
                **this = *other.d_object;
            }
            else {
                reset();
            }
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
            else if (other.d_object) {
                **this = std::move(*other.d_object);
            }
            else {
                reset();
            }
        }
        return *this;
    }

    // Resets the owned value to its default in place (an empty one stays
    // empty).
    void reset()
    {
        if (d_object) {
            resetValue(*d_object);
        }
    }

    // The value; an empty 'Owned' allocates its default first.
    T &operator*() { return *get(); }
    T *operator->() { return get(); }
    // The value; an empty 'Owned' gives the shared default of 'T'.
    const T &operator*() const { return d_object ? *d_object : defaultValue(); }
    const T *operator->() const { return &**this; }

    // Returns whether the value has no block of its own yet.
    bool empty() const { return d_object == nullptr; }

    // Returns the allocator the value came from.
    qorma::Allocator *allocator() const { return d_allocator; }

  private:
    T *get()
    {
        if (!d_object) {
            d_object = create(d_allocator);
        }
        return d_object;
    }

    // A 'T' at its default that no one changes.
    static const T &defaultValue()
    {
        static const T value(makeDefault<T>(nullptr));
        return value;
    }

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
        if (!object) {
            return;
        }
        object->~T();
        allocator->deallocate(object);
    }

    qorma::Allocator *d_allocator;
    T *d_object;
};

}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
