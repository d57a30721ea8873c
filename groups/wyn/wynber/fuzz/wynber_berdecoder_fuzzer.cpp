// wynber_berdecoder_fuzzer.cpp                                       -*-C++-*-
//
// Decodes arbitrary octets into the test schema type. Any input must end in
// a result code with a diagnostic (never a crash, a hang or an exception),
// and whatever decodes must encode again and decode to the same value.

#include <wynber_berdecoder.h>
#include <wynber_berencoder.h>
#include <wynber_testschema.h>

#include <pimsb_fixedmeminstreambuf.h>
#include <pimsb_memoutstreambuf.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *octets = reinterpret_cast<const char *>(data);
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
    }
    return 0;
}
