// qevlocalcontroller_ber_test.cpp                                    -*-C++-*-
//
// The wire form of the local-controller schema: the operations octet for
// octet against vectors derived by hand, and the events from a table of
// inputs.

#include <qevlocalcontroller_messages.h>
#include <schemacommon_bercodec.h>

#include <schemacommon_bertesthelpers.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace VantrelLP;
using namespace VantrelLP::qevlocalcontroller;
using schemacommon::bertest::decode;
using schemacommon::bertest::encodeHex;
using schemacommon::bertest::firstLine;
using schemacommon::bertest::fromHex;
using schemacommon::bertest::toHex;

// An Operation {appId "a", sessionId "s", correlationId 3} around the
// octets of its request's selection.
std::string operationAround(const std::string &selectionHex)
{
    // The selection passed in must be a complete element, with its own end octets if it is
    // constructed. Going through fromHex and toHex gives the result the same spacing as encodeHex,
    // so the two compare as text.
    return toHex(fromHex("30 80"
                         " 80 01 61"     // 0 appId "a"
                         " 81 01 73"     // 1 sessionId "s"
                         " 82 01 03"     // 2 correlationId 3
                         " A3 80 A0 80 " // 3 request, inner wrapper
                         + selectionHex +
                         " 00 00 00 00"  // end of wrapper, end of request
                         " 00 00"));
}

TEST(QevlocalcontrollerBerEncodeTest, RequestSelections)
{
    // The lambdas in the table capture nothing, which is what lets them convert to this plain
    // function pointer.
    struct Case {
        const char *name;
        void (*fill)(Request &);
        const char *selection;
    };
    // A selection's tag number is its id: an int selection is primitive (82), a structured one
    // constructed (A0, A1). Integers take the fewest two's complement octets: 300 is 01 2C, -1 is
    // FF, and 128 needs 00 80 because 80 alone would mean -128. The two selections that share a
    // payload type differ on the wire only by tag, A0 against A3.
    const Case cases[] = {
        {"getUUID 7: a primitive selection", [](Request &r) { r.selectGetUUID() = 7; },
         "82 01 07"},
        {"mapAcidToHwnd", [](Request &r) { r.selectMapAcidToHwnd().acid() = 300; },
         "A0 80 80 02 01 2C 00 00"},
        {"setFrameType",
         [](Request &r) {
             SetFrameType &set = r.selectSetFrameType();
             set.acid()        = 5;
             set.frameType()   = 2;
         },
         "A1 80 80 01 05 81 01 02 00 00"},
        {"mapAcidToHwnd2 shares the payload type",
         [](Request &r) { r.selectMapAcidToHwnd2().acid() = -1; }, "A3 80 80 01 FF 00 00"},
        {"notifyExternalResize",
         [](Request &r) { r.selectNotifyExternalResize().frameType() = 128; },
         "A4 80 80 01 00 81 02 00 80 00 00"},
        {"reparentComponent with a window handle above 2^23",
         [](Request &r) {
             // The frame type stays unset here and is still written, as " 82 01 00".
             ReparentComponent &re = r.selectReparentComponent();
             re.acid()             = 0x1234;
             re.hWndParent()       = 0x00ABCDEF;  // top bit of AB set: a leading 00
         },
         "A5 80 80 02 12 34 81 04 00 AB CD EF 82 01 00 00 00"},
    };
    for (const Case &c : cases) {
        // A new operation for each case, so no selection carries over from the one before.
        Operation operation;
        operation.appId()         = "a";
        operation.sessionId()     = "s";
        operation.correlationId() = 3;
        c.fill(operation.request());
        EXPECT_EQ(encodeHex(operation), operationAround(c.selection)) << c.name;
    }
}

// Returns the fields of 'event' on one line.
std::string describe(const Event &event)
{
    // The strings are built from data and size, so an embedded NUL would show up in the
    // comparison.
    std::ostringstream out;
    out << std::string(event.appId().data(), event.appId().size()) << '|'
        << std::string(event.sessionId().data(), event.sessionId().size()) << '|'
        << event.correlationId() << '|';
    const Response &response = event.response();
    switch (response.selectionId()) {
    case -1: out << "none"; break;
    case 0: out << "success"; break;
    case 1: {
        const Failure &f = response.failure();
        out << "failure " << f.code();
        // Null and empty texts print differently, NULL against '', so the table can tell a missing
        // member from one sent empty.
        for (const auto *text : {&f.message(), &f.humanMessage()}) {
            out << ' '
                << (text->isNull() ? std::string("NULL")
                                   : "'" + std::string(text->value().data(), text->value().size()) + "'");
        }
        break;
    }
    case 2:
        out << "mapping " << response.acidToHwndMapping().acid() << ' '
            << response.acidToHwndMapping().hwnd();
        break;
    // Selection 3 is the one id left, and its value is a plain int.
    default: out << "getUUID " << response.getUUID(); break;
    }
    return out.str();
}

TEST(QevlocalcontrollerBerDecodeTest, EventTable)
{
    // Each row sets exactly one of the last two pointers; the other is null, and message decides
    // which outcome is expected.
    struct Case {
        const char *name;
        const char *hex;
        const char *fields;   // on success
        const char *message;  // first diagnostic line on failure, else null
    };
    // Members absent from the input show their defaults, as in "||4|" for two empty ids, and
    // members are matched by tag, so their order is free. The top two bits of a tag octet give its
    // class: 02 and 30 are UNIVERSAL, 43 is APPLICATION, 83 and A3 are CONTEXT. Bit 0x20 marks a
    // constructed element, which is why A3 fails where the int selection 83 succeeds. The hwnd 12
    // 34 prints in decimal as 4660.
    const Case cases[] = {
        {"success", "30 80 80 01 61 81 01 73 82 01 04 A3 80 A0 80 A0 80 00 00 00 00 00 00 00 00",
         "a|s|4|success", nullptr},
        {"failure with a human message",
         "30 80 82 01 04 A3 80 A0 80 A1 80 80 01 02 82 02 68 6D 00 00 00 00 00 00 00 00",
         "||4|failure 2 NULL 'hm'", nullptr},
        {"acidToHwndMapping",
         "30 80 82 01 04 A3 80 A0 80 A2 80 80 01 05 81 02 12 34 00 00 00 00 00 00 00 00",
         "||4|mapping 5 4660", nullptr},
        {"getUUID: a primitive selection", "30 80 A3 80 A0 80 83 01 09 00 00 00 00 00 00",
         "||0|getUUID 9", nullptr},
        {"unknown selection 4 skipped", "30 80 A3 80 A0 80 A4 80 00 00 00 00 00 00 00 00",
         "||0|none", nullptr},
        {"members in reverse order",
         "30 80 A3 80 A0 80 A0 80 00 00 00 00 00 00 82 01 04 81 01 73 80 01 61 00 00",
         "a|s|4|success", nullptr},
        {"getUUID arriving constructed", "30 80 A3 80 A0 80 A3 80 00 00 00 00 00 00 00 00",
         nullptr, "ERROR: Expected PRIMITIVE tag type for simple type"},
        {"a mapping member of UNIVERSAL class",
         "30 80 A3 80 A0 80 A2 80 02 01 05 00 00 00 00 00 00 00 00", nullptr,
         "ERROR: Expected CONTEXT tag class inside sequence"},
        {"a selection of APPLICATION class", "30 80 A3 80 A0 80 43 01 09 00 00 00 00 00 00",
         nullptr, "ERROR: Expected CONTEXT tag class for internal choice"},
        {"an inner wrapper of UNIVERSAL class", "30 80 A3 80 30 80 00 00 00 00 00 00", nullptr,
         "ERROR: Expected CONTEXT tag class for tagged choice"},
    };
    for (const Case &c : cases) {
        // Has to be new for each row, since the expected fields rely on defaults for whatever the
        // input omits.
        Event event;
        schemacommon::bertest::Decoded decoded = decode(fromHex(c.hex), &event);
        if (c.message) {
            EXPECT_NE(decoded.result, 0) << c.name;
            // Only the first line is compared; further lines do not affect the result. The event's
            // contents after a failed decode are not examined.
            EXPECT_EQ(firstLine(decoded.diagnostics), c.message) << c.name;
        }
        else {
            // The diagnostics are added to the failure output because a row expected to succeed
            // has no message to compare.
            EXPECT_EQ(decoded.result, 0) << c.name << "\n" << decoded.diagnostics;
            EXPECT_EQ(describe(event), c.fields) << c.name;
        }
    }
}

}  // close unnamed namespace
