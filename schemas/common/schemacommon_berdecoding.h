// schemacommon_berdecoding.h                                         -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_BERDECODING
#define INCLUDED_SCHEMACOMMON_BERDECODING

// The BER decoding of every generated schema type that the client receives,
// written once for all of them over their member tables and the decoder's
// element frames. Members may come in any order and any number of times;
// unknown members and selections are skipped (unless the options forbid
// it); a choice takes at most one selection inside its inner wrapper. Each
// check that fails reports its message on the frame where it failed, which
// adds the chain of open elements to the decoder's diagnostic text, and
// ends the decode.

#include <schemacommon_allocator.h>
#include <schemacommon_memberinfo.h>
#include <schemacommon_nullable.h>
#include <schemacommon_sequence.h>

#include <wynber_berconstants.h>
#include <wynber_berdecoder.h>
#include <wynber_berdecoderoptions.h>
#include <wynber_berutil.h>

#include <pimt_datetimewithoffset.h>

#include <cstdint>
#include <streambuf>
#include <type_traits>

namespace VantrelLP {
namespace schemacommon {
namespace berdecoding {

template <class T>
struct IsArray : std::false_type {
};
template <class T>
struct IsArray<Array<T>> : std::true_type {
};

template <class T>
struct IsNullable : std::false_type {
};
template <class T>
struct IsNullable<Nullable<T>> : std::true_type {
};

template <class T>
int decodeValue(wynber::BerElementFrame &frame, T &value);

// Returns the UNIVERSAL tag number that an array element of kind 'T' must
// carry in an array member of formatting mode 'mode'.
template <class T>
int elementTagNumber(int mode)
{
    if constexpr (std::is_same<T, int>::value) {
        return 2;
    }
    else if constexpr (std::is_same<T, double>::value) {
        return 9;
    }
    else if constexpr (std::is_same<T, String>::value) {
        return (mode & 7) == 2 || (mode & 7) == 3 ? 4 : 12;
    }
    else {
        static_assert(isSequence<T>() || isChoice<T>(), "no array element of this kind");
        return 16;
    }
}

// The visitor that decodes one member, or one selection, into the frame
// already opened for it: the frame takes the member's name and formatting
// mode first, so that diagnostics name it.
class MemberDecoder {
  public:
    explicit MemberDecoder(wynber::BerElementFrame &frame)
    : d_frame(frame)
    {
    }

    template <class T>
    int operator()(T &value, const MemberInfo &info)
    {
        d_frame.setFormattingMode(info.formattingMode);
        d_frame.setFieldName(info.name);
        return decodeValue(d_frame, value);
    }

  private:
    wynber::BerElementFrame &d_frame;
};

// Skips the element of 'frame', which no member or selection names, and
// counts it.
inline int skipUnknown(wynber::BerElementFrame &frame)
{
    if (int rc = frame.skipElement()) {
        return rc;
    }
    frame.decoder()->incrementSkippedCount();
    return 0;
}

// Reads the members of the sequence 'value' from the constructed element of
// 'frame', in any order, skipping unknown ids.
template <class T>
int decodeSequence(wynber::BerElementFrame &frame, T &value)
{
    static_assert(T::k_DIRECTIONS & Direction::e_DECODE, "the type is not received");
    if (frame.tagForm() != wynber::BerConstants::e_CONSTRUCTED) {
        return frame.reportError("Expected CONSTRUCTED tag type for sequence");
    }
    while (frame.hasMoreContent()) {
        wynber::BerElementFrame member(frame.decoder());
        if (int rc = member.readTagAndLength()) {
            return rc;
        }
        if (member.tagClass() != wynber::BerConstants::e_CONTEXT) {
            return member.reportError("Expected CONTEXT tag class inside sequence");
        }
        int rc = T::memberInfo(member.tagNumber())
                     ? value.visitMember(MemberDecoder(member), member.tagNumber())
                     : skipUnknown(member);
        if (rc || (rc = member.finishElement())) {
            return rc;
        }
    }
    return 0;
}

// Reads the one selection inside the inner wrapper 'wrapper' into 'value';
// an unknown selection is skipped and leaves the choice as it was.
template <class T>
int decodeSelection(wynber::BerElementFrame &wrapper, T &value)
{
    wynber::BerElementFrame selection(wrapper.decoder());
    if (int rc = selection.readTagAndLength()) {
        return rc;
    }
    if (selection.tagClass() != wynber::BerConstants::e_CONTEXT) {
        return selection.reportError("Expected CONTEXT tag class for internal choice");
    }
    int rc = 0;
    if (!T::selectionInfo(selection.tagNumber())) {
        rc = skipUnknown(selection);
    }
    else {
        value.selectById(selection.tagNumber());
        rc = value.visitSelection(MemberDecoder(selection));
    }
    return rc ? rc : selection.finishElement();
}

// Reads the choice 'value' from the constructed element of 'frame': the
// inner wrapper, CONTEXT CONSTRUCTED 0, with at most one selection.
template <class T>
int decodeChoice(wynber::BerElementFrame &frame, T &value)
{
    static_assert(T::k_DIRECTIONS & Direction::e_DECODE, "the type is not received");
    if (frame.tagForm() != wynber::BerConstants::e_CONSTRUCTED) {
        return frame.reportError("Expected CONSTRUCTED tag type for choice");
    }
    wynber::BerElementFrame wrapper(frame.decoder());
    if (int rc = wrapper.readTagAndLength()) {
        return rc;
    }
    if (wrapper.tagClass() != wynber::BerConstants::e_CONTEXT) {
        return wrapper.reportError("Expected CONTEXT tag class for tagged choice");
    }
    if (wrapper.tagForm() != wynber::BerConstants::e_CONSTRUCTED) {
        return wrapper.reportError("Expected CONSTRUCTED tag type for tagged choice");
    }
    if (wrapper.tagNumber() != 0) {
        return wrapper.reportError("Expected 0 as a tag number for tagged choice");
    }
    if (wrapper.hasMoreContent()) {
        if (int rc = decodeSelection(wrapper, value)) {
            return rc;
        }
    }
    return wrapper.finishElement();
}

// Reads one array element of kind 'T' in the frame opened for it.
template <class T>
int decodeElement(wynber::BerElementFrame &element, T &value, int mode)
{
    if (int rc = element.readTagAndLength()) {
        return rc;
    }
    if (element.tagClass() != wynber::BerConstants::e_UNIVERSAL) {
        return element.reportError("Expected UNIVERSAL tag class");
    }
    if (element.tagNumber() != elementTagNumber<T>(mode)) {
        return element.reportError("Unexpected tag number");
    }
    if (int rc = decodeValue(element, value)) {
        return rc;
    }
    return element.finishElement();
}

// Appends the elements of the constructed element of 'frame' to 'array',
// no more than the options' maximum sequence size in all.
template <class T>
int decodeArray(wynber::BerElementFrame &frame, Array<T> &array)
{
    if (frame.tagForm() != wynber::BerConstants::e_CONSTRUCTED) {
        return frame.reportError("Expected CONSTRUCTED tag class for array");
    }
    const int mode = frame.formattingMode();
    while (frame.hasMoreContent()) {
        if (static_cast<long long>(array.size()) >= frame.decoder()->options()->MaxSequenceSize) {
            return frame.reportError("Array size exceeds the limit");
        }
        array.emplace_back();
        int rc = 0;
        {
            wynber::BerElementFrame element(frame.decoder());
            rc = decodeElement(element, array.back(), mode);
        }
        if (rc) {
            return frame.reportError("Error in decoding array element");
        }
    }
    return 0;
}

// Reads a primitive element's contents with 'read(streamBuffer, length)';
// on success the frame has consumed the whole element.
template <class Read>
int decodePrimitive(wynber::BerElementFrame &frame, Read read)
{
    if (frame.tagForm() != wynber::BerConstants::e_PRIMITIVE) {
        return frame.reportError("Expected PRIMITIVE tag type for simple type");
    }
    if (frame.length() < 0 || read(frame.decoder()->streamBuffer(), frame.length())) {
        return frame.reportError("Error reading value for simple type");
    }
    frame.setContentOctets(frame.length());
    return 0;
}

// Reads the one octet of a bool: any non-zero octet is true.
inline int readBoolValue(std::streambuf *streamBuffer, bool &value, int length)
{
    if (length != 1) {
        return -1;
    }
    const auto octet = streamBuffer->sbumpc();
    if (octet == std::char_traits<char>::eof()) {
        return -1;
    }
    value = octet != 0;
    return 0;
}

// Reads 'value' of any member kind from the element of 'frame', whose tag
// and length have been read.
template <class T>
int decodeValue(wynber::BerElementFrame &frame, T &value)
{
    auto *decoder = frame.decoder();
    if constexpr (std::is_same<T, int>::value) {
        return decodePrimitive(frame, [&](std::streambuf *sb, int length) {
            return wynber::readInt32Value(sb, &value, length);
        });
    }
    else if constexpr (std::is_same<T, bool>::value) {
        return decodePrimitive(frame, [&](std::streambuf *sb, int length) {
            return readBoolValue(sb, value, length);
        });
    }
    else if constexpr (std::is_same<T, double>::value) {
        return decodePrimitive(frame, [&](std::streambuf *sb, int length) {
            return wynber::readRealValue(sb, &value, length);
        });
    }
    else if constexpr (std::is_same<T, String>::value) {
        return decodePrimitive(frame, [&](std::streambuf *sb, int length) {
            return wynber::readStringValue(sb, &value, length, decoder->options());
        });
    }
    else if constexpr (std::is_same<T, pimt::DatetimeWithOffset>::value) {
        return decodePrimitive(frame, [&](std::streambuf *sb, int length) {
            return wynber::readDatetimeWithOffset(sb, &value, length,
                                                           decoder->options());
        });
    }
    else if constexpr (std::is_same<T, Octets>::value) {
        return frame.decodeByteVector(&value);
    }
    else if constexpr (IsNullable<T>::value) {
        return decodeValue(frame, value.makeValue());
    }
    else if constexpr (IsArray<T>::value) {
        return decodeArray(frame, value);
    }
    else if constexpr (isSequence<T>()) {
        return decodeSequence(frame, value);
    }
    else {
        static_assert(isChoice<T>(), "no decoding for this member kind");
        return decodeChoice(frame, value);
    }
}

}  // close namespace berdecoding
}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
