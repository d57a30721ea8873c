// pimsb_memoutstreambuf.h                                            -*-C++-*-
#ifndef INCLUDED_PIMSB_MEMOUTSTREAMBUF
#define INCLUDED_PIMSB_MEMOUTSTREAMBUF

// A growable output stream buffer over allocator memory. The put area is one
// block: its start is the start of the written bytes, the put pointer their
// end, and the end of the put area the capacity. The block grows
// geometrically from 256 bytes; it stays owned by the stream buffer, so
// callers copy the bytes out ('data()', 'length()') before destroying it.

#include <qorma_allocator.h>

#include <cstddef>
#include <cstdint>
#include <streambuf>

namespace VantrelLP {
namespace pimsb {

// Output stream buffer that collects every write in one growable block.
// Positioning moves only backwards (or not at all) within the written bytes;
// the position reached becomes the written length.
class MemOutStreamBuf : public std::streambuf {
  public:
    // Makes an empty buffer (capacity 0) whose blocks come from 'allocator',
    // or from the process default when null. Takes no memory.
    explicit MemOutStreamBuf(qorma::Allocator *allocator = nullptr);

    // Returns the block to the allocator.
    ~MemOutStreamBuf() override;

    MemOutStreamBuf(const MemOutStreamBuf &) = delete;
    MemOutStreamBuf &operator=(const MemOutStreamBuf &) = delete;

    // Returns the start of the written bytes (null before the first write).
    const char *data() const { return pbase(); }

    // Returns the number of bytes written.
    std::size_t length() const { return static_cast<std::size_t>(pptr() - pbase()); }

    // Returns the size of the current block.
    std::size_t capacity() const { return static_cast<std::size_t>(epptr() - pbase()); }

    // Returns the capacity that growth from 'current' chooses to hold at
    // least 'needed' bytes: from 'current' (256 when 0) doubled until it
    // reaches 'needed' up to 0x3FFFFFFF, else needed / 2 + 0x3FFFFFFF with the
    // lowest bit set, never less than 'needed'. 'current' itself when it
    // already holds 'needed'.
    static std::uint64_t grownCapacity(std::uint64_t current, std::uint64_t needed);

  protected:
    // Writes 'c' (end of file writes nothing and gives 0) and returns it as
    // an unsigned character value.
    int_type overflow(int_type c) override;

    // Writes 'n' bytes, growing as needed, and returns 'n'.
    std::streamsize xsputn(const char *bytes, std::streamsize n) override;

    // Moves the put position backwards within the written bytes; gives
    // position -1 and changes nothing for the input side or a target outside
    // 0..length.
    pos_type seekoff(off_type                offset,
                     std::ios_base::seekdir  direction,
                     std::ios_base::openmode which) override;

    // As 'seekoff'(position, beginning, which).
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

  private:
    // Grows the block to hold at least 'needed' bytes; raises
    // 'std::bad_alloc' for more than a 32-bit size or when the allocator
    // fails.
    void grow(std::uint64_t needed);

    // Makes [begin, end) the put area with 'written' bytes written.
    void setPutArea(char *begin, char *end, std::size_t written);

    qorma::Allocator *d_allocator;  // source of the block
};

}  // close namespace pimsb
}  // close namespace VantrelLP

#endif
