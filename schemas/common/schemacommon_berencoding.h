// schemacommon_berencoding.h                                         -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_BERENCODING
#define INCLUDED_SCHEMACOMMON_BERENCODING

// The BER encoding of every generated schema type that the client sends,
// written once for all of them over their member tables, on the operations
// of 'wynber::BerEncoder'. 'schemacommon_bercodec' makes 'BerEncoder::encode'
// use them for every generated sequence type as the root (UNIVERSAL 16).
//
// A sequence member or a choice selection is tagged CONTEXT with its id, an
// array element UNIVERSAL with the number of its kind (2 int, 9 double, 12
// string, 16 sequence or choice). Every constructed element has the
// indefinite length and ends with 00 00; a choice holds its one selection
// inside an inner wrapper, CONTEXT CONSTRUCTED 0, and without a selection
// is an empty wrapper (or a failure when the options disable unselected
// choices). A null nullable member writes nothing; an empty array is
// written empty or, when the options say so, left out. A failing member,
// selection or element adds its diagnostic line through the encoder,
// innermost first, e.g.
//
//   ERROR: depth=2 tag=(CTX-3) name=request
//   ERROR: depth=1 tag=(UNV-SEQUENCE)

#include <schemacommon_allocator.h>
#include <schemacommon_bertags.h>
#include <schemacommon_memberinfo.h>
#include <schemacommon_nullable.h>
#include <schemacommon_sequence.h>

#include <wynber_bercodec.h>
#include <wynber_berconstants.h>
#include <wynber_berencoder.h>

#include <pimt_datetimewithoffset.h>

#include <streambuf>
#include <type_traits>

namespace VantrelLP {
namespace schemacommon {
namespace berencoding {

template <class T>
int encodeValue(wynber::BerEncoder &encoder, const T &value, int tagClass, int tagNumber,
                int mode);

// The visitor that writes each member of a sequence, or the selection of a
// choice, tagged CONTEXT with its id; a failure adds the member's line.
class MemberEncoder {
  public:
    explicit MemberEncoder(wynber::BerEncoder &encoder)
    : d_encoder(encoder)
    {
    }

    template <class T>
    int operator()(const T &value, const MemberInfo &info)
    {
        if (encodeValue(d_encoder, value, wynber::BerConstants::e_CONTEXT, info.id,
                        info.formattingMode) != 0) {
            d_encoder.reportError(wynber::BerConstants::e_CONTEXT, info.id, info.name);
            return -1;
        }
        return 0;
    }

  private:
    wynber::BerEncoder &d_encoder;
};

// Writes the members of the sequence 'value' in id order, without the
// sequence's own identifier, length and end.
template <class T>
int encodeMembers(wynber::BerEncoder &encoder, const T &value)
{
    static_assert(T::k_DIRECTIONS & Direction::e_ENCODE, "the type is not sent");
    return value.visitMembers(MemberEncoder(encoder));
}

// Writes the identifier (tagClass, CONSTRUCTED, tagNumber) and the
// indefinite length; 0 or -1.
inline int openConstructed(wynber::BerEncoder &encoder, int tagClass, int tagNumber)
{
    std::streambuf *out = encoder.streamBuffer();
    return wynber::writeIdentifierOctets(out, tagClass, wynber::BerConstants::e_CONSTRUCTED,
                                         tagNumber) != 0 ||
                   wynber::writeIndefiniteLength(out) != 0
               ? -1
               : 0;
}

// Writes the choice 'value' as a constructed element holding the inner
// wrapper and, inside it, the current selection, if any, one level deeper.
template <class T>
int encodeChoice(wynber::BerEncoder &encoder, const T &value, int tagClass, int tagNumber)
{
    static_assert(T::k_DIRECTIONS & Direction::e_ENCODE, "the type is not sent");
    if (value.selectionId() < 0 && encoder.options()->DisableUnselectedChoiceEncoding) {
        encoder.reportError(tagClass, tagNumber);
        return -1;
    }
    if (openConstructed(encoder, tagClass, tagNumber) != 0 ||
        openConstructed(encoder, wynber::BerConstants::e_CONTEXT, 0) != 0) {
        return -1;
    }
    if (value.selectionId() >= 0) {
        wynber::BerEncoderDepthGuard guard(&encoder);
        if (value.visitSelection(MemberEncoder(encoder)) != 0) {
            return -1;
        }
    }
    std::streambuf *out = encoder.streamBuffer();
    return wynber::writeEndOfContents(out) != 0 || wynber::writeEndOfContents(out) != 0 ? -1 : 0;
}

// Writes 'value' of any member kind as one element with the given tag.
template <class T>
int encodeValue(wynber::BerEncoder &encoder, const T &value, int tagClass, int tagNumber,
                int mode)
{
    if constexpr (std::is_same<T, int>::value || std::is_same<T, double>::value ||
                  std::is_same<T, pimt::DatetimeWithOffset>::value) {
        return encoder.encodePrimitive(tagClass, tagNumber, value);
    }
    else if constexpr (std::is_same<T, String>::value) {
        return encoder.encodeString(tagClass, tagNumber, value);
    }
    else if constexpr (std::is_same<T, Octets>::value) {
        return encoder.encodeByteVector(value, tagClass, tagNumber, mode);
    }
    else if constexpr (IsNullable<T>::value) {
        return value.isNull() ? 0 : encodeValue(encoder, value.value(), tagClass, tagNumber, mode);
    }
    else if constexpr (IsArray<T>::value) {
        using Element    = typename T::value_type;
        const int number = elementTagNumber<Element>(mode);
        return encoder.encodeArray(value, tagClass, tagNumber, number,
                                   [&encoder, number, mode](const Element &element) {
                                       return encodeValue(encoder, element,
                                                          wynber::BerConstants::e_UNIVERSAL,
                                                          number, mode);
                                   });
    }
    else if constexpr (isSequence<T>()) {
        return encoder.encodeConstructed(tagClass, tagNumber,
                                         [&encoder, &value]() { return encodeMembers(encoder, value); });
    }
    else {
        static_assert(isChoice<T>(), "no encoding for this member kind");
        return encodeChoice(encoder, value, tagClass, tagNumber);
    }
}

}  // close namespace berencoding
}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
