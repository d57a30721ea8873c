// The test terminal's BER walker on the client's hand-derived vectors and on
// damaged input, its integer reader, its schema-free rendering, and its
// writer against the hand-derived answers.

#include <testterminal/BerWriter.h>
#include <testterminal/TerminalAnswers.h>
#include <testterminal/TerminalWire.h>
#include <testterminal/TlvWalker.h>

#include "TerminalTestVectors.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using namespace vantrel::ruk::terminalapi::testing;
namespace v = vantrel::ruk::terminalapi::testing::vectors;

// Uses EXPECT because an ASSERT can't leave a function that returns a value. After an error the
// caller still gets the root as the walker left it, so callers check its shape before indexing
// children.
Tlv Walk(const std::string& hex) {
    Tlv root;
    const std::string error = TlvWalker::WalkOne(FromHex(hex), &root);
    EXPECT_EQ(error, "");
    return root;
}

// The tags of an element's children, as "[0] [1] ..." / "u12".
std::string ChildTags(const Tlv& element) {
    // Every class other than context is written with u, so this form doesn't separate UNIVERSAL
    // from APPLICATION or PRIVATE. An element without children gives an empty string.
    std::string tags;
    for (const Tlv& child : element.children) {
        if (!tags.empty()) tags += ' ';
        tags += child.tagClass == TagClass::Context ? "[" + std::to_string(child.tag) + "]"
                                                    : "u" + std::to_string(child.tag);
    }
    return tags;
}

TEST(TlvWalkerTest, Registration) {
    const Tlv root = Walk(v::kRegistrationBer);
    EXPECT_TRUE(root.Is(TagClass::Universal, 16));
    EXPECT_TRUE(root.constructed);
    EXPECT_TRUE(root.indefinite);
    EXPECT_EQ(root.size, 98u);
    // An ASSERT, because the lines below index the children and would read past the vector if one
    // were absent.
    ASSERT_EQ(ChildTags(root), "[0] [1] [2] [3] [4]");
    EXPECT_EQ(root.children[0].content, v::kAppId);
    EXPECT_EQ(root.children[1].content, v::kSessionId);
    EXPECT_EQ(root.children[2].content, std::string("\x01"));
    // The way down to the register is request [3], its inner wrapper [0], then the selection [12];
    // each level is checked before the next is entered.
    const Tlv& request = root.children[3];
    ASSERT_EQ(ChildTags(request), "[0]");
    ASSERT_EQ(ChildTags(request.children[0]), "[12]");
    const Tlv& reg = request.children[0].children[0];
    ASSERT_EQ(ChildTags(reg), "[0]");
    EXPECT_EQ(RenderElements(reg.children[0].children), "0=#02 1=#00 2=#00 3=#00");
    // The offset counts from the start of the input: 2 for the header, 20 for appId, 40 for
    // sessionId and 3 for correlationId make 65.
    EXPECT_EQ(root.children[3].offset, 65u);
    // The size covers the header and the end mark as well as the contents: four headers of 2
    // octets, 12 octets of version numbers and four end marks of 2 make 28.
    EXPECT_EQ(root.children[3].size, 28u);
}

TEST(TlvWalkerTest, EnvelopeAndItsPayload) {
    const Tlv root = Walk(v::kEnvelopeBer);
    EXPECT_EQ(root.size, 203u);
    ASSERT_EQ(ChildTags(root), "[0] [1] [2] [3] [4] [5] [6]");
    EXPECT_EQ(root.children[3].content, "qev_remote_controller");
    const Tlv& payload = root.children[6];
    // Tag 86 lacks the constructed bit, so the walker keeps the payload as plain content even
    // though it holds BER. The Operation inside has to be walked in a second call.
    EXPECT_FALSE(payload.constructed);
    ASSERT_EQ(payload.content, FromHex(v::kRunBer));

    const Tlv operation = Walk(v::kRunBer);
    EXPECT_EQ(operation.size, 105u);
    const Tlv& selection = operation.children[3].children[0].children[0];
    EXPECT_TRUE(selection.Is(TagClass::Context, 0));
    // Printable contents appear as quoted text, other octets as hex after #, and a constructed
    // element without members as empty braces.
    EXPECT_EQ(RenderElements(selection.children), "0=\"WUXO\" 1=\"MZTA\" 2=#01 3{} 4{}");
}

TEST(TlvWalkerTest, DefiniteLengthsAndLongForms) {
    // a definite-length sequence holding a definite-length constructed
    // member, a long-form tag (31) and a long-form length (81 03)
    const Tlv root = Walk("30 10 80 01 05 A1 04 80 02 61 62 9F 1F 81 03 01 02 03");
    EXPECT_FALSE(root.indefinite);
    EXPECT_EQ(RenderElements(root.children), "0=#05 1{0=\"ab\"} 31=#010203");
    EXPECT_EQ(root.children[2].tag, 31u);
    // Two octets of identifier, two of length and three of content: the size counts the long forms
    // as they were written.
    EXPECT_EQ(root.children[2].size, 7u);
    // UNIVERSAL, APPLICATION and PRIVATE labels; an empty primitive
    EXPECT_EQ(RenderElements(Walk("30 80 0C 00 41 01 22 C2 01 5C 00 00").children), "u12=\"\" a1=#22 p2=#5C");
}

TEST(TlvWalkerTest, DamagedInput) {
    struct Row {
        const char* hex;
        const char* error;
    };
    // The offset names the element at fault. A missing end mark is reported at the open sequence,
    // offset 0, and a single 00 doesn't count as one. In 30 03 80 02 05 06 00 the member claims 2
    // octets while its parent has 1 left; the parent's end is the limit, although the input itself
    // goes on. Octets after a complete element are an error too.
    const Row rows[] = {
        {"", "no octets"},
        {"30", "element at offset 0: length octets run past the end"},
        {"30 80 80 01", "element at offset 2: length 1 runs past the end, 0 octets left"},
        {"30 80 80 01 05", "element at offset 0: no end-of-contents before the end"},
        {"30 80 80 01 05 00", "element at offset 0: no end-of-contents before the end"},
        {"30 03 80 01", "element at offset 0: length 3 runs past the end, 2 octets left"},
        {"30 03 80 02 05 06 00", "element at offset 2: length 2 runs past the end, 1 octets left"},
        {"80 80 00 00", "element at offset 0: indefinite length on a primitive element"},
        {"80 85 00 00 00 00 01", "element at offset 0: length of 5 octets is not supported"},
        {"80 FF", "element at offset 0: reserved length octet FF"},
        {"80 82 01", "element at offset 0: length octets run past the end"},
        {"9F 81", "element at offset 0: identifier runs past the end"},
        {"9F 81 81 81 81 01 00", "element at offset 0: tag number too large"},
        {"80 01 05 00", "1 octets after the element at offset 0"},
        {"30 80 00 00 00 00", "2 octets after the element at offset 0"},
    };
    for (const Row& row : rows) {
        Tlv root;
        EXPECT_EQ(TlvWalker::WalkOne(FromHex(row.hex), &root), row.error) << row.hex;
    }

    // Nesting: 64 levels below the root are walked, 65 are refused.
    const auto nested = [](int levels) {
        std::string hex;
        // Each round wraps the text so far in one more constructed element with its own end mark,
        // so levels is the number of elements including the outermost.
        for (int i = 0; i < levels; ++i) hex = "A0 80 " + hex + " 00 00";
        return FromHex(hex);
    };
    Tlv root;
    EXPECT_EQ(TlvWalker::WalkOne(nested(TlvWalker::kMaxDepth + 1), &root), "");
    // The element at fault is the 66th. It starts after 65 headers of two octets each, at offset
    // 130.
    EXPECT_EQ(TlvWalker::WalkOne(nested(TlvWalker::kMaxDepth + 2), &root),
              "element at offset 130: nesting deeper than 64");
}

TEST(TlvWalkerTest, Integers) {
    struct Row {
        const char* contents;
        std::int32_t value;
        const char* error;
    };
    // Contents are big-endian two's complement in the fewest octets. 128 needs 00 80 because 80
    // alone is -128; 00 01 and FF 80 are refused because their first octet only repeats the sign.
    const Row rows[] = {
        {"00", 0, ""},
        {"01", 1, ""},
        {"7F", 127, ""},
        {"00 80", 128, ""},
        {"FF", -1, ""},
        {"80", -128, ""},
        {"FF 7F", -129, ""},
        {"03 E9", 1001, ""},
        {"7F FF FF FF", INT_MAX, ""},
        {"80 00 00 00", INT_MIN, ""},
        {"", 0, "integer of 0 octets"},
        {"01 00 00 00 00", 0, "integer of 5 octets"},
        {"00 01", 0, "integer 0001 is not in the minimal form"},
        {"FF 80", 0, "integer FF80 is not in the minimal form"},
    };
    for (const Row& row : rows) {
        Tlv element;
        element.content = FromHex(row.contents);
        std::int32_t value = 0;
        EXPECT_EQ(ReadInt32(element, &value), row.error) << row.contents;
        // The value is compared only for rows without an error, so the zeros in the failing rows
        // demand nothing.
        if (*row.error == '\0') {
            EXPECT_EQ(value, row.value) << row.contents;
        }
    }
    // The constructed flag alone is enough for refusal, and the message differs from that for an
    // integer of 0 octets.
    Tlv constructed;
    constructed.constructed = true;
    std::int32_t value = 0;
    EXPECT_EQ(ReadInt32(constructed, &value), "is constructed, expected an integer");
}

TEST(TlvWalkerTest, RenderingQuotesOnlyPlainText) {
    const Tlv root = Walk("30 80 80 03 61 20 62 81 01 22 82 01 5C 83 02 61 0A 00 00");
    // A quote or a backslash would make the quoted form ambiguous, so both appear as hex. One line
    // feed is enough to turn the whole of 61 0A into hex, including its printable letter.
    EXPECT_EQ(RenderElements(root.children), "0=\"a b\" 1=#22 2=#5C 3=#610A");
}

TEST(BerWriterTest, FormsOfTheClientsEncoder) {
    BerWriter writer;
    // Each call returns the writer, and every Begin needs its End. The integers sit on both sides
    // of a change in size: 127 fits one octet, 128 becomes 00 80, and -129 becomes FF 7F.
    writer.Begin(TagClass::Universal, 16)
        .Int(0, 0).Int(1, 127).Int(2, 128).Int(3, -1).Int(4, -129).Int(5, INT_MAX).Int(6, INT_MIN)
        .Text(7, "")
        .BeginContext(8).End()
        .End();
    // Zero shows that each Begin was closed, so the octets form a complete element.
    EXPECT_EQ(writer.OpenElements(), 0);
    EXPECT_EQ(ToHex(writer.Octets()),
              "3080" "800100" "81017F" "82020080" "8301FF" "8402FF7F" "85047FFFFFFF" "860480000000"
              "8700" "A8800000" "0000");

    // texts of 127, 128 and 300 octets: short form, then 81 80 and 82 01 2C
    const struct {
        std::size_t size;
        const char* head;
    } lengths[] = {{127, "807F"}, {128, "808180"}, {300, "8082012C"}};
    for (const auto& row : lengths) {
        BerWriter text;
        text.Text(0, std::string(row.size, 'x'));
        // Cutting off the text leaves only the tag and the length octets. 300 is 01 2C, so it
        // needs 82 and two length octets.
        EXPECT_EQ(ToHex(text.Octets().substr(0, text.Octets().size() - row.size)), row.head) << row.size;
    }
}

TEST(TerminalAnswersTest, HandDerivedEvents) {
    const EventHeader registration{v::kAppId, v::kSessionId, 1};
    const EventHeader run{v::kAppId, v::kSessionId, 2};
    // Converting the vector to octets and back removes its blanks, so both sides are in the same
    // hex form.
    EXPECT_EQ(ToHex(RegistrationCompleteEventBer(registration)), ToHex(FromHex(v::kRegistrationCompleteBer)));
    EXPECT_EQ(ToHex(SuccessEventBer(run)), ToHex(FromHex(v::kSuccessBer)));
    EXPECT_EQ(ToHex(EventFrame(SuccessEventBer(run))), ToHex(FromHex(v::kSuccessFrame)));

    // The code isn't set at first, and the expected head with 80 01 01 pins its default to 1.
    FailureContent failure;
    failure.hasHumanMessage = true;
    failure.humanMessage = "No.";
    EXPECT_EQ(ToHex(FailureEventBer(run, failure)),
              ToHex(FromHex(KTT_FAILURE_HEAD("02") " 82 03 4E 6F 2E" KTT_FAILURE_TAIL)));
    // message is filled in after humanMessage but must be written before it, since the members go
    // out in tag order.
    failure.hasMessage = true;
    failure.message = "m";
    failure.code = 300;
    // The shared failure head has the code fixed at one octet, so it is spelled out here: 300
    // takes two, 80 02 01 2C.
    EXPECT_EQ(ToHex(FailureEventBer(run, failure)),
              ToHex(FromHex("30 80" KTT_APP_ID KTT_SESSION_ID " 82 01 02 A3 80 A0 80 A1 80 80 02 01 2C"
                            " 81 01 6D 82 03 4E 6F 2E" KTT_FAILURE_TAIL)));

    const EventHeader unsolicited{v::kAppId, v::kSessionId, -1};
    EXPECT_EQ(ToHex(EventFrame(ComponentDestroyedEventBer(unsolicited, "test-terminal-event"))),
              ToHex(FromHex(v::kEventFrame)));
}

// The answers read back with the walker: the shape a client's decoder expects.
TEST(TerminalAnswersTest, WalkedBack) {
    // Walk takes hex text, so the octets are converted to hex first.
    const Tlv root = Walk(ToHex(RegistrationCompleteEventBer({v::kAppId, v::kSessionId, 1})));
    ASSERT_EQ(ChildTags(root), "[0] [1] [2] [3]");
    std::int32_t id = 0;
    ASSERT_EQ(ReadInt32(root.children[2], &id), "");
    EXPECT_EQ(id, 1);
    ASSERT_EQ(ChildTags(root.children[3]), "[0]");
    ASSERT_EQ(ChildTags(root.children[3].children[0]), "[10]");
    // registrationComplete is known by its tag alone; its element has to be present and empty.
    EXPECT_TRUE(root.children[3].children[0].children[0].children.empty());

    const Tlv event = Walk(ToHex(ComponentDestroyedEventBer({"a", "s", -1}, "c")));
    ASSERT_EQ(ReadInt32(event.children[2], &id), "");
    EXPECT_EQ(id, -1);
    // From the outside in: the response's wrapper 0, componentEvent 9, that event's own wrapper 0,
    // componentDestroyed 2 and the cookie 0. Leaving out either wrapper would change this line.
    EXPECT_EQ(RenderElements(event.children[3].children), "0{9{0{2{0=\"c\"}}}}");
}

TEST(TerminalWireTest, SchemaMessages) {
    SchemaMessage message;
    const std::string frame = FromHex(v::kRegistrationFrame);
    ASSERT_EQ(frame.size(), 140u);
    EXPECT_EQ(ToHex(BuildFrame(BuildSchemaMessage(kRemoteSchemaName, 2, FromHex(v::kRegistrationBer)))),
              ToHex(frame));
    // Offset 4 skips the length prefix, and 132 bytes stop before the 4-byte tail: the parser
    // takes the payload alone, without its frame.
    ASSERT_EQ(ParseSchemaMessage(frame.substr(4, 132), &message), "");
    EXPECT_EQ(message.marker, 0);
    EXPECT_EQ(message.schemaName, "qev_remote_controller");
    EXPECT_EQ(message.schemaVersion, 2);
    EXPECT_EQ(message.ber, FromHex(v::kRegistrationBer));

    struct Row {
        const char* payload;
        const char* error;
    };
    // The rows cut the payload inside one field after another, and the error names the field where
    // it ends. The BER length must match the rest exactly, so both too few and too many bytes are
    // refused. A name length of FF FF FF FF must not wrap or turn negative when it is compared
    // with the single byte left.
    const Row rows[] = {
        {"00 01 00", "payload of 3 bytes ends inside the schema name length"},
        {"00 05 00 00 00 61 62", "payload of 7 bytes ends inside the schema name"},
        {"00 01 00 00 00 61 02 00", "payload of 8 bytes ends inside the schema version"},
        {"00 01 00 00 00 61 02 00 00 00 01", "payload of 11 bytes ends inside the BER length"},
        {"00 01 00 00 00 61 02 00 00 00 02 00 00 00 30", "BER length 2 but 1 bytes follow"},
        {"00 01 00 00 00 61 02 00 00 00 00 00 00 00 30", "BER length 0 but 1 bytes follow"},
        {"00 FF FF FF FF 61", "payload of 6 bytes ends inside the schema name"},
    };
    for (const Row& row : rows) {
        // The same message object serves every row, so only the error text is compared and nothing
        // is expected of its fields after a failure.
        EXPECT_EQ(ParseSchemaMessage(FromHex(row.payload), &message), row.error) << row.payload;
    }
}

}  // namespace
