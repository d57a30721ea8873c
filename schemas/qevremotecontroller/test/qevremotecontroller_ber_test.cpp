// qevremotecontroller_ber_test.cpp                                   -*-C++-*-
//
// The wire form of the remote-controller schema: the operations the client
// sends, octet for octet against vectors derived by hand, the events it
// receives, from a table of inputs to the fields they give or the exact
// failure text, and random property values that encode, decode and encode
// again to the same octets.

#include <qevremotecontroller_messages.h>
#include <schemacommon_bercodec.h>

#include <schemacommon_bertesthelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>

namespace {

using namespace VantrelLP;
using namespace VantrelLP::qevremotecontroller;
using schemacommon::bertest::decode;
using schemacommon::bertest::encode;
using schemacommon::bertest::encodeHex;
using schemacommon::bertest::firstLine;
using schemacommon::bertest::fromHex;
using schemacommon::bertest::toHex;

// ---------------------------------------------------------------------------
// Vectors of the operations. Every constructed element has the indefinite
// length (80) and ends with 00 00; a member is CONTEXT-tagged with its id
// (80+n primitive, A0+n constructed); a choice member holds the inner
// wrapper A0 80 around its one selection; an array element is UNIVERSAL (0C
// a string, 30 a sequence).

// appId "app", sessionId "s", correlationId 1, runFunctionInPanel {mnemonic
// "FN", tails "T", panel 1, securities ["S1"], applicationProperties [{name
// "x", value theInt 5}]}, schemaVersion 2: 70 octets.
const char *const kWorkedExample =
    "30 80"                     // root Operation: UNIVERSAL 16, constructed
    " 80 03 61 70 70"           // 0 appId "app"
    " 81 01 73"                 // 1 sessionId "s"
    " 82 01 01"                 // 2 correlationId 1
    " A3 80"                    // 3 request (choice member)
    " A0 80"                    //   inner wrapper
    " A0 80"                    //   selection 0 runFunctionInPanel
    " 80 02 46 4E"              //     0 mnemonic "FN"
    " 81 01 54"                 //     1 tails "T"
    " 82 01 01"                 //     2 panel 1
    " A3 80 0C 02 53 31 00 00"  //     3 securities: UTF8String "S1"
    " A4 80"                    //     4 applicationProperties
    " 30 80"                    //       element Property
    " 80 01 78"                 //         0 name "x"
    " A1 80 A0 80"              //         1 value: choice, inner wrapper
    " 81 01 05"                 //           selection 1 theInt 5
    " 00 00 00 00"              //         end of wrapper, end of value
    " 00 00"                    //       end of Property
    " 00 00"                    //     end of applicationProperties
    " 00 00"                    //   end of runFunctionInPanel
    " 00 00"                    //   end of inner wrapper
    " 00 00"                    // end of request
    " 84 01 02"                 // 4 schemaVersion 2 (nullable, set)
    " 00 00";                   // end of root

// The identity the message bus writes into every request of the launcher:
// the built-in application id, 18 (0x12) characters, and a session id in the
// 38-character (0x26) GUID form.
const char *const kAppId     = "{A7E19B04C2D8F635}";
// The 38 characters are 32 hexadecimal digits, 4 hyphens and 2 braces. SESSION_ID_MEMBER spells
// the same text in octets, so the two have to change together, and a change of length also moves
// the sizes that the encode tests expect.
const char *const kSessionId = "{5B1D7C2E-9A40-4E6F-8C3B-2D7E1F0A9B64}";
// These are macros and not constants because the vectors are built by joining adjacent string
// literals, which the compiler does only for literals. 80 is the tag of member 0, 12 the length
// 18, and 7B to 7D the characters of kAppId from brace to brace.
#define APP_ID_MEMBER                                                          \
    " 80 12 7B 41 37 45 31 39 42 30 34 43 32 44 38 46 36 33 35 7D"
// Tag 81 is member 1 and length 26 is 38 in decimal. With its two header octets the member takes
// 40 octets, and the application id member takes 20, so 60 octets of kRegistration and of
// kRunFunction come from these two macros.
#define SESSION_ID_MEMBER                                                      \
    " 81 26 7B 35 42 31 44 37 43 32 45 2D 39 41 34 30 2D 34 45 36 46 2D"       \
    " 38 43 33 42 2D 32 44 37 45 31 46 30 41 39 42 36 34 7D"

// The registration: correlationId 1, register {clientVersion 2.0.0.0},
// schemaVersion 2: 98 octets.
const char *const kRegistration =
    "30 80" APP_ID_MEMBER SESSION_ID_MEMBER
    " 82 01 01"                 // 2 correlationId 1
    " A3 80 A0 80"              // 3 request, inner wrapper
    " AC 80"                    //   selection 12 register
    " A0 80"                    //     0 clientVersion (nullable, set)
    " 80 01 02"                 //       0 major 2
    " 81 01 00"                 //       1 minor 0
    " 82 01 00"                 //       2 build 0
    " 83 01 00"                 //       3 revision 0
    " 00 00"                    //     end of clientVersion
    " 00 00"                    //   end of register
    " 00 00 00 00"              // end of wrapper, end of request
    " 84 01 02"                 // 4 schemaVersion 2
    " 00 00";

// The run request: correlationId 2, runFunctionInPanel {mnemonic "WUXO",
// tails "MZTA", panel 1, no securities, no properties}, schemaVersion 2:
// 105 octets. The envelope test carries these octets as its payload.
const char *const kRunFunction =
    "30 80" APP_ID_MEMBER SESSION_ID_MEMBER
    " 82 01 02"                 // 2 correlationId 2
    " A3 80 A0 80"              // 3 request, inner wrapper
    " A0 80"                    //   selection 0 runFunctionInPanel
    " 80 04 57 55 58 4F"        //     0 mnemonic "WUXO"
    " 81 04 4D 5A 54 41"        //     1 tails "MZTA"
    " 82 01 01"                 //     2 panel 1
    " A3 80 00 00"              //     3 securities, empty
    " A4 80 00 00"              //     4 applicationProperties, empty
    " 00 00"                    //   end of runFunctionInPanel
    " 00 00 00 00"              // end of wrapper, end of request
    " 84 01 02"                 // 4 schemaVersion 2
    " 00 00";

// Builds the value that kWorkedExample describes. Its strings are kept to one to three characters,
// so that the vector stays short enough to check by eye.
Operation workedExample()
{
    Operation operation;
    operation.appId()         = "app";
    operation.sessionId()     = "s";
    operation.correlationId() = 1;
    // Selecting makes the request hold this alternative and returns a reference into 'operation',
    // so the assignments below fill the request in place.
    RunFunctionInPanel &run   = operation.request().selectRunFunctionInPanel();
    run.mnemonic()            = "FN";
    run.tails()               = "T";
    run.panel()               = 1;
    run.securities().emplace_back("S1");
    run.applicationProperties().emplace_back();
    run.applicationProperties().back().name() = "x";
    // The selection has to be made before there is an int to assign to. On the wire it becomes 81
    // 01 05 inside the wrapper of member 1.
    run.applicationProperties().back().value().selectTheInt() = 5;
    // The member is nullable: once it has a value it is written as 84 01 02, and after a reset it
    // leaves no octets at all, as the next test but one shows.
    operation.schemaVersion().makeValue(2);
    return operation;
}

// Returns an operation with the members that kRegistration and kRunFunction have in common. The
// request is left without a selection, and the caller has to select one before the result can
// match either vector.
Operation launcherOperation(int correlationId)
{
    Operation operation;
    operation.appId()         = kAppId;
    operation.sessionId()     = kSessionId;
    operation.correlationId() = correlationId;
    operation.schemaVersion().makeValue(2);
    return operation;
}

TEST(QevremotecontrollerBerEncodeTest, WorkedExample)
{
    // Checks the vector itself before it is used, so that an octet lost or added while editing the
    // literal shows up as a wrong size and not as an apparent encoder error.
    EXPECT_EQ(fromHex(kWorkedExample).size(), 70u);
    // The vector goes through fromHex and toHex to bring it to the spacing of encodeHex. Both
    // sides are then plain text, and a mismatch prints readable octets.
    EXPECT_EQ(encodeHex(workedExample()), toHex(fromHex(kWorkedExample)));
}

TEST(QevremotecontrollerBerEncodeTest, WorkedExampleWithoutSchemaVersion)
{
    Operation operation = workedExample();
    operation.schemaVersion().reset();
    // The edit is made on the raw octets and not on the hex text, so the positions count octets.
    // The last five are 84 01 02 00 00: erasing three from size - 5 removes the member and keeps
    // the end of the root, which leaves 67 octets.
    std::string expected = fromHex(kWorkedExample);
    expected.erase(expected.size() - 5, 3);  // the octets 84 01 02
    EXPECT_EQ(encodeHex(operation), toHex(expected));
}

TEST(QevremotecontrollerBerEncodeTest, Registration)
{
    Operation operation = launcherOperation(1);
    // makeValue turns the nullable version from null into a default Version and returns it for
    // filling. Without this call the register selection would carry no clientVersion element.
    Version &version    = operation.request().selectRegister().clientVersion().makeValue();
    // Only the major number is set. The other three keep their default of 0 and are still written,
    // as 81 01 00, 82 01 00 and 83 01 00, because plain members are not left out for having a
    // default value.
    version.major()     = 2;
    EXPECT_EQ(fromHex(kRegistration).size(), 98u);
    EXPECT_EQ(encodeHex(operation), toHex(fromHex(kRegistration)));
}

TEST(QevremotecontrollerBerEncodeTest, RunFunctionInPanel)
{
    Operation operation     = launcherOperation(2);
    // The two arrays of the selection are not touched. Under the default options an empty array is
    // still written, which is why kRunFunction holds A3 80 00 00 and A4 80 00 00.
    RunFunctionInPanel &run = operation.request().selectRunFunctionInPanel();
    run.mnemonic()          = "WUXO";
    run.tails()             = "MZTA";
    run.panel()             = 1;
    EXPECT_EQ(fromHex(kRunFunction).size(), 105u);
    EXPECT_EQ(encodeHex(operation), toHex(fromHex(kRunFunction)));
}

// The octets of a plain Operation {appId "", sessionId "", correlationId 0}
// around the octets of its request member.
std::string operationAround(const std::string &requestHex)
{
    // The empty strings are written with length zero (80 00 and 81 00), the correlationId as 82 01
    // 00, and the null schemaVersion not at all. The closing 00 00 ends the root only, so
    // 'requestHex' has to close all the elements it opens.
    return toHex(fromHex("30 80 80 00 81 00 82 01 00 " + requestHex + " 00 00"));
}

// Covers the shapes a request can take on the wire: no selection, a selection without members,
// nullable members null and set, arrays left out, and a choice nested in a choice. Each row gives
// only the octets of member 3, and operationAround supplies the rest.
TEST(QevremotecontrollerBerEncodeTest, RequestForms)
{
    wynber::BerEncoderOptions noEmptyArrays;
    // Changes one option from the default. The row that uses it expects neither A3 nor A4, where
    // the default form would write both with nothing inside.
    noEmptyArrays.EncodeEmptyArrays = false;

    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas in the table capture nothing. One
        // that captured a local variable would not convert to this type.
        void (*fill)(Request &);
        // Null stands for the encoder's default options. Otherwise it points to a local of this
        // test, which lives longer than the table.
        const wynber::BerEncoderOptions *options;
        const char *request;  // the octets of member 3
    };
    // Each selection that is opened adds two octets of end marks, and a choice adds two more for
    // its wrapper. The worksheet list row opens five elements (A3, A0, B2, A0, A0) and therefore
    // ends with ten zero octets.
    const Case cases[] = {
        {"no selection: an empty choice", [](Request &) {}, nullptr,
         "A3 80 A0 80 00 00 00 00"},
        {"memberless selection 4", [](Request &r) { r.selectGetAllComponents(); }, nullptr,
         "A3 80 A0 80 A4 80 00 00 00 00 00 00"},
        {"empty arrays left out",
         [](Request &r) {
             // Naming the selection and setting one member leaves the mnemonic and the tails
             // empty. Both still appear, as 80 00 and 81 00, since the option concerns arrays and
             // not strings.
             r.selectRunFunctionInPanel().panel() = 1;
         },
         &noEmptyArrays, "A3 80 A0 80 A0 80 80 00 81 00 82 01 01 00 00 00 00 00 00"},
        {"null cookie writes members 0 and 1 only",
         [](Request &r) {
             // The cookie is never touched here and so stays null. The encoder then writes nothing
             // for member 2, unlike the next row, where a set cookie gives 82 01 63.
             SetGroupValue &set = r.selectSetGroupValue();
             set.name()         = "g";
             set.value()        = "v";
         },
         nullptr, "A3 80 A0 80 AE 80 80 01 67 81 01 76 00 00 00 00 00 00"},
        {"set cookie",
         [](Request &r) { r.selectSetGroupValue().cookie().makeValue("c"); }, nullptr,
         "A3 80 A0 80 AE 80 80 00 81 00 82 01 63 00 00 00 00 00 00"},
        {"null limit: the empty sequence inside the worksheet choice",
         [](Request &r) { r.selectWorksheetConnect().selectGetWorksheetList(); }, nullptr,
         // selection 18 (B2), its wrapper, selection 0 GetWorksheetList
         "A3 80 A0 80 B2 80 A0 80 A0 80 00 00 00 00 00 00 00 00 00 00"},
        {"property without value selection",
         [](Request &r) { r.selectSetProperty().property().emplace_back(); }, nullptr,
         // selection 9 (A9): cookie "", property [Property {name "", value
         // A1 80 A0 80 00 00 00 00}]
         "A3 80 A0 80 A9 80 80 00 A1 80 30 80 80 00 A1 80 A0 80 00 00 00 00 00 00"
         " 00 00 00 00 00 00 00 00"},
        {"security record parse key",
         [](Request &r) {
             r.selectWorksheetConnect().selectCreateWorksheet().securities().emplace_back();
             // The plain accessors reach the selections made on the line before. They are used
             // here instead of the selecting calls so that the element just appended is the one
             // that gets filled.
             auto &w = r.worksheetConnect().createWorksheet();
             w.securities().back().selectParseKey("K");
         },
         nullptr,
         // selection 18, wrapper, selection 2 CreateWorksheet {name "",
         // securities [30 80 A0 80 80 01 4B 00 00 00 00]}
         "A3 80 A0 80 B2 80 A0 80 A2 80 80 00 A1 80 30 80 A0 80 80 01 4B 00 00 00 00"
         " 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    // Each row starts from a fresh Operation, so nothing that one row selects can reach the next.
    // The row's name is added to the failure text because all rows share the same line.
    for (const Case &c : cases) {
        Operation operation;
        c.fill(operation.request());
        EXPECT_EQ(encodeHex(operation, c.options), operationAround(c.request)) << c.name;
    }
}

// The octets of a Property {name "", value} around those of its value's
// selection.
std::string propertyAround(const std::string &selectionHex)
{
    // The prefix opens three elements: the Property, its value member 1 and the wrapper of the
    // choice. The six zero octets close them in the reverse order. The name is empty and gives 80
    // 00.
    return toHex(fromHex("30 80 80 00 A1 80 A0 80 " + selectionHex + " 00 00 00 00 00 00"));
}

// Goes through the selections of VariantType, whose position in the choice is the number in the
// tag: 80 for theString up to A7 for thePropertyArray. Primitive kinds are tagged 80+n, and the
// array kinds, being sequences, A0+n.
TEST(QevremotecontrollerBerEncodeTest, VariantForms)
{
    struct Case {
        const char *name;
        void (*fill)(VariantType &);
        const char *selection;
    };
    // A double is written as a header octet, an exponent and a mantissa in base 2. 0.5 is 1 times
    // 2 to the power -1, which gives 80 FF 01, and 1.0 gives 80 00 01. Zero has no content octets
    // at all. The int -129 needs two octets, FF 7F, because one octet reaches only down to -128.
    const Case cases[] = {
        {"theString", [](VariantType &v) { v.selectTheString("ab"); }, "80 02 61 62"},
        {"theInt -129", [](VariantType &v) { v.selectTheInt() = -129; }, "81 02 FF 7F"},
        {"theDouble 0.5", [](VariantType &v) { v.selectTheDouble() = 0.5; }, "82 03 80 FF 01"},
        {"theDouble 0", [](VariantType &v) { v.selectTheDouble() = 0.0; }, "82 00"},
        {"theDateTime as text with three fraction digits",
         [](VariantType &v) {
             // The time carries 123 milliseconds and 456 microseconds, and the expected text ends
             // its seconds in .123, so the microseconds are dropped and not rounded into the text.
             // The offset 60 is in minutes and becomes +01:00, while the clock time stays
             // 14:07:09.
             pimt::Datetime local;
             local.assignIfValid(2024, 3, 5, 14, 7, 9, 123, 456);
             v.selectTheDateTime() = pimt::DatetimeWithOffset(local, 60);
         },
         // length 29, "2024-03-05T14:07:09.123+01:00"
         "83 1D 32 30 32 34 2D 30 33 2D 30 35 54 31 34 3A 30 37 3A 30 39 2E 31 32 33"
         " 2B 30 31 3A 30 30"},
        {"theIntArray 1 -1",
         [](VariantType &v) {
             // Holds on to the array so that the selection is made once and both values land in
             // the same array. The elements get the UNIVERSAL integer tag 02 and not a CONTEXT
             // tag, because array elements have no member id.
             auto &values = v.selectTheIntArray().values();
             values.push_back(1);
             values.push_back(-1);
         },
         "A4 80 A0 80 02 01 01 02 01 FF 00 00 00 00"},
        {"theDoubleArray 1.0",
         [](VariantType &v) { v.selectTheDoubleArray().values().push_back(1.0); },
         "A5 80 A0 80 09 03 80 00 01 00 00 00 00"},
        {"theVariantArray of one undefined element",
         [](VariantType &v) { v.selectTheVariantArray().values().emplace_back(); },
         "A6 80 A0 80 30 80 A0 80 00 00 00 00 00 00 00 00"},
        {"thePropertyArray of one property",
         [](VariantType &v) {
             v.selectThePropertyArray().values().emplace_back();
             // The property's value is left without a selection, and its member is still written
             // as A1 80 A0 80 with nothing inside. Five elements are open at that point, hence the
             // ten zero octets at the end of the row.
             v.thePropertyArray().values().back().name() = "n";
         },
         "A7 80 A0 80 30 80 80 01 6E A1 80 A0 80 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const Case &c : cases) {
        Property property;
        c.fill(property.value());
        EXPECT_EQ(encodeHex(property), propertyAround(c.selection)) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Decoding of events.

std::string describeVersion(const schemacommon::Nullable<Version> &version)
{
    // Null gets a word of its own, so that an absent version cannot be taken for one whose four
    // numbers are all 0, which prints as 0.0.0.0.
    if (version.isNull()) {
        return "NULL";
    }
    const Version &v = version.value();
    std::ostringstream out;
    out << v.major() << '.' << v.minor() << '.' << v.build() << '.' << v.revision();
    return out.str();
}

std::string describeText(const schemacommon::Nullable<schemacommon::String> &text)
{
    // The quotes keep an empty text apart from an absent one: a message of length zero prints as
    // '' and a missing one as NULL. The text is copied by pointer and size, so a zero octet inside
    // it does not cut it short.
    return text.isNull() ? "NULL" : "'" + std::string(text.value().data(), text.value().size()) + "'";
}

// Returns the fields of 'event' on one line.
std::string describe(const Event &event)
{
    std::ostringstream out;
    // The bars stay even when a field is empty, so a missing member shows as a gap: an event with
    // only correlationId 2 gives "||2|none".
    out << std::string(event.appId().data(), event.appId().size()) << '|'
        << std::string(event.sessionId().data(), event.sessionId().size()) << '|'
        << event.correlationId() << '|';
    // The selection id decides what may be read, since the accessor of an alternative is meant for
    // use only while that alternative is selected. -1 means that nothing is selected. An
    // alternative without a case of its own is shown by its number, so that it still differs from
    // the expected text.
    const Response &response = event.response();
    switch (response.selectionId()) {
    case -1: out << "none"; break;
    case 0: out << "success"; break;
    case 1:
        out << "failure " << response.failure().code() << ' '
            << describeText(response.failure().message()) << ' '
            << describeText(response.failure().humanMessage());
        break;
    case 10:
        out << "registrationComplete " << describeVersion(response.registrationComplete().pravikVersion());
        break;
    default: out << "selection " << response.selectionId(); break;
    }
    return out.str();
}

// Members of an Event {appId "a", sessionId "s"} and the response member
// holding a success.
#define EV_APP " 80 01 61"
#define EV_SESSION " 81 01 73"
// Opens the response, its wrapper and selection 0, and closes all three with six zero octets. The
// row with definite lengths writes the same content as A3 04 A0 02 A0 00.
#define EV_SUCCESS " A3 80 A0 80 A0 80 00 00 00 00 00 00"

// One row of the decoding table. A row sets either 'fields' or 'error' and leaves the other null,
// and EventTable takes its branch from 'error' alone.
struct EventCase {
    const char *name;
    const char *hex;
    const char *fields;  // what 'describe' gives on success
    const char *error;   // the whole diagnostic text on failure, else null
};

const EventCase kEventCases[] = {
    {"registrationComplete with pravikVersion 3.1.4.1",
     "30 80" EV_APP EV_SESSION " 82 01 01"
     " A3 80 A0 80 AA 80"                      // response, wrapper, selection 10
     " A0 80 80 01 03 81 01 01 82 01 04 83 01 01 00 00"  // pravikVersion
     " 00 00 00 00 00 00 00 00",
     "a|s|1|registrationComplete 3.1.4.1", nullptr},
    {"registrationComplete without pravikVersion",
     "30 80" EV_APP EV_SESSION " 82 01 01 A3 80 A0 80 AA 80 00 00 00 00 00 00 00 00",
     "a|s|1|registrationComplete NULL", nullptr},
    {"success", "30 80" EV_APP EV_SESSION " 82 01 02" EV_SUCCESS " 00 00", "a|s|2|success",
     nullptr},
    {"failure with both texts",
     "30 80" EV_APP EV_SESSION " 82 01 02 A3 80 A0 80 A1 80"
     " 80 01 07"                                  // code 7
     " 81 03 62 61 64"                            // message "bad"
     " 82 09 54 72 79 20 6C 61 74 65 72"          // humanMessage "Try later"
     " 00 00 00 00 00 00 00 00",
     "a|s|2|failure 7 'bad' 'Try later'", nullptr},
    {"failure without texts leaves both null",
     "30 80 82 01 02 A3 80 A0 80 A1 80 80 01 07 00 00 00 00 00 00 00 00",
     "||2|failure 7 NULL NULL", nullptr},
    {"failure with a zero-length message",
     "30 80 82 01 02 A3 80 A0 80 A1 80 80 01 07 81 00 00 00 00 00 00 00 00 00",
     "||2|failure 7 '' NULL", nullptr},
    {"members reversed",
     "30 80" EV_SUCCESS " 82 01 02" EV_SESSION EV_APP " 00 00", "a|s|2|success", nullptr},
    {"unknown primitive member skipped",
     "30 80" EV_APP " 89 05 01 02 03 04 05" EV_SESSION " 82 01 02" EV_SUCCESS " 00 00",
     "a|s|2|success", nullptr},
    {"unknown constructed member with nested elements skipped",
     "30 80" EV_APP " A9 80 80 01 01 A0 80 81 00 00 00 00 00" EV_SESSION " 82 01 02" EV_SUCCESS
     " 00 00",
     "a|s|2|success", nullptr},
    {"unknown member with a long-form tag skipped",
     "30 80 9F 81 48 01 00 82 01 02 00 00", "||2|none", nullptr},
    {"unknown constructed selection 20 leaves no selection",
     "30 80 82 01 02 A3 80 A0 80 B4 80 80 01 01 00 00 00 00 00 00 00 00", "||2|none",
     nullptr},
    {"unknown primitive selection 20 leaves no selection",
     "30 80 82 01 02 A3 80 A0 80 94 02 01 02 00 00 00 00 00 00", "||2|none", nullptr},
    {"empty inner wrapper leaves no selection",
     "30 80 82 01 02 A3 80 A0 80 00 00 00 00 00 00", "||2|none", nullptr},
    {"repeated members: the last int and the last choice win",
     "30 80 82 01 01" EV_SUCCESS " 82 01 09 A3 80 A0 80 A1 80 80 01 05 00 00 00 00 00 00"
     " 00 00",
     "||9|failure 5 NULL NULL", nullptr},
    {"a repeated choice member with an empty wrapper leaves no selection",
     "30 80 82 01 02" EV_SUCCESS " A3 80 A0 80 00 00 00 00 00 00", "||2|none", nullptr},
    {"a repeated choice member with an unknown selection keeps the earlier one",
     "30 80 82 01 02" EV_SUCCESS " A3 80 A0 80 94 00 00 00 00 00 00 00", "||2|success",
     nullptr},
    {"definite lengths throughout",
     "30 0F" EV_APP EV_SESSION " 82 01 02 A3 04 A0 02 A0 00", "a|s|2|success", nullptr},
    {"long-form identifier for a small tag", "30 80 9F 02 01 05 00 00", "||5|none", nullptr},
    {"octets after the root are not read", "30 80 82 01 03 00 00 FF FF", "||3|none",
     nullptr},
    {"correlationId -1", "30 80 82 01 FF 00 00", "||-1|none", nullptr},

    // Failures.
    {"a simple member arriving constructed",
     "30 80 A2 80 02 01 01 00 00 00 00", nullptr,
     "ERROR: Expected PRIMITIVE tag type for simple type\n"
     " within  depth=2 pos=(2,4) tag=(CTX-C-2) len=-1 name=correlationId\n"
     " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"},
    {"a UNIVERSAL member inside the sequence", "30 80 02 01 01 00 00", nullptr,
     "ERROR: Expected CONTEXT tag class inside sequence\n"
     " within  depth=2 pos=(2,4) tag=(UNV-P-INT) len=1\n"
     " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"},
    {"an int of five octets", "30 80 82 05 00 00 00 00 01 00 00", nullptr,
     "ERROR: Error reading value for simple type\n"
     " within  depth=2 pos=(2,4) tag=(CTX-P-2) len=5 name=correlationId\n"
     " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"},
    {"an int of no octets", "30 80 82 00 00 00", nullptr,
     "ERROR: Error reading value for simple type\n"
     " within  depth=2 pos=(2,4) tag=(CTX-P-2) len=0 name=correlationId\n"
     " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"},
    {"a CONTEXT root", "A0 80 00 00", nullptr,
     "ERROR: Expected UNIVERSAL tag class\n"
     " within  depth=1 pos=(0,2) tag=(CTX-C-0) len=-1\n"},
    {"a UNIVERSAL 17 root", "31 80 00 00", nullptr,
     "ERROR: Unexpected tag number\n"
     " within  depth=1 pos=(0,2) tag=(UNV-C-17) len=-1\n"},
    {"a primitive root", "10 00", nullptr,
     "ERROR: Expected CONSTRUCTED tag type for sequence\n"
     " within  depth=1 pos=(0,2) tag=(UNV-P-SEQUENCE) len=0\n"},
    {"end-of-contents 00 01", "30 80 82 01 01 00 01", nullptr,
     "ERROR: Error reading end-of-contents octets\n"
     " within  depth=1 pos=(0,7) tag=(UNV-C-SEQUENCE) len=-1\n"},
    {"a definite root longer than its length says", "30 02 82 01 01", nullptr,
     "ERROR: Expected length is not equal to consumed length\n"
     " within  depth=1 pos=(0,5) tag=(UNV-C-SEQUENCE) len=2\n"},
    {"an inner wrapper with tag 1", "30 80 A3 80 A1 80 00 00 00 00 00 00", nullptr,
     "ERROR: Expected 0 as a tag number for tagged choice\n"
     " within  depth=3 pos=(4,6) tag=(CTX-C-1) len=-1\n"
     " within  depth=2 pos=(2,4) tag=(CTX-C-3) len=-1 name=response\n"
     " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"},
    {"a primitive selection without the inner wrapper", "30 80 A3 80 80 00 00 00 00 00",
     nullptr,
     "ERROR: Expected CONSTRUCTED tag type for tagged choice\n"
     " within  depth=3 pos=(4,6) tag=(CTX-P-0) len=0\n"
     " within  depth=2 pos=(2,4) tag=(CTX-C-3) len=-1 name=response\n"
     " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"},
    {"a constructed selection 1 without the inner wrapper",
     "30 80 A3 80 A1 80 80 01 05 00 00 00 00 00 00", nullptr,
     "ERROR: Expected 0 as a tag number for tagged choice\n"
     " within  depth=3 pos=(4,6) tag=(CTX-C-1) len=-1\n"
     " within  depth=2 pos=(2,4) tag=(CTX-C-3) len=-1 name=response\n"
     " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"},
    {"a primitive choice member", "30 80 83 00 00 00", nullptr,
     "ERROR: Expected CONSTRUCTED tag type for choice\n"
     " within  depth=2 pos=(2,4) tag=(CTX-P-3) len=0 name=response\n"
     " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"},
    {"two selections in one wrapper",
     "30 80 A3 80 A0 80 A0 80 00 00 A0 80 00 00 00 00 00 00 00 00", nullptr,
     "ERROR: Error reading end-of-contents octets\n"
     " within  depth=3 pos=(4,12) tag=(CTX-C-0) len=-1\n"
     " within  depth=2 pos=(2,4) tag=(CTX-C-3) len=-1 name=response\n"
     " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"},
    {"a string array with OCTET STRING elements",
     "30 80 A3 80 A0 80 A7 80 A0 80 04 01 61 00 00 00 00 00 00 00 00 00 00", nullptr,
     "ERROR: Unexpected tag number\n"
     " within  depth=6 pos=(10,12) tag=(UNV-P-OCTET_STRING) len=1\n"
     " within  depth=5 pos=(8,10) tag=(CTX-C-0) len=-1 name=names\n"
     " within  depth=4 pos=(6,8) tag=(CTX-C-7) len=-1 name=availableComponentsIntrospection\n"
     " within  depth=3 pos=(4,6) tag=(CTX-C-0) len=-1\n"
     " within  depth=2 pos=(2,4) tag=(CTX-C-3) len=-1 name=response\n"
     " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"
     "ERROR: Error in decoding array element\n"
     " within  depth=5 pos=(8,12) tag=(CTX-C-0) len=-1 name=names\n"
     " within  depth=4 pos=(6,8) tag=(CTX-C-7) len=-1 name=availableComponentsIntrospection\n"
     " within  depth=3 pos=(4,6) tag=(CTX-C-0) len=-1\n"
     " within  depth=2 pos=(2,4) tag=(CTX-C-3) len=-1 name=response\n"
     " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"},
    {"an isOpen of two octets",
     "30 80 A3 80 A0 80 AE 80 A0 80 A1 80 82 02 00 01 00 00 00 00 00 00 00 00 00 00", nullptr,
     "ERROR: Error reading value for simple type\n"
     " within  depth=7 pos=(12,14) tag=(CTX-P-2) len=2 name=isOpen\n"
     " within  depth=6 pos=(10,12) tag=(CTX-C-1) len=-1 name=worksheet\n"
     " within  depth=5 pos=(8,10) tag=(CTX-C-0) len=-1\n"
     " within  depth=4 pos=(6,8) tag=(CTX-C-14) len=-1 name=worksheetConnect\n"
     " within  depth=3 pos=(4,6) tag=(CTX-C-0) len=-1\n"
     " within  depth=2 pos=(2,4) tag=(CTX-C-3) len=-1 name=response\n"
     " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"},
    {"a primitive array member",
     "30 80 A3 80 A0 80 A7 80 80 00 00 00 00 00 00 00 00 00", nullptr,
     "ERROR: Expected CONSTRUCTED tag class for array\n"
     " within  depth=5 pos=(8,10) tag=(CTX-P-0) len=0 name=names\n"
     " within  depth=4 pos=(6,8) tag=(CTX-C-7) len=-1 name=availableComponentsIntrospection\n"
     " within  depth=3 pos=(4,6) tag=(CTX-C-0) len=-1\n"
     " within  depth=2 pos=(2,4) tag=(CTX-C-3) len=-1 name=response\n"
     " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"},
};

// Runs each row through the decoder and compares the complete outcome. For a failure this is the
// whole diagnostic text, so a change to the wording, the depth or the offsets in the codec's
// messages breaks it. What a failed decode leaves in the event is not checked.
TEST(QevremotecontrollerBerDecodeTest, EventTable)
{
    for (const EventCase &c : kEventCases) {
        Event event;
        schemacommon::bertest::Decoded decoded = decode(fromHex(c.hex), &event);
        if (c.error) {
            EXPECT_NE(decoded.result, 0) << c.name;
            EXPECT_EQ(decoded.diagnostics, c.error) << c.name;
        }
        else {
            // The diagnostics go into the failure output, since a row that is refused unexpectedly
            // would otherwise show only a nonzero result.
            EXPECT_EQ(decoded.result, 0) << c.name << "\n" << decoded.diagnostics;
            EXPECT_EQ(describe(event), c.fields) << c.name;
        }
    }
}

// Failures whose chain of frames depends on how far the codec read: the
// first line is the message.
TEST(QevremotecontrollerBerDecodeTest, TruncatedAndRefusedInput)
{
    wynber::BerDecoderOptions noSkipping;
    // Skipping is on by default, as the rows about unknown members in kEventCases show. With it
    // off, the same kind of input is an error.
    noSkipping.SkipUnknownElements = false;
    struct Case {
        const char *name;
        const char *hex;
        const wynber::BerDecoderOptions *options;
        const char *message;
    };
    // The lengths written 84 7F FF FF FF are in the long form: 84 announces four length octets,
    // which give 2147483647. The input ends far short of that, and the decoder has to report a
    // failed read. An unknown primitive of indefinite length is refused because end marks are
    // defined only for constructed elements, so nothing shows where it stops.
    const Case cases[] = {
        {"nothing", "", nullptr, "ERROR: Error reading BER tag"},
        {"identifier only", "30", nullptr, "ERROR: Error reading BER length"},
        {"ends where the root's end should be", "30 80 82 01 01", nullptr,
         "ERROR: Error reading BER tag"},
        {"string cut short", "30 80 80 03 61", nullptr,
         "ERROR: Error reading value for simple type"},
        {"string longer than the input", "30 80 80 84 7F FF FF FF 61 00 00", nullptr,
         "ERROR: Error reading value for simple type"},
        {"unknown member with skipping disabled", "30 80 89 01 00 00 00", &noSkipping,
         "ERROR: Unknown element (skipping is disabled)"},
        {"unknown selection with skipping disabled",
         "30 80 A3 80 A0 80 94 00 00 00 00 00 00 00", &noSkipping,
         "ERROR: Unknown element (skipping is disabled)"},
        {"unknown primitive member of indefinite length", "30 80 89 80 00 00 00 00", nullptr,
         "ERROR: Only CONSTRUCTED fields with INDEFINITE length can be skipped"},
        {"unknown member longer than the input", "30 80 89 84 7F FF FF FF 00", nullptr,
         "ERROR: Error reading stream while skipping field"},
    };
    for (const Case &c : cases) {
        Event event;
        schemacommon::bertest::Decoded decoded = decode(fromHex(c.hex), &event, c.options);
        EXPECT_NE(decoded.result, 0) << c.name;
        // Only the first line is compared. The frames after it are left open, because their
        // offsets vary with how much was read before the failure.
        EXPECT_EQ(firstLine(decoded.diagnostics), c.message) << c.name;
    }
}

TEST(QevremotecontrollerBerDecodeTest, SkippedElementsAreCounted)
{
    // an unknown primitive member, an unknown constructed member with nested
    // elements, and an unknown selection: three skips, none of them nested
    const std::string input = fromHex(
        "30 80" EV_APP
        " A9 80 80 01 01 A0 80 81 00 00 00 00 00"
        " 89 05 01 02 03 04 05"
        " 82 01 02 A3 80 A0 80 B4 80 80 01 01 00 00 00 00 00 00"
        " 00 00");
    Event event;
    schemacommon::bertest::Decoded decoded = decode(input, &event);
    ASSERT_EQ(decoded.result, 0) << decoded.diagnostics;
    // The elements inside the unknown A9 member go with it and add nothing to the count. The same
    // holds for the content of the unknown selection.
    EXPECT_EQ(decoded.skipped, 3);
    // The input has no sessionId, so its field is empty. The known members on both sides of the
    // skipped ones arrive intact, and the unknown selection leaves the choice unset.
    EXPECT_EQ(describe(event), "a||2|none");
}

// A repeated array member adds to what is already there, whereas a repeated int or choice replaces
// the earlier value, as the row about repeated members expects.
TEST(QevremotecontrollerBerDecodeTest, ArrayMemberTwiceAppends)
{
    // availableComponentsIntrospection {names ["a"], names ["b" "c"]}
    const std::string input = fromHex(
        "30 80 A3 80 A0 80 A7 80"
        " A0 80 0C 01 61 00 00"
        " A0 80 0C 01 62 0C 01 63 00 00"
        " 00 00 00 00 00 00 00 00");
    Event event;
    ASSERT_EQ(decode(input, &event).result, 0);
    const auto &names = event.response().availableComponentsIntrospection().names();
    // One name from the first occurrence and two from the second make three. Checking the first
    // and the last shows that the order of arrival is kept.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(std::string(names[0].data(), names[0].size()), "a");
    EXPECT_EQ(std::string(names[2].data(), names[2].size()), "c");
}

// Decodes a choice within a choice: a property whose value is an array of properties, the inner
// one holding a date and time. Thirteen elements are open at the deepest point, so 26 zero octets
// follow the text.
TEST(QevremotecontrollerBerDecodeTest, NestedPropertyWithDatetime)
{
    // componentProperty {cookie "c", property [{name "n", value
    // thePropertyArray [{name "", value theDateTime as text}]}]}
    const std::string input = fromHex(
        "30 80 A3 80 A0 80 A5 80"      // root, response, wrapper, selection 5
        " 80 01 63"                    // cookie "c"
        " A1 80 30 80 80 01 6E"        // property, element, name "n"
        " A1 80 A0 80 A7 80 A0 80"     // value, wrapper, thePropertyArray, values
        " 30 80 80 00 A1 80 A0 80"     // element, name "", value, wrapper
        " 83 1D 32 30 32 34 2D 30 33 2D 30 35 54 31 34 3A 30 37 3A 30 39 2E 31 32 33"
        " 2B 30 31 3A 30 30"           // theDateTime "2024-03-05T14:07:09.123+01:00"
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        " 00 00 00 00 00 00 00 00 00 00");
    Event event;
    schemacommon::bertest::Decoded decoded = decode(input, &event);
    ASSERT_EQ(decoded.result, 0) << decoded.diagnostics;
    const ComponentProperty &property = event.response().componentProperty();
    EXPECT_EQ(std::string(property.cookie().data(), property.cookie().size()), "c");
    ASSERT_EQ(property.property().size(), 1u);
    const Property &outer = property.property()[0];
    EXPECT_EQ(std::string(outer.name().data(), outer.name().size()), "n");
    // The checks of selection and size are assertions that end the test, because the lines after
    // them read through the accessor and the index, which need the right selection and a nonempty
    // array.
    ASSERT_EQ(outer.value().selectionId(), VariantType::SELECTION_ID_THE_PROPERTY_ARRAY);
    ASSERT_EQ(outer.value().thePropertyArray().values().size(), 1u);
    const VariantType &inner = outer.value().thePropertyArray().values()[0].value();
    ASSERT_EQ(inner.selectionId(), VariantType::SELECTION_ID_THE_DATE_TIME);
    pimt::Datetime local;
    // No microseconds are given, because the text carries three fraction digits and cannot hold
    // more. The comparison covers the local time together with the offset of 60 minutes.
    local.assignIfValid(2024, 3, 5, 14, 7, 9, 123);
    EXPECT_TRUE(inner.theDateTime() == pimt::DatetimeWithOffset(local, 60));
}

TEST(QevremotecontrollerBerDecodeTest, WorksheetRecord)
{
    // worksheetConnect {worksheet {id "w", name "n", isOpen true,
    // securities [parseKey "K"]}}
    const std::string input = fromHex(
        "30 80 A3 80 A0 80 AE 80 A0 80 A1 80"  // root .. selection 1 worksheet
        " 80 01 77 81 01 6E 82 01 01"          // id "w", name "n", isOpen 01
        " A3 80 30 80 A0 80 80 01 4B 00 00 00 00 00 00"  // securities
        " 00 00 00 00 00 00 00 00 00 00 00 00");
    Event event;
    schemacommon::bertest::Decoded decoded = decode(input, &event);
    ASSERT_EQ(decoded.result, 0) << decoded.diagnostics;
    const WorksheetRecord &record = event.response().worksheetConnect().worksheet();
    EXPECT_EQ(std::string(record.id().data(), record.id().size()), "w");
    ASSERT_FALSE(record.name().isNull());
    EXPECT_EQ(std::string(record.name().value().data(), record.name().value().size()), "n");
    // The member is nullable, so its presence is checked before its value is read. If it were
    // null, reading the value would have no meaning.
    ASSERT_FALSE(record.isOpen().isNull());
    EXPECT_TRUE(record.isOpen().value());
    ASSERT_EQ(record.securities().size(), 1u);
    EXPECT_EQ(record.securities()[0].selectionId(), 0);

    // isOpen 00 is false; any other octet is true
    std::string falseInput = input;
    // The opening elements take 12 octets, the id 3 and the name 3, so the tag of isOpen is at
    // offset 18, its length at 19 and its content at 20. Replacing that one octet leaves all
    // lengths right. If the input above changes, this offset has to change too.
    falseInput[20] = 0;  // the octet of isOpen
    ASSERT_EQ(decode(falseInput, &event).result, 0);
    EXPECT_FALSE(event.response().worksheetConnect().worksheet().isOpen().value());
    std::string otherInput = input;
    otherInput[20] = static_cast<char>(0x7E);
    ASSERT_EQ(decode(otherInput, &event).result, 0);
    EXPECT_TRUE(event.response().worksheetConnect().worksheet().isOpen().value());
}

// Other tests decode repeatedly into the same event and depend on this rule: a decode starts from
// a default value and does not merge into the old one.
TEST(QevremotecontrollerBerDecodeTest, DecodeResetsTheValueFirst)
{
    // The input holds nothing but correlationId 4. The old appId and the success selection could
    // survive only if the decoder left members alone that are absent from the input.
    Event event;
    event.appId() = "old";
    event.response().selectSuccess();
    ASSERT_EQ(decode(fromHex("30 80 82 01 04 00 00"), &event).result, 0);
    EXPECT_EQ(describe(event), "||4|none");
}

// Builds the octets of an Event whose response is a componentProperty with
// one Property nested 'levels' VariantArray levels deep above 'bottom', the
// octets of the innermost value's selection.
std::string nestedVariantEvent(int levels, const std::string &bottom)
{
    // root 1, response 2, its wrapper 3, selection 5 componentProperty 4,
    // member property 5, element Property 6, member value 7, its wrapper 8
    std::string open  = "30 80 A3 80 A0 80 A5 80 A1 80 30 80 A1 80 A0 80";
    // Eight pairs of zeros, one for each element that 'open' starts with. 'bottom' brings the end
    // marks for whatever it opens itself.
    std::string close = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    for (int i = 0; i < levels; ++i) {
        // selection 6 theVariantArray, its member values, one element, the
        // element's wrapper: four levels more
        open += " A6 80 A0 80 30 80 A0 80";
        // Four elements opened per level need four more pairs. As the end marks are all alike,
        // only their number matters for a well-formed input.
        close = "00 00 00 00 00 00 00 00 " + close;
    }
    return fromHex(open + " " + bottom + " " + close);
}

// theInt 1: one level below the innermost wrapper.
const char *const kIntBottom = "81 01 01";
// thePropertyArray with one Property {name ""}: the name is four levels
// below the innermost wrapper.
const char *const kPropertyBottom = "A7 80 A0 80 30 80 80 00 00 00 00 00 00 00";

// The innermost element lies at 8 + 4 * levels plus the depth of the bottom, which is 1 for
// kIntBottom and 4 for kPropertyBottom. Five levels give 29 or 32, and six give 33. The rows
// without options show that the default limit admits 32 and refuses 33; those with 28 and 29 show
// that the limit is inclusive.
TEST(QevremotecontrollerBerDecodeTest, DepthLimit)
{
    struct Case {
        int levels;
        const char *bottom;
        int maxDepth;  // 0: no options
        // Serves only to label a failure. The decoder never sees it, so it has to be kept in step
        // with 'levels' and 'bottom' by hand.
        int deepest;   // depth of the innermost element
        bool decodes;
    };
    const Case cases[] = {
        {5, kIntBottom, 0, 29, true},
        {5, kIntBottom, 28, 29, false},
        {5, kIntBottom, 29, 29, true},
        {5, kPropertyBottom, 0, 32, true},
        {6, kIntBottom, 0, 33, false},
        {30, kIntBottom, 0, 129, false},
    };
    for (const Case &c : cases) {
        wynber::BerDecoderOptions options;
        // For a row with 0 this assignment has no effect, as the call below then passes a null
        // pointer and the decoder uses its own default.
        options.MaxDepth = c.maxDepth;
        Event event;
        schemacommon::bertest::Decoded decoded =
            decode(nestedVariantEvent(c.levels, c.bottom), &event, c.maxDepth ? &options : nullptr);
        if (c.decodes) {
            EXPECT_EQ(decoded.result, 0) << c.deepest << "\n" << decoded.diagnostics;
        }
        else {
            EXPECT_NE(decoded.result, 0) << c.deepest;
            EXPECT_EQ(firstLine(decoded.diagnostics), "ERROR: Max depth exceeded") << c.deepest;
        }
    }
}

TEST(QevremotecontrollerBerDecodeTest, ArraySizeLimit)
{
    wynber::BerDecoderOptions options;
    // The input has three elements, each an empty string of two octets. A limit of 2 refuses it
    // and a limit of 3 accepts it, so the limit is the largest size allowed.
    options.MaxSequenceSize = 2;
    // names with three elements
    const std::string input = fromHex(
        "30 80 A3 80 A0 80 A7 80 A0 80 0C 00 0C 00 0C 00 00 00 00 00 00 00 00 00 00 00");
    Event event;
    schemacommon::bertest::Decoded decoded = decode(input, &event, &options);
    EXPECT_NE(decoded.result, 0);
    EXPECT_EQ(firstLine(decoded.diagnostics), "ERROR: Array size exceeds the limit");
    options.MaxSequenceSize = 3;
    EXPECT_EQ(decode(input, &event, &options).result, 0);
}

// An availableComponentsIntrospection event whose names members hold
// 'counts[i]' empty strings each.
std::string manyNamesEvent(std::initializer_list<long> counts)
{
    // Leaves four elements open: the root, the response, its wrapper and selection 7. The eight
    // zero octets added at the end close them, after all the names members have been written.
    std::string input = fromHex("30 80 A3 80 A0 80 A7 80");
    for (long count : counts) {
        // Each count opens a names member of its own. The decoder joins them into one array, which
        // lets a caller spread the elements over several members.
        input += fromHex("A0 80");
        for (long i = 0; i < count; ++i) {
            input += fromHex("0C 00");
        }
        input += fromHex("00 00");
    }
    return input + fromHex("00 00 00 00 00 00 00 00");
}

TEST(QevremotecontrollerBerDecodeTest, ElementBudgetOfOneMessage)
{
    // An element of two octets can cost a hundred bytes once built: one
    // message holds at most 2^20 array elements in all its arrays.
    const long budget = 1L << 20;
    Event event;
    // Each of the two members holds 524288 names, half the budget, and together they reach it
    // exactly. At two octets per name the input is a little over 2 MiB.
    schemacommon::bertest::Decoded decoded =
        decode(manyNamesEvent({budget / 2, budget / 2}), &event);
    ASSERT_EQ(decoded.result, 0) << decoded.diagnostics;
    EXPECT_EQ(event.response().availableComponentsIntrospection().names().size(),
              static_cast<std::size_t>(budget));

    // One name more makes 1048577. Neither member comes near the limit alone, so the decode fails
    // only if the count runs on from one member to the next.
    decoded = decode(manyNamesEvent({budget / 2, budget / 2 + 1}), &event);
    EXPECT_NE(decoded.result, 0);
    EXPECT_EQ(firstLine(decoded.diagnostics), "ERROR: Array size exceeds the limit");

    // the budget is per message: the next decode starts afresh
    EXPECT_EQ(decode(manyNamesEvent({budget}), &event).result, 0);
}

// ---------------------------------------------------------------------------
// Round trip of the types that travel both ways.

class RandomValues {
  public:
    // The same seed gives the same values again within one build, which is how a failure that
    // reports its seed can be repeated. The standard leaves the algorithms of the distributions to
    // the library, so another platform may draw other values.
    explicit RandomValues(unsigned seed)
    : d_engine(seed)
    {
    }

    // The distribution includes both bounds, hence n - 1: below(4) gives 0 to 3. 'n' has to be at
    // least 1, or the range would be empty.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(d_engine); }

    std::string text()
    {
        // One text in four has 200 characters, and the others 0 to 7. 200 is above 127, the
        // largest length that fits in one octet, so both the short and the long form of the length
        // are used.
        std::string t(static_cast<std::size_t>(below(4) == 0 ? 200 : below(8)), ' ');
        for (char &c : t) {
            // Takes any octet value, including zero and octets that are not valid UTF-8, so the
            // round trip also shows that strings pass through the codec as raw octets.
            c = static_cast<char>(below(256));
        }
        return t;
    }

    int integer()
    {
        // Picks a size of one to four octets first, so that short encodings turn up often; a draw
        // over the whole int range would nearly always need four. For width 1 there are 15 bits
        // and the range is -32768 to 32767.
        const int width = below(4);
        const int bits  = 8 * (width + 1) - 1;
        // The bounds are computed in long long because 1 << 31 does not fit an int. Even the
        // widest range, 31 bits, lies within int, so the cast loses nothing.
        return static_cast<int>(std::uniform_int_distribution<long long>(
            -(1LL << bits), (1LL << bits) - 1)(d_engine));
    }

    double real()
    {
        // Mixes the kinds of content a double can have: none for zero, long mantissas, short ones
        // from eighths, and single powers of two with exponents from -1000 to 999, which ldexp
        // gives exactly and whose exponents may need two octets.
        switch (below(4)) {
        case 0: return 0.0;
        case 1: return std::uniform_real_distribution<double>(-1e6, 1e6)(d_engine);
        case 2: return static_cast<double>(integer()) / 8;
        default: return std::ldexp(1.0, below(2000) - 1000);
        }
    }

    pimt::DatetimeWithOffset datetime()
    {
        pimt::Datetime local;
        // Days stop at 28 so that each month accepts them, and the microseconds are 0 because the
        // text form keeps only three fraction digits. The order in which the arguments are
        // evaluated is not fixed by the language, so a seed may give another date with another
        // compiler.
        if (local.assignIfValid(1 + below(9999), 1 + below(12), 1 + below(28), below(24),
                                below(60), below(60), below(1000), 0) != 0) {
            return pimt::DatetimeWithOffset();  // a day of the 1752 gap
        }
        // below(2879) gives 0 to 2878, which shifts to -1439 to 1439 minutes, one minute short of
        // a full day in either direction.
        return pimt::DatetimeWithOffset(local, below(2879) - 1439);
    }

    void fill(Property &property, int depth)
    {
        property.name() = text();
        // The depth is passed on unchanged: it counts nested arrays, and a property adds none by
        // itself. The two fill functions call each other until the depth or the choice of
        // selection ends the descent.
        fill(property.value(), depth);
    }

    void fill(VariantType &variant, int depth)
    {
        // Cases 7 and 8 are the ones that recurse, and they can be drawn only while 'depth' is
        // above 0. At depth 0 the draw is 0 to 6, which ends the recursion.
        switch (below(depth > 0 ? 9 : 7)) {
        case 0: variant.selectTheString(text()); break;
        case 1: variant.selectTheInt() = integer(); break;
        case 2: variant.selectTheDouble() = real(); break;
        case 3: variant.selectTheDateTime() = datetime(); break;
        case 4:
            for (int n = below(4); n > 0; --n) {
                variant.selectTheIntArray().values().push_back(integer());
            }
            break;
        case 5:
            for (int n = below(4); n > 0; --n) {
                variant.selectTheDoubleArray().values().push_back(real());
            }
            break;
        case 6: break;  // no selection
        case 7:
            // Selecting before the loop means that a count of 0 still leaves the variant holding
            // an array, one without elements.
            variant.selectTheVariantArray();
            for (int n = below(3); n > 0; --n) {
                variant.theVariantArray().values().emplace_back();
                // The element is filled where it lies in the array, through back(), so no copy of
                // a possibly large value is needed. The reduced depth brings the recursion to its
                // end.
                fill(variant.theVariantArray().values().back(), depth - 1);
            }
            break;
        default:
            variant.selectThePropertyArray();
            for (int n = below(3); n > 0; --n) {
                variant.thePropertyArray().values().emplace_back();
                fill(variant.thePropertyArray().values().back(), depth - 1);
            }
            break;
        }
    }

  private:
    std::mt19937 d_engine;
};

TEST(QevremotecontrollerBerRoundTripTest, RandomProperties)
{
    // Each nesting level of a property array takes four elements: the
    // selection, its values member, the element and its value; five levels
    // stay within the default depth of 32. Date-times go both as text and
    // in the binary form.
    wynber::BerEncoderOptions binary;
    binary.EncodeDateAndTimeTypesAsBinary = true;
    // The cast gives both entries of the list the same pointer type. A bare nullptr has a type of
    // its own, and the list's element type could not be deduced.
    for (const wynber::BerEncoderOptions *options : {static_cast<wynber::BerEncoderOptions *>(nullptr), &binary}) {
        for (unsigned seed = 1; seed <= 300; ++seed) {
            // A new generator per seed makes each property independent of the ones before it, and
            // gives the text and the binary run the same 300 properties.
            RandomValues random(seed);
            Property property;
            random.fill(property, 5);
            schemacommon::bertest::Encoded first = encode(property, options);
            ASSERT_EQ(first.result, 0) << seed << "\n" << first.diagnostics;

            Property decoded;
            // No options are passed even for the binary run: the decoder has to tell the two forms
            // of a date-time apart from the octets it receives.
            schemacommon::bertest::Decoded result = decode(first.octets, &decoded);
            ASSERT_EQ(result.result, 0) << seed << "\n" << result.diagnostics;
            // Comparing octets and not values needs no equality on Property, and it also catches a
            // value that decodes into something slightly different. The second encoding must use
            // the same options as the first, or the date-times would differ in form.
            EXPECT_EQ(toHex(encode(decoded, options).octets), toHex(first.octets)) << seed;
        }
    }
}

TEST(QevremotecontrollerBerRoundTripTest, VersionAndNamedValue)
{
    Version version;
    version.major()    = 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so the smallest int cannot
    // be written as a negated literal.
    version.minor()    = -2147483647 - 1;
    version.build()    = 128;
    version.revision() = -129;
    // The encoder uses the fewest octets that keep the sign. 128 becomes 00 80, since 80 alone
    // would read as -128, and -129 becomes FF 7F. The largest and smallest ints take the full
    // four.
    EXPECT_EQ(encodeHex(version),
              "30 80 80 04 7F FF FF FF 81 04 80 00 00 00 82 02 00 80 83 02 FF 7F 00 00");
    Version back;
    ASSERT_EQ(decode(fromHex(encodeHex(version)), &back).result, 0);
    EXPECT_EQ(back.minor(), -2147483647 - 1);
    EXPECT_EQ(back.revision(), -129);

    NamedStringValue named;
    named.name()  = "k";
    // 300 characters are more than a one-octet length can express, so the header uses the long
    // form.
    named.value() = std::string(300, 'v').c_str();
    NamedStringValue namedBack;
    const std::string octets = encode(named).octets;
    // The nine octets are the root (30 80), the name "k" (80 01 6B), the tag 81 of the value and
    // its length 82 01 2C, where 82 announces two length octets and 01 2C is 300.
    EXPECT_EQ(toHex(octets.substr(0, 9)), "30 80 80 01 6B 81 82 01 2C");
    ASSERT_EQ(decode(octets, &namedBack).result, 0);
    EXPECT_EQ(namedBack.value().size(), 300u);
}

}  // close unnamed namespace
