// pimsb_fixedmeminstreambuf.h                                        -*-C++-*-
#ifndef INCLUDED_PIMSB_FIXEDMEMINSTREAMBUF
#define INCLUDED_PIMSB_FIXEDMEMINSTREAMBUF

// An input stream buffer over a caller's fixed memory range. The get area is
// the whole range and the read position is the get pointer; reading past the
// end yields end of file. Nothing is copied but the bytes asked for.

#include <cstddef>
#include <streambuf>

namespace VantrelLP {
namespace pimsb {

// Input stream buffer that reads a fixed range it does not own; the range
// must outlive it.
class FixedMemInStreamBuf : public std::streambuf {
  public:
    // Reads from 'length' bytes at 'data' (an empty range when null).
    FixedMemInStreamBuf(const char *data = nullptr, std::size_t length = 0);

    ~FixedMemInStreamBuf() override;

    FixedMemInStreamBuf(const FixedMemInStreamBuf &) = delete;
    FixedMemInStreamBuf &operator=(const FixedMemInStreamBuf &) = delete;

  protected:
    // Returns the number of bytes after the read position, or -1 when none.
    std::streamsize showmanyc() override;

    // Copies min('n', remaining) bytes, advances and returns that count.
    std::streamsize xsgetn(char *destination, std::streamsize n) override;

    // Moves the read position to base + 'offset' (base 0, the position or
    // the length); gives position -1 and changes nothing for the output side,
    // an unknown direction or a target outside 0..length.
    pos_type seekoff(off_type                offset,
                     std::ios_base::seekdir  direction,
                     std::ios_base::openmode which) override;

    // As 'seekoff'(position, beginning, which).
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

    // Reads from 'length' bytes at 'data' from their start; returns this.
    std::streambuf *setbuf(char *data, std::streamsize length) override;
};

}  // close namespace pimsb
}  // close namespace VantrelLP

#endif
