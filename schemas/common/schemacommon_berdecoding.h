// schemacommon_berdecoding.h                                         -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_BERDECODING
#define INCLUDED_SCHEMACOMMON_BERDECODING

// The BER decoding of every generated schema type that the client receives,
// written once for all of them over their member tables and the decoder's
// element frames ('schemacommon_bercodec' connects it to
// 'wynber::BerDecoder::decode').
//
// Members may come in any order and any number of times (a simple member
// read again replaces its value, an array appends, a choice takes the new
// selection, or none from an empty inner wrapper, and keeps its selection
// when the new one is unknown); members that do not come keep their
// defaults. Unknown members and selections are skipped unless the options
// forbid it. A choice holds at most one selection inside its inner wrapper,
// CONTEXT CONSTRUCTED 0.
// Array elements are UNIVERSAL: 2 int, 9 double, 12 string, 16 sequence or
// choice. Each check that fails reports its message on the frame where it
// failed, which adds the chain of open elements to the decoder's diagnostic
// text; an enclosing array adds "Error in decoding array element"; the
// first failure ends the decode.
//
// Memory follows the input: strings and octets are sized by the octets
// present (see wynber_berutil), nesting is bounded by 'MaxDepth', each array
// by 'MaxSequenceSize', and all the array elements of one message together
// by 'k_MAX_ELEMENTS_PER_MESSAGE', since an element of two octets can cost a
// hundred bytes once built. An array that arrives empty is first given room
// for the elements actually present: their identifier and length octets are
// walked ahead (when the stream buffer can seek back, which is tried before
// the walk) and counted, within the same limits and up to the first element
// that the decode would refuse, so that neither a peer's length nor its
// element count can ask for more than the octets present, the options and
// the message's budget allow.

#include <schemacommon_allocator.h>
#include <schemacommon_bertags.h>
#include <schemacommon_memberinfo.h>
#include <schemacommon_nullable.h>
#include <schemacommon_sequence.h>

#include <wynber_berconstants.h>
#include <wynber_berdecoder.h>
#include <wynber_berdecoderoptions.h>
#include <wynber_berutil.h>

#include <pimt_datetimewithoffset.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <streambuf>
#include <string>
#include <type_traits>

namespace VantrelLP {
namespace schemacommon {
namespace berdecoding {

// The most array elements that one message may hold in all its arrays.
constexpr long long k_MAX_ELEMENTS_PER_MESSAGE = 1LL << 20;

// The state of one decode that the frames do not carry: the array elements
// the message may still add.
struct DecodeContext {
    long long elementsLeft = k_MAX_ELEMENTS_PER_MESSAGE;
};

template <class T>
int decodeValue(wynber::BerElementFrame &frame, DecodeContext &context, T &value);

// The visitor that decodes one member, or one selection, in the frame
// already opened for it: the frame takes the member's name and formatting
// mode first, so that diagnostics name it.
class MemberDecoder {
  public:
    MemberDecoder(wynber::BerElementFrame &frame, DecodeContext &context)
    : d_frame(frame)
    , d_context(context)
    {
    }

    template <class T>
    int operator()(T &value, const MemberInfo &info)
    {
        d_frame.setFormattingMode(info.formattingMode);
        d_frame.setFieldName(info.name);
        return decodeValue(d_frame, d_context, value);
    }

  private:
    wynber::BerElementFrame &d_frame;
    DecodeContext &d_context;
};

// Skips the element of 'frame', which no member or selection names, and
// counts it.
inline int skipUnknown(wynber::BerElementFrame &frame)
{
    if (const int rc = frame.skipElement()) {
        return rc;
    }
    frame.decoder()->incrementSkippedCount();
    return 0;
}

// Reads one member of the sequence 'value' in the frame 'member', just
// opened: a known id through the member's decoder, an unknown one skipped.
template <class T>
int decodeMember(wynber::BerElementFrame &member, DecodeContext &context, T &value)
{
    if (const int rc = member.readTagAndLength()) {
        return rc;
    }
    if (member.tagClass() != wynber::BerConstants::e_CONTEXT) {
        return member.reportError("Expected CONTEXT tag class inside sequence");
    }
    const int id = member.tagNumber();
    const int rc = T::memberInfo(id) ? value.visitMember(MemberDecoder(member, context), id)
                                     : skipUnknown(member);
    return rc ? rc : member.finishElement();
}

// Reads the members of the sequence 'value' from the constructed element of
// 'frame', in any order, until the element has no more content.
template <class T>
int decodeSequence(wynber::BerElementFrame &frame, DecodeContext &context, T &value)
{
    static_assert(T::k_DIRECTIONS & Direction::e_DECODE, "the type is not received");
    if (frame.tagForm() != wynber::BerConstants::e_CONSTRUCTED) {
        return frame.reportError("Expected CONSTRUCTED tag type for sequence");
    }
    while (frame.hasMoreContent()) {
        wynber::BerElementFrame member(frame.decoder());
        if (const int rc = decodeMember(member, context, value)) {
            return rc;
        }
    }
    return 0;
}

// Reads the one selection inside the inner wrapper 'wrapper' into 'value';
// an unknown selection is skipped and leaves the choice as it was.
template <class T>
int decodeSelection(wynber::BerElementFrame &wrapper, DecodeContext &context, T &value)
{
    wynber::BerElementFrame selection(wrapper.decoder());
    if (const int rc = selection.readTagAndLength()) {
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
        rc = value.visitSelection(MemberDecoder(selection, context));
    }
    return rc ? rc : selection.finishElement();
}

// Reads the inner wrapper of a choice: CONTEXT, CONSTRUCTED, tag 0, with
// at most one selection (a second one fails the wrapper's end). A wrapper
// without content leaves the choice without a selection, also when an
// earlier arrival of the member made one.
template <class T>
int decodeWrapper(wynber::BerElementFrame &wrapper, DecodeContext &context, T &value)
{
    if (const int rc = wrapper.readTagAndLength()) {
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
    if (!wrapper.hasMoreContent()) {
        value.reset();
    }
    else if (const int rc = decodeSelection(wrapper, context, value)) {
        return rc;
    }
    return wrapper.finishElement();
}

// Reads the choice 'value' from the constructed element of 'frame'.
template <class T>
int decodeChoice(wynber::BerElementFrame &frame, DecodeContext &context, T &value)
{
    static_assert(T::k_DIRECTIONS & Direction::e_DECODE, "the type is not received");
    if (frame.tagForm() != wynber::BerConstants::e_CONSTRUCTED) {
        return frame.reportError("Expected CONSTRUCTED tag type for choice");
    }
    wynber::BerElementFrame wrapper(frame.decoder());
    return decodeWrapper(wrapper, context, value);
}

// Reads one array element of kind 'T' in the frame 'element', just opened.
template <class T>
int decodeElement(wynber::BerElementFrame &element, DecodeContext &context, T &value, int mode)
{
    if (const int rc = element.readTagAndLength()) {
        return rc;
    }
    if (element.tagClass() != wynber::BerConstants::e_UNIVERSAL) {
        return element.reportError("Expected UNIVERSAL tag class");
    }
    if (element.tagNumber() != elementTagNumber<T>(mode)) {
        return element.reportError("Unexpected tag number");
    }
    if (const int rc = decodeValue(element, context, value)) {
        return rc;
    }
    return element.finishElement();
}

// Skips the element whose identifier octets (of form 'tagForm') and length
// have just been read, at 'depth' in the decoder's count (the root being 1):
// a definite length by seeking, an indefinite one by walking its content to
// its end-of-contents octets. Returns 0, or -1 for octets that do not form
// an element or for an element deeper than 'maxDepth', which the decoder
// refuses.
inline int skipAhead(std::streambuf *in, int tagForm, int length, int depth, int maxDepth)
{
    if (depth > maxDepth) {
        return -1;
    }
    if (length >= 0) {
        return in->pubseekoff(length, std::ios_base::cur, std::ios_base::in) ==
                       std::streambuf::pos_type(std::streambuf::off_type(-1))
                   ? -1
                   : 0;
    }
    if (tagForm != wynber::BerConstants::e_CONSTRUCTED) {
        return -1;
    }
    for (;;) {
        int tagClass = 0, form = 0, number = 0, octets = 0, inner = 0;
        if (wynber::readIdentifierOctets(in, &tagClass, &form, &number, &octets) ||
            wynber::readLengthOctets(in, &inner, &octets)) {
            return -1;
        }
        if (tagClass == 0 && form == 0 && number == 0 && inner == 0) {
            return 0;  // end of contents
        }
        if (skipAhead(in, form, inner, depth + 1, maxDepth)) {
            return -1;
        }
    }
}

// Returns true when 'in', now at 'start', can seek back: it steps back onto
// the last identifier or length octet of the array just read and returns to
// 'start'. A buffer that seeks forward only refuses the step and stays.
inline bool canSeekBack(std::streambuf *in, std::streambuf::pos_type start)
{
    const std::streambuf::pos_type failed(std::streambuf::off_type(-1));
    return start != failed && in->pubseekoff(-1, std::ios_base::cur, std::ios_base::in) != failed &&
           in->pubseekpos(start, std::ios_base::in) == start;
}

// Returns how many elements, up to 'most', the content of the array element
// of 'frame' holds before the first one that the decode would refuse (not
// UNIVERSAL, or not of 'tagNumber' and 'tagForm'), read ahead without
// consuming anything; 0 when the stream buffer cannot seek back or the
// content does not form elements (the decode that follows reports what is
// wrong).
inline long long countElementsAhead(wynber::BerElementFrame &frame, int tagNumber, int tagForm,
                                    long long most)
{
    std::streambuf *in = frame.decoder()->streamBuffer();
    const std::streambuf::pos_type start =
        in->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    const std::streambuf::pos_type failed(std::streambuf::off_type(-1));
    if (!canSeekBack(in, start)) {
        return 0;
    }
    const int maxDepth = frame.decoder()->options()->MaxDepth;
    const std::streambuf::off_type end = frame.length() >= 0
                                             ? std::streambuf::off_type(start) + frame.length()
                                             : -1;
    long long count = 0;
    while (count < most) {
        if (end >= 0 && std::streambuf::off_type(in->pubseekoff(0, std::ios_base::cur,
                                                                std::ios_base::in)) >= end) {
            break;
        }
        int tagClass = 0, form = 0, number = 0, octets = 0, length = 0;
        if (wynber::readIdentifierOctets(in, &tagClass, &form, &number, &octets) ||
            wynber::readLengthOctets(in, &length, &octets)) {
            count = 0;
            break;
        }
        if (end < 0 && tagClass == 0 && form == 0 && number == 0 && length == 0) {
            break;  // end of contents of the array
        }
        if (tagClass != wynber::BerConstants::e_UNIVERSAL || number != tagNumber ||
            form != tagForm) {
            break;  // the decode fails at this element
        }
        if (skipAhead(in, form, length, frame.decoder()->depth() + 1, maxDepth)) {
            count = 0;
            break;
        }
        ++count;
    }
    if (in->pubseekpos(start, std::ios_base::in) == failed) {
        return 0;
    }
    return count;
}

// Returns the form of an array element of kind 'T': CONSTRUCTED for a
// sequence or a choice, PRIMITIVE for a simple value.
template <class T>
constexpr int elementTagForm()
{
    return isSequence<T>() || isChoice<T>() ? wynber::BerConstants::e_CONSTRUCTED
                                            : wynber::BerConstants::e_PRIMITIVE;
}

// Appends the elements of the constructed element of 'frame' to 'array',
// within the options' maximum sequence size for the array and the
// message's element budget.
template <class T>
int decodeArray(wynber::BerElementFrame &frame, DecodeContext &context, Array<T> &array)
{
    if (frame.tagForm() != wynber::BerConstants::e_CONSTRUCTED) {
        return frame.reportError("Expected CONSTRUCTED tag class for array");
    }
    const int mode = frame.formattingMode();
    const long long limit = frame.decoder()->options()->MaxSequenceSize;
    if (array.empty()) {
        // Later arrivals of the same member grow it the usual way: reserving
        // for each would copy the whole array every time.
        const long long most = std::min(limit, context.elementsLeft);
        const long long count = most > 0 ? countElementsAhead(frame, elementTagNumber<T>(mode),
                                                              elementTagForm<T>(), most)
                                         : 0;
        if (count > 0) {
            array.reserve(static_cast<std::size_t>(count));
        }
    }
    while (frame.hasMoreContent()) {
        if (static_cast<long long>(array.size()) >= limit || context.elementsLeft <= 0) {
            return frame.reportError("Array size exceeds the limit");
        }
        --context.elementsLeft;
        array.emplace_back();
        int rc = 0;
        {
            wynber::BerElementFrame element(frame.decoder());
            rc = decodeElement(element, context, array.back(), mode);
        }
        if (rc) {
            return frame.reportError("Error in decoding array element");
        }
    }
    return 0;
}

// Reads a primitive element's contents with 'read(streamBuffer, length)'
// (0 on success); the frame has then consumed the whole element.
template <class Read>
int decodePrimitive(wynber::BerElementFrame &frame, Read read)
{
    if (frame.tagForm() != wynber::BerConstants::e_PRIMITIVE) {
        return frame.reportError("Expected PRIMITIVE tag type for simple type");
    }
    if (frame.length() < 0 || read(frame.decoder()->streamBuffer(), frame.length()) != 0) {
        return frame.reportError("Error reading value for simple type");
    }
    frame.setContentOctets(frame.length());
    return 0;
}

// Reads the one octet of a bool: any octet but 0x00 is true.
inline int readBoolValue(std::streambuf *streamBuffer, bool *value, int length)
{
    if (length != 1) {
        return -1;
    }
    const auto octet = streamBuffer->sbumpc();
    if (octet == std::char_traits<char>::eof()) {
        return -1;
    }
    *value = octet != 0;
    return 0;
}

// Reads 'value' of any member kind from the element of 'frame', whose tag
// and length have been read.
template <class T>
int decodeValue(wynber::BerElementFrame &frame, DecodeContext &context, T &value)
{
    const wynber::BerDecoderOptions *options = frame.decoder()->options();
    if constexpr (std::is_same<T, int>::value) {
        return decodePrimitive(frame, [&value](std::streambuf *in, int length) {
            return wynber::readInt32Value(in, &value, length);
        });
    }
    else if constexpr (std::is_same<T, bool>::value) {
        return decodePrimitive(frame, [&value](std::streambuf *in, int length) {
            return readBoolValue(in, &value, length);
        });
    }
    else if constexpr (std::is_same<T, double>::value) {
        return decodePrimitive(frame, [&value](std::streambuf *in, int length) {
            return wynber::readRealValue(in, &value, length);
        });
    }
    else if constexpr (std::is_same<T, String>::value) {
        return decodePrimitive(frame, [&value, options](std::streambuf *in, int length) {
            return wynber::readStringValue(in, &value, length, options);
        });
    }
    else if constexpr (std::is_same<T, pimt::DatetimeWithOffset>::value) {
        return decodePrimitive(frame, [&value, options](std::streambuf *in, int length) {
            return wynber::readDatetimeWithOffset(in, &value, length, options);
        });
    }
    else if constexpr (std::is_same<T, Octets>::value) {
        return frame.decodeByteVector(&value);
    }
    else if constexpr (IsNullable<T>::value) {
        return decodeValue(frame, context, value.makeValue());
    }
    else if constexpr (IsArray<T>::value) {
        return decodeArray(frame, context, value);
    }
    else if constexpr (isSequence<T>()) {
        return decodeSequence(frame, context, value);
    }
    else {
        static_assert(isChoice<T>(), "no decoding for this member kind");
        return decodeChoice(frame, context, value);
    }
}

// Reads the members of the root sequence 'value' from the root element of
// 'frame' (its tag and length read and checked by the decoder's entry).
template <class T>
int decodeRoot(wynber::BerElementFrame &frame, T &value)
{
    DecodeContext context;
    return decodeSequence(frame, context, value);
}

}  // close namespace berdecoding
}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
