// Incoming schema messages through the factory: the response of each schema
// name, refused names, messages that end early, the body's buffer (inline
// up to 2048 octets, a heap block beyond), a BER length the message cannot
// hold, bodies that do not decode, and the responses' own operations. No
// failure leaves a response or a buffer behind.
#include <terminalapi/MessageFactory.h>

#include <terminalapi/ReceivedBody.h>
#include <terminalapi/Response.h>

#include <SchemaMsgTestSupport.h>

#include <UtilTestSupport.h>

#include <wynber_testbytes.h>

#include <gtest/gtest.h>

#include <qorma_allocator.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

using Vantrel::Messaging::IMsg;
using Vantrel::Messaging::IResponse;
using Vantrel::UtilTest::ThrownText;
using Vantrel::Util::InMsgStream;
using VantrelLP::wynber::testbytes::fromHex;

namespace rc = VantrelLP::qevremotecontroller;
namespace lc = VantrelLP::qevlocalcontroller;
namespace dm = VantrelLP::qevdornmsg;

// The two numbers are the schema id and the schema version, which GetSchemaId and GetSchemaVersion
// give back. EachSchemaNameGivesItsResponse checks them against its table, so a change here must
// be matched there.
typedef Response<lc::Event, 0, 1> LocalResponse;
typedef Response<rc::Event, 1, 2> RemoteResponse;
typedef Response<dm::Envelope, 2, 2> EnvelopeResponse;

// Members of a remote-controller Event {appId "a", sessionId "s"} and a
// response member holding a success.
#define EV_APP " 80 01 61"
#define EV_SESSION " 81 01 73"
// Three nested constructed elements of indefinite length (80), so three 00 00 pairs close them,
// innermost first. Leaving out a pair would make the enclosing event's own end marker close one of
// these instead.
#define EV_SUCCESS " A3 80 A0 80 A0 80 00 00 00 00 00 00"

// Remote-controller events (the vectors of the schema's decoding test).
const char* const kRegistrationComplete =
    "30 80" EV_APP EV_SESSION " 82 01 01"
    " A3 80 A0 80 AA 80"                                 // response, wrapper, 10
    " A0 80 80 01 03 81 01 01 82 01 04 83 01 01 00 00"  // pravikVersion 3.1.4.1
    " 00 00 00 00 00 00 00 00";
// The 25 octets are 2 for the sequence header, 3 each for appId, sessionId and correlationId, 12
// for the response and 2 for the end marker. Tests below use 25 as a literal, so changing this
// vector means changing them too.
const char* const kSuccess = "30 80" EV_APP EV_SESSION " 82 01 02" EV_SUCCESS " 00 00";  // 25
// Four elements are open when the strings end (30, A3, A0 and A1), which is why four 00 00 pairs
// follow. The strings carry definite lengths: 81 03 is followed by exactly three octets.
const char* const kFailure =
    "30 80" EV_APP EV_SESSION " 82 01 02 A3 80 A0 80 A1 80"
    " 80 01 07"                          // code 7
    " 81 03 62 61 64"                    // message "bad"
    " 82 09 54 72 79 20 6C 61 74 65 72"  // humanMessage "Try later"
    " 00 00 00 00 00 00 00 00";
// A local-controller Event {a, s, 4, success}, an envelope with correlationId 7.
const char* const kLocalSuccess =
    "30 80 80 01 61 81 01 73 82 01 04 A3 80 A0 80 A0 80 00 00 00 00 00 00 00 00";
// The strings here have length zero. The correlation id sits under tag 82, as it does in the other
// two schemas' events, with the value 07.
const char* const kEnvelope = "30 80 80 00 81 00 82 01 07 83 00 84 01 00 85 01 00 86 00 00 00";

std::string Text(const VantrelLP::schemacommon::String& text) {
    return std::string(text.data(), text.size());
}

std::string Text(const VantrelLP::schemacommon::Nullable<VantrelLP::schemacommon::String>& text) {
    // A null prints as bare NULL and a present value in quotes, so an empty string, printed as '',
    // cannot be mistaken for a missing one.
    return text.isNull() ? "NULL" : "'" + Text(text.value()) + "'";
}

// The fields of a remote-controller event on one line.
std::string Describe(const rc::Event& event) {
    std::ostringstream out;
    out << Text(event.appId()) << '|' << Text(event.sessionId()) << '|' << event.correlationId()
        << '|';
    const rc::Response& response = event.response();
    // An event without a response member has selection -1 and ends in the default branch, which
    // prints the number. A choice this switch does not know therefore still gives a readable
    // mismatch.
    switch (response.selectionId()) {
    case 0: out << "success"; break;
    case 1:
        out << "failure " << response.failure().code() << ' ' << Text(response.failure().message())
            << ' ' << Text(response.failure().humanMessage());
        break;
    case 10: {
        // value() is taken without an isNull() check, so an event described here with selection 10
        // has to carry a version, as kRegistrationComplete does.
        const rc::Version& v = response.registrationComplete().pravikVersion().value();
        out << "registrationComplete " << v.major() << '.' << v.minor() << '.' << v.build() << '.'
            << v.revision();
        break;
    }
    default: out << "selection " << response.selectionId(); break;
    }
    return out.str();
}

// A remote-controller Event {appId of appIdLength 'x', correlationId 5}: a
// body of appIdLength + 11 octets.
std::string LongEvent(int appIdLength) {
    // 82 announces a length in two octets, high octet first: 2037 is 07 F5. The form is kept for
    // short lengths too, so the overhead stays at 11 octets (4 + 2 + 3 + 2) whatever the size. Two
    // octets limit appIdLength to 65535.
    return fromHex("30 80 80 82") + static_cast<char>(appIdLength >> 8) +
           static_cast<char>(appIdLength & 0xFF) + std::string(appIdLength, 'x') +
           fromHex("82 01 05 00 00");
}

// Every test here also checks for leaks: the destructor expects no live response, no read buffer
// and no pooled stream in use. A test must therefore release each message it creates before it
// ends.
class MessageFactoryTest : public ::testing::Test {
protected:
    MessageFactoryTest() : factory_(new MessageFactory()) {}
    ~MessageFactoryTest() override {
        // The factory goes first, so that anything it might still hold would be counted as gone or
        // left over below. source_ is a member and is still alive while this body asks it for its
        // buffers.
        factory_->Release();
        EXPECT_EQ(0, GetLiveResponseCount());
        EXPECT_EQ(0, source_.BuffersAlive());
        EXPECT_EQ(0, Vantrel::Util::gInMsgStreamPool.GetObjectsInUse());
    }

    // The factory's message for payload (cut at the frame offsets cuts), with
    // the reference for the caller; the stream is released.
    IMsg* Create(const std::string& payload, const std::vector<size_t>& cuts = {}) {
        InMsgStream* stream = source_.Open(payload, cuts);
        // The guard is set up before CreateMsg runs, so the stream goes back on the throwing path
        // as well. Messages are examined by the tests after this release, so they must not depend
        // on the stream.
        Vantrel::Util::ScopedRelease release(stream);
        return factory_->CreateMsg(stream);
    }

    // The text of what the factory throws for payload ("" when it makes a
    // message, which is then released).
    std::string Failure(const std::string& payload) {
        // The Release in the lambda runs only when a message was made. Without it, a payload
        // accepted by mistake would also trip the destructor's count of live responses.
        return ThrownText([&] { Create(payload)->Release(); });
    }

    MessageFactory* factory_;
    test::InStreamSource source_;
};

TEST_F(MessageFactoryTest, EachSchemaNameGivesItsResponse) {
    struct Case {
        // A pointer to the global name, not a copy, so that the test can check that GetSchemaName
        // returns a reference to that very string.
        const std::string* name;
        int version;
        const char* body;
        int id;
        int correlationId;
    };
    const Case cases[] = {
        {&gLocalControllerSchemaName, 1, kLocalSuccess, 0, 4},
        {&gRemoteControllerSchemaName, 2, kSuccess, 1, 2},
        {&gDornMsgSchemaName, 2, kEnvelope, 2, 7},
    };
    for (const Case& c : cases) {
        IMsg* msg = Create(test::SchemaMessage(*c.name, c.version, fromHex(c.body)));
        // One, not a running total: the previous pass released its message down to zero before
        // this one was created.
        EXPECT_EQ(1, GetLiveResponseCount());
        // The cast is to the exact template instance, so a response built with the right message
        // type but another id or version fails here.
        const bool typed = c.id == 0   ? dynamic_cast<LocalResponse*>(msg) != nullptr
                           : c.id == 1 ? dynamic_cast<RemoteResponse*>(msg) != nullptr
                                       : dynamic_cast<EnvelopeResponse*>(msg) != nullptr;
        EXPECT_TRUE(typed) << *c.name;
        const ISchemaMsg* schema = dynamic_cast<const ISchemaMsg*>(msg);
        ASSERT_NE(nullptr, schema);
        EXPECT_EQ(c.id, schema->GetSchemaId());
        EXPECT_EQ(c.name, &schema->GetSchemaName());
        EXPECT_EQ(c.version, schema->GetSchemaVersion());
        IResponse* response = dynamic_cast<IResponse*>(msg);
        ASSERT_NE(nullptr, response);
        EXPECT_EQ(c.correlationId, response->GetCorrelationId()) << *c.name;
        // one reference, the caller's
        EXPECT_EQ(2, msg->AddRef());
        EXPECT_EQ(1, msg->Release());
        EXPECT_EQ(0, msg->Release());
    }
}

TEST_F(MessageFactoryTest, RemoteControllerEventsDecode) {
    struct Case {
        const char* body;
        const char* fields;
    };
    // The last case has only a correlation id. Its single octet FF is a signed integer, hence -1,
    // while the absent strings read as empty and the absent response as selection -1.
    const Case cases[] = {
        {kRegistrationComplete, "a|s|1|registrationComplete 3.1.4.1"},
        {kSuccess, "a|s|2|success"},
        {kFailure, "a|s|2|failure 7 'bad' 'Try later'"},
        {"30 80 82 01 FF 00 00", "||-1|selection -1"},
    };
    for (const Case& c : cases) {
        IMsg* msg = Create(test::SchemaMessage("qev_remote_controller", 2, fromHex(c.body)));
        RemoteResponse* response = dynamic_cast<RemoteResponse*>(msg);
        ASSERT_NE(nullptr, response) << c.fields;
        EXPECT_EQ(c.fields, Describe(*response->message));
        msg->Release();
    }
}

TEST_F(MessageFactoryTest, MessageOverManyReadBuffersDecodesTheSame) {
    const std::string payload =
        test::SchemaMessage("qev_remote_controller", 2, fromHex(kRegistrationComplete));
    std::vector<size_t> cuts;
    // Cuts three octets apart split every four-octet integer of the header across buffers, and the
    // nested elements as well. The offsets count from the start of the frame, not of the payload,
    // so the loop runs past the payload's own size.
    for (size_t at = 3; at < payload.size() + 8; at += 3) cuts.push_back(at);
    IMsg* msg = Create(payload, cuts);
    EXPECT_EQ("a|s|1|registrationComplete 3.1.4.1",
              Describe(*dynamic_cast<RemoteResponse&>(*msg).message));
    msg->Release();
}

TEST_F(MessageFactoryTest, MarkerAndVersionAreNotExamined) {
    struct Case {
        char marker;
        int32_t version;
    };
    // The body stays a valid version 2 event throughout, so each odd marker or version is the only
    // thing that could cause a refusal, and none does.
    for (const Case& c : {Case{'\xFF', 2}, Case{1, 99}, Case{0, -1}, Case{'\x80', 0}}) {
        IMsg* msg = Create(
            test::SchemaMessage("qev_remote_controller", c.version, fromHex(kSuccess), c.marker));
        EXPECT_EQ("a|s|2|success", Describe(*dynamic_cast<RemoteResponse&>(*msg).message))
            << c.version;
        // the response reports its schema's version, not the wire's
        EXPECT_EQ(2, dynamic_cast<ISchemaMsg&>(*msg).GetSchemaVersion());
        msg->Release();
    }
}

TEST_F(MessageFactoryTest, OtherSchemaNamesAreRefused) {
    const std::string body = fromHex(kSuccess);
    // 25 is the length of kSuccess, written by hand because the raw payload with the negative name
    // length is not built by SchemaMessage.
    const std::string bodyPart = test::Int32Octets(25) + body;
    // Names must match exactly: other case, one letter short, a trailing space and a trailing NUL
    // are all refused. The NUL case needs the explicit size 13, since a plain literal would stop
    // at the 12 letters and give the valid name. Nearly all carry a complete body, so the name
    // alone is at fault.
    const std::vector<std::string> payloads = {
        test::SchemaMessage("QEV_REMOTE_CONTROLLER", 2, body),
        test::SchemaMessage("Qev_remote_controller", 2, body),
        test::SchemaMessage("qev_Local_controller", 1, body),
        test::SchemaMessage("QEV_DORN_MSG", 2, body),
        test::SchemaMessage("qev_remote_controlle", 2, body),
        test::SchemaMessage("qev_remote_controller ", 2, body),
        test::SchemaMessage(std::string("qev_dorn_msg\0", 13), 2, body),
        test::SchemaMessage("", 2, body),
        // a negative name length reads as an empty name
        fromHex("00 FD FF FF FF 02 00 00 00") + bodyPart,
        // the name is refused before the length is read
        test::SchemaHeader("qev_remote", 2) + test::Int32Octets(-1),
    };
    for (const std::string& payload : payloads) {
        // substr(1) leaves the marker octet out of the failure text, so the output starts at the
        // name length.
        EXPECT_EQ("Invalid schema name", Failure(payload)) << payload.substr(1);
    }
}

TEST_F(MessageFactoryTest, MessageThatEndsEarlyFailsWithTheStreamsError) {
    const std::string whole = test::SchemaMessage("qev_remote_controller", 2, fromHex(kSuccess));
    // inside the name length, the name, the version, the BER length
    for (size_t length : {1, 3, 5, 20, 26, 28, 30, 33}) {
        EXPECT_EQ("out of boundary", Failure(whole.substr(0, length))) << length;
    }
    // a name length beyond the message
    EXPECT_EQ("out of boundary", Failure(fromHex("00 40 00 00 00") + "qev_remote_controller"));
}

TEST_F(MessageFactoryTest, BerLengthTheMessageCannotHoldIsRefusedBeforeAnyBuffer) {
    const std::string body = fromHex(kSuccess);  // 25 octets
    struct Case {
        int32_t length;
        const char* text;
    };
    // 26 is the smallest length that is too large for the 25 octets present. 3000 is beyond the
    // inline size, so it would take a heap block if the buffer were chosen before the length was
    // checked.
    const Case cases[] = {
        {-1, "Bad message format - BER length -1 (bytes left in the message: 25)"},
        {INT_MIN, "Bad message format - BER length -2147483648 (bytes left in the message: 25)"},
        {INT_MAX, "Bad message format - BER length 2147483647 (bytes left in the message: 25)"},
        {26, "Bad message format - BER length 26 (bytes left in the message: 25)"},
        {3000, "Bad message format - BER length 3000 (bytes left in the message: 25)"},
    };
    // The counter adds up blocks taken and does not go down when they are freed, so comparing it
    // before and after also catches a block that was taken and given back.
    const int heapBlocks = ReceivedBody::GetHeapBlocksTaken();
    for (const Case& c : cases) {
        // Header, length and body are joined by hand so that the stated length can disagree with
        // the body.
        const std::string payload =
            test::SchemaHeader("qev_remote_controller", 2) + test::Int32Octets(c.length) + body;
        EXPECT_EQ(c.text, Failure(payload));
        EXPECT_EQ(0, GetLiveResponseCount());
    }
    // a length with no body after it at all
    EXPECT_EQ("Bad message format - BER length 1 (bytes left in the message: 0)",
              Failure(test::SchemaHeader("qev_dorn_msg", 2) + test::Int32Octets(1)));
    EXPECT_EQ(heapBlocks, ReceivedBody::GetHeapBlocksTaken());
}

TEST_F(MessageFactoryTest, BodyUpTo2048OctetsIsReadInlineBeyondThroughAHeapBlock) {
    struct Case {
        int appIdLength;
        size_t bodyLength;
        int heapBlocks;
    };
    // The first two cases sit on either side of the limit: 2037 + 11 = 2048 still fits inline, and
    // 2038 + 11 = 2049 takes one heap block.
    for (const Case& c : {Case{2037, 2048, 0}, Case{2038, 2049, 1}, Case{100, 111, 0},
                          Case{6000, 6011, 1}}) {
        const std::string body = LongEvent(c.appIdLength);
        // Guards the arithmetic of LongEvent: if its overhead changed, the cases would no longer
        // meet the limit exactly and the block counts would prove nothing.
        ASSERT_EQ(c.bodyLength, body.size());
        const int before = ReceivedBody::GetHeapBlocksTaken();
        IMsg* msg = Create(test::SchemaMessage("qev_remote_controller", 2, body));
        EXPECT_EQ(c.heapBlocks, ReceivedBody::GetHeapBlocksTaken() - before) << c.bodyLength;
        const rc::Event& event = *dynamic_cast<RemoteResponse&>(*msg).message;
        // Comparing the whole string shows that the body arrived complete through either kind of
        // buffer, not merely that it decoded.
        EXPECT_EQ(std::string(c.appIdLength, 'x'), Text(event.appId()));
        EXPECT_EQ(5, event.correlationId());
        msg->Release();
    }
}

TEST_F(MessageFactoryTest, BodyThatDoesNotDecodeLeavesNoResponse) {
    struct Case {
        const char* name;
        std::string body;
        const char* text;
    };
    // The location lines go from the innermost element outwards. In the second case pos=(2,4) is
    // the tag and length of the integer, inside the sequence whose header takes octets 0 to 2;
    // len=-1 stands for indefinite length.
    const Case cases[] = {
        {"a CONTEXT root", fromHex("A0 80 00 00"),
         "Failed to decode message - ERROR: Expected UNIVERSAL tag class\n"
         " within  depth=1 pos=(0,2) tag=(CTX-C-0) len=-1\n"},
        {"a UNIVERSAL member inside the sequence", fromHex("30 80 02 01 01 00 00"),
         "Failed to decode message - ERROR: Expected CONTEXT tag class inside sequence\n"
         " within  depth=2 pos=(2,4) tag=(UNV-P-INT) len=1\n"
         " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, Failure(test::SchemaMessage("qev_remote_controller", 2, c.body)))
            << c.name;
        EXPECT_EQ(0, GetLiveResponseCount()) << c.name;
    }

    // an empty body, and a heap-sized one cut short: the first line names it
    struct Short {
        std::string body;
        const char* firstLine;
    };
    // The long event is 3011 octets, cut to 2500. Its string claims 3000 octets, but only 2494
    // follow the six octets before it. The message's BER length matches the cut body, so the
    // length check passes and the decoder is what fails, with a heap block in use.
    for (const Short& s : {Short{"", "Failed to decode message - ERROR: Error reading BER tag"},
                           Short{LongEvent(3000).substr(0, 2500),
                                 "Failed to decode message - ERROR: Error reading value for "
                                 "simple type"}}) {
        const std::string text = Failure(test::SchemaMessage("qev_dorn_msg", 2, s.body));
        // Only the first line is compared, so the location lines may change without breaking this
        // test. If there is no newline, find gives npos and the whole text is compared.
        EXPECT_EQ(s.firstLine, text.substr(0, text.find('\n'))) << s.body.size();
        EXPECT_EQ(0, GetLiveResponseCount());
    }
}

TEST_F(MessageFactoryTest, ResponsesAreNeverWritten) {
    IMsg* msg = Create(test::SchemaMessage("qev_remote_controller", 2, fromHex(kSuccess)));
    // Serializing throws, yet the message still belongs to the test, so the Release below is
    // needed all the same.
    EXPECT_EQ("Unexpected Response Serialize", ThrownText([&] { test::SerializedFrame(*msg); }));
    msg->Release();
}

TEST_F(MessageFactoryTest, PrintGivesTheSchemaNameThenTheMessage) {
    IMsg* msg = Create(test::SchemaMessage("qev_remote_controller", 2, fromHex(kFailure)));
    std::ostringstream message;
    dynamic_cast<RemoteResponse&>(*msg).message->print(message, 0, 4);
    // Makes sure the expected text has real content. Without this, two empty prints would compare
    // equal and the next check would pass for nothing.
    ASSERT_NE(std::string::npos, message.str().find("Try later"));
    EXPECT_EQ("[qev_remote_controller] " + message.str(), test::Printed(*msg));
    msg->Release();
}

TEST_F(MessageFactoryTest, NewResponseHoldsAnEmptyMessageFromTheDefaultAllocator) {
    // Made directly, without the factory, so it shows what a response holds before anything is
    // decoded into it.
    LocalResponse* response = new LocalResponse();
    EXPECT_EQ(1, GetLiveResponseCount());
    ASSERT_NE(nullptr, response->message);
    EXPECT_EQ(VantrelLP::qorma::processDefaultAllocator(), response->message->allocator());
    EXPECT_EQ(0, response->GetCorrelationId());
    // The id is written through the response and read from the message, then the other way round.
    // The response must keep no copy of its own, or one of the two directions would show a stale
    // value.
    response->SetCorrelationId(-1);
    EXPECT_EQ(-1, response->message->correlationId());
    response->message->correlationId() = 12;
    EXPECT_EQ(12, response->GetCorrelationId());
    // a holder of the message keeps it past the response
    std::shared_ptr<lc::Event> kept = response->message;
    // Drops the only reference, so the response is gone and the live count returns to 0. The
    // message survives because kept shares its ownership.
    response->Release();
    EXPECT_EQ(0, GetLiveResponseCount());
    EXPECT_EQ(12, kept->correlationId());
}

TEST_F(MessageFactoryTest, FactoryCountsItself) {
    // Compares addresses only; the factory's own reference is still given up in the fixture's
    // destructor.
    EXPECT_EQ(static_cast<Vantrel::Util::IRefCountedObject*>(factory_),
              factory_->GetRefCountedObject());
}

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
