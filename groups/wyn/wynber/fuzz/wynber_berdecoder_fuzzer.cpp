// wynber_berdecoder_fuzzer.cpp                                       -*-C++-*-
//
// Decodes arbitrary octets into the test schema type. Any input must end in
// a result code with a diagnostic (never a crash, a hang or an exception),
// and whatever decodes must encode again and decode to the same value. The
// same octets read through a stream that shows them in pieces (one octet at
// a time, then in pieces the octets choose) and cannot tell how many remain
// must give the same result, the same value and the same diagnostic. The
// heap held stays within a bound of the input.

#include <wynber_berdecoder.h>
#include <wynber_berencoder.h>
#include <wynber_testschema.h>

#include <KestrineFuzz.h>

#include <pimsb_fixedmeminstreambuf.h>
#include <pimsb_memoutstreambuf.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace VantrelLP;
using wynber::testschema::TestMessage;

namespace {

// Ends the run when 'condition' does not hold.
void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Checks that a failed decode left a diagnostic that begins with "ERROR: ".
void requireDiagnostic(const wynber::BerDecoder &decoder)
{
    const std::pair<const char *, const char *> text = decoder.diagnosticText();
    require(text.first && text.second - text.first >= 7 && std::memcmp(text.first, "ERROR: ", 7) == 0);
}

// Encodes 'message' with full date-time precision, decodes it again and
// checks that the same value comes back.
void requireRoundTrip(TestMessage message)
{
    wynber::BerEncoderOptions options;
    options.DatetimeFractionalSecondPrecision = 6;
    wynber::BerEncoder encoder(&options);
    pimsb::MemOutStreamBuf out;
    require(encoder.encode(&out, message) == 0);

    pimsb::FixedMemInStreamBuf in(out.data(), out.length());
    wynber::BerDecoder decoder;
    TestMessage again;
    require(decoder.decode(&in, &again) == 0);
    if (std::isnan(message.ratio) && std::isnan(again.ratio)) {
        again.ratio = message.ratio = 0.0;  // a NaN equals no value
    }
    require(again == message);
}

// The result, value and diagnostic of one decode of a stream buffer.
struct Decoded {
    int         rc;
    TestMessage message;
    std::string diagnostic;
};

void decodeInto(std::streambuf *in, const wynber::BerDecoderOptions *options, Decoded *out)
{
    wynber::BerDecoder decoder(options);
    out->rc = decoder.decode(in, &out->message);
    const std::pair<const char *, const char *> text = decoder.diagnosticText();
    if (text.first) {
        out->diagnostic.assign(text.first, text.second);
    }
}

// Two decodes of the same octets agree: result, value (a NaN equals a NaN)
// and diagnostic.
void requireSame(Decoded *whole, Decoded *piecewise)
{
    require(whole->rc == piecewise->rc);
    require(whole->diagnostic == piecewise->diagnostic);
    if (std::isnan(whole->message.ratio) && std::isnan(piecewise->message.ratio)) {
        whole->message.ratio = piecewise->message.ratio = 0.0;
    }
    require(whole->message == piecewise->message);
}

// Decodes the octets again in pieces, with and without 'options', and
// requires the outcome of the whole-buffer decode of each.
void checkPiecewise(const std::uint8_t *data, std::size_t size,
                    const wynber::BerDecoderOptions *options)
{
    const char *octets = reinterpret_cast<const char *>(data);
    Decoded whole;
    {
        pimsb::FixedMemInStreamBuf in(octets, size);
        decodeInto(&in, options, &whole);
    }
    const std::vector<std::vector<std::size_t> > cuts = {
        {1}, KestrineFuzz::PiecesFromOctets(data, size)};
    for (const std::vector<std::size_t> &pieces : cuts) {
        KestrineFuzz::PiecewiseInStreamBuf in(octets, size, pieces);
        Decoded piecewise;
        decodeInto(&in, options, &piecewise);
        Decoded expected = whole;
        requireSame(&expected, &piecewise);
    }
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *octets = reinterpret_cast<const char *>(data);
    KestrineFuzz::MemoryScope memory;
    {
        pimsb::FixedMemInStreamBuf in(octets, size);
        wynber::BerDecoder decoder;
        TestMessage message;
        if (decoder.decode(&in, &message) == 0) {
            requireRoundTrip(message);
        }
        else {
            requireDiagnostic(decoder);
        }
    }
    {
        wynber::BerDecoderOptions options;
        options.TraceLevel = 1;
        options.MaxDepth = 6;
        options.MaxSequenceSize = 16;
        options.DefaultEmptyStrings = false;
        pimsb::FixedMemInStreamBuf in(octets, size);
        wynber::BerDecoder decoder(&options);
        TestMessage message;
        decoder.decode(&in, &message);
        checkPiecewise(data, size, &options);
    }
    checkPiecewise(data, size, nullptr);

    // The values, their encodings and the diagnostics grow with the octets
    // that pay for them, never with a length the input declares.
    require(memory.Growth() <= 256 * 1024 + 512 * static_cast<long long>(size));
    return 0;
}
