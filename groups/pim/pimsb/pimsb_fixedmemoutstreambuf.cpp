// pimsb_fixedmemoutstreambuf.cpp                                     -*-C++-*-
#include <pimsb_fixedmemoutstreambuf.h>

#include <pimsb_outputseek.h>

namespace VantrelLP {
namespace pimsb {

// Exposes a caller's buffer as the put area and leaves writing to the base class, whose default
// overflow fails once the area is full. The put pointer is the only record of how much was
// written, so a successful seek also sets the length.
FixedMemOutStreamBuf::FixedMemOutStreamBuf(char *buffer, std::size_t size)
{
    setbuf(buffer, static_cast<std::streamsize>(buffer ? size : 0));
}

FixedMemOutStreamBuf::~FixedMemOutStreamBuf() = default;

FixedMemOutStreamBuf::pos_type FixedMemOutStreamBuf::seekoff(off_type                offset,
                                                             std::ios_base::seekdir  direction,
                                                             std::ios_base::openmode which)
{
    std::streamoff target = outputSeekTarget(length(), offset, direction, which);
    if (target < 0) {
        return pos_type(off_type(-1));
    }
    char *begin = pbase();
    char *end   = epptr();
    // setp puts the write position back to the start, so the steps below count from zero.
    setp(begin, end);
    for (std::streamoff left = target; left > 0;) {
        // pbump takes an int, so a far target is reached in pieces: 0x90000000 becomes 0x40000000
        // twice and then 0x10000000.
        std::streamoff step = left > 0x40000000 ? 0x40000000 : left;
        pbump(static_cast<int>(step));
        left -= step;
    }
    return pos_type(target);
}

FixedMemOutStreamBuf::pos_type FixedMemOutStreamBuf::seekpos(pos_type                position,
                                                             std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

std::streambuf *FixedMemOutStreamBuf::setbuf(char *buffer, std::streamsize size)
{
    // With a size of 0 the area is empty and the first write already fails.
    if (!buffer || size < 0) {
        size = 0;
    }
    setp(buffer, buffer + size);
    return this;
}

}  // close namespace pimsb
}  // close namespace VantrelLP
