// The test terminal's request checks: the client's hand-derived frames pass
// and give the documented report lines; each way of getting a frame wrong
// gives its exact check-failed text.

#include <testterminal/RequestChecker.h>
#include <testterminal/TerminalScenario.h>
#include <testterminal/TerminalWire.h>

#include "TerminalTestVectors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vantrel::ruk::terminalapi::testing;
namespace v = vantrel::ruk::terminalapi::testing::vectors;

// Small BER builders of the test's own (one-octet lengths), anchored to the
// hand-derived vectors by the first test.
std::string Prim(int tag, const std::string& octets) {
    // A context-class primitive: Prim(2, Byte(1)) gives 82 01 01. The length is a single
    // short-form octet, so octets may hold at most 127 bytes, and tag must stay below 31 to fit
    // the identifier octet.
    return std::string(1, static_cast<char>(0x80 + tag)) + static_cast<char>(octets.size()) + octets;
}
std::string Cons(int tag, const std::string& inner) {
    // A context-class constructed element of indefinite length: Cons(3, "") gives A3 80 00 00.
    // Since no length is stored, nesting adds four octets a level and has no size limit of its
    // own.
    return std::string(1, static_cast<char>(0xA0 + tag)) + '\x80' + inner + std::string(2, '\0');
}
std::string Seq(const std::string& inner) { return "\x30\x80" + inner + std::string(2, '\0'); }
// Keeps the low eight bits, so Byte(0xFF) is the contents of the INTEGER -1.
std::string Byte(int value) { return std::string(1, static_cast<char>(value)); }

const std::string kRunBody = Prim(0, "WUXO") + Prim(1, "MZTA") + Prim(2, Byte(1)) + Cons(3, "") + Cons(4, "");
const std::string kRegisterBody = Cons(0, Prim(0, Byte(2)) + Prim(1, Byte(0)) + Prim(2, Byte(0)) + Prim(3, Byte(0)));

std::string Operation(int correlationId, int selection, const std::string& body,
                      const std::string& appId = v::kAppId, const std::string& sessionId = v::kSessionId) {
    // The request sits three levels deep: member [3], then a [0] wrapper, then an element whose
    // tag is the selection number. Selection 12 thus becomes the identifier octet AC around the
    // body. The closing [4] is the schema version, 2.
    return Seq(Prim(0, appId) + Prim(1, sessionId) + Prim(2, Byte(correlationId)) +
               Cons(3, Cons(0, Cons(selection, body))) + Prim(4, Byte(2)));
}

// The defaults make a run request that passes after a registration, with correlation id 2 in both
// the envelope and its payload. A test changes one field and expects the failure that belongs to
// it; a value held in both places has to be changed in both when the mismatch between them is not
// the point.
struct EnvelopeFields {
    std::string appId = v::kAppId;
    std::string sessionId = v::kSessionId;
    int correlationId = 2;
    std::string payloadSchemaName = "qev_remote_controller";
    int payloadSchemaVersion = 2;
    int payloadMsgType = 0;
    std::string payload = Operation(2, 0, kRunBody);
};

std::string Envelope(const EnvelopeFields& f) {
    // The payload goes in as the contents of a primitive, not as child elements, so the checker
    // has to walk it separately and offsets in its messages count from the payload's own start. It
    // also falls under the 127-byte limit of Prim.
    return Seq(Prim(0, f.appId) + Prim(1, f.sessionId) + Prim(2, Byte(f.correlationId)) +
               Prim(3, f.payloadSchemaName) + Prim(4, Byte(f.payloadSchemaVersion)) +
               Prim(5, Byte(f.payloadMsgType)) + Prim(6, f.payload));
}

// The two schema wrappers: a registration travels as a bare Operation under the first name, later
// requests as an Envelope under the second. Using the wrong one is itself a failure that the rows
// below test.
std::string Remote(const std::string& ber) { return BuildSchemaMessage("qev_remote_controller", 2, ber); }
std::string Dorn(const std::string& ber) { return BuildSchemaMessage("qev_dorn_msg", 2, ber); }

const std::string kRegistrationLine = v::kRegistrationLine;
const std::string kRunLine = v::kRunLine;
// Ends right after "msgType=", so a row appends the number and then the rest of the line.
const std::string kRequestHead =
    "request correlationId=2 schema=qev_dorn_msg version=2 payloadSchema=qev_remote_controller"
    " payloadVersion=2 msgType=";

TEST(RequestCheckerTest, BuildersGiveTheHandDerivedVectors) {
    // Both sides go through ToHex, so a mismatch prints as readable hexadecimal and the spelling
    // of the vector text does not matter. If this test fails, the rows of the later tests prove
    // nothing, as they are built with the same functions.
    EXPECT_EQ(ToHex(Operation(1, 12, kRegisterBody)), ToHex(FromHex(v::kRegistrationBer)));
    EXPECT_EQ(ToHex(Operation(2, 0, kRunBody)), ToHex(FromHex(v::kRunBer)));
    EXPECT_EQ(ToHex(Envelope({})), ToHex(FromHex(v::kEnvelopeBer)));
}

TEST(RequestCheckerTest, TheLaunchersRoad) {
    // One checker stands for one connection and carries state between calls: the first Check takes
    // the registration, the next ones are judged against it. The order of the three calls below is
    // therefore part of the test.
    RequestChecker checker;
    EXPECT_FALSE(checker.Registered());
    const std::string registrationFrame = FromHex(v::kRegistrationFrame);
    // Drops four bytes at each end of the frame, because Check takes the payload without its
    // framing.
    const CheckedRequest registration = checker.Check(registrationFrame.substr(4, registrationFrame.size() - 8));
    EXPECT_TRUE(checker.Registered());
    EXPECT_TRUE(registration.isRegistration);
    EXPECT_TRUE(registration.answerable);
    EXPECT_EQ(registration.correlationId, 1);
    EXPECT_EQ(registration.selection, 12);
    EXPECT_EQ(registration.appId, v::kAppId);
    EXPECT_EQ(registration.sessionId, v::kSessionId);
    EXPECT_EQ(registration.line, kRegistrationLine);
    EXPECT_EQ(registration.failures, std::vector<std::string>());

    const std::string envelopeFrame = FromHex(v::kEnvelopeFrame);
    const CheckedRequest run = checker.Check(envelopeFrame.substr(4, envelopeFrame.size() - 8));
    EXPECT_FALSE(run.isRegistration);
    EXPECT_TRUE(run.answerable);
    EXPECT_EQ(run.correlationId, 2);
    EXPECT_EQ(run.selection, 0);
    EXPECT_EQ(run.line, kRunLine);
    EXPECT_EQ(run.failures, std::vector<std::string>());

    // the same correlation id again
    const CheckedRequest again = checker.Check(envelopeFrame.substr(4, envelopeFrame.size() - 8));
    EXPECT_EQ(again.failures, std::vector<std::string>{"request: correlationId 2 was used before on this connection"});
}

// One first message of a connection and the complete outcome expected for it.
struct RegistrationRow {
    const char* name;
    std::string payload;
    std::string line;  // empty: no line
    // Compared as a whole, so an additional failure or a different order also fails the row.
    std::vector<std::string> failures;
    // False in the rows where no correlation id can be read, since an answer has to carry one. A
    // wrong but readable id, such as 5, stays answerable.
    bool answerable;
};

TEST(RequestCheckerTest, Registrations) {
    // The same GUID with lower-case letters. It still has 38 characters, so its refusal shows that
    // the check covers the letter case as well as the length.
    const std::string lowerSession = "{5b1d7c2e-9a40-4e6f-8c3b-2d7e1f0a9b64}";
    std::string marker = Remote(Operation(1, 12, kRegisterBody));
    // The first byte of a schema message is the marker, 0 in a valid one.
    marker[0] = 1;
    const std::string head = "registration correlationId=";
    const std::string identity = " appId={A7E19B04C2D8F635} sessionId={5B1D7C2E-9A40-4E6F-8C3B-2D7E1F0A9B64}";
    // Ready-made members for the rows that assemble an Operation by hand to leave one out, repeat
    // it or move it, which the Operation builder cannot do.
    const std::string ids = Prim(0, v::kAppId) + Prim(1, v::kSessionId);
    const std::string request = Cons(3, Cons(0, Cons(12, kRegisterBody)));
    const std::string broken = Operation(1, 12, kRegisterBody);

    // Most rows spoil one thing and still expect a line, showing that checking goes on after a
    // failure. In "non-minimal id" the contents 00 01 mean 1 but carry a needless leading zero, so
    // the id is reported as "?" and no answer is possible. "unfinished BER" cuts the last two
    // octets, the end-of-contents of the outer sequence, so the fault is placed at offset 0. In
    // "no schema message" the 0 passes as the marker and the 1 is just the beginning of the name
    // length.
    const RegistrationRow rows[] = {
        {"wrong schema name", BuildSchemaMessage("qev_remote_controllex", 2, Operation(1, 12, kRegisterBody)),
         kRegistrationLine,
         {"registration: schema name \"qev_remote_controllex\", expected \"qev_remote_controller\""}, true},
        {"wrong schema version", BuildSchemaMessage("qev_remote_controller", 3, Operation(1, 12, kRegisterBody)),
         kRegistrationLine, {"registration: schema version 3, expected 2"}, true},
        {"marker", marker, kRegistrationLine, {"registration: marker 1, expected 0"}, true},
        {"correlation id", Remote(Operation(5, 12, kRegisterBody)), head + "5" + identity +
         " schemaVersion=2 clientVersion=2.0.0.0", {"registration: Operation.correlationId is 5, expected 1"}, true},
        {"client version", Remote(Operation(1, 12, Cons(0, Prim(0, Byte(1)) + Prim(1, Byte(0)) + Prim(2, Byte(0)) +
                                                                Prim(3, Byte(0))))),
         head + "1" + identity + " schemaVersion=2 clientVersion=1.0.0.0",
         {"registration: Register.clientVersion is 1.0.0.0, expected 2.0.0.0"}, true},
        {"no client version", Remote(Operation(1, 12, "")), head + "1" + identity +
         " schemaVersion=2 clientVersion=absent", {"registration: Register.clientVersion is absent, expected 2.0.0.0"}, true},
        {"no schema version", Remote(Seq(ids + Prim(2, Byte(1)) + request)),
         head + "1" + identity + " schemaVersion=absent clientVersion=2.0.0.0",
         {"registration: Operation.schemaVersion is absent, expected 2"}, true},
        {"lower-case GUID", Remote(Operation(1, 12, kRegisterBody, v::kAppId, lowerSession)),
         head + "1 appId={A7E19B04C2D8F635} sessionId=" + lowerSession + " schemaVersion=2 clientVersion=2.0.0.0",
         {"registration: Operation.sessionId \"" + lowerSession + "\" is not a GUID text of 38 characters"}, true},
        {"run request first", Remote(Operation(1, 0, kRunBody)),
         head + "1" + identity + " schemaVersion=2 clientVersion=absent",
         {"registration: Operation.request is selection 0 runFunctionInPanel, expected 12 register"}, true},
        {"members out of order", Remote(Seq(ids + request + Prim(2, Byte(1)) + Prim(4, Byte(2)))), kRegistrationLine,
         {"registration: Operation.correlationId comes after Operation.request"}, true},
        {"unknown member", Remote(Seq(ids + Prim(2, Byte(1)) + request + Prim(4, Byte(2)) + Prim(7, ""))),
         kRegistrationLine, {"registration: Operation holds [7], which is no member"}, true},
        {"member twice", Remote(Seq(ids + Prim(2, Byte(1)) + Prim(2, Byte(1)) + request + Prim(4, Byte(2)))),
         kRegistrationLine, {"registration: Operation.correlationId comes twice"}, true},
        {"non-minimal id", Remote(Seq(ids + Prim(2, std::string("\0\1", 2)) + request + Prim(4, Byte(2)))),
         head + "?" + identity + " schemaVersion=2 clientVersion=2.0.0.0",
         {"registration: Operation.correlationId: integer 0001 is not in the minimal form"}, false},
        {"two selections", Remote(Seq(ids + Prim(2, Byte(1)) +
                                      Cons(3, Cons(0, Cons(12, kRegisterBody) + Cons(0, kRunBody))) + Prim(4, Byte(2)))),
         head + "1" + identity + " schemaVersion=2 clientVersion=absent",
         {"registration: Operation.request holds 2 selections, expected 1"}, true},
        {"unfinished BER", Remote(broken.substr(0, broken.size() - 2)), "",
         {"registration: Operation BER: element at offset 0: no end-of-contents before the end"}, false},
        {"not a sequence", Remote(Prim(0, "x")), "",
         {"registration: Operation is [0] primitive, expected UNIVERSAL 16 constructed"}, false},
        {"no schema message", std::string("\0\1", 2), "",
         {"registration: payload of 2 bytes ends inside the schema name length"}, false},
    };
    for (const RegistrationRow& row : rows) {
        // A new checker for each row makes its payload the first message of a connection.
        RequestChecker checker;
        const CheckedRequest checked = checker.Check(row.payload);
        // Holds even for the row that sends a run request and for those that cannot be parsed:
        // being first, not the content, makes a message the registration.
        EXPECT_TRUE(checked.isRegistration) << row.name;
        EXPECT_EQ(checked.line, row.line) << row.name;
        EXPECT_EQ(checked.failures, row.failures) << row.name;
        EXPECT_EQ(checked.answerable, row.answerable) << row.name;
    }
}

// Like RegistrationRow but without answerable, which is expected to be true throughout this table.
struct RequestRow {
    const char* name;
    std::string payload;
    std::string line;
    std::vector<std::string> failures;
};

TEST(RequestCheckerTest, LaterRequests) {
    EnvelopeFields innerId;
    // The envelope keeps id 2 while the Operation inside says 3.
    innerId.payload = Operation(3, 0, kRunBody);
    EnvelopeFields msgType;
    msgType.payloadMsgType = 5;
    EnvelopeFields payloadSchema;
    payloadSchema.payloadSchemaName = "qev_local_controller";
    EnvelopeFields otherApp;
    otherApp.appId = "{A7E19B04C2D8F636}";
    // The Operation gets the changed appId too; otherwise its mismatch with the envelope would be
    // reported next to the mismatch with the registration that this row is after.
    otherApp.payload = Operation(2, 0, kRunBody, otherApp.appId);
    EnvelopeFields innerSession;
    const std::string otherSession = "{5B1D7C2E-9A40-4E6F-8C3B-2D7E1F0A9B65}";
    // Here only the inner value changes, so the envelope still agrees with the registration and
    // one failure remains.
    innerSession.payload = Operation(2, 0, kRunBody, v::kAppId, otherSession);
    EnvelopeFields groupValue;
    // Message type and selection are both 15, which keeps them consistent. The row expects no
    // failure and a generic rendering of the body, {0="abc"}, in place of named fields.
    groupValue.payloadMsgType = 15;
    groupValue.payload = Operation(2, 15, Prim(0, "abc"));
    EnvelopeFields withArrays;
    // Covers an empty text, a negative panel and filled lists. The literal is split before "A B"
    // because a hex escape takes in every hex digit that follows, so "\x03A" would be read as one
    // escape. The two securities come out as [S1,A\x20B], and the property sequence as u16{...}
    // with the value 5 as #05. The finished payload is 125 octets, two short of what Prim can
    // carry, so a longer value here needs another length form.
    withArrays.payload = Operation(2, 0, Prim(0, "W") + Prim(1, "") + Prim(2, Byte(0xFF)) +
                                             Cons(3, "\x0C\x02S1\x0C\x03" "A B") +
                                             Cons(4, Seq(Prim(0, "x") + Cons(1, Cons(0, Prim(1, Byte(5)))))));
    EnvelopeFields octetSecurity;
    // Identifier 04 is an OCTET STRING where 0C, a UTF8String, is expected. The line still shows
    // S1, so the wrong type is reported without losing the value.
    octetSecurity.payload = Operation(2, 0, Prim(0, "WUXO") + Prim(1, "MZTA") + Prim(2, Byte(1)) +
                                                Cons(3, "\x04\x02S1") + Cons(4, ""));
    EnvelopeFields unreadable;
    // A sequence header of indefinite length with nothing after it. The envelope around it is
    // intact, so its correlation id can be read and the request stays answerable.
    unreadable.payload = "\x30\x80";

    // Starts with the message type 0, to follow directly on a "msgType=".
    const std::string runFields = "0 runFunctionInPanel mnemonic=WUXO tails=MZTA panel=1 securities=[]"
                                  " applicationProperties=[]";
    // "not an envelope" shows how an Operation reads when taken for an Envelope: members 0 to 2
    // agree in both, [3] is the constructed request where a schema name is expected, [4] holds 2
    // and passes as the payload version, and 5 and 6 are missing. With the wrong outer schema name
    // that makes four failures, the schema one first.
    const RequestRow rows[] = {
        {"inner correlation id", Dorn(Envelope(innerId)), kRunLine,
         {"request: Operation.correlationId 3 differs from Envelope.correlationId 2"}},
        {"schema version", BuildSchemaMessage("qev_dorn_msg", 1, Envelope({})),
         "request correlationId=2 schema=qev_dorn_msg version=1 payloadSchema=qev_remote_controller"
         " payloadVersion=2 msgType=" + runFields,
         {"request: schema version 1, expected 2"}},
        {"not an envelope", Remote(Operation(2, 0, kRunBody)),
         "request correlationId=2 schema=qev_remote_controller version=2 payloadSchema=? payloadVersion=2"
         " msgType=? payload=unreadable",
         {"request: schema name \"qev_remote_controller\", expected \"qev_dorn_msg\"",
          "request: Envelope.payloadSchemaName is constructed, expected a text",
          "request: Envelope.payloadMsgType is missing",
          "request: Envelope.payload is missing"}},
        {"message type", Dorn(Envelope(msgType)), kRequestHead + "5 runFunctionInPanel mnemonic=WUXO tails=MZTA"
         " panel=1 securities=[] applicationProperties=[]",
         {"request: Envelope.payloadMsgType 5 differs from the request's selection 0"}},
        {"payload schema", Dorn(Envelope(payloadSchema)),
         "request correlationId=2 schema=qev_dorn_msg version=2 payloadSchema=qev_local_controller"
         " payloadVersion=2 msgType=" + runFields,
         {"request: Envelope.payloadSchemaName \"qev_local_controller\", expected \"qev_remote_controller\""}},
        {"other application", Dorn(Envelope(otherApp)), kRunLine,
         {"request: Envelope.appId \"{A7E19B04C2D8F636}\" differs from the registration's \"{A7E19B04C2D8F635}\""}},
        {"inner session", Dorn(Envelope(innerSession)), kRunLine,
         {"request: Operation.sessionId \"" + otherSession + "\" differs from Envelope.sessionId \"" +
          std::string(v::kSessionId) + "\""}},
        {"another request", Dorn(Envelope(groupValue)), kRequestHead + "15 getGroupValue {0=\"abc\"}", {}},
        {"arrays", Dorn(Envelope(withArrays)),
         kRequestHead + "0 runFunctionInPanel mnemonic=W tails= panel=-1 securities=[S1,A\\x20B]"
                        " applicationProperties=[u16{0=\"x\" 1{0{1=#05}}}]",
         {}},
        {"octet-string security", Dorn(Envelope(octetSecurity)),
         kRequestHead + "0 runFunctionInPanel mnemonic=WUXO tails=MZTA panel=1 securities=[S1]"
                        " applicationProperties=[]",
         {"request: RunFunctionInPanel.securities element 0 is UNIVERSAL 4 primitive, expected UNIVERSAL 12 primitive"}},
        {"unreadable payload", Dorn(Envelope(unreadable)), kRequestHead + "0 payload=unreadable",
         {"request: Envelope.payload BER: element at offset 0: no end-of-contents before the end"}},
    };
    const std::string registrationFrame = FromHex(v::kRegistrationFrame);
    for (const RequestRow& row : rows) {
        RequestChecker checker;
        // Every row needs a registration before it, or its payload would be judged as one. ASSERT
        // ends the whole test here, as the remaining checks would mean nothing without it.
        ASSERT_TRUE(checker.Check(registrationFrame.substr(4, registrationFrame.size() - 8)).failures.empty());
        const CheckedRequest checked = checker.Check(row.payload);
        EXPECT_FALSE(checked.isRegistration) << row.name;
        EXPECT_TRUE(checked.answerable) << row.name;
        EXPECT_EQ(checked.line, row.line) << row.name;
        EXPECT_EQ(checked.failures, row.failures) << row.name;
    }
}

TEST(RequestCheckerTest, ReportTextEscapes) {
    EXPECT_EQ(EscapeReportText("WUXO"), "WUXO");
    // The length 11 is given because the text contains a NUL, at which a plain literal would end.
    // Blank, comma and brackets are escaped since they separate items in a report line; 7F and 00
    // are not printable, while "~", the last printable character, stays as it is.
    EXPECT_EQ(EscapeReportText(std::string("a b\"\\,[]\x7F\0~", 11)), "a\\x20b\\x22\\x5C\\x2C\\x5B\\x5D\\x7F\\x00~");
    EXPECT_EQ(RequestSelectionName(18), "worksheetConnect");
    // A number without a known name falls back to "selection" and the number, so a report line can
    // still be written for it.
    EXPECT_EQ(RequestSelectionName(19), "selection19");
}

TEST(TerminalOptionsTest, CommandLine) {
    TerminalOptions options;
    // An empty text means success. The call mixes texts and numbers, a value with a blank in it,
    // and 0 connections, which is accepted while -1 is refused further down.
    ASSERT_EQ(ParseTerminalOptions({"--pipe", "p", "--scenario", "fail", "--phase", "run", "--message", "a b",
                                    "--plain-message", "m", "--connections", "0", "--drop-after", "10"},
                                   &options),
              "");
    EXPECT_EQ(options.pipeName, "p");
    EXPECT_EQ(options.scenario, Scenario::Fail);
    EXPECT_EQ(options.phase, Phase::Run);
    EXPECT_EQ(options.message, "a b");
    EXPECT_EQ(options.plainMessage, "m");
    EXPECT_EQ(options.connections, 0);
    EXPECT_EQ(options.dropAfter, 10);
    EXPECT_EQ(FullPipeName("p"), "\\\\.\\pipe\\p");
    // A name that already has the pipe prefix is left alone, so either form can be given.
    EXPECT_EQ(FullPipeName("\\\\.\\pipe\\q"), "\\\\.\\pipe\\q");

    TerminalOptions late;
    ASSERT_EQ(ParseTerminalOptions({"--scenario", "late"}, &late), "");
    // The scenario alone brings in this delay; no --delay-ms is passed.
    EXPECT_EQ(late.delayMs, kLateDefaultDelayMs);

    TerminalOptions echo;
    ASSERT_EQ(ParseTerminalOptions({"--scenario", "echo"}, &echo), "");
    EXPECT_EQ(echo.scenario, Scenario::Echo);
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(ScenarioName(Scenario::Echo), "echo");

    struct Row {
        std::vector<std::string> arguments;
        const char* error;
    };
    // Unknown words, bad numbers, a missing value and pairs that exclude each other. 2147483648 is
    // one more than a 32-bit signed integer holds, so it must be refused rather than wrapped to a
    // negative delay.
    const Row rows[] = {
        {{"--scenario", "loud"}, "unknown scenario loud"},
        {{"--phase", "both"}, "unknown phase both"},
        {{"--connections", "-1"}, "option --connections needs a number, got -1"},
        {{"--delay-ms", "2147483648"}, "option --delay-ms needs a number, got 2147483648"},
        {{"--report"}, "option --report needs a value"},
        {{"stray"}, "unexpected argument stray"},
        {{"--loud", "1"}, "unknown option --loud"},
        {{"--drop-after", "1", "--stall-at", "2"}, "--drop-after and --stall-at exclude each other"},
        {{"--message", "m", "--no-message"}, "--message and --no-message exclude each other"},
    };
    for (const Row& row : rows) {
        TerminalOptions parsed;
        // The first argument labels a failing row, so no row may have an empty argument list.
        EXPECT_EQ(ParseTerminalOptions(row.arguments, &parsed), row.error) << row.arguments[0];
    }
}

}  // namespace
