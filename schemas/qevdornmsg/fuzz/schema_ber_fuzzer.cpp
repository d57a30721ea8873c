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

#include <KestrineFuzz.h>

#include <pimsb_fixedmeminstreambuf.h>
#include <pimsb_memoutstreambuf.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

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

// Returns the encoding of 'value'; aborts when it cannot be encoded.
template <class T>
std::string encodeOrDie(const T &value)
{
    wynber::BerEncoder encoder;
    pimsb::MemOutStreamBuf buffer;
    if (encoder.encode(&buffer, value) != 0) {
        std::abort();
    }
    return std::string(buffer.data(), buffer.length());
}

// The value as it prints (the received events have no encoder).
template <class T>
std::string printed(const T &value)
{
    std::ostringstream out;
    value.print(out, 0, 4);
    return out.str();
}

// Decodes the octets once more through a stream that shows them in pieces
// (one octet at a time, then in the pieces the octets choose) and cannot tell
// how many remain: the outcome must be the same, and a value the same value.
template <class T>
void checkPiecewise(const std::uint8_t *data, std::size_t size, int whole, const T &value)
{
    const std::vector<std::vector<std::size_t> > cuts = {
        {1}, KestrineFuzz::PiecesFromOctets(data, size)};
    for (const std::vector<std::size_t> &pieces : cuts) {
        KestrineFuzz::PiecewiseInStreamBuf buffer(reinterpret_cast<const char *>(data), size, pieces);
        wynber::BerDecoder decoder;
        T again;
        const int rc = decoder.decode(&buffer, &again);
        KestrineFuzz::Check((rc == 0) == (whole == 0));
        if (rc == 0) {
            KestrineFuzz::Check(printed(again) == printed(value));
        }
    }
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

    KestrineFuzz::MemoryScope memory;

    qevremotecontroller::Event remoteEvent;
    const int remote = decodeFrom(octets, size, &remoteEvent);
    checkPiecewise(data, size, remote, remoteEvent);

    qevlocalcontroller::Event localEvent;
    const int local = decodeFrom(octets, size, &localEvent);
    checkPiecewise(data, size, local, localEvent);

    qevdornmsg::Envelope envelope;
    const int whole = decodeFrom(octets, size, &envelope);
    if (whole == 0) {
        checkEnvelopeRoundTrip(envelope);
    }
    checkPiecewise(data, size, whole, envelope);

    // The values and their encodings grow with the octets that pay for them,
    // never with a length the peer declares.
    KestrineFuzz::Check(memory.Growth() <= 256 * 1024 + 512 * static_cast<long long>(size));
    return 0;
}
