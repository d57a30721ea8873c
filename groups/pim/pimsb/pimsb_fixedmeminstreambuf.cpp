// pimsb_fixedmeminstreambuf.cpp                                      -*-C++-*-
#include <pimsb_fixedmeminstreambuf.h>

#include <cstring>

namespace VantrelLP {
namespace pimsb {

// Presents a caller's memory as the get area of a standard stream buffer, so the base class serves
// single characters straight from it. With no underflow override, running out of the area means
// end of file. Block reads and seeks only move the get pointer through setg, and the range itself
// changes only in setbuf.
FixedMemInStreamBuf::FixedMemInStreamBuf(const char *data, std::size_t length)
{
    // The get area never writes: the const is put back by every reader.
    setbuf(const_cast<char *>(data), static_cast<std::streamsize>(data ? length : 0));
}

FixedMemInStreamBuf::~FixedMemInStreamBuf() = default;

std::streamsize FixedMemInStreamBuf::showmanyc()
{
    std::streamsize remaining = egptr() - gptr();
    // By the streambuf convention -1 says that no more input will come, while 0 would leave it
    // open.
    return remaining > 0 ? remaining : -1;
}

std::streamsize FixedMemInStreamBuf::xsgetn(char *destination, std::streamsize n)
{
    std::streamsize remaining = egptr() - gptr();
    std::streamsize count     = n < remaining ? n : remaining;
    // Covers a negative n, the end of the range and an empty range, so memcpy never sees a null
    // source.
    if (count <= 0) {
        return 0;
    }
    std::memcpy(destination, gptr(), static_cast<std::size_t>(count));
    // setg takes pointers, whereas gbump takes an int and could not express a very large count.
    setg(eback(), gptr() + count, egptr());
    return count;
}

FixedMemInStreamBuf::pos_type FixedMemInStreamBuf::seekoff(off_type                offset,
                                                           std::ios_base::seekdir  direction,
                                                           std::ios_base::openmode which)
{
    const pos_type failed(off_type(-1));
    if (!(which & std::ios_base::in)) {
        return failed;
    }
    const off_type length = egptr() - eback();
    off_type       base;
    if (direction == std::ios_base::beg) {
        base = 0;
    }
    else if (direction == std::ios_base::cur) {
        base = gptr() - eback();
    }
    else if (direction == std::ios_base::end) {
        base = length;
    }
    else {
        return failed;
    }
    // Compare without forming base + offset, which could overflow.
    if (offset < -base || offset > length - base) {
        return failed;
    }
    setg(eback(), eback() + (base + offset), egptr());
    return pos_type(base + offset);
}

FixedMemInStreamBuf::pos_type FixedMemInStreamBuf::seekpos(pos_type                position,
                                                           std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

std::streambuf *FixedMemInStreamBuf::setbuf(char *data, std::streamsize length)
{
    // A length too large for streamsize arrives here negative and is treated as empty, like null
    // data.
    if (!data || length < 0) {
        length = 0;
    }
    setg(data, data, data + length);
    return this;
}

}  // close namespace pimsb
}  // close namespace VantrelLP
