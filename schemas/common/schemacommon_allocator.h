// schemacommon_allocator.h                                           -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_ALLOCATOR
#define INCLUDED_SCHEMACOMMON_ALLOCATOR

// Standard-container storage for schema values. 'StlAllocator' routes a
// container's memory to a 'qorma::Allocator' and builds every element that
// can take an allocator with the container's, so one message's strings,
// arrays and nested values all live in the allocator the message was made
// with. 'String', 'Array' and 'Octets' are the member kinds built on it;
// 'makeDefault', 'makeCopy' and 'makeMove' build any member kind with an
// allocator, whether or not the kind takes one.

#include <qorma_allocator.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace VantrelLP {
namespace schemacommon {

// Whether values of 'T' are built with a 'qorma::Allocator *' as their last
// constructor argument: the containers below, the generated types that hold
// strings, arrays, octets or owned values, and 'Nullable' and 'Owned'.
template <class T>
struct UsesAllocator
: std::integral_constant<bool,
                         std::is_class<T>::value &&
                             std::is_constructible<T, qorma::Allocator *>::value> {
};

template <class T, class = void>
struct HasAllocatorType : std::false_type {
};
template <class T>
struct HasAllocatorType<T, std::void_t<typename T::allocator_type>> : std::true_type {
};

// Returns the allocator argument that builds a 'T' with 'allocator': the
// container's own allocator type for standard containers, else the pointer.
template <class T>
auto allocatorArgument(qorma::Allocator *allocator)
{
    if constexpr (HasAllocatorType<T>::value) {
        return typename T::allocator_type(allocator);
    }
    else {
        return allocator;
    }
}

// Standard allocator over a 'qorma::Allocator'. A null allocator means the
// process default. Containers keep their allocator on copy and move
// assignment; a plain copy of a container uses the process default, as
// every copy made without an allocator does.
template <class T>
class StlAllocator {
  public:
    using value_type                             = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_swap            = std::false_type;
    using is_always_equal                        = std::false_type;

    template <class U>
    struct rebind {
        using other = StlAllocator<U>;
    };

    // Creates an adaptor over 'allocator' (null: the process default).
    StlAllocator(qorma::Allocator *allocator = nullptr)  // implicit by design
    : d_allocator(qorma::allocatorOrDefault(allocator))
    {
    }

    template <class U>
    StlAllocator(const StlAllocator<U> &other) noexcept
    : d_allocator(other.mechanism())
    {
    }

    // Returns storage for 'n' objects; more than 32 bits of bytes raises
    // 'std::bad_alloc' (the protocol sizes blocks in 32 bits).
    T *allocate(std::size_t n)
    {
        if (n > max_size()) {
            throw std::bad_alloc();
        }
        return static_cast<T *>(d_allocator->allocate(static_cast<std::uint32_t>(n * sizeof(T))));
    }

    void deallocate(T *address, std::size_t) noexcept { d_allocator->deallocate(address); }

    std::size_t max_size() const noexcept
    {
        return std::numeric_limits<std::uint32_t>::max() / sizeof(T);
    }

    // Builds a 'U' at 'address' from 'arguments', adding this allocator as
    // the last argument when 'U' takes one.
    template <class U, class... Args>
    void construct(U *address, Args &&...arguments)
    {
        if constexpr (UsesAllocator<U>::value) {
            ::new (static_cast<void *>(address))
                U(std::forward<Args>(arguments)..., allocatorArgument<U>(d_allocator));
        }
        else {
            ::new (static_cast<void *>(address)) U(std::forward<Args>(arguments)...);
        }
    }

    StlAllocator select_on_container_copy_construction() const { return StlAllocator(); }

    // Returns the allocator that memory comes from.
    qorma::Allocator *mechanism() const noexcept { return d_allocator; }

  private:
    qorma::Allocator *d_allocator;
};

template <class T, class U>
bool operator==(const StlAllocator<T> &a, const StlAllocator<U> &b) noexcept
{
    return a.mechanism() == b.mechanism();
}

template <class T, class U>
bool operator!=(const StlAllocator<T> &a, const StlAllocator<U> &b) noexcept
{
    return !(a == b);
}

// A text of bytes.
using String = std::basic_string<char, std::char_traits<char>, StlAllocator<char>>;

// A growable array of any member kind.
template <class T>
using Array = std::vector<T, StlAllocator<T>>;

// Whether 'T' is an 'Array'.
template <class T>
struct IsArray : std::false_type {
};
template <class T>
struct IsArray<Array<T>> : std::true_type {
};

// An array of bytes.
using Octets = Array<char>;

// Returns a 'T' at its default, built with 'allocator' when 'T' takes one;
// numbers are 0 and bool false.
template <class T>
T makeDefault(qorma::Allocator *allocator)
{
    if constexpr (UsesAllocator<T>::value) {
        return T(allocatorArgument<T>(allocator));
    }
    else {
        (void)allocator;
        return T();
    }
}

// Returns a deep copy of 'other' whose storage comes from 'allocator'.
template <class T>
T makeCopy(const T &other, qorma::Allocator *allocator)
{
    if constexpr (UsesAllocator<T>::value) {
        return T(other, allocatorArgument<T>(allocator));
    }
    else {
        (void)allocator;
        return T(other);
    }
}

// Returns a 'T' taking the value of 'other' with storage from 'allocator';
// 'other' is left valid. Moves storage when the allocators agree.
template <class T>
T makeMove(T &other, qorma::Allocator *allocator)
{
    if constexpr (UsesAllocator<T>::value) {
        return T(std::move(other), allocatorArgument<T>(allocator));
    }
    else {
        (void)allocator;
        return T(std::move(other));
    }
}

// Whether every one of 'Ts' moves without throwing.
template <class... Ts>
constexpr bool isNothrowMovable()
{
    return (std::is_nothrow_move_constructible<Ts>::value && ...);
}

}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
