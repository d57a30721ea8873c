// pimsb_memoutstreambuf.cpp                                          -*-C++-*-
#include <pimsb_memoutstreambuf.h>

#include <pimsb_outputseek.h>

#include <cstring>
#include <new>

namespace VantrelLP {
namespace pimsb {

namespace {

// Collects output in one contiguous block owned by the buffer and replaced by a larger one when
// full. Single characters reach overflow and runs of bytes reach xsputn; both use grow, which
// takes its size from grownCapacity and installs the new block with setPutArea. The written length
// is just the distance from pbase to pptr, so any change of the put area has to restore it.
const std::uint64_t k_INITIAL_CAPACITY = 256;
// Doubling is used only up to this need, so the doubled result stays below 2^31.
const std::uint64_t k_DOUBLING_LIMIT   = 0x3FFFFFFF;
const std::uint64_t k_MAX_CAPACITY     = 0xFFFFFFFF;  // the allocator's size type

}  // close unnamed namespace

MemOutStreamBuf::MemOutStreamBuf(qorma::Allocator *allocator)
: d_allocator(qorma::allocatorOrDefault(allocator))
{
}

MemOutStreamBuf::~MemOutStreamBuf()
{
    d_allocator->deallocate(pbase());
}

std::uint64_t MemOutStreamBuf::grownCapacity(std::uint64_t current, std::uint64_t needed)
{
    // Doubling starts from the present capacity, or from 256 when there is none: a need of 1000
    // goes 256, 512, 1024.
    std::uint64_t capacity = current ? current : k_INITIAL_CAPACITY;
    if (capacity >= needed) {
        return capacity;
    }
    if (needed <= k_DOUBLING_LIMIT) {
        while (capacity < needed) {
            capacity *= 2;
        }
        return capacity;
    }
    // Past the doubling range the formula alone can fall short of 'needed'.
    capacity = (needed / 2 + k_DOUBLING_LIMIT) | 1;
    return capacity < needed ? needed : capacity;
}

void MemOutStreamBuf::grow(std::uint64_t needed)
{
    // Keeps the narrowing to 32 bits below from cutting the size.
    if (needed > k_MAX_CAPACITY) {
        throw std::bad_alloc();
    }
    const std::uint64_t current  = capacity();
    const std::uint64_t capacity = grownCapacity(current, needed);
    if (capacity <= current) {
        return;
    }
    const std::size_t written = length();
    // Allocated before anything changes: if this throws, the old block and its contents remain in
    // place.
    char *block = static_cast<char *>(d_allocator->allocate(static_cast<std::uint32_t>(capacity)));
    if (written) {
        std::memcpy(block, pbase(), written);
    }
    // The old block may go only after its bytes are copied, and pbase still points to it until the
    // put area is replaced.
    d_allocator->deallocate(pbase());
    setPutArea(block, block + capacity, written);
}

void MemOutStreamBuf::setPutArea(char *begin, char *end, std::size_t written)
{
    setp(begin, end);
    // 'pbump' takes an int: move in steps that fit one.
    while (written > 0) {
        std::size_t step = written > 0x40000000 ? 0x40000000 : written;
        pbump(static_cast<int>(step));
        written -= step;
    }
}

MemOutStreamBuf::int_type MemOutStreamBuf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        // Any value other than eof reports success; there is no character to store.
        return 0;
    }
    // Does nothing when a byte is still free.
    grow(static_cast<std::uint64_t>(length()) + 1);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    // Converting through char_type keeps a 0xFF byte from being mistaken for eof.
    return traits_type::to_int_type(traits_type::to_char_type(c));
}

std::streamsize MemOutStreamBuf::xsputn(const char *bytes, std::streamsize n)
{
    if (n <= 0) {
        return 0;
    }
    // Summed in 64 bits so that it cannot wrap before grow checks it against the maximum.
    const std::uint64_t needed = static_cast<std::uint64_t>(length()) +
                                 static_cast<std::uint64_t>(n);
    if (needed > capacity()) {
        grow(needed);
    }
    std::memcpy(pptr(), bytes, static_cast<std::size_t>(n));
    // The length argument is computed before setp resets the position, and the stepping inside
    // copes with an n beyond int.
    setPutArea(pbase(), epptr(), length() + static_cast<std::size_t>(n));
    return n;
}

MemOutStreamBuf::pos_type MemOutStreamBuf::seekoff(off_type                offset,
                                                   std::ios_base::seekdir  direction,
                                                   std::ios_base::openmode which)
{
    std::streamoff target = outputSeekTarget(length(), offset, direction, which);
    if (target < 0) {
        return pos_type(off_type(-1));
    }
    // Keeps the block and its capacity; bytes past the target no longer count as written and will
    // be overwritten.
    setPutArea(pbase(), epptr(), static_cast<std::size_t>(target));
    return pos_type(target);
}

MemOutStreamBuf::pos_type MemOutStreamBuf::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // close namespace pimsb
}  // close namespace VantrelLP
