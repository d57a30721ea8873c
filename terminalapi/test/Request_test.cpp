// Outgoing schema messages: the header octets of the three schemas, the whole
// registration message, encodings beyond the stack buffer, the refused
// encode and read, the correlation id and flags, and the printed form.
#include <terminalapi/Request.h>

#include <SchemaMsgTestSupport.h>

#include <UtilTestSupport.h>

#include <wynber_testbytes.h>

#include <gtest/gtest.h>

#include <qorma_allocator.h>

#include <functional>
#include <sstream>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

using VantrelLP::wynber::testbytes::fromHex;
using VantrelLP::wynber::testbytes::toHex;
using Vantrel::UtilTest::ThrownText;

namespace rc = VantrelLP::qevremotecontroller;
namespace lc = VantrelLP::qevlocalcontroller;
namespace dm = VantrelLP::qevdornmsg;

// Compares the octets that requests of three schemas serialize to with vectors written out in hex,
// and checks refusals, the correlation id, the flags and the printed form. A test creates a
// request with new, fills its public message, passes it to a helper such as SerializedFrame and
// ends with Release. The expected payload is a header followed by the BER of the message, and
// Framed puts the frame around it. After each test the fixture checks that no pooled output stream
// is still in use.
typedef Request<lc::Operation, 0, 1> LocalRequest;
// The last template argument reappears as the version in the expected header: 1 for the local
// controller, 2 for the other two. The middle one differs for each schema name.
typedef Request<rc::Operation, 1, 2> RemoteRequest;
typedef Request<dm::Envelope, 2, 2> EnvelopeRequest;

// The schema names as octets.
#define LOCAL_NAME "71 65 76 5F 6C 6F 63 61 6C 5F 63 6F 6E 74 72 6F 6C 6C 65 72"
// These are macros so that they join with neighbouring string literals at compile time. The length
// written before a name in a header must match its octets: 0x14 = 20 for the local name, 0x15 = 21
// for this one, 0x0C = 12 for the next.
#define REMOTE_NAME "71 65 76 5F 72 65 6D 6F 74 65 5F 63 6F 6E 74 72 6F 6C 6C 65 72"
#define DORN_NAME "71 65 76 5F 64 6F 72 6E 5F 6D 73 67"

// The identity the bus writes into the launcher's requests.
const char* const kAppId = "{A7E19B04C2D8F635}";
// Both identity texts are also spelled out in kRegistrationBer with their lengths, 0x12 = 18 and
// 0x26 = 38 octets. A change to either has to be made there too.
const char* const kSessionId = "{5B1D7C2E-9A40-4E6F-8C3B-2D7E1F0A9B64}";

// The BER of the registration Operation {appId, sessionId, correlationId 1,
// register {clientVersion 2.0.0.0}, schemaVersion 2}: 98 octets, the vector
// of the remote-controller schema's own encoding test.
const char* const kRegistrationBer =
    "30 80"
    " 80 12 7B 41 37 45 31 39 42 30 34 43 32 44 38 46 36 33 35 7D"  // 0 appId
    " 81 26 7B 35 42 31 44 37 43 32 45 2D 39 41 34 30 2D 34 45 36 46 2D"
    " 38 43 33 42 2D 32 44 37 45 31 46 30 41 39 42 36 34 7D"        // 1 sessionId
    " 82 01 01"                                                     // 2 correlationId 1
    " A3 80 A0 80"                                                  // 3 request, wrapper
    " AC 80"                                                        //   12 register
    " A0 80 80 01 02 81 01 00 82 01 00 83 01 00 00 00"              //     clientVersion
    " 00 00"                                                        //   end of register
    " 00 00 00 00"                                                  // end of request
    " 84 01 02"                                                     // 4 schemaVersion 2
    " 00 00";

// Sets exactly what kRegistrationBer encodes. makeValue creates the optional clientVersion and
// schemaVersion, which would otherwise be absent. Only major is set in the version, and the
// remaining three parts are expected as encoded zeros.
void FillRegistration(rc::Operation& operation) {
    operation.appId() = kAppId;
    operation.sessionId() = kSessionId;
    operation.correlationId() = 1;
    operation.request().selectRegister().clientVersion().makeValue().major() = 2;
    operation.schemaVersion().makeValue(2);
}

class RequestTest : public ::testing::Test {
protected:
    // Runs after each test body, including the one where serializing throws, so a stream that is
    // not returned on the error path shows up here. EXPECT is required, as googletest does not
    // allow ASSERT in a destructor.
    ~RequestTest() override {
        EXPECT_EQ(0, Vantrel::Util::gOutMsgStreamPool.GetObjectsInUse());
    }
};

TEST_F(RequestTest, HeaderOctetsOfTheThreeSchemas) {
    struct Case {
        const char* name;
        std::function<Vantrel::Messaging::IRequest*()> make;
        const char* header;  // marker, name length, name, version, BER length
        const char* ber;
    };
    // The numbers in a header are 32-bit with the low octet first. The last one counts the BER
    // that follows: 0x18 = 24 octets for the local case, 0x62 = 98 for the registration, 0x15 = 21
    // for the envelope. Any change to a message has to update both its octets and this length.
    const Case cases[] = {
        {"local controller: Operation {a, s, 3, getUUID 7}",
         [] {
             LocalRequest* request = new LocalRequest();
             request->message.appId() = "a";
             request->message.sessionId() = "s";
             request->message.correlationId() = 3;
             request->message.request().selectGetUUID() = 7;
             return request;
         },
         "00 14 00 00 00 " LOCAL_NAME " 01 00 00 00 18 00 00 00",
         "30 80 80 01 61 81 01 73 82 01 03 A3 80 A0 80 82 01 07 00 00 00 00 00 00"},
        {"remote controller: the registration",
         [] {
             RemoteRequest* request = new RemoteRequest();
             FillRegistration(request->message);
             return request;
         },
         "00 15 00 00 00 " REMOTE_NAME " 02 00 00 00 62 00 00 00", kRegistrationBer},
        {"envelope: empty but correlationId 2",
         [] {
             EnvelopeRequest* request = new EnvelopeRequest();
             request->message.correlationId() = 2;
             return request;
         },
         "00 0C 00 00 00 " DORN_NAME " 02 00 00 00 15 00 00 00",
         "30 80 80 00 81 00 82 01 02 83 00 84 01 00 85 01 00 86 00 00 00"},
    };
    for (const Case& c : cases) {
        Vantrel::Messaging::IRequest* request = c.make();
        const std::string payload = fromHex(c.header) + fromHex(c.ber);
        // Hex on both sides makes a mismatch readable, since the frames contain zeros and other
        // unprintable octets.
        EXPECT_EQ(toHex(test::Framed(payload)), toHex(test::SerializedFrame(*request))) << c.name;
        request->Release();
    }
}

TEST_F(RequestTest, WholeRegistrationMessage) {
    RemoteRequest* request = new RemoteRequest();
    FillRegistration(request->message);
    const std::string frame = test::SerializedFrame(*request);
    request->Release();
    // Writes the frame out by hand instead of calling Framed, so the helper that other tests rely
    // on is checked as well. The length 0x84 = 132 is 1 marker + 4 + 21 for the name + 4 version +
    // 4 length + 98 BER. It leaves out the four tail octets.
    EXPECT_EQ(toHex(fromHex(std::string("84 00 00 00"      // frame: 132 payload octets
                                        " 00"              // marker
                                        " 15 00 00 00 " REMOTE_NAME  // the schema name
                                        " 02 00 00 00"     // version 2
                                        " 62 00 00 00 ")   // 98 octets of BER
                            + kRegistrationBer + " 55 55 55 55")),  // the BER, the tail
              toHex(frame));
}

TEST_F(RequestTest, EncodingBeyondTheStackBufferIsWrittenWhole) {
    // an appId of 5000 octets: the encoding outgrows the 4096 stack octets
    RemoteRequest* request = new RemoteRequest();
    request->message.appId() = std::string(5000, 'x');
    // 5000 is 0x1388 and too long for a one-octet BER length, so 82 announces two length octets,
    // high one first. The header stores its length the other way round: 9D 13 is 0x139D = 5021,
    // which is 6 octets before the text, 5000 of text and 15 after it.
    const std::string ber = fromHex("30 80 80 82 13 88") + std::string(5000, 'x') +
                            fromHex("81 00 82 01 00 A3 80 A0 80 00 00 00 00 00 00");
    ASSERT_EQ(5021u, ber.size());
    EXPECT_EQ(test::Framed(fromHex("00 15 00 00 00 " REMOTE_NAME " 02 00 00 00 9D 13 00 00") + ber),
              test::SerializedFrame(*request));
    request->Release();
}

TEST_F(RequestTest, ValueTheEncoderRefusesFailsTheSerialize) {
    // a date-time offset of a whole day cannot be encoded
    RemoteRequest* request = new RemoteRequest();
    auto& properties =
        request->message.request().selectRunFunctionInPanel().applicationProperties();
    // back() needs an element, so the property is appended first. The bad value, 24 * 60 = 1440
    // minutes, then sits several levels down, and its failure has to reach the outermost encode
    // call.
    properties.emplace_back();
    properties.back().value().selectTheDateTime().setOffset(1440);
    EXPECT_EQ("Failed to encode request", ThrownText([&] { test::SerializedFrame(*request); }));
    request->Release();
}

TEST_F(RequestTest, RequestsAreNeverRead) {
    test::InStreamSource source;
    Vantrel::Util::InMsgStream* stream = source.Open(fromHex("00 01 02 03"));
    RemoteRequest* request = new RemoteRequest();
    EXPECT_EQ("Unexpected Request Deserialize", ThrownText([&] { request->Deserialize(stream); }));
    // All four octets are still unread, so the refusal comes before anything is taken from the
    // stream.
    EXPECT_EQ(4, stream->GetRemaining());
    request->Release();
    // The stream has to be released before the next check, which expects no buffer of the source
    // to be alive.
    stream->Release();
    EXPECT_EQ(0, source.BuffersAlive());
}

TEST_F(RequestTest, CorrelationIdIsTheMessagesAndFlagsStartFalse) {
    EnvelopeRequest* request = new EnvelopeRequest();
    EXPECT_EQ(VantrelLP::qorma::processDefaultAllocator(), request->message.allocator());
    EXPECT_EQ(0, request->GetCorrelationId());
    // The id is tested in both directions: set through the request and read from the message, then
    // the reverse. A request with its own copy of the id would fail one of the two.
    request->SetCorrelationId(-1);
    EXPECT_EQ(-1, request->message.correlationId());
    request->message.correlationId() = 42;
    EXPECT_EQ(42, request->GetCorrelationId());

    EXPECT_FALSE(request->IsCancelled());
    EXPECT_FALSE(request->IsOneWay());
    request->SetCancelled(true);
    EXPECT_TRUE(request->IsCancelled());
    EXPECT_FALSE(request->IsOneWay());
    request->SetOneWay(true);
    // Clears one flag while the other is set. Together with the steps above this shows that
    // neither setter touches the other flag.
    request->SetCancelled(false);
    EXPECT_FALSE(request->IsCancelled());
    EXPECT_TRUE(request->IsOneWay());
    request->Release();
}

TEST_F(RequestTest, PrintGivesTheSchemaNameThenTheMessage) {
    struct Case {
        Vantrel::Messaging::IRequest* request;
        const char* prefix;
        std::function<void(std::ostream&)> printMessage;
    };
    // The typed pointers are kept beside the table because the lambdas need the message member,
    // while the table holds only the common interface. The lambdas capture these locals by
    // reference and run while they are in scope.
    LocalRequest* local = new LocalRequest();
    RemoteRequest* remote = new RemoteRequest();
    FillRegistration(remote->message);
    EnvelopeRequest* envelope = new EnvelopeRequest();
    const Case cases[] = {
        {local, "[qev_local_controller] ",
         [&](std::ostream& out) { local->message.print(out, 0, 4); }},
        {remote, "[qev_remote_controller] ",
         [&](std::ostream& out) { remote->message.print(out, 0, 4); }},
        {envelope, "[qev_dorn_msg] ",
         [&](std::ostream& out) { envelope->message.print(out, 0, 4); }},
    };
    for (const Case& c : cases) {
        std::ostringstream message;
        c.printMessage(message);
        // An empty message text would let the comparison pass on the schema prefix alone.
        ASSERT_FALSE(message.str().empty());
        EXPECT_EQ(c.prefix + message.str(), test::Printed(*c.request));
        // Released last, because both the lambda and Printed still read the request.
        c.request->Release();
    }
}

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
