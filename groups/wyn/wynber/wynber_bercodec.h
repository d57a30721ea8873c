// wynber_bercodec.h                                                  -*-C++-*-
#ifndef INCLUDED_WYNBER_BERCODEC
#define INCLUDED_WYNBER_BERCODEC

// The point where the generic BER encoder and decoder meet the encode and
// decode routines of a schema type. The entries 'BerEncoder::encode' and
// 'BerDecoder::decode' write and read the root element themselves
// (UNIVERSAL 16, CONSTRUCTED) and reach the members of the value through
// 'BerCodec<T>':
//
//   int BerCodec<T>::encodeMembers(BerEncoder& encoder, const T& value);
//     Writes the members of the sequence 'value' (between the root's
//     identifier and length octets and its end-of-contents octets) through
//     'encoder'; returns 0, or -1 after reporting what failed.
//
//   int BerCodec<T>::decodeMembers(BerElementFrame& frame, T& value);
//     'frame' holds the sequence element whose identifier and length were
//     read; checks that it is CONSTRUCTED and decodes its members into
//     'value' until the frame has no more content (the caller then finishes
//     the element); returns 0, or the frame's failure result (2).
//
// The primary template forwards to the free functions 'berEncodeMembers'
// and 'berDecodeMembers' with the same arguments, found by argument-
// dependent lookup in the namespace of 'T'. A family of types can instead
// give one partial definition of 'BerCodec' for all of its members,
// selected through the second parameter.

namespace VantrelLP {
namespace wynber {

class BerEncoder;
class BerElementFrame;

template <class T, class Enable = void>
struct BerCodec {
    static int encodeMembers(BerEncoder &encoder, const T &value)
    {
        return berEncodeMembers(encoder, value);
    }

    static int decodeMembers(BerElementFrame &frame, T &value)
    {
        return berDecodeMembers(frame, value);
    }
};

}  // close namespace wynber
}  // close namespace VantrelLP

#endif
