// wynber_testbytes.h                                                 -*-C++-*-
#ifndef INCLUDED_WYNBER_TESTBYTES
#define INCLUDED_WYNBER_TESTBYTES

// Octet helpers for the codec's tests: hex text to octets and back, and an
// input buffer that cannot tell how many octets remain.

#include <cstddef>
#include <streambuf>
#include <string>
#include <utility>

namespace VantrelLP {
namespace wynber {
namespace testbytes {

// Returns the octets of 'hex' ("30 80 00 00"; blanks are ignored). Anything
// but hex digit pairs is a mistake in the test: 'std::invalid_argument'.
std::string fromHex(const std::string &hex);

// Returns 'octets' as upper-case hex pairs separated by blanks.
std::string toHex(const std::string &octets);

// Returns the text between the two pointers of 'range' (a codec's
// diagnostic text); empty when they are null.
std::string textOf(const std::pair<const char *, const char *> &range);

// An input stream buffer over a string that hands out one octet at a time
// and supports no positioning, so the codec cannot learn what remains.
class TrickleInStreamBuf : public std::streambuf {
  public:
    explicit TrickleInStreamBuf(const std::string &octets) : d_octets(octets) {}

  protected:
    int_type underflow() override;

  private:
    std::string d_octets;
    std::size_t d_next = 0;
    char d_current = 0;
};

// An output stream buffer that takes 'limit' octets and refuses the rest.
class LimitedOutStreamBuf : public std::streambuf {
  public:
    explicit LimitedOutStreamBuf(std::size_t limit) : d_limit(limit) {}
    const std::string &octets() const { return d_octets; }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *s, std::streamsize n) override;

  private:
    std::size_t d_limit;
    std::string d_octets;
};

// An output stream buffer whose every write throws 'std::bad_alloc'.
class ThrowingOutStreamBuf : public std::streambuf {
  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *s, std::streamsize n) override;
};

}  // close namespace testbytes
}  // close namespace wynber
}  // close namespace VantrelLP

#endif
