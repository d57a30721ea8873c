// schemacommon_bertesthelpers.h                                      -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_BERTESTHELPERS
#define INCLUDED_SCHEMACOMMON_BERTESTHELPERS

// Test helpers for the BER encoding of schema values: octets written as hex
// text, encoding a value to octets and decoding octets into a value with
// the decoder's diagnostic text.

#include <pimsb_fixedmeminstreambuf.h>
#include <pimsb_memoutstreambuf.h>

#include <wynber_berdecoder.h>
#include <wynber_berencoder.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

namespace VantrelLP {
namespace schemacommon {
namespace bertest {

// Returns the octets of 'hex': pairs of hex digits, blanks between them
// ignored. Anything else is a mistake in the test.
inline std::string fromHex(const std::string &hex)
{
    std::string octets;
    int pending = -1;
    for (char c : hex) {
        if (c == ' ') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw std::invalid_argument("bad hex text: " + hex);
        }
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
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

// Returns 'octets' as upper-case hex pairs separated by blanks.
inline std::string toHex(const std::string &octets)
{
    std::string hex;
    char pair[4];
    for (unsigned char c : octets) {
        std::snprintf(pair, sizeof pair, hex.empty() ? "%02X" : " %02X", c);
        hex += pair;
    }
    return hex;
}

// Returns the text between the two pointers of 'range'.
inline std::string textOf(const std::pair<const char *, const char *> &range)
{
    return range.first ? std::string(range.first, range.second) : std::string();
}

// The outcome of one encode: the encoder's result, the octets written and
// the encoder's diagnostic text.
struct Encoded {
    int result;
    std::string octets;
    std::string diagnostics;
};

// Encodes 'value' with 'options' (null: none) into a fresh memory buffer.
template <class T>
Encoded encode(const T &value, const wynber::BerEncoderOptions *options = nullptr)
{
    wynber::BerEncoder encoder(options);
    pimsb::MemOutStreamBuf buffer;
    Encoded encoded;
    encoded.result = encoder.encode(&buffer, value);
    encoded.octets.assign(buffer.data(), buffer.length());
    encoded.diagnostics = textOf(encoder.diagnosticText());
    return encoded;
}

// Returns the encoding of 'value' in hex; the encode must succeed.
template <class T>
std::string encodeHex(const T &value, const wynber::BerEncoderOptions *options = nullptr)
{
    Encoded encoded = encode(value, options);
    if (encoded.result != 0) {
        throw std::runtime_error("encode failed: " + encoded.diagnostics);
    }
    return toHex(encoded.octets);
}

// The outcome of one decode: the decoder's result, its diagnostic text and
// the number of unknown elements it skipped.
struct Decoded {
    int result;
    std::string diagnostics;
    int skipped;
};

// Decodes 'octets' into 'value' with 'options' (null: none).
template <class T>
Decoded decode(const std::string &octets, T *value,
               const wynber::BerDecoderOptions *options = nullptr)
{
    wynber::BerDecoder decoder(options);
    pimsb::FixedMemInStreamBuf buffer(octets.data(), octets.size());
    Decoded decoded;
    decoded.result = decoder.decode(&buffer, value);
    decoded.diagnostics = textOf(decoder.diagnosticText());
    decoded.skipped     = decoder.skippedCount();
    return decoded;
}

// Returns the first line of 'text' without its newline.
inline std::string firstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

}  // close namespace bertest
}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
