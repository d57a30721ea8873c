// qevdornmsg_ber_test.cpp                                            -*-C++-*-
//
// The wire form of the envelope: the envelope that carries the launcher's
// run request, octet for octet; its payload in both forms the decoder
// accepts; declared lengths that the input cannot hold refused before any
// memory is taken for them; random envelopes that encode, decode and encode
// again to the same octets.

#include <qevdornmsg_messages.h>
#include <qevremotecontroller_messages.h>
#include <schemacommon_bercodec.h>

#include <schemacommon_bertesthelpers.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace VantrelLP;
using qevdornmsg::Envelope;
using schemacommon::bertest::decode;
using schemacommon::bertest::encode;
using schemacommon::bertest::encodeHex;
using schemacommon::bertest::firstLine;
using schemacommon::bertest::fromHex;
using schemacommon::bertest::toHex;

// Both ids must agree with the hex in the two macros below. In " 80 12" the tag is context number
// 0 and the length 0x12 is 18: two braces and sixteen hex digits.
const char *const kAppId     = "{A7E19B04C2D8F635}";
const char *const kSessionId = "{5B1D7C2E-9A40-4E6F-8C3B-2D7E1F0A9B64}";
#define APP_ID_MEMBER                                                          \
    " 80 12 7B 41 37 45 31 39 42 30 34 43 32 44 38 46 36 33 35 7D"
// Length 0x26 is 38: two braces, 32 hex digits and four hyphens. The leading space lets the macro
// follow another literal without joining two octets.
#define SESSION_ID_MEMBER                                                      \
    " 81 26 7B 35 42 31 44 37 43 32 45 2D 39 41 34 30 2D 34 45 36 46 2D"       \
    " 38 43 33 42 2D 32 44 37 45 31 46 30 41 39 42 36 34 7D"

// The run request of the launcher (correlationId 2, runFunctionInPanel
// {"WUXO", "MZTA", panel 1, no securities, no properties}, schemaVersion 2),
// 105 octets: the payload of its envelope.
#define RUN_FUNCTION_OPERATION                                                 \
    "30 80" APP_ID_MEMBER SESSION_ID_MEMBER                                    \
    " 82 01 02 A3 80 A0 80 A0 80 80 04 57 55 58 4F 81 04 4D 5A 54 41"          \
    " 82 01 01 A3 80 00 00 A4 80 00 00 00 00 00 00 00 00 84 01 02 00 00"

// The envelope the message bus sends for it: 203 octets.
const char *const kRunFunctionEnvelope =
    "30 80"                     // root Envelope
    APP_ID_MEMBER               // 0 appId
    SESSION_ID_MEMBER           // 1 sessionId
    " 82 01 02"                 // 2 correlationId 2, the operation's
    " 83 15"                    // 3 payloadSchemaName, 21 octets:
    " 71 65 76 5F 72 65 6D 6F 74 65 5F 63 6F 6E 74 72 6F 6C 6C 65 72"
                                //   "qev_remote_controller"
    " 84 01 02"                 // 4 payloadSchemaVersion 2
    " 85 01 00"                 // 5 payloadMsgType 0, runFunctionInPanel
    " 86 69 " RUN_FUNCTION_OPERATION  // 6 payload, 105 (0x69) octets
    " 00 00";                   // end of root

// The operation as the bus fills it.
qevremotecontroller::Operation runFunctionOperation()
{
    // Every value set here appears in RUN_FUNCTION_OPERATION, so a change to one needs the
    // matching octets changed as well.
    qevremotecontroller::Operation operation;
    operation.appId()         = kAppId;
    operation.sessionId()     = kSessionId;
    operation.correlationId() = 2;
    // The version is a nullable member and has to be made before it holds a value; it yields the "
    // 84 01 02" near the end of the vector.
    operation.schemaVersion().makeValue(2);
    // Selection 0 of the request, hence the third "A0 80" level. The two lists left untouched are
    // still written, as the empty elements "A3 80 00 00" and "A4 80 00 00".
    auto &run      = operation.request().selectRunFunctionInPanel();
    run.mnemonic() = "WUXO";
    run.tails()    = "MZTA";
    run.panel()    = 1;
    return operation;
}

TEST(QevdornmsgBerTest, EnvelopeOfTheRunRequest)
{
    const qevremotecontroller::Operation operation = runFunctionOperation();
    const std::string payload = encode(operation).octets;
    // Both sides pass through toHex, so spacing in the literal does not matter and a mismatch
    // prints as readable hex. The assertion is fatal because the envelope below is built from this
    // payload.
    ASSERT_EQ(toHex(payload), toHex(fromHex(RUN_FUNCTION_OPERATION)));
    ASSERT_EQ(payload.size(), 105u);

    Envelope envelope;
    envelope.appId()                = kAppId;
    envelope.sessionId()            = kSessionId;
    // The correlation id and the message type are taken from the operation, which keeps the outer
    // members in step with the payload they describe. Here they are 2 and 0.
    envelope.correlationId()        = operation.correlationId();
    envelope.payloadSchemaName()    = "qev_remote_controller";
    envelope.payloadSchemaVersion() = 2;
    envelope.payloadMsgType()       = operation.request().selectionId();
    // Copied by iterators because the payload is full of 00 octets, which would end a C string.
    envelope.payload().assign(payload.begin(), payload.end());
    EXPECT_EQ(fromHex(kRunFunctionEnvelope).size(), 203u);
    EXPECT_EQ(encodeHex(envelope), toHex(fromHex(kRunFunctionEnvelope)));

    Envelope back;
    // Decodes the literal rather than the encoder's output, so an error that encoder and decoder
    // share cannot cancel out.
    ASSERT_EQ(decode(fromHex(kRunFunctionEnvelope), &back).result, 0);
    EXPECT_EQ(std::string(back.appId().data(), back.appId().size()), kAppId);
    EXPECT_EQ(std::string(back.sessionId().data(), back.sessionId().size()), kSessionId);
    EXPECT_EQ(back.correlationId(), 2);
    EXPECT_EQ(std::string(back.payloadSchemaName().data(), back.payloadSchemaName().size()),
              "qev_remote_controller");
    EXPECT_EQ(back.payloadSchemaVersion(), 2);
    EXPECT_EQ(back.payloadMsgType(), 0);
    EXPECT_EQ(std::string(back.payload().begin(), back.payload().end()), payload);
}

TEST(QevdornmsgBerTest, PayloadForms)
{
    // 300 octets of every value: the long-form length 82 01 2C
    Envelope envelope;
    // Runs through 0 to 255 and then 0 to 43. 300 is 0x012C, too large for the one-octet length
    // form, so 82 announces two length octets.
    for (int i = 0; i < 300; ++i) {
        envelope.payload().push_back(static_cast<char>(i));
    }
    const std::string octets = encode(envelope).octets;
    // Members at their defaults are written too: an empty string as a tag with length 00, a zero
    // as one 00 octet.
    const std::string prefix = "30 80 80 00 81 00 82 01 00 83 00 84 01 00 85 01 00 86 82 01 2C";
    EXPECT_EQ(toHex(octets.substr(0, fromHex(prefix).size())), prefix);
    // The prefix is 21 octets, then come 300 of payload and the two that end the root, 323 in all.
    EXPECT_EQ(octets.size(), fromHex(prefix).size() + 300 + 2);
    Envelope back;
    ASSERT_EQ(decode(octets, &back).result, 0);
    EXPECT_TRUE(back.payload() == envelope.payload());

    // an empty payload is its identifier and the length 00
    envelope.reset();
    EXPECT_EQ(encodeHex(envelope), "30 80 80 00 81 00 82 01 00 83 00 84 01 00 85 01 00 86 00 00 00");

    // a payload sent as a CONSTRUCTED array of INTEGER elements of one
    // octet each (the second with a leading 00)
    schemacommon::bertest::Decoded decoded =
        decode(fromHex("30 80 A6 80 02 01 41 02 02 00 C8 00 00 00 00"), &back);
    ASSERT_EQ(decoded.result, 0) << decoded.diagnostics;
    // Each INTEGER element becomes one payload octet. 200 is sent as 00 C8 because C8 alone would
    // be negative in two's complement; the extra 00 is not stored.
    EXPECT_EQ(std::string(back.payload().begin(), back.payload().end()), "\x41\xC8");

    // a PRIMITIVE payload of indefinite length is refused
    decoded = decode(fromHex("30 80 86 80 41 00 00 00 00"), &back);
    // 86 and A6 differ only in the constructed bit. BER allows the indefinite length 80 only with
    // that bit set, since otherwise end octets could not be told from contents.
    EXPECT_NE(decoded.result, 0);
    EXPECT_EQ(firstLine(decoded.diagnostics),
              "ERROR: 'vector<char>' with indefinite length is not supported at this time");
}

// An allocator over the heap that remembers the largest block asked of it.
class LargestBlockAllocator : public qorma::Allocator {
  public:
    void *allocate(std::uint32_t size) override
    {
        // Recorded before the heap is asked, so a request that the heap refuses still counts.
        d_largest = size > d_largest ? size : d_largest;
        return size ? ::operator new(size) : nullptr;
    }
    void deallocate(void *address) override { ::operator delete(address); }
    std::uint32_t largest() const { return d_largest; }

  private:
    // A high-water mark: freeing a block does not lower it, so a short-lived large buffer is
    // noticed as well.
    std::uint32_t d_largest = 0;
};

TEST(QevdornmsgBerTest, DeclaredLengthsBeyondTheInputAreRefused)
{
    struct Case {
        const char *name;
        const char *hex;
        const char *message;
    };
    // The inputs stop at different checks. 2^30 - 1 passes the payload limit and fails when the
    // octets run out, 2^31 - 1 exceeds that limit, and 2^31 does not fit a signed 32-bit length,
    // so it fails as a length.
    const Case cases[] = {
        {"payload of 2^30 - 1 octets", "30 80 86 84 3F FF FF FF 41 42 00 00",
         "ERROR: Stream error while reading 'vector<char>'"},
        {"payload of 2^31 - 1 octets", "30 80 86 84 7F FF FF FF 41 42 00 00",
         "ERROR: 'vector<char>' length more than limit"},
        {"payload one octet longer than the input", "30 80 86 03 41 42",
         "ERROR: Stream error while reading 'vector<char>'"},
        {"appId of 2^31 - 1 octets", "30 80 80 84 7F FF FF FF 41 00 00",
         "ERROR: Error reading value for simple type"},
        {"schema name of 1000 octets", "30 80 83 82 03 E8 41 00 00",
         "ERROR: Error reading value for simple type"},
        {"a length of 2^31", "30 80 86 84 80 00 00 00 41 00 00",
         "ERROR: Error reading BER length"},
    };
    for (const Case &c : cases) {
        // One allocator per case keeps the mark specific to that input. It is declared before the
        // envelope so that it outlives it.
        LargestBlockAllocator allocator;
        Envelope envelope(&allocator);
        schemacommon::bertest::Decoded decoded = decode(fromHex(c.hex), &envelope);
        EXPECT_NE(decoded.result, 0) << c.name;
        EXPECT_EQ(firstLine(decoded.diagnostics), c.message) << c.name;
        // A block reserved from a declared length near 2^30 would be far above this bound.
        EXPECT_LT(allocator.largest(), 4096u) << c.name;
    }
}

TEST(QevdornmsgBerTest, PayloadLimit)
{
    wynber::BerDecoderOptions options;
    // For a payload the limit counts octets: five are refused below, while exactly four are
    // accepted.
    options.MaxSequenceSize = 4;
    Envelope envelope;
    schemacommon::bertest::Decoded decoded =
        decode(fromHex("30 80 86 05 01 02 03 04 05 00 00"), &envelope, &options);
    EXPECT_NE(decoded.result, 0);
    EXPECT_EQ(firstLine(decoded.diagnostics), "ERROR: 'vector<char>' length more than limit");
    EXPECT_EQ(decode(fromHex("30 80 86 04 01 02 03 04 00 00"), &envelope, &options).result, 0);
}

TEST(QevdornmsgBerTest, RandomEnvelopesRoundTrip)
{
    // The fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937 engine(7);
    // Yields 0 to n - 1, so n must be at least 1.
    auto below = [&engine](int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine); };
    auto text  = [&below](int n) {
        // The length is also drawn below n: text(40) gives 0 to 39 characters, each of any octet
        // value including NUL.
        std::string t(static_cast<std::size_t>(below(n)), ' ');
        for (char &c : t) {
            c = static_cast<char>(below(256));
        }
        return t;
    };
    for (int round = 0; round < 200; ++round) {
        Envelope envelope;
        // Passing c_str() cuts the two ids at their first NUL, whereas the schema name below is
        // assigned with its size and keeps embedded NULs.
        envelope.appId()                = text(40).c_str();
        envelope.sessionId().assign(text(300).c_str());
        const std::string name          = text(30);
        envelope.payloadSchemaName().assign(name.data(), name.size());
        // About half the rounds use -1, covering a negative integer; the others range up to 2^30 -
        // 1.
        envelope.correlationId()        = below(2) ? -1 : below(1 << 30);
        envelope.payloadSchemaVersion() = below(3);
        envelope.payloadMsgType()       = below(19);
        // Every tenth round may draw up to 69999 octets, enough to need three length octets once
        // past 65535; other rounds stay below 200.
        const std::string payload       = text(round % 10 == 0 ? 70000 : 200);
        envelope.payload().assign(payload.begin(), payload.end());

        const std::string first = encode(envelope).octets;
        Envelope back;
        ASSERT_EQ(decode(first, &back).result, 0) << round;
        // Comparing the second encoding with the first covers all written members at once.
        EXPECT_EQ(toHex(encode(back).octets), toHex(first)) << round;
    }
}

}  // close unnamed namespace
