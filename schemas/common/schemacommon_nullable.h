// schemacommon_nullable.h                                            -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_NULLABLE
#define INCLUDED_SCHEMACOMMON_NULLABLE

// 'Nullable<T>': a member kind that is either null or holds a 'T'. The 'T'
// exists only while the member is not null; it is built with the member's
// allocator when 'T' takes one.

#include <schemacommon_allocator.h>
#include <schemacommon_contract.h>
#include <schemacommon_reset.h>

#include <qorma_allocator.h>

#include <new>
#include <type_traits>
#include <utility>

namespace VantrelLP {
namespace schemacommon {

template <class T>
class Nullable {
  public:
    using value_type = T;

    // Creates a null value whose 'T' will take 'allocator' (null: default).
    explicit Nullable(qorma::Allocator *allocator = nullptr)
    : d_allocator(resolve(allocator))
    {
    }

    // Creates a deep copy of 'other' with storage from 'allocator'.
    Nullable(const Nullable &other, qorma::Allocator *allocator = nullptr)
    : d_allocator(resolve(allocator))
    {
        if (other.d_set) {
            ::new (buffer()) T(makeCopy(*other.object(), d_allocator));
            d_set = true;
        }
    }

    // Takes the value of 'other' and its allocator; 'other' keeps a valid,
    // moved-from value.
    Nullable(Nullable &&other) noexcept(std::is_nothrow_move_constructible<T>::value)
    : d_allocator(other.d_allocator)
    {
        if (other.d_set) {
            ::new (buffer()) T(std::move(*other.object()));
            d_set = true;
        }
    }

    // Takes the value of 'other' with storage from 'allocator'.
    Nullable(Nullable &&other, qorma::Allocator *allocator)
    : d_allocator(resolve(allocator))
    {
        if (other.d_set) {
            ::new (buffer()) T(makeMove(*other.object(), d_allocator));
            d_set = true;
        }
    }

    ~Nullable() { reset(); }

    // Makes this a copy of 'other', keeping this value's allocator.
    Nullable &operator=(const Nullable &other)
    {
        if (this != &other) {
            if (other.d_set) {
                makeValue(*other.object());
            }
            else {
                reset();
            }
        }
        return *this;
    }

    // Takes the value of 'other', keeping this value's allocator.
    Nullable &operator=(Nullable &&other)
    {
        if (this != &other) {
            if (other.d_set) {
                makeValue(std::move(*other.object()));
            }
            else {
                reset();
            }
        }
        return *this;
    }

    // Returns whether no value exists.
    bool isNull() const { return !d_set; }

    // Makes the value exist at its default (resetting an existing one) and
    // returns it.
    T &makeValue()
    {
        if (d_set) {
            resetValue(*object());
        }
        else {
            ::new (buffer()) T(makeDefault<T>(d_allocator));
            d_set = true;
        }
        return *object();
    }

    // Makes the value exist holding a copy of 'value' and returns it.
    T &makeValue(const T &value)
    {
        if (!d_set) {
            ::new (buffer()) T(makeDefault<T>(d_allocator));
            d_set = true;
        }
        *object() = value;
        return *object();
    }

    // Makes the value exist holding the value of 'value' and returns it.
    T &makeValue(T &&value)
    {
        if (!d_set) {
            ::new (buffer()) T(makeDefault<T>(d_allocator));
            d_set = true;
        }
        *object() = std::move(value);
        return *object();
    }

    // Destroys the value, if any; the member becomes null.
    void reset()
    {
        if (d_set) {
            d_set = false;
            object()->~T();
        }
    }

    // Returns the value; the member must not be null.
    T &value()
    {
        SCHEMACOMMON_CHECK(d_set);
        return *object();
    }
    const T &value() const
    {
        SCHEMACOMMON_CHECK(d_set);
        return *object();
    }

    // Returns the allocator a value is built with (null when 'T' takes none).
    qorma::Allocator *allocator() const { return d_allocator; }

  private:
    static qorma::Allocator *resolve(qorma::Allocator *allocator)
    {
        return UsesAllocator<T>::value ? qorma::allocatorOrDefault(allocator) : nullptr;
    }

    void *buffer() { return static_cast<void *>(d_buffer); }
    T *object() { return std::launder(reinterpret_cast<T *>(d_buffer)); }
    const T *object() const { return std::launder(reinterpret_cast<const T *>(d_buffer)); }

    qorma::Allocator *d_allocator;
    bool d_set = false;
    alignas(T) unsigned char d_buffer[sizeof(T)];
};

// Whether 'T' is a 'Nullable'.
template <class T>
struct IsNullable : std::false_type {
};
template <class T>
struct IsNullable<Nullable<T>> : std::true_type {
};

}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
