// Tests of the service message: the header bytes written for requests and
// responses, the decoding of each message type, the bad marker, a missing
// factory, and printing.
#include <messaging/ServiceMsg.h>

#include <MessagingTestSupport.h>
#include <MsgFramingTestSupport.h>
#include <ServiceTestSupport.h>
#include <UtilTestSupport.h>

#include <util/DefaultMsgFrameProtocol.h>
#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {
namespace {

using UtilTest::Concat;
using UtilTest::ThrownText;
using UtilTest::ToBytes;

// Checks the service message in both directions. For encoding, text requests and responses are
// wrapped in a ServiceMsg, serialized, and compared with payloads spelled out byte by byte. For
// decoding, such payloads pass through a pooled input stream and the text factory, and the tests
// then look at the header values, the inner message, the printed text and the log. The fixture
// holds the factory, stream maker and log capture for a test, and its destructor checks that
// pooled and counted objects were given back.
const char kVersionLine[] = "msg dropped because service protocol vesion not supported";

// The payload a message serializes to (the frame without its length and tail).
Bytes PayloadOf(IMsg* msg) {
    Util::OutMsgStream* stream = Util::gOutMsgStreamPool.Allocate(false);
    Util::ScopedRelease release(stream);
    stream->set_MsgFrameGenerator(Util::GetDefaultMsgFrameProtocol()->GetGenerator());
    msg->Serialize(stream);
    stream->Finish();
    // The bytes are copied while release still holds the stream, which goes back when this method
    // returns or Serialize throws.
    Bytes frame = UtilTest::BytesOf(*stream);
    return UtilTest::Slice(frame, 4, frame.size() - 4);
}

class ServiceMsgTest : public ::testing::Test {
protected:
    // Runs after the test body, when its locals are gone but the fixture's members still exist, so
    // factory_ can be inspected. Its count of 1 is the fixture's own reference: a message that
    // kept the factory would raise it.
    ~ServiceMsgTest() override {
        EXPECT_EQ(0, gServiceMsgPool.GetObjectsInUse());
        EXPECT_EQ(0, Util::gOutMsgStreamPool.GetObjectsInUse());
        EXPECT_EQ(0, Util::gInMsgStreamPool.GetObjectsInUse());
        EXPECT_EQ(0, TextRequest::Alive());
        EXPECT_EQ(0, TextResponse::Alive());
        EXPECT_EQ(1, RefCount(&factory_));
    }

    // A pooled message decoded from payload with factory_ (or none).
    ServiceMsg* Decode(const Bytes& payload, bool withFactory = true) {
        Util::InMsgStream* stream = maker_.Make(payload);
        Util::ScopedRelease release(stream);
        ServiceMsg* msg = gServiceMsgPool.Allocate(false);
        // The factory must be set before Deserialize, which asks it for the inner message of types
        // 0 and 1.
        msg->SetFactory(withFactory ? &factory_ : nullptr);
        try {
            msg->Deserialize(stream);
        } catch (...) {
            // On a throw the caller never gets the pointer, so the reference is given up here;
            // otherwise the destructor's pool check would fail.
            msg->Release();
            throw;
        }
        // The caller owns this reference and must release it.
        return msg;
    }

    UtilTest::LogCapture log_;
    TextServiceFactory factory_;
    InMsgMaker maker_;
};

// One message to encode: kind picks the Init call and the one-way flag, and expected is the
// 16-byte header followed by the text.
struct HeaderCase {
    const char* what;
    int kind;  // 0 request, 1 one-way request, 2 response
    int32_t id;
    const char* inner;
    Bytes expected;
};

// Hand-checked: marker 00 00 44 44, then type, id and flags, little-endian.
TEST_F(ServiceMsgTest, HeaderBytesOfRequestsAndResponses) {
    // The ids make the byte order visible: 300 is 0x12C and appears as 2C 01 00 00, while
    // 0x01020304 appears as 04 03 02 01.
    const HeaderCase cases[] = {
        {"request 7", 0, 7, "abc",
         {0x00, 0x00, 0x44, 0x44, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 'a', 'b', 'c'}},
        {"one-way request 0x01020304", 1, 0x01020304, "ow",
         {0x00, 0x00, 0x44, 0x44, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01,
          0x01, 0x00, 0x00, 0x00, 'o', 'w'}},
        {"request 0x7FFFFFFF, empty", 0, 0x7FFFFFFF, "",
         {0x00, 0x00, 0x44, 0x44, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F,
          0x00, 0x00, 0x00, 0x00}},
        {"response 300", 2, 300, "ok",
         {0x00, 0x00, 0x44, 0x44, 0x01, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 'o', 'k'}},
    };
    for (const HeaderCase& c : cases) {
        // The inner messages outlive the message that holds them.
        TextResponse response(c.inner, c.id);
        // Both inner messages are built in each pass, though only the one chosen by kind goes into
        // msg.
        TextRequest request(c.inner, c.id, c.kind == 1);
        ServiceMsg msg;
        if (c.kind == 2) {
            msg.InitResponse(&response);
            // One reference is the local object's own, the other is held by msg.
            EXPECT_EQ(2, RefCount(&response)) << c.what;
            EXPECT_EQ(0, msg.GetFlags()) << c.what;
        } else {
            msg.InitRequest(&request);
            EXPECT_EQ(2, RefCount(&request)) << c.what;
            EXPECT_EQ(c.kind == 1 ? kServiceMsgOneWayFlag : 0, msg.GetFlags()) << c.what;
        }
        EXPECT_EQ(c.expected, PayloadOf(&msg)) << c.what;
    }
}

// One payload to decode and the values it must give; a null inner also means that the factory must
// not be called.
struct DecodeCase {
    const char* what;
    Bytes payload;
    int32_t type;
    int32_t id;
    bool oneWay;
    const char* inner;  // null: no inner message
};

// Types 0 and 1 produce an inner message through the factory. The other types tried, 2 and -1,
// keep their header values but produce none, and the trailing 'x' of type 2 is ignored.
TEST_F(ServiceMsgTest, EveryTypeDecodesWithTheHeaderValues) {
    const DecodeCase cases[] = {
        {"request", Concat({{0x00, 0x00, 0x44, 0x44, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00},
                            ToBytes("abc")}),
         0, 7, false, "abc"},
        {"one-way request", {0x00, 0x00, 0x44, 0x44, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                             0x01, 0x00, 0x00, 0x00, 'z'},
         0, 2, true, "z"},
        {"response", {0x00, 0x00, 0x44, 0x44, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F,
                      0x00, 0x00, 0x00, 0x00, 'o', 'k'},
         1, 0x7FFFFFFF, false, "ok"},
        {"type 2", {0x00, 0x00, 0x44, 0x44, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x00, 'x'},
         2, 5, false, nullptr},
        {"type -1", {0x00, 0x00, 0x44, 0x44, 0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00},
         -1, 5, false, nullptr},
    };
    for (const DecodeCase& c : cases) {
        // The factory serves all rows, so its count is compared with the value before the row: it
        // is already 3 when type 2 is decoded.
        int callsBefore = factory_.Calls();
        ServiceMsg* msg = Decode(c.payload);
        // Releases the message even when an ASSERT below leaves the test early.
        Util::ScopedRelease release(msg);
        EXPECT_EQ(c.type, msg->GetMsgType()) << c.what;
        EXPECT_EQ(c.id, msg->GetCorrelationId()) << c.what;
        std::ostringstream printed;
        msg->Print(printed);
        if (c.inner == nullptr) {
            EXPECT_EQ(nullptr, msg->GetRequest()) << c.what;
            EXPECT_EQ(nullptr, msg->GetResponse()) << c.what;
            EXPECT_EQ(callsBefore, factory_.Calls()) << c.what;
            EXPECT_EQ("", printed.str()) << c.what;
        } else if (c.type == 0) {
            ASSERT_NE(nullptr, msg->GetRequest()) << c.what;
            // The cast holds because TextServiceFactory creates only TextRequest objects.
            EXPECT_EQ(c.inner, static_cast<TextRequest*>(msg->GetRequest())->Text()) << c.what;
            EXPECT_EQ(c.id, msg->GetRequest()->GetCorrelationId()) << c.what;
            EXPECT_EQ(c.oneWay, msg->GetRequest()->IsOneWay()) << c.what;
            EXPECT_EQ(std::string("TextRequest{") + c.inner + "}", printed.str()) << c.what;
        } else {
            ASSERT_NE(nullptr, msg->GetResponse()) << c.what;
            EXPECT_EQ(c.inner, static_cast<TextResponse*>(msg->GetResponse())->Text()) << c.what;
            EXPECT_EQ(std::string("TextResponse{") + c.inner + "}", printed.str()) << c.what;
        }
    }
    // Types without an inner message are accepted silently; unlike a wrong marker, they log
    // nothing.
    EXPECT_TRUE(log_.Lines().empty());
}

// One payload that must throw, with the exact exception text and the complete list of log lines
// expected.
struct RefusedCase {
    const char* what;
    Bytes payload;
    bool withFactory;
    const char* thrown;
    std::vector<std::string> lines;
};

TEST_F(ServiceMsgTest, RefusedPayloads) {
    // The marker is checked before the rest of the header: the multiplexing row has only 8 bytes,
    // yet it gives "protocol error" and not "out of boundary". The 10-byte row passes the marker
    // and ends inside the id.
    const RefusedCase cases[] = {
        {"marker differs in its last byte",
         {0x00, 0x00, 0x44, 0x45, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0},
         true, "protocol error", {kVersionLine}},
        {"marker differs in its first byte",
         {0x01, 0x00, 0x44, 0x44, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0},
         true, "protocol error", {kVersionLine}},
        {"multiplexing version instead", {0x00, 0x00, 0x55, 0x55, 0x01, 0x00, 0x00, 0x00},
         true, "protocol error", {kVersionLine}},
        {"header cut after the id", {0x00, 0x00, 0x44, 0x44, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
         true, "out of boundary", {}},
        {"request without a factory",
         {0x00, 0x00, 0x44, 0x44, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0},
         false, kNoServiceFactoryText, {}},
        {"response without a factory",
         {0x00, 0x00, 0x44, 0x44, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0},
         false, kNoServiceFactoryText, {}},
    };
    for (const RefusedCase& c : cases) {
        // Drops the lines of the row before, since the comparison below covers the whole log.
        log_.Clear();
        // Release runs only if a payload is wrongly accepted, so that the message does not also
        // upset the pool checks.
        EXPECT_EQ(c.thrown, ThrownText([&] { Decode(c.payload, c.withFactory)->Release(); }))
            << c.what;
        EXPECT_EQ(c.lines, log_.Lines()) << c.what;
    }
    // Rows with a factory fail before reaching it, so no inner message is ever started.
    EXPECT_EQ(0, factory_.Calls());
}

// The factory is needed only once an inner message has to be made, so type 7 decodes with none
// set.
TEST_F(ServiceMsgTest, TypeWithoutInnerMessageNeedsNoFactory) {
    ServiceMsg* msg = Decode({0x00, 0x00, 0x44, 0x44, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00},
                             false);
    EXPECT_EQ(7, msg->GetMsgType());
    msg->Release();
}

}  // namespace
}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel
