// wynber_testschema.cpp                                              -*-C++-*-
#include <wynber_testschema.h>

namespace VantrelLP {
namespace wynber {
namespace testschema {
namespace {

// Members and choice selections carry CONTEXT tags, array elements UNIVERSAL ones. readSequence
// and readArray reject another class, so both directions must agree.
const int CTX = BerConstants::e_CONTEXT;
const int UNV = BerConstants::e_UNIVERSAL;

// Describes one member or selection for decoding. The encode routines repeat the tag numbers as
// literals and take at most the name from here, so a changed id has to be changed in both places.
struct Member {
    int         id;
    const char *name;
    int         formattingMode;
};

// Position must equal id, because lookup and simpleMember index the table directly.
const Member k_MESSAGE_MEMBERS[] = {{0, "name", 4},    {1, "count", 1},   {2, "ratio", 0},
                                    {3, "when", 0},    {4, "payload", 2}, {5, "numbers", 1},
                                    {6, "inner", 0},   {7, "pick", 0},    {8, "tags", 4}};
const Member k_INNER_MEMBERS[] = {{0, "text", 4}, {1, "values", 1}};
const Member k_CHOICE_SELECTIONS[] = {{0, "theInt", 1}, {1, "theText", 4}, {2, "theInner", 0}};

// Returns the entry for a tag number, or null when the number lies outside the table. N is
// deduced, so the bound follows the table: with nine message members, 8 yields "tags" and 9 yields
// null, which readSequence treats as an unknown element.
template <int N>
const Member *lookup(const Member (&table)[N], int id)
{
    return id >= 0 && id < N ? &table[id] : nullptr;
}

// ------------------------------------------------------------------ encode

int encodeInner(BerEncoder &encoder, int tagClass, int tagNumber, const TestInner &value)
{
    // The caller supplies the tag because the same layout serves as message member 6 and as choice
    // selection 2.
    return encoder.encodeConstructed(tagClass, tagNumber, [&]() {
        if (encoder.encodeString(CTX, 0, value.text) != 0) {
            encoder.reportError(CTX, 0, "text");
            return -1;
        }
        return encoder.encodeArray(value.values, CTX, 1, BerUniversalTagNumber::e_INT,
                                   [&](int v) { return encoder.encodePrimitive(UNV, 2, v); });
    });
}

int encodeSelection(BerEncoder &encoder, const TestChoice &value)
{
    switch (value.selectionId) {
      case 0: return encoder.encodePrimitive(CTX, 0, value.theInt);
      case 1: return encoder.encodeString(CTX, 1, value.theText);
      case 2: return encodeInner(encoder, CTX, 2, value.theInner);
      default:
        // Reached with selectionId -1. With the option set, the callback fails; otherwise nothing
        // is written and the enclosing element stays empty, which readChoiceWrapper accepts as no
        // selection.
        if (encoder.options()->DisableUnselectedChoiceEncoding) {
            return -1;
        }
        return 0;
    }
}

// Nests two CONSTRUCTED elements around the selection: the member's own tag, then CONTEXT 0. For
// 'pick' holding theInt 5 the identifier octets are A7, A0 and 80, the last followed by 01 05.
// readChoice checks the same two layers.
int encodeChoice(BerEncoder &encoder, int tagNumber, const char *name, const TestChoice &value)
{
    const int rc = encoder.encodeConstructed(CTX, tagNumber, [&]() {
        return encoder.encodeConstructed(CTX, 0, [&]() { return encodeSelection(encoder, value); });
    });
    if (rc != 0) {
        encoder.reportError(CTX, tagNumber, name);
    }
    return rc;
}

// Writes simple member 'id'; reports the member on failure.
template <class F>
int simpleMember(BerEncoder &encoder, int id, F write)
{
    if (write() != 0) {
        encoder.reportError(CTX, id, k_MESSAGE_MEMBERS[id].name);
        return -1;
    }
    return 0;
}

// ------------------------------------------------------------------ decode

int readPrimitiveCheck(BerElementFrame &frame)
{
    if (frame.tagForm() != BerConstants::e_PRIMITIVE) {
        return frame.reportError("Expected PRIMITIVE tag type for simple type");
    }
    return 0;
}

// Reads a simple value with 'read(streamBuf, length)' (0 on success).
template <class F>
int readSimple(BerElementFrame &frame, F read)
{
    if (int rc = readPrimitiveCheck(frame)) {
        return rc;
    }
    // On success 'read' must have consumed exactly the frame's length, because that figure is
    // recorded below without being measured, and finishElement compares it with the length.
    if (read(frame.decoder()->streamBuffer(), frame.length()) != 0) {
        return frame.reportError("Error reading value for simple type");
    }
    frame.setContentOctets(frame.length());
    return 0;
}

int readInt(BerElementFrame &frame, int *value)
{
    return readSimple(frame, [&](std::streambuf *sb, int n) { return readInt32Value(sb, value, n); });
}

int readString(BerElementFrame &frame, std::string *value)
{
    return readSimple(frame, [&](std::streambuf *sb, int n) {
        return readStringValue(sb, value, n, frame.decoder()->options());
    });
}

// Reads an array member whose elements have universal tag 'tag' and are
// read by 'readElement(frame, element)'.
template <class T, class F>
int readArray(BerElementFrame &frame, std::vector<T> *array, int tag, F readElement)
{
    if (frame.tagForm() != BerConstants::e_CONSTRUCTED) {
        return frame.reportError("Expected CONSTRUCTED tag class for array");
    }
    // The array is not cleared first, so a member that occurs twice appends to the elements
    // already read, and the limit applies to the total.
    while (frame.hasMoreContent()) {
        // Tested before growing: with a limit of 3, the third element is accepted at size 2 and a
        // fourth is refused at size 3.
        if (static_cast<long long>(array->size()) >= frame.decoder()->options()->MaxSequenceSize) {
            return frame.reportError("Array size exceeds the limit");
        }
        array->emplace_back();
        int rc;
        {
            // The inner block closes the element's frame before the array's frame is used again.
            // Closing adds the element's octets to the array's count and lowers the decoder's
            // depth, which reportError takes as the level of the frame it is called on.
            BerElementFrame element(frame.decoder());
            rc = element.readTagAndLength();
            if (rc == 0 && element.tagClass() != UNV) {
                rc = element.reportError("Expected UNIVERSAL tag class");
            }
            if (rc == 0 && element.tagNumber() != tag) {
                rc = element.reportError("Unexpected tag number");
            }
            if (rc == 0) {
                rc = readElement(element, &array->back());
            }
            if (rc == 0) {
                rc = element.finishElement();
            }
        }
        if (rc != 0) {
            frame.reportError("Error in decoding array element");
            return rc;
        }
    }
    return 0;
}

// Decodes the members of a sequence element with 'decodeMember(member,
// description)', skipping unknown ones.
template <int N, class F>
int readSequence(BerElementFrame &frame, const Member (&members)[N], F decodeMember)
{
    if (frame.tagForm() != BerConstants::e_CONSTRUCTED) {
        return frame.reportError("Expected CONSTRUCTED tag type for sequence");
    }
    // Members may arrive in any order or be absent. An absent one keeps the value it had, which is
    // the default after BerDecoder::decode has called reset.
    while (frame.hasMoreContent()) {
        // Lives for one pass of the loop: its destructor adds the member's octets to the
        // sequence's count, which hasMoreContent needs to end the loop for a definite length.
        BerElementFrame member(frame.decoder());
        int rc = member.readTagAndLength();
        // Another class is an error, not an unknown element; skipping is for CONTEXT numbers
        // outside the table.
        if (rc == 0 && member.tagClass() != CTX) {
            rc = member.reportError("Expected CONTEXT tag class inside sequence");
        }
        if (rc == 0) {
            if (const Member *info = lookup(members, member.tagNumber())) {
                // Set before the value is read, so that nested frames inherit the mode and error
                // lines show the name.
                member.setFormattingMode(info->formattingMode);
                member.setFieldName(info->name);
                rc = decodeMember(member, info->id);
            }
            else {
                rc = member.skipElement();
                if (rc == 0) {
                    frame.decoder()->incrementSkippedCount();
                }
            }
        }
        if (rc == 0) {
            rc = member.finishElement();
        }
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

int readIntElement(BerElementFrame &frame, int *value)
{
    return readInt(frame, value);
}

int readInner(BerElementFrame &frame, TestInner *value)
{
    // The id comes from k_INNER_MEMBERS, so anything but 0 means 'values'.
    return readSequence(frame, k_INNER_MEMBERS, [&](BerElementFrame &member, int id) {
        if (id == 0) {
            return readString(member, &value->text);
        }
        return readArray(member, &value->values, BerUniversalTagNumber::e_INT, readIntElement);
    });
}

int readSelection(BerElementFrame &frame, TestChoice *value)
{
    switch (value->selectionId) {
      case 0: return readInt(frame, &value->theInt);
      case 1: return readString(frame, &value->theText);
      default: return readInner(frame, &value->theInner);
    }
}

// Reads at most one selection. Its frame closes on return, so its octets are in the wrapper's
// count before readChoice calls wrapper.finishElement. With a definite length, surplus octets
// after the selection make that call fail.
int readChoiceWrapper(BerElementFrame &wrapper, TestChoice *value)
{
    // An empty wrapper leaves 'value' as it is, so after a reset the selection stays -1.
    if (!wrapper.hasMoreContent()) {
        return 0;
    }
    BerElementFrame selection(wrapper.decoder());
    int rc = selection.readTagAndLength();
    if (rc != 0) {
        return rc;
    }
    if (selection.tagClass() != CTX) {
        return selection.reportError("Expected CONTEXT tag class for internal choice");
    }
    const Member *info = lookup(k_CHOICE_SELECTIONS, selection.tagNumber());
    if (!info) {
        // A selection outside 0 to 2 is skipped like an unknown member and leaves the current
        // selection untouched.
        rc = selection.skipElement();
        if (rc == 0) {
            wrapper.decoder()->incrementSkippedCount();
        }
    }
    else {
        // Selecting first clears the alternatives, so a repeated member keeps nothing from an
        // earlier one. It also sets the id that readSelection switches on.
        value->selectById(info->id);
        selection.setFormattingMode(info->formattingMode);
        selection.setFieldName(info->name);
        rc = readSelection(selection, value);
    }
    return rc != 0 ? rc : selection.finishElement();
}

int readChoice(BerElementFrame &frame, TestChoice *value)
{
    if (frame.tagForm() != BerConstants::e_CONSTRUCTED) {
        return frame.reportError("Expected CONSTRUCTED tag type for choice");
    }
    BerElementFrame wrapper(frame.decoder());
    int rc = wrapper.readTagAndLength();
    if (rc != 0) {
        return rc;
    }
    if (wrapper.tagClass() != CTX) {
        return wrapper.reportError("Expected CONTEXT tag class for tagged choice");
    }
    if (wrapper.tagForm() != BerConstants::e_CONSTRUCTED) {
        return wrapper.reportError("Expected CONSTRUCTED tag type for tagged choice");
    }
    if (wrapper.tagNumber() != 0) {
        return wrapper.reportError("Expected 0 as a tag number for tagged choice");
    }
    rc = readChoiceWrapper(wrapper, value);
    return rc != 0 ? rc : wrapper.finishElement();
}

int readMessageMember(BerElementFrame &member, TestMessage &value, int id)
{
    std::streambuf *sb = member.decoder()->streamBuffer();
    (void)sb;
    switch (id) {
      case 0: return readString(member, &value.name);
      case 1: return readInt(member, &value.count);
      case 2:
        return readSimple(member, [&](std::streambuf *s, int n) { return readRealValue(s, &value.ratio, n); });
      case 3:
        return readSimple(member, [&](std::streambuf *s, int n) {
            return readDatetimeWithOffset(s, &value.when, n, member.decoder()->options());
        });
      // Accepts a PRIMITIVE octet string or a CONSTRUCTED array of single octets, and keeps the
      // octet count itself, so readSimple is not involved.
      case 4: return member.decodeByteVector(&value.payload);
      case 5: return readArray(member, &value.numbers, BerUniversalTagNumber::e_INT, readIntElement);
      case 6: return readInner(member, &value.inner);
      case 7: return readChoice(member, &value.pick);
      default:
        return readArray(member, &value.tags, BerUniversalTagNumber::e_UTF8_STRING, readString);
    }
}

}  // close unnamed namespace

void TestInner::reset()
{
    text.clear();
    values.clear();
}

// Clears all three alternatives even when 'id' is already current. An id outside -1 to 2 returns
// before anything is changed.
int TestChoice::selectById(int id)
{
    if (id < -1 || id > 2) {
        return -1;
    }
    theInt = 0;
    theText.clear();
    theInner.reset();
    selectionId = id;
    return 0;
}

// Assigning a fresh value covers every field, including a 'pick' with selectionId -1, so an added
// field needs no line here.
void TestMessage::reset()
{
    *this = TestMessage();
}

bool operator==(const TestInner &a, const TestInner &b)
{
    return a.text == b.text && a.values == b.values;
}

bool operator==(const TestChoice &a, const TestChoice &b)
{
    // Fields of alternatives that are not selected play no part: two choices with selectionId -1
    // are equal whatever they hold.
    if (a.selectionId != b.selectionId) {
        return false;
    }
    switch (a.selectionId) {
      case 0: return a.theInt == b.theInt;
      case 1: return a.theText == b.theText;
      case 2: return a.theInner == b.theInner;
      default: return true;
    }
}

// The ratio is compared exactly, so a message whose ratio is NaN is unequal even to itself.
bool operator==(const TestMessage &a, const TestMessage &b)
{
    return a.name == b.name && a.count == b.count && a.ratio == b.ratio && a.when == b.when &&
           a.payload == b.payload && a.numbers == b.numbers && a.inner == b.inner &&
           a.pick == b.pick && a.tags == b.tags;
}

// Writes the members in id order; the || chain stops at the first failure, so later members are
// not attempted.
int berEncodeMembers(BerEncoder &encoder, const TestMessage &value)
{
    if (simpleMember(encoder, 0, [&]() { return encoder.encodeString(CTX, 0, value.name); }) != 0 ||
        simpleMember(encoder, 1, [&]() { return encoder.encodePrimitive(CTX, 1, value.count); }) != 0 ||
        simpleMember(encoder, 2, [&]() { return encoder.encodePrimitive(CTX, 2, value.ratio); }) != 0 ||
        simpleMember(encoder, 3, [&]() { return encoder.encodePrimitive(CTX, 3, value.when); }) != 0 ||
        encoder.encodeByteVector(value.payload, CTX, 4, 2) != 0 ||
        encoder.encodeArray(value.numbers, CTX, 5, BerUniversalTagNumber::e_INT,
                            [&](int v) { return encoder.encodePrimitive(UNV, 2, v); }) != 0 ||
        encodeInner(encoder, CTX, 6, value.inner) != 0 ||
        encodeChoice(encoder, 7, "pick", value.pick) != 0) {
        return -1;
    }
    return encoder.encodeArray(value.tags, CTX, 8, BerUniversalTagNumber::e_UTF8_STRING,
                               [&](const std::string &s) { return encoder.encodeString(UNV, 12, s); });
}

int berDecodeMembers(BerElementFrame &frame, TestMessage &value)
{
    // readSequence also makes the check for CONSTRUCTED that checkRootTag leaves open for the
    // root.
    return readSequence(frame, k_MESSAGE_MEMBERS, [&](BerElementFrame &member, int id) {
        return readMessageMember(member, value, id);
    });
}

}  // close namespace testschema
}  // close namespace wynber
}  // close namespace VantrelLP
