// schema_ber_fuzzer.cpp                                              -*-C++-*-
//
// Decodes arbitrary octets as each of the three messages the client
// receives: the remote-controller 'Event', the local-controller 'Event' and
// the envelope. A decode may fail but must neither crash nor hang nor take
// memory the input does not pay for. An envelope that decodes must encode,
// decode and encode again to the same octets.

#include <qevdornmsg_messages.h>
#include <qevlocalcontroller_messages.h>
#include <qevremotecontroller_messages.h>
#include <schemacommon_bercodec.h>

#include <pimsb_fixedmeminstreambuf.h>
#include <pimsb_memoutstreambuf.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace VantrelLP;

// Decodes 'size' octets at 'data' into 'value'; returns the decoder's result.
template <class T>
int decodeFrom(const char *data, std::size_t size, T *value)
{
    wynber::BerDecoder decoder;
    pimsb::FixedMemInStreamBuf buffer(data, size);
    return decoder.decode(&buffer, value);
}

// Returns the encoding of 'envelope'; aborts when it cannot be encoded.
std::string encodeOrDie(const qevdornmsg::Envelope &envelope)
{
    wynber::BerEncoder encoder;
    pimsb::MemOutStreamBuf buffer;
    if (encoder.encode(&buffer, envelope) != 0) {
        std::abort();
    }
    return std::string(buffer.data(), buffer.length());
}

// Checks that a decoded envelope survives encode, decode, encode unchanged.
void checkEnvelopeRoundTrip(const qevdornmsg::Envelope &envelope)
{
    const std::string first = encodeOrDie(envelope);
    qevdornmsg::Envelope again;
    if (decodeFrom(first.data(), first.size(), &again) != 0 || encodeOrDie(again) != first) {
        std::abort();
    }
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *octets = reinterpret_cast<const char *>(data);

    qevremotecontroller::Event remoteEvent;
    decodeFrom(octets, size, &remoteEvent);

    qevlocalcontroller::Event localEvent;
    decodeFrom(octets, size, &localEvent);

    qevdornmsg::Envelope envelope;
    if (decodeFrom(octets, size, &envelope) == 0) {
        checkEnvelopeRoundTrip(envelope);
    }
    return 0;
}
