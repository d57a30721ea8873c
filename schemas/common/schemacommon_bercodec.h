// schemacommon_bercodec.h                                            -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_BERCODEC
#define INCLUDED_SCHEMACOMMON_BERCODEC

// Connects the generated schema types to the BER codec: with this header
// included, 'wynber::BerEncoder::encode' and 'wynber::BerDecoder::decode'
// take any generated sequence type as the root element (UNIVERSAL 16) and
// reach its members through the generic routines of
// schemacommon_berencoding and schemacommon_berdecoding. The messages that
// travel are the remote-controller and local-controller 'Operation' (sent)
// and 'Event' (received), and the envelope, both ways.

#include <schemacommon_berdecoding.h>
#include <schemacommon_berencoding.h>
#include <schemacommon_sequence.h>

#include <wynber_bercodec.h>
#include <wynber_berdecoder.h>
#include <wynber_berencoder.h>

#include <type_traits>

namespace VantrelLP {
namespace wynber {

// The member routines of every generated sequence type as a root.
template <class T>
struct BerCodec<T, std::enable_if_t<schemacommon::isSequence<T>()>> {
    // Writes the members of 'value' in id order; 0 or -1.
    static int encodeMembers(BerEncoder &encoder, const T &value)
    {
        return schemacommon::berencoding::encodeMembers(encoder, value);
    }

    // Reads the members of 'value' from the root element of 'frame', which
    // must be CONSTRUCTED; 0 or the failure result.
    static int decodeMembers(BerElementFrame &frame, T &value)
    {
        return schemacommon::berdecoding::decodeRoot(frame, value);
    }
};

}  // close namespace wynber
}  // close namespace VantrelLP

#endif
