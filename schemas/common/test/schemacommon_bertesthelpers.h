// schemacommon_bertesthelpers.h                                      -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_BERTESTHELPERS
#define INCLUDED_SCHEMACOMMON_BERTESTHELPERS

// Test helpers for the BER encoding of schema values: octets written as hex
// text (the codec's own test helpers), encoding a value to octets and decoding octets into a value with
// the decoder's diagnostic text.

#include <pimsb_fixedmeminstreambuf.h>
#include <pimsb_memoutstreambuf.h>

#include <wynber_berdecoder.h>
#include <wynber_berencoder.h>
#include <wynber_testbytes.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace VantrelLP {
namespace schemacommon {
namespace bertest {

using wynber::testbytes::fromHex;
using wynber::testbytes::textOf;
using wynber::testbytes::toHex;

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
