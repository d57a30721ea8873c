// wynber_testbytes.cpp                                               -*-C++-*-
#include <wynber_testbytes.h>

#include <cctype>
#include <cstdio>
#include <new>
#include <stdexcept>

namespace VantrelLP {
namespace wynber {
namespace testbytes {

// Converts between hex text and octets for the tests and supplies stream buffers that misbehave on
// purpose: one hides how much input remains, one stops accepting output at a limit and one throws
// on output. The buffers set up no put area, so each write reaches their overrides.
std::string fromHex(const std::string &hex)
{
    std::string octets;
    int pending = -1;
    for (char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw std::invalid_argument("bad hex text: " + hex);
        }
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        // The first digit of a pair waits here: for "A3", 10 is kept and then 10 * 16 + 3 = 163 is
        // stored. Blanks may even split a pair.
        if (pending < 0) {
            pending = digit;
        }
        else {
            octets.push_back(static_cast<char>(pending * 16 + digit));
            pending = -1;
        }
    }
    if (pending >= 0) {
        throw std::invalid_argument("odd hex text: " + hex);
    }
    return octets;
}

std::string toHex(const std::string &octets)
{
    std::string hex;
    char pair[4];
    for (char c : octets) {
        // Four chars hold a blank, two digits and the terminator. Without the unsigned cast a
        // negative char would print as eight digits.
        std::snprintf(pair, sizeof pair, hex.empty() ? "%02X" : " %02X",
                      static_cast<unsigned char>(c));
        hex += pair;
    }
    return hex;
}

std::string textOf(const std::pair<const char *, const char *> &range)
{
    return range.first ? std::string(range.first, range.second) : std::string();
}

TrickleInStreamBuf::int_type TrickleInStreamBuf::underflow()
{
    if (gptr() && gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (d_next >= d_octets.size()) {
        return traits_type::eof();
    }
    d_current = d_octets[d_next++];
    // The get area is this single member, so the next call may overwrite it only once its octet
    // has been consumed.
    setg(&d_current, &d_current, &d_current + 1);
    return traits_type::to_int_type(d_current);
}

LimitedOutStreamBuf::int_type LimitedOutStreamBuf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()) || d_octets.size() >= d_limit) {
        return traits_type::eof();
    }
    d_octets.push_back(traits_type::to_char_type(c));
    return c;
}

std::streamsize LimitedOutStreamBuf::xsputn(const char *s, std::streamsize n)
{
    std::streamsize taken = 0;
    while (taken < n && d_octets.size() < d_limit) {
        d_octets.push_back(s[taken++]);
    }
    // A count below n tells the caller that the limit was hit; the octets that fitted stay stored.
    return taken;
}

ThrowingOutStreamBuf::int_type ThrowingOutStreamBuf::overflow(int_type)
{
    throw std::bad_alloc();
}

std::streamsize ThrowingOutStreamBuf::xsputn(const char *, std::streamsize)
{
    throw std::bad_alloc();
}

}  // close namespace testbytes
}  // close namespace wynber
}  // close namespace VantrelLP
