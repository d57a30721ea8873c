// pimsb_fixedmemoutstreambuf.h                                       -*-C++-*-
#ifndef INCLUDED_PIMSB_FIXEDMEMOUTSTREAMBUF
#define INCLUDED_PIMSB_FIXEDMEMOUTSTREAMBUF

// An output stream buffer over a caller's fixed buffer that stops at its end:
// a write stores what fits and reports the count stored; a stream over it
// sets badbit when a write does not fit.

#include <cstddef>
#include <streambuf>

namespace VantrelLP {
namespace pimsb {

// Output stream buffer into a fixed buffer it does not own; the buffer must
// outlive it.
class FixedMemOutStreamBuf : public std::streambuf {
  public:
    // Writes into 'size' bytes at 'buffer' (none when null), from its start.
    FixedMemOutStreamBuf(char *buffer = nullptr, std::size_t size = 0);

    ~FixedMemOutStreamBuf() override;

    FixedMemOutStreamBuf(const FixedMemOutStreamBuf &) = delete;
    FixedMemOutStreamBuf &operator=(const FixedMemOutStreamBuf &) = delete;

    // Returns the start of the buffer.
    const char *data() const { return pbase(); }

    // Returns the number of bytes written.
    std::size_t length() const { return static_cast<std::size_t>(pptr() - pbase()); }

  protected:
    // As 'MemOutStreamBuf::seekoff': only backward moves within the written
    // bytes succeed, and the position reached becomes the written length.
    pos_type seekoff(off_type                offset,
                     std::ios_base::seekdir  direction,
                     std::ios_base::openmode which) override;

    // As 'seekoff'(position, beginning, which).
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

    // Writes into 'size' bytes at 'buffer' from its start; returns this.
    std::streambuf *setbuf(char *buffer, std::streamsize size) override;
};

}  // close namespace pimsb
}  // close namespace VantrelLP

#endif
