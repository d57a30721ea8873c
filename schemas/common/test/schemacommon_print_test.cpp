// schemacommon_print_test.cpp                                        -*-C++-*-
// The printed forms of schema values, multi-line and single-line.
#include <qevdornmsg_messages.h>
#include <qevlocalcontroller_messages.h>
#include <qevremotecontroller_messages.h>

#include <schemacommon_valuewalk.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

using namespace VantrelLP;
namespace rc = VantrelLP::qevremotecontroller;
namespace lc = VantrelLP::qevlocalcontroller;

namespace {

// Wraps 'build' in a function that makes a fresh default T on each call, lets 'build' fill it and
// returns its text printed at level 0. T has to be named at the call, since it cannot be deduced
// from a lambda passed as a std::function. 'build' is captured by copy, so the result may outlive
// the argument.
template <class T>
std::function<std::string(int)> printer(std::function<void(T &)> build)
{
    return [build](int spacesPerLevel) {
        T value;
        build(value);
        std::ostringstream stream;
        value.print(stream, 0, spacesPerLevel);
        return stream.str();
    };
}

// Fills the operation shared by two table cases and the bad-stream test, so a change here alters
// both expected texts. The arrays stay empty to show that an empty array still prints its
// brackets, and makeValue turns the null schemaVersion into a value.
void launcherOperation(rc::Operation &op)
{
    op.correlationId()             = 1;
    rc::RunFunctionInPanel &run    = op.request().selectRunFunctionInPanel();
    run.mnemonic()                 = "WUXO";
    run.tails()                    = "MZTA";
    run.panel()                    = 1;
    op.schemaVersion().makeValue() = 2;
}

// One value with its exact text for one spacing. 'what' may repeat, as the same value is printed
// in both the multi-line and the single-line form; the failure message therefore adds the spacing.
struct PrintCase {
    const char *what;
    std::function<std::string(int)> print;
    int spacesPerLevel;
    const char *expected;
};

// Only the functions are set up when the table is initialised; the values are built when a case
// prints. In the expected texts, SELECTION UNDEFINED stands at the start of its line and ends with
// a newline even in the single-line form, because printChoice writes it without indentMember and
// with a fixed newline.
const PrintCase k_CASES[] = {
    {"launcher operation", printer<rc::Operation>(launcherOperation), 4,
     "[\n"
     "    appId = \"\"\n"
     "    sessionId = \"\"\n"
     "    correlationId = 1\n"
     "    request = [\n"
     "        runFunctionInPanel = [\n"
     "            mnemonic = \"WUXO\"\n"
     "            tails = \"MZTA\"\n"
     "            panel = 1\n"
     "            securities = [\n"
     "            ]\n"
     "            applicationProperties = [\n"
     "            ]\n"
     "        ]\n"
     "    ]\n"
     "    schemaVersion = 2\n"
     "]\n"},
    {"launcher operation", printer<rc::Operation>(launcherOperation), -1,
     "[ appId = \"\" sessionId = \"\" correlationId = 1 request = [ runFunctionInPanel = [ "
     "mnemonic = \"WUXO\" tails = \"MZTA\" panel = 1 securities = [ ] applicationProperties = "
     "[ ] ] ] schemaVersion = 2 ]"},
    {"undefined request", printer<rc::Operation>([](rc::Operation &) {}), 4,
     "[\n"
     "    appId = \"\"\n"
     "    sessionId = \"\"\n"
     "    correlationId = 0\n"
     "    request = [\n"
     "SELECTION UNDEFINED\n"
     "    ]\n"
     "    schemaVersion = NULL\n"
     "]\n"},
    {"undefined request", printer<rc::Operation>([](rc::Operation &) {}), -1,
     "[ appId = \"\" sessionId = \"\" correlationId = 0 request = [SELECTION UNDEFINED\n ] "
     "schemaVersion = NULL ]"},
    {"memberless selection in a block",
     printer<rc::Event>([](rc::Event &e) {
         // success has no members, so printSequence returns before writing anything, not even the
         // newline that a block would end with. The closing bracket of response, with its
         // indentation of 1 * 4 spaces, therefore lands on the line begun by "success = ".
         e.correlationId() = -1;
         e.response().selectSuccess();
     }),
     4,
     "[\n"
     "    appId = \"\"\n"
     "    sessionId = \"\"\n"
     "    correlationId = -1\n"
     "    response = [\n"
     "        success =     ]\n"
     "]\n"},
    {"memberless request getAllGroups",
     printer<rc::Request>([](rc::Request &r) { r.selectGetAllGroups(); }), 4,
     "[\n"
     "    getAllGroups = ]\n"},
    {"memberless request getAllGroups",
     printer<rc::Request>([](rc::Request &r) { r.selectGetAllGroups(); }), -1,
     "[ getAllGroups =  ]"},
    {"response getAllGroups holds a value",
     printer<rc::Response>([](rc::Response &r) {
         // Each nesting step goes through innerValueLevel: getAllGroups is printed at level -1,
         // group at -2 and the element at -3. The element's bracket is thus indented by 3 * 4 = 12
         // spaces and its members by 4 * 4 = 16.
         rc::Group &g = r.selectGetAllGroups().group().emplace_back();
         g.name()     = "g";
         g.type()     = "t";
         g.value()    = "v";
     }),
     4,
     "[\n"
     "    getAllGroups = [\n"
     "        group = [\n"
     "            [\n"
     "                name = \"g\"\n"
     "                type = \"t\"\n"
     "                value = \"v\"\n"
     "            ]\n"
     "        ]\n"
     "    ]\n"
     "]\n"},
    {"nullable string beside plain strings",
     printer<rc::SetGroupValue>([](rc::SetGroupValue &s) {
         // All three are strings, but only cookie is nullable: printNullable streams its text
         // directly, while name and value go through printQuotedCString and get quotes.
         s.name()              = "n";
         s.value()             = "v";
         s.cookie().makeValue() = "c";
     }),
     4,
     "[\n"
     "    name = \"n\"\n"
     "    value = \"v\"\n"
     "    cookie = c\n"
     "]\n"},
    {"failure with a null text",
     printer<lc::Failure>([](lc::Failure &f) {
         // humanMessage is left untouched and so prints NULL, next to a nullable string that has a
         // value.
         f.code()               = 5;
         f.message().makeValue() = "abc";
     }),
     4,
     "[\n"
     "    code = 5\n"
     "    message = abc\n"
     "    humanMessage = NULL\n"
     "]\n"},
    {"register prints as registerValue",
     printer<rc::Request>([](rc::Request &r) { r.selectRegister().clientVersion().makeValue().major() = 2; }),
     4,
     "[\n"
     "    registerValue = [\n"
     "        clientVersion = [\n"
     "            major = 2\n"
     "            minor = 0\n"
     "            build = 0\n"
     "            revision = 0\n"
     "        ]\n"
     "    ]\n"
     "]\n"},
    {"double array",
     printer<rc::VariantType>([](rc::VariantType &v) {
         // The 2 is stored as a double; the stream's default number format writes it without a
         // decimal point.
         v.selectTheDoubleArray().values() = {1.5, 2};
     }),
     4,
     "[\n"
     "    theDoubleArray = [\n"
     "        values = [\n"
     "            1.5\n"
     "            2\n"
     "        ]\n"
     "    ]\n"
     "]\n"},
    {"double array",
     printer<rc::VariantType>([](rc::VariantType &v) {
         // With a negative spacing endValueLine writes nothing, so the elements are parted by
         // single spaces instead of newlines.
         v.selectTheDoubleArray().values() = {1.5, 2};
     }),
     -1, "[ theDoubleArray = [ values = [ 1.5 2 ] ] ]"},
    {"date-time",
     printer<rc::VariantType>([](rc::VariantType &v) {
         // A date-time is neither a schema type nor arithmetic, so it reaches the last branch of
         // printValue. The expected text is tied to the value that sampleDatetime returns.
         v.selectTheDateTime() = schemacommon::test::sampleDatetime();
     }),
     4,
     "[\n"
     "    theDateTime = 05MAR2024_13:45:07.123456-0530\n"
     "]\n"},
    {"octets with a NUL and an escape byte",
     printer<qevdornmsg::Envelope>([](qevdornmsg::Envelope &e) {
         // Covers three forms of a byte: a quoted character, a quoted escape and an unquoted hex
         // number. The expected literal spells the NUL as a backslash and a 0, since a real NUL
         // would end the C string there.
         e.payload() = {'A', '\0', '\x1b'};
     }),
     4,
     "[\n"
     "    appId = \"\"\n"
     "    sessionId = \"\"\n"
     "    correlationId = 0\n"
     "    payloadSchemaName = \"\"\n"
     "    payloadSchemaVersion = 0\n"
     "    payloadMsgType = 0\n"
     "    payload = [\n"
     "        'A'\n"
     "        '\\0'\n"
     "        0x1b\n"
     "    ]\n"
     "]\n"},
    {"property array element and string array",
     printer<rc::RunFunctionInPanel>([](rc::RunFunctionInPanel &r) {
         // Puts both kinds of array element side by side: a string takes one quoted line, while a
         // property opens a block of its own. The selection inside that property's value is
         // indented by 4 * 4 = 16 spaces.
         r.mnemonic() = "FN";
         r.tails()    = "T";
         r.panel()    = 1;
         r.securities().emplace_back("S1");
         rc::Property &p = r.applicationProperties().emplace_back();
         p.name()        = "x";
         p.value().selectTheInt() = 5;
     }),
     4,
     "[\n"
     "    mnemonic = \"FN\"\n"
     "    tails = \"T\"\n"
     "    panel = 1\n"
     "    securities = [\n"
     "        \"S1\"\n"
     "    ]\n"
     "    applicationProperties = [\n"
     "        [\n"
     "            name = \"x\"\n"
     "            value = [\n"
     "                theInt = 5\n"
     "            ]\n"
     "        ]\n"
     "    ]\n"
     "]\n"},
    {"property without a selection",
     printer<rc::Property>([](rc::Property &) {}), 4,
     "[\n"
     "    name = \"\"\n"
     "    value = [\n"
     "SELECTION UNDEFINED\n"
     "    ]\n"
     "]\n"},
    {"a memberless sequence on its own", printer<lc::Success>([](lc::Success &) {}), 4, ""},
    {"worksheet record with a null name and a bool",
     printer<rc::WorksheetRecord>([](rc::WorksheetRecord &w) {
         // name is not set and prints NULL. The bool inside isOpen is streamed as a number, so
         // true gives 1.
         w.id()                 = "w";
         w.isOpen().makeValue() = true;
         w.securities().emplace_back().selectParseKey("IBM");
     }),
     4,
     "[\n"
     "    id = \"w\"\n"
     "    name = NULL\n"
     "    isOpen = 1\n"
     "    securities = [\n"
     "        [\n"
     "            parseKey = \"IBM\"\n"
     "        ]\n"
     "    ]\n"
     "]\n"},
};

// EXPECT rather than ASSERT lets the remaining cases run after a mismatch. The std::string on one
// side makes this a comparison of contents, not of pointers.
TEST(SchemaPrint, PrintsEachCaseExactly)
{
    for (const PrintCase &c : k_CASES) {
        EXPECT_EQ(c.expected, c.print(c.spacesPerLevel))
            << c.what << " with spacesPerLevel " << c.spacesPerLevel;
    }
}

// The operation is filled so that it would give text on a good stream. printSequence checks bad()
// before it creates the block printer, so not even the opening bracket is written.
TEST(SchemaPrint, WritesNothingToABadStream)
{
    rc::Operation op;
    launcherOperation(op);
    std::ostringstream stream;
    stream.setstate(std::ios::badbit);
    op.print(stream, 0, 4);
    stream.clear();
    EXPECT_EQ("", stream.str());
}

// Level -1 means depth 1 on a line already begun: the opening bracket gets no indentation, the
// members get (1 + 1) * 2 = 4 spaces and the closing bracket 1 * 2 = 2.
TEST(SchemaPrint, NestedBlockContinuesTheLineAtANegativeLevel)
{
    rc::Version v;
    v.major() = 1;
    std::ostringstream stream;
    v.print(stream, -1, 2);
    EXPECT_EQ("[\n    major = 1\n    minor = 0\n    build = 0\n    revision = 0\n  ]\n",
              stream.str());
}

}  // close unnamed namespace
