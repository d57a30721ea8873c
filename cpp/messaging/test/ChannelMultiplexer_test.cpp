// Tests of the channel multiplexer and its channels: the header written and
// read, routing, the mode rules, removal, end points, status and detach.
#include <messaging/ChannelMultiplexer.h>

#include <messaging/Channel.h>
#include <messaging/IServiceEndPoint.h>
#include <messaging/MsgEndPoint.h>
#include <messaging/ServiceEndPoint.h>
#include <messaging/ServiceMsgEndPoint.h>

#include <MessagingTestSupport.h>
#include <MsgFramingTestSupport.h>
#include <RaceTestSupport.h>
#include <ServiceTestSupport.h>
#include <UtilTestSupport.h>

#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

// Under AddressSanitizer an allocation above 64 MiB fails the test process
// ("allocation-size-too-big"): a peer's name length of 0x7FFFFFFF allocated
// before it is checked against the payload cannot pass unseen. Other
// configurations never call this function.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=64"; }

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {
namespace {

using UtilTest::Concat;
using UtilTest::Frame;
using UtilTest::ThrownText;

// The tests compare exception texts and log lines as whole strings, so these must match the
// library's wording to the character.
const char kOnlyOne[] = "Invalid operation - only one endpoint is allowed on a channel";
const char kNotCreated[] = "Invalid operation - endpoint hasn't been created";
const char kMismatch[] = "Invalid operation - endpoint type mismatch";
// The drop lines name different stages: the header's version, the lookup of the target, then the
// end point that was found. A test that expects one of them also checks how far the message came.
const char kVersionLine[] = "msg dropped because protocol version not supported";
const char kTargetLine[] = "msg dropped because target channel can't be found";
const char kNoStreamListenerLine[] = "msg dropped because MsgStreamEndPointEventListener not set";
const char kNotSetLine[] = "msg dropped because MsgFactory or EventListener not set";

// The header words, little-endian.
const Bytes kVersion = {0x00, 0x00, 0x55, 0x55};
// The flags word says which names follow it: 1 a target, 2 a source, 3 the target and then the
// source. With 0 the message starts right after the flags.
const Bytes kFlags0 = {0x00, 0x00, 0x00, 0x00};
const Bytes kFlags1 = {0x01, 0x00, 0x00, 0x00};
const Bytes kFlags2 = {0x02, 0x00, 0x00, 0x00};
const Bytes kFlags3 = {0x03, 0x00, 0x00, 0x00};
// A length word counts the bytes of the name after it, without the word itself and with no
// terminating zero: "abc" is written as 03 00 00 00 61 62 63.
const Bytes kLength0 = {0x00, 0x00, 0x00, 0x00};
const Bytes kLength1 = {0x01, 0x00, 0x00, 0x00};
const Bytes kLength2 = {0x02, 0x00, 0x00, 0x00};
const Bytes kLength3 = {0x03, 0x00, 0x00, 0x00};
const Bytes kMsg = {'M', 'S', 'G'};

// Low byte first: 0x55550000 gives 00 00 55 55, the same bytes as kVersion. The casts keep the low
// eight bits of each shifted value, and the braced return would not compile without them, because
// it refuses a narrowing conversion.
Bytes LittleEndian(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// A connection and its multiplexer, wired as the connection's constructor
// wires them, and torn down as its Stop and destructor do.
struct Rig {
    // Both objects are born with one reference, which the rig owns. SetConnection also makes the
    // multiplexer the connection's listener, and that takes a second reference on the multiplexer.
    Rig() : connection(new FakeConnection()), mux(new ChannelMultiplexer()) {
        mux->SetConnection(connection);
    }
    // The order matters. Clearing the listener gives back the connection's reference, so the
    // Release after it can be the multiplexer's last. The connection goes at the end, so that it
    // is still there while the multiplexer that points to it is torn down.
    ~Rig() {
        connection->SetConnectionListener(nullptr);
        mux->Release();
        connection->Release();
    }
    // A copied rig would release the same two objects a second time.
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    FakeConnection* connection;
    ChannelMultiplexer* mux;
};

// An IChannel that is not a Channel of the library.
class ForeignChannel : public Util::RefCountedObject, public IChannel {
public:
    // RemoveChannelCases has a channel "a" in its table while it passes this object, so the
    // refusal expected there must come from the kind of object; a removal that went by the name
    // alone would find an entry.
    const char* GetName() override { return "a"; }
    bool IsConnected() override { return false; }
    IConnection* GetConnection() override { return nullptr; }
    int GetEndPointType() override { return 0; }
    IMsgStreamEndPoint* GetMsgStreamEndPoint() override { return nullptr; }
    IMsgEndPoint* GetMsgEndPoint() override { return nullptr; }
    IServiceMsgEndPoint* GetServiceMsgEndPoint() override { return nullptr; }
    IServiceEndPoint* GetServiceEndPoint() override { return nullptr; }
    IMsgStreamEndPoint* CreateMsgStreamEndPoint() override { return nullptr; }
    IMsgEndPoint* CreateMsgEndPoint(IMsgFactory*) override { return nullptr; }
    IServiceMsgEndPoint* CreateServiceMsgEndPoint(IServiceMsgFactory*) override { return nullptr; }
    IServiceEndPoint* CreateServiceEndPoint(IServiceMsgFactory*) override { return nullptr; }
};

// The fixture shares one rig, one set of listeners and factories and one log among its helpers.
// Tests build channels through the helpers, and the destructor then checks that every reference,
// pooled stream and message has come back, so a leak fails the test that caused it.
class MultiplexerTest : public ::testing::Test {
protected:
    // The rig has to go first, because its channels and end points hold references to the members
    // counted below. The members themselves are still alive here, since they are destroyed after
    // this body has run.
    ~MultiplexerTest() override {
        rig_.reset();
        // A stream that a test or the library took from a pool and did not release shows up in
        // these two counts.
        EXPECT_EQ(0, Util::gOutMsgStreamPool.GetObjectsInUse());
        EXPECT_EQ(0, Util::gInMsgStreamPool.GetObjectsInUse());
        EXPECT_EQ(0, TextMsg::Alive());
        // Every holder the channels had is gone: only the test's own remain.
        EXPECT_EQ(1, RefCount(&listenerA_));
        EXPECT_EQ(1, RefCount(&listenerB_));
        EXPECT_EQ(1, RefCount(&msgListener_));
        EXPECT_EQ(1, RefCount(&factory_));
        EXPECT_EQ(1, RefCount(&serviceFactory_));
        EXPECT_EQ(1, RefCount(&serviceMsgListener_));
        EXPECT_EQ(1, RefCount(&serviceListener_));
        EXPECT_EQ(0, ServicePoolsInUse());
    }

    // Both accessors read rig_ at every call, because
    // DetachAllWithCallbacksThatRemoveOrCreateChannels replaces the rig between its cases and a
    // stored pointer would go stale.
    ChannelMultiplexer* Mux() { return rig_->mux; }
    FakeConnection* Connection() { return rig_->connection; }

    // Takes a payload without its frame. Exceptions from the receive path go on to the caller,
    // which lets tests wrap this call in ThrownText. The qualified name is needed because this
    // member hides the free function of the same name.
    void Deliver(const Bytes& payload) {
        MessagingTest::Deliver(maker_, Mux(), Connection(), payload, &token_);
    }

    // A named channel whose raw messages reach listener.
    IChannel* StreamChannel(const char* name, RecordingStreamListener* listener) {
        // The pointer returned is borrowed: the multiplexer's table holds the reference, so a test
        // that wants the channel after its removal must call AddRef itself.
        IChannel* channel = Mux()->CreateChannel(name);
        channel->CreateMsgStreamEndPoint()->SetEventListener(listener);
        return channel;
    }

    // A channel with a message end point whose messages reach msgListener_.
    IMsgEndPoint* MsgChannel(const char* name) {
        IMsgEndPoint* endPoint = Mux()->CreateChannel(name)->CreateMsgEndPoint(&factory_);
        endPoint->SetEventListener(&msgListener_);
        return endPoint;
    }

    // Writes kMsg after whatever header the stream holds and sends it.
    void SendMsg(Util::OutMsgStream* stream, IMsgStreamEndPoint* view = nullptr) {
        // The stream already holds whatever header CreateOutMsg wrote, and the message must come
        // after it. Creating the stream gave the caller a reference, and the Release at the end
        // returns it, with either way of sending.
        stream->WriteBytes(kMsg.data(), 0, static_cast<int>(kMsg.size()));
        if (view != nullptr) {
            view->Send(stream);
        } else {
            Mux()->Send(stream);
        }
        stream->Release();
    }

    // Senders, tokens and statuses are kept. NamedModeRoutesByTheTargetName relies on that when it
    // reads the last sender after its loop, although it clears the payloads before every case.
    void ClearRecords() {
        log_.Clear();
        listenerA_.payloads.clear();
        listenerB_.payloads.clear();
        msgListener_.texts.clear();
    }

    // Declared first: the listeners outlive the channels that hold them.
    UtilTest::LogCapture log_;
    RecordingStreamListener listenerA_;
    RecordingStreamListener listenerB_;
    RecordingMsgListener msgListener_;
    TextMsgFactory factory_;
    TextServiceFactory serviceFactory_;
    RecordingServiceMsgListener serviceMsgListener_;
    RecordingServiceListener serviceListener_;
    FakeLockReleaseToken token_;
    InMsgMaker maker_;
    // Held by pointer so that the destructor can end the rig before it counts references, and so
    // that a test can start again with a fresh one.
    std::unique_ptr<Rig> rig_{new Rig()};
};

TEST_F(MultiplexerTest, SetConnectionRegistersTheMultiplexerAsConnectionListener) {
    EXPECT_EQ(static_cast<IConnectionEventListener*>(Mux()), Connection()->GetConnectionListener());
    EXPECT_EQ(2, RefCount(Mux()));  // the test's and the connection's
    EXPECT_EQ(Connection(), Mux()->GetConnection());
}

// Uses a multiplexer of its own, since the rig's already has a connection. The refused call must
// leave the connection unset, and as nothing listens through it the single Release frees the
// multiplexer.
TEST_F(MultiplexerTest, SetConnectionRefusesNull) {
    ChannelMultiplexer* mux = new ChannelMultiplexer();
    EXPECT_EQ("connection can't be NULL", ThrownText([&] { mux->SetConnection(nullptr); }));
    EXPECT_EQ(nullptr, mux->GetConnection());
    mux->Release();
}

// One call of CreateOutMsg and the header it must write. A null and an empty name both count as no
// name, so neither sets a flag nor writes a length. For target "a" and source "bc" the header has
// 4 + 4 + 4 + 1 + 4 + 2 = 19 bytes: version, flags 3, length 1, "a", length 2, "bc".
struct HeaderCase {
    const char* target;
    const char* source;
    Bytes header;
};

// A channel with a name has to exist first, because that puts the multiplexer in named mode. Its
// name "x" is the target of none of the cases: writing a header does not need a local channel of
// that name.
TEST_F(MultiplexerTest, NamedModeWritesTheHeaderBeforeTheMessage) {
    Mux()->CreateChannel("x");
    const HeaderCase cases[] = {
        {nullptr, nullptr, Concat({kVersion, kFlags0})},
        {"", nullptr, Concat({kVersion, kFlags0})},
        {"", "", Concat({kVersion, kFlags0})},
        {"a", nullptr,
         {0x00, 0x00, 0x55, 0x55, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x61}},
        {"abc", nullptr, Concat({kVersion, kFlags1, kLength3, {0x61, 0x62, 0x63}})},
        {nullptr, "s", Concat({kVersion, kFlags2, kLength1, {0x73}})},
        {"a", "bc", Concat({kVersion, kFlags3, kLength1, {0x61}, kLength2, {0x62, 0x63}})},
    };
    // The connection keeps all frames since the test began, so the count must grow by exactly one
    // per case, and the newest frame is the one to compare.
    size_t sent = 0;
    for (const HeaderCase& c : cases) {
        SendMsg(Mux()->CreateOutMsg(c.target, c.source));
        std::vector<Bytes> frames = Connection()->Frames();
        ASSERT_EQ(++sent, frames.size());
        EXPECT_EQ(Frame(Concat({c.header, kMsg})), frames.back())
            << (c.target ? c.target : "null") << " / " << (c.source ? c.source : "null");
    }
}

// The counterpart of the test above: with the passthrough channel in place, the target and source
// given to CreateOutMsg leave no trace, and the frame holds the three message bytes alone.
TEST_F(MultiplexerTest, PassthroughModeWritesNoHeader) {
    Mux()->CreateChannel("");
    const char* targets[] = {nullptr, "", "a", "abc"};
    for (const char* target : targets) {
        SendMsg(Mux()->CreateOutMsg(target, "src"));
        EXPECT_EQ(Frame(kMsg), Connection()->Frames().back()) << (target ? target : "null");
    }
    EXPECT_EQ(4u, Connection()->Frames().size());
}

// Here the end point's own CreateOutMsg writes the header and takes the target from its channel.
// No source name is sent, so the flags are 1 and not 3.
TEST_F(MultiplexerTest, ChannelNamedASendsItsNameAsTarget) {
    IChannel* channel = Mux()->CreateChannel("a");
    IMsgStreamEndPoint* view = channel->CreateMsgStreamEndPoint();
    SendMsg(view->CreateOutMsg(), view);
    std::vector<Bytes> payloads = Connection()->Payloads();
    ASSERT_EQ(1u, payloads.size());
    EXPECT_EQ(Bytes({0x00, 0x00, 0x55, 0x55, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x61,
                     'M', 'S', 'G'}),
              payloads[0]);
}

// What one payload must lead to: a delivery, a drop with one log line, or an exception. At most
// one of listener, logLine and thrown is set in a case.
struct RouteCase {
    std::string name;
    Bytes payload;
    int listener;        // 0 none, 1 channel "a", 2 channel "abc"
    Bytes delivered;     // what that listener read after the header
    const char* logLine; // null: nothing logged
    const char* thrown;  // null: nothing thrown
};

// The payloads assume the channels the test below creates: "a" and "abc" with listeners and "c"
// without an end point. The length words test both ends of a signed range: FF FF FF FF is -1 and
// must end as an unknown target, while FF FF FF 7F is 2147483647, runs past the payload and must
// throw. So must a length of 3 with two bytes left.
std::vector<RouteCase> NamedRouteCases() {
    const Bytes hi = {'h', 'i'};
    std::vector<RouteCase> cases = {
        {"target a", Concat({kVersion, kFlags1, kLength1, {'a'}, hi}), 1, hi, nullptr, nullptr},
        {"target abc", Concat({kVersion, kFlags1, kLength3, {'a', 'b', 'c'}, hi}), 2, hi, nullptr,
         nullptr},
        {"source read and skipped",
         Concat({kVersion, kFlags3, kLength1, {'a'}, kLength2, {'z', 'z'}, hi}), 1, hi, nullptr,
         nullptr},
        {"message that looks like a header",
         Concat({kVersion, kFlags1, kLength1, {'a'}, kVersion, kFlags1}), 1,
         Concat({kVersion, kFlags1}), nullptr, nullptr},
        {"flags 0", Concat({kVersion, kFlags0, hi}), 0, {}, kTargetLine, nullptr},
        {"source only", Concat({kVersion, kFlags2, kLength1, {'a'}, hi}), 0, {}, kTargetLine,
         nullptr},
        {"unknown target", Concat({kVersion, kFlags1, kLength1, {'b'}, hi}), 0, {}, kTargetLine,
         nullptr},
        {"names compare exactly", Concat({kVersion, kFlags1, kLength1, {'A'}, hi}), 0, {},
         kTargetLine, nullptr},
        {"prefix of a name", Concat({kVersion, kFlags1, kLength2, {'a', 'b'}, hi}), 0, {},
         kTargetLine, nullptr},
        {"target length 0", Concat({kVersion, kFlags1, kLength0, hi}), 0, {}, kTargetLine, nullptr},
        {"negative target length", Concat({kVersion, kFlags1, {0xFF, 0xFF, 0xFF, 0xFF}, hi}), 0,
         {}, kTargetLine, nullptr},
        {"channel without listener", Concat({kVersion, kFlags1, kLength1, {'c'}, hi}), 0, {},
         kNoStreamListenerLine, nullptr},
        {"two bytes", {0x00, 0x00}, 0, {}, nullptr, "out of boundary"},
        {"version only", kVersion, 0, {}, nullptr, "out of boundary"},
        {"flags without target", Concat({kVersion, kFlags1}), 0, {}, nullptr, "out of boundary"},
        {"target one byte past the payload", Concat({kVersion, kFlags1, kLength3, {'a', 'b'}}), 0,
         {}, nullptr, "out of boundary"},
        {"target length 0x7FFFFFFF", Concat({kVersion, kFlags1, {0xFF, 0xFF, 0xFF, 0x7F}, {'a'}}),
         0, {}, nullptr, "out of boundary"},
        {"source length 0x7FFFFFFF",
         Concat({kVersion, kFlags3, kLength1, {'a'}, {0xFF, 0xFF, 0xFF, 0x7F}, hi}), 0, {}, nullptr,
         "out of boundary"},
    };
    // Flips each bit of the version word in turn: bit 0 gives 0x55550001, sent as 01 00 55 55, and
    // bit 16 gives 0x55540000. The rest is a valid header for channel "a", so a version check that
    // ignored one of the bits would deliver "hi" to listenerA_ and fail that case.
    for (int bit = 0; bit < 32; ++bit) {
        // The 1u keeps the shift unsigned, so that bit 31 is well defined.
        uint32_t version = 0x55550000u ^ (1u << bit);
        cases.push_back({"version bit " + std::to_string(bit),
                         Concat({LittleEndian(version), kFlags1, kLength1, {'a'}, hi}), 0, {},
                         kVersionLine, nullptr});
    }
    return cases;
}

// Runs every case on the same three channels, which also shows that a message that was dropped or
// threw does not disturb the ones after it.
TEST_F(MultiplexerTest, NamedModeRoutesByTheTargetName) {
    IChannel* a = StreamChannel("a", &listenerA_);
    StreamChannel("abc", &listenerB_);
    Mux()->CreateChannel("c");
    for (const RouteCase& c : NamedRouteCases()) {
        // Without this, the log lines and payloads of earlier cases would be compared with this
        // case's expectation.
        ClearRecords();
        // ThrownText gives an empty string when nothing is thrown, which is why a null thrown is
        // compared as "".
        std::string thrown = ThrownText([&] { Deliver(c.payload); });
        EXPECT_EQ(c.thrown ? c.thrown : "", thrown) << c.name;
        std::vector<std::string> expectedLog;
        if (c.logLine != nullptr) expectedLog.push_back(c.logLine);
        EXPECT_EQ(expectedLog, log_.Lines()) << c.name;
        std::vector<Bytes> none;
        // A delivery must arrive once, and with the header already read: for target "a" followed
        // by "hi" the listener gets the two bytes of "hi".
        std::vector<Bytes> one = {c.delivered};
        EXPECT_EQ(c.listener == 1 ? one : none, listenerA_.payloads) << c.name;
        EXPECT_EQ(c.listener == 2 ? one : none, listenerB_.payloads) << c.name;
    }
    // The assertion guards back() against an empty vector. The last sender comes from the last
    // case delivered to "a", as ClearRecords leaves the senders alone.
    ASSERT_FALSE(listenerA_.senders.empty());
    EXPECT_EQ(a->GetMsgStreamEndPoint(), listenerA_.senders.back());
}

// With no channel at all the mode is still open, yet the header is read as in named mode, and both
// messages end at the target lookup, whether they name a target or not.
TEST_F(MultiplexerTest, WithoutChannelsEveryMessageIsDroppedWithTheTargetLine) {
    Deliver(Concat({kVersion, kFlags1, kLength1, {'a'}, kMsg}));
    Deliver(Concat({kVersion, kFlags0, kMsg}));
    EXPECT_EQ(std::vector<std::string>({kTargetLine, kTargetLine}), log_.Lines());
}

// The payloads include ones that named mode would refuse: two bytes alone, the version alone and a
// length of 0x7FFFFFFF each throw "out of boundary" there. Here they must arrive whole, because
// the passthrough path must not read a header at all.
TEST_F(MultiplexerTest, PassthroughChannelReceivesEveryPayloadWithNothingRead) {
    StreamChannel("", &listenerA_);
    const std::vector<Bytes> payloads = {
        {'h', 'e', 'l', 'l', 'o'},
        {0x00, 0x00, 0x55, 0x55, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x61, 'M'},
        kVersion,
        {0x00, 0x00},
        Concat({kVersion, kFlags1, {0xFF, 0xFF, 0xFF, 0x7F}}),
    };
    for (const Bytes& payload : payloads) Deliver(payload);
    EXPECT_EQ(payloads, listenerA_.payloads);
    EXPECT_TRUE(log_.Lines().empty());
}

// The getter must find the channel already made and not add a second one, so the count stays at 1.
TEST_F(MultiplexerTest, EmptyNameMakesThePassthroughChannelThatTheGetterReturns) {
    IChannel* made = Mux()->CreateChannel("");
    EXPECT_EQ(made, Mux()->GetPassthroughChannel());
    EXPECT_EQ(1, Mux()->GetChannelCount());
    EXPECT_STREQ("", made->GetName());
    EXPECT_EQ(Connection(), made->GetConnection());
}

// One starting state, one attempt to get a channel, and the result. When viaGetter is true,
// created is not used.
struct ModeCase {
    const char* name;
    std::vector<const char*> existing;  // created first; "" is the passthrough channel
    bool viaGetter;                     // GetPassthroughChannel instead of CreateChannel
    const char* created;
    const char* thrown;  // "" when it succeeds
    int countAfter;
};

// The first channel fixes the mode: after a passthrough channel no other can be created, and after
// a named one no passthrough channel can. The getter is the exception, as it may be called again
// in passthrough mode, and on an empty multiplexer it creates the channel itself.
TEST(ChannelModeTest, FirstChannelDecidesTheMode) {
    const char* kSet = "Passthrough channel is already set";
    const char* kCannot = "Cannot create passthrough channel";
    const ModeCase cases[] = {
        {"passthrough, then a name", {""}, false, "x", kSet, 1},
        {"passthrough, then empty", {""}, false, "", kSet, 1},
        {"passthrough, then null", {""}, false, nullptr, kSet, 1},
        {"passthrough, then the getter", {""}, true, nullptr, "", 1},
        {"named, then empty", {"x"}, false, "", kCannot, 1},
        {"named, then null", {"x"}, false, nullptr, kCannot, 1},
        {"named, then the getter", {"x"}, true, nullptr, kCannot, 1},
        {"same name twice", {"x", "y"}, false, "x", "Cannot insert duplicated key in table", 2},
        {"names are case-sensitive", {"x"}, false, "X", "", 2},
        {"a second name", {"x"}, false, "y", "", 2},
        {"nothing, then the getter", {}, true, nullptr, "", 1},
        {"nothing, then null", {}, false, nullptr, "", 1},
    };
    for (const ModeCase& c : cases) {
        // Every case needs a multiplexer without channels, since the mode stays with the channels
        // that exist.
        Rig rig;
        for (const char* name : c.existing) rig.mux->CreateChannel(name);
        IChannel* made = nullptr;
        // An exception skips the assignment, so made stays null. That lets the check below demand
        // either a channel or an exception, and not both or neither.
        std::string thrown = ThrownText([&] {
            made = c.viaGetter ? rig.mux->GetPassthroughChannel() : rig.mux->CreateChannel(c.created);
        });
        EXPECT_EQ(c.thrown, thrown) << c.name;
        EXPECT_EQ(thrown.empty(), made != nullptr) << c.name;
        // A refused creation must not change the count: with "x" and "y" present, a second "x"
        // leaves 2.
        EXPECT_EQ(c.countAfter, rig.mux->GetChannelCount()) << c.name;
    }
}

// The mode depends on the channels present and not on those there have been. RemoveChannel returns
// the number left, here 0, and names are allowed again from then on.
TEST_F(MultiplexerTest, RemovedPassthroughChannelMakesRoomForNamedChannels) {
    IChannel* passthrough = Mux()->CreateChannel("");
    EXPECT_EQ(0, Mux()->RemoveChannel(passthrough));
    EXPECT_EQ(0, Mux()->GetChannelCount());
    Mux()->CreateChannel("x");
    Mux()->CreateChannel("y");
    EXPECT_EQ(2, Mux()->GetChannelCount());
}

TEST_F(MultiplexerTest, RemoveChannelCases) {
    // A second multiplexer supplies channels of the library's own class that are not in the table
    // under test: "zzz" has an unknown name, and its "a" has a name that belongs to a different
    // object here.
    Rig other;
    IChannel* a = Mux()->CreateChannel("a");
    Mux()->CreateChannel("b");
    ForeignChannel foreign;
    EXPECT_EQ("invalid argument", ThrownText([&] { Mux()->RemoveChannel(nullptr); }));
    EXPECT_EQ("invalid argument", ThrownText([&] { Mux()->RemoveChannel(&foreign); }));
    // Never in the table: nothing changes, the current count comes back.
    EXPECT_EQ(2, Mux()->RemoveChannel(other.mux->CreateChannel("zzz")));
    // The name is held by another channel.
    EXPECT_EQ("address not match",
              ThrownText([&] { Mux()->RemoveChannel(other.mux->CreateChannel("a")); }));
    // None of the four attempts above may have removed anything, including the one whose name
    // matched.
    EXPECT_EQ(2, Mux()->GetChannelCount());
    // Found: the table's reference goes; the test keeps one of its own.
    a->AddRef();
    EXPECT_EQ(1, Mux()->RemoveChannel(a));
    // The count falls to the test's own reference, which shows that the table held exactly one.
    EXPECT_EQ(1, RefCount(a));
    EXPECT_EQ(1, Mux()->GetChannelCount());
    // Removed already: nothing changes.
    EXPECT_EQ(1, Mux()->RemoveChannel(a));
    a->Release();
    // The name is free again.
    Mux()->CreateChannel("a");
    EXPECT_EQ(2, Mux()->GetChannelCount());
}

// The other passthrough channel has the same empty name as the one here, so the comparison must be
// by object: matching by name would remove the wrong channel. Unlike in named mode, a foreign
// channel with an equal name is ignored and not refused.
TEST_F(MultiplexerTest, RemovingAnotherChannelInPassthroughModeKeepsThePassthroughChannel) {
    Rig named;
    Rig passthrough;
    IChannel* mine = Mux()->CreateChannel("");
    EXPECT_EQ(1, Mux()->RemoveChannel(named.mux->CreateChannel("x")));
    EXPECT_EQ(1, Mux()->RemoveChannel(passthrough.mux->CreateChannel("")));
    EXPECT_EQ(mine, Mux()->GetPassthroughChannel());
    EXPECT_EQ(1, Mux()->GetChannelCount());
}

// One row per kind. The other columns give the text that getter must throw, with "" for the one
// that must succeed.
struct GetterCase {
    int created;  // the kind made first: 0 none, else its EndPointType
    const char* stream;
    const char* msg;
    const char* serviceMsg;
    const char* service;
};

TEST_F(MultiplexerTest, GettersNameTheKindMade) {
    const GetterCase cases[] = {
        {0, kNotCreated, kNotCreated, kNotCreated, kNotCreated},
        {1, "", kMismatch, kMismatch, kMismatch},
        {2, kMismatch, "", kMismatch, kMismatch},
        {3, kMismatch, kMismatch, "", kMismatch},
        {4, kMismatch, kMismatch, kMismatch, ""},
    };
    // Numbers the channels "g0" to "g4", because they all stay in the table and a repeated name
    // would throw.
    int n = 0;
    for (const GetterCase& c : cases) {
        IChannel* channel = Mux()->CreateChannel(("g" + std::to_string(n++)).c_str());
        // Plain void pointers let one comparison serve four interface types. That holds because a
        // kind's Create method and its getter return the same interface type, so equal objects
        // give equal addresses.
        void* made = nullptr;
        if (c.created == 1) made = channel->CreateMsgStreamEndPoint();
        if (c.created == 2) made = channel->CreateMsgEndPoint(&factory_);
        if (c.created == 3) made = channel->CreateServiceMsgEndPoint(&serviceFactory_);
        if (c.created == 4) made = channel->CreateServiceEndPoint(&serviceFactory_);
        EXPECT_EQ(c.created, channel->GetEndPointType());
        // Of the four getters called below, only the one that does not throw assigns got. For kind
        // 0 all of them throw, so made and got both stay null and still compare equal.
        void* got = nullptr;
        EXPECT_EQ(c.stream, ThrownText([&] { got = channel->GetMsgStreamEndPoint(); }));
        EXPECT_EQ(c.msg, ThrownText([&] { got = channel->GetMsgEndPoint(); }));
        EXPECT_EQ(c.serviceMsg, ThrownText([&] { got = channel->GetServiceMsgEndPoint(); }));
        EXPECT_EQ(c.service, ThrownText([&] { got = channel->GetServiceEndPoint(); }));
        EXPECT_EQ(made, got) << c.created;
    }
}

// Kinds 3 and 4 are wired over a MsgEndPoint: a request on the channel
// reaches the service listener with the end point as sender.
TEST_F(MultiplexerTest, ServiceKindsAreWiredOverAMsgEndPoint) {
    IServiceMsgEndPoint* serviceMsg = Mux()->CreateChannel("s")->CreateServiceMsgEndPoint(&serviceFactory_);
    serviceMsg->SetEventListener(&serviceMsgListener_);
    IServiceEndPoint* service = Mux()->CreateChannel("t")->CreateServiceEndPoint(&serviceFactory_);
    service->SetEventListener(&serviceListener_);
    // Four little-endian words and a text: the service version, 0 for a request, the id 9, and 1
    // for one-way, then "hi". Being one-way, it asks for no response.
    const Bytes request = {0x00, 0x00, 0x44, 0x44, 0x00, 0x00, 0x00, 0x00,
                           0x09, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'h', 'i'};
    Deliver(Concat({kVersion, kFlags1, kLength1, {'s'}, request}));
    Deliver(Concat({kVersion, kFlags1, kLength1, {'t'}, request}));
    EXPECT_EQ(std::vector<std::string>({"hi"}), serviceMsgListener_.Record().requests);
    EXPECT_EQ(std::vector<IServiceMsgEndPoint*>({serviceMsg}), serviceMsgListener_.Senders());
    EXPECT_EQ(std::vector<std::string>({"hi"}), serviceListener_.Record().requests);
    EXPECT_EQ(std::vector<IServiceEndPoint*>({service}), serviceListener_.Senders());
    // Both channels receive a request with the id 9, and both listeners hear theirs: the ids of
    // one end point do not collide with those of the other.
    EXPECT_EQ(std::vector<int32_t>({9}), serviceListener_.Record().requestIds);
    EXPECT_STREQ("s", serviceMsg->GetChannel()->GetName());
    EXPECT_STREQ("t", service->GetChannel()->GetName());
    EXPECT_TRUE(log_.Lines().empty());
}

// The refusal must come before the channel is marked as taken. The last step proves it by creating
// an end point of another kind on the same channel.
TEST_F(MultiplexerTest, ServiceKindWithoutFactoryIsRefusedAndLeavesTheChannelFree) {
    for (int kind = 3; kind <= 4; ++kind) {
        IChannel* channel = Mux()->CreateChannel(("n" + std::to_string(kind)).c_str());
        EXPECT_EQ("ArgumentNullException", ThrownText([&] {
                      if (kind == 3) channel->CreateServiceMsgEndPoint(nullptr);
                      if (kind == 4) channel->CreateServiceEndPoint(nullptr);
                  }));
        EXPECT_EQ(0, channel->GetEndPointType());
        EXPECT_EQ(kNotCreated, ThrownText([&] { channel->GetServiceEndPoint(); }));
        EXPECT_NE(nullptr, channel->CreateMsgEndPoint(&factory_));
    }
}

// Goes through all 16 ordered pairs of kinds, each on a new channel from "e0" to "e15". After the
// refusal, the type and the object the getter returns must still be the first one's.
TEST_F(MultiplexerTest, SecondEndPointThrowsAndTheFirstStays) {
    int n = 0;
    // The end point of a kind made first, and the one its getter returns.
    auto create = [&](IChannel* channel, int kind) -> void* {
        switch (kind) {
            case 1: return channel->CreateMsgStreamEndPoint();
            case 2: return channel->CreateMsgEndPoint(&factory_);
            case 3: return channel->CreateServiceMsgEndPoint(&serviceFactory_);
            default: return channel->CreateServiceEndPoint(&serviceFactory_);
        }
    };
    auto get = [&](IChannel* channel, int kind) -> void* {
        switch (kind) {
            case 1: return channel->GetMsgStreamEndPoint();
            case 2: return channel->GetMsgEndPoint();
            case 3: return channel->GetServiceMsgEndPoint();
            default: return channel->GetServiceEndPoint();
        }
    };
    for (int first = 1; first <= 4; ++first) {
        for (int second = 1; second <= 4; ++second) {
            IChannel* channel = Mux()->CreateChannel(("e" + std::to_string(n++)).c_str());
            void* made = create(channel, first);
            std::string thrown = ThrownText([&] {
                switch (second) {
                    case 1: channel->CreateMsgStreamEndPoint(); break;
                    case 2: channel->CreateMsgEndPoint(&factory_); break;
                    // The null factory is deliberate: the expected text is kOnlyOne and not
                    // "ArgumentNullException", so an occupied channel must be noticed before the
                    // factory is looked at.
                    case 3: channel->CreateServiceMsgEndPoint(nullptr); break;
                    default: channel->CreateServiceEndPoint(nullptr); break;
                }
            });
            EXPECT_EQ(kOnlyOne, thrown) << first << " then " << second;
            EXPECT_EQ(first, channel->GetEndPointType()) << first << " then " << second;
            EXPECT_EQ(made, get(channel, first)) << first << " then " << second;
        }
    }
}

// A factory whose counted object refuses a new reference, as a disposed one
// does.
class DisposedFactory : public IMsgFactory {
public:
    Util::IRefCountedObject* GetRefCountedObject() override { return &counted_; }
    IMsg* CreateMsg(Util::InMsgStream*) override { return nullptr; }

private:
    struct Disposed : Util::IRefCountedObject {
        // The exception comes at the moment an end point tries to take its reference on the
        // factory, in the middle of its creation.
        int AddRef() override { throw std::runtime_error("Object already disposed."); }
        int Release() override { return 0; }
        bool ReleaseAndWait(int) override { return true; }
    } counted_;
};

// A creation that fails halfway must leave no trace, neither in the type nor in the getter nor in
// the receive path.
TEST_F(MultiplexerTest, FailedCreateLeavesTheChannelFreeForItsEndPoint) {
    IChannel* channel = Mux()->CreateChannel("f");
    DisposedFactory disposed;
    EXPECT_EQ("Object already disposed.",
              ThrownText([&] { channel->CreateMsgEndPoint(&disposed); }));
    EXPECT_EQ(0, channel->GetEndPointType());
    EXPECT_EQ(kNotCreated, ThrownText([&] { channel->GetMsgEndPoint(); }));
    // The line expected is the one for a channel without any end point. A half-made message end
    // point still wired to the channel would give kNotSetLine or deliver the message.
    Deliver(Concat({kVersion, kFlags1, kLength1, {'f'}, kMsg}));
    EXPECT_EQ(std::vector<std::string>({kNoStreamListenerLine}), log_.Lines());
    IMsgEndPoint* endPoint = channel->CreateMsgEndPoint(&factory_);
    EXPECT_EQ(endPoint, channel->GetMsgEndPoint());
}

// Builds the multiplexer by hand because a Rig would set a connection. A channel can be created
// without one, but writing cannot start.
TEST(ChannelWithoutConnectionTest, ReportsNotConnectedAndRefusesToWrite) {
    ChannelMultiplexer* mux = new ChannelMultiplexer();
    IChannel* channel = mux->CreateChannel("x");
    IMsgStreamEndPoint* view = channel->CreateMsgStreamEndPoint();
    EXPECT_FALSE(channel->IsConnected());
    EXPECT_EQ(nullptr, channel->GetConnection());
    EXPECT_EQ("connection can't be NULL", ThrownText([&] { view->CreateOutMsg(); }));
    // A null stream is enough here, as the check of the connection must come before the stream is
    // used.
    EXPECT_EQ("connection can't be NULL", ThrownText([&] { view->Send(nullptr); }));
    mux->Release();
}

// The refused second creation must not replace or unhook the first end point. The token given to
// Deliver must also come out at the listener unchanged.
TEST_F(MultiplexerTest, FirstMsgEndPointStillReceivesAfterASecondCreateFailed) {
    IMsgEndPoint* endPoint = MsgChannel("m");
    IChannel* channel = endPoint->GetChannel();
    EXPECT_EQ(kOnlyOne, ThrownText([&] { channel->CreateMsgEndPoint(&factory_); }));
    Deliver(Concat({kVersion, kFlags1, kLength1, {'m'}, kMsg}));
    EXPECT_EQ(std::vector<std::string>({"MSG"}), msgListener_.texts);
    EXPECT_EQ(std::vector<IMsgEndPoint*>({endPoint}), msgListener_.senders);
    EXPECT_EQ(std::vector<Util::ILockReleaseToken*>({&token_}), msgListener_.tokens);
}

// Which kinds the two threads create at the same time on one channel.
struct RaceVariant {
    int first;   // kind created on the calling thread
    int second;  // kind created on the second thread
};

TEST_F(MultiplexerTest, RacingCreatesGiveOneEndPointAndOneException) {
    // Kinds 1 and 2 race against themselves and against each other, and the mixed pair is run both
    // ways round, so that either kind is tried from either thread.
    const RaceVariant variants[] = {{2, 2}, {1, 1}, {1, 2}, {2, 1}};
    const int kRounds = 200;
    int v = 0;
    for (const RaceVariant& variant : variants) {
        IChannel* channel = nullptr;
        void* made[2];
        std::string thrown[2];
        int failures = 0;
        // Each side writes just its own elements of made and thrown, so the two threads share no
        // variable except the channel. The exception is caught here because it is the expected
        // result of the losing side.
        auto attempt = [&](int side, int kind) {
            try {
                made[side] = kind == 1 ? static_cast<void*>(channel->CreateMsgStreamEndPoint())
                                       : static_cast<void*>(channel->CreateMsgEndPoint(&factory_));
            } catch (const std::exception& e) {
                thrown[side] = e.what();
            }
        };
        UtilTest::RaceRound race;
        race.setup = [&](int i) {
            // Names such as "r0_17" hold the variant and the round, because the channels of all
            // rounds stay in the one multiplexer.
            std::string name = "r" + std::to_string(v) + "_" + std::to_string(i);
            channel = Mux()->CreateChannel(name.c_str());
            made[0] = made[1] = nullptr;
            thrown[0].clear();
            thrown[1].clear();
        };
        race.first = [&](int) { attempt(0, variant.first); };
        race.second = [&](int) { attempt(1, variant.second); };
        race.check = [&](int) {
            // If neither side made an end point, winner becomes 1 and the check that made[winner]
            // is not null fails. If both did, the check on the loser fails. Every wrong outcome is
            // therefore counted.
            int winner = made[0] != nullptr ? 0 : 1;
            int loser = 1 - winner;
            int kind = winner == 0 ? variant.first : variant.second;
            bool ok = made[winner] != nullptr && made[loser] == nullptr && thrown[winner].empty() &&
                      thrown[loser] == kOnlyOne && channel->GetEndPointType() == kind;
            if (ok && kind == 2) ok = channel->GetMsgEndPoint() == made[winner];
            if (!ok) ++failures;
        };
        ASSERT_TRUE(UtilTest::RunRace(kRounds, race));
        EXPECT_EQ(0, failures) << variant.first << " against " << variant.second;
        // Channels add up over the variants: 200 after the first, 800 after the fourth. The failed
        // creations must not have added or removed any.
        EXPECT_EQ(kRounds * (v + 1), Mux()->GetChannelCount());
        ++v;
    }
}

// A repeated status is not reported again: 1, 1, 2, 2, 2 reaches the listeners as 1, 2. Channel
// "d" has no end point to tell, but must still keep the latest status.
TEST_F(MultiplexerTest, StatusReachesEachEndPointOncePerChange) {
    IChannel* a = StreamChannel("a", &listenerA_);
    IChannel* b = StreamChannel("b", &listenerB_);
    IMsgEndPoint* c = MsgChannel("c");
    IChannel* d = Mux()->CreateChannel("d");
    const int steps[] = {1, 1, 2, 2, 2};
    for (int status : steps) Mux()->SetStatus(status);
    EXPECT_EQ(std::vector<int>({1, 2}), listenerA_.statuses);
    EXPECT_EQ(std::vector<int>({1, 2}), listenerB_.statuses);
    EXPECT_EQ(std::vector<int>({1, 2}), msgListener_.statuses);
    // The parentheses matter: this is a vector of two equal pointers, one for each change.
    EXPECT_EQ(std::vector<IMsgStreamEndPoint*>(2, a->GetMsgStreamEndPoint()),
              listenerA_.statusSenders);
    EXPECT_EQ(std::vector<IMsgStreamEndPoint*>(2, b->GetMsgStreamEndPoint()),
              listenerB_.statusSenders);
    EXPECT_EQ(std::vector<IMsgEndPoint*>(2, c), msgListener_.statusSenders);
    EXPECT_EQ(2, static_cast<Channel*>(d)->GetStatus());
    EXPECT_TRUE(log_.Lines().empty());
}

// The status is compared with the last one and not with all seen before, so going back to 1 is a
// change: 1, 2, 2, 1 gives 1, 2, 1.
TEST_F(MultiplexerTest, StatusReachesThePassthroughEndPointOncePerChange) {
    IMsgEndPoint* endPoint = MsgChannel("");
    const int steps[] = {1, 2, 2, 1};
    for (int status : steps) Mux()->SetStatus(status);
    EXPECT_EQ(std::vector<int>({1, 2, 1}), msgListener_.statuses);
    EXPECT_EQ(std::vector<IMsgEndPoint*>(3, endPoint), msgListener_.statusSenders);
}

TEST_F(MultiplexerTest, StatusListenersRunWithoutTheMultiplexerLock) {
    StreamChannel("a", &listenerA_);
    MsgChannel("b");
    // Each listener asks another thread to use the multiplexer and waits for
    // it; a lock held around the listener would keep that thread waiting.
    std::vector<std::future<int>> others;
    // Collects whether the helper thread finished while the listener was still running, which is
    // what tells a free lock from a held one.
    std::vector<bool> inTime;
    auto reenter = [&](int) {
        // The future is kept in the outer vector because the destructor of one made by std::async
        // waits for its thread. As a local it would block the listener with no limit if the lock
        // were held; this way the wait ends after five seconds and the test can report it.
        others.push_back(std::async(std::launch::async, [&] {
            int before = Mux()->GetChannelCount();
            Mux()->CreateChannel(("late" + std::to_string(before)).c_str());
            return Mux()->GetChannelCount();
        }));
        inTime.push_back(others.back().wait_for(std::chrono::seconds(5)) ==
                         std::future_status::ready);
    };
    listenerA_.onStatus = reenter;
    msgListener_.onStatus = reenter;
    Mux()->SetStatus(1);
    EXPECT_EQ(std::vector<bool>({true, true}), inTime);
    std::vector<int> counts;
    for (auto& other : others) counts.push_back(other.get());
    // The first listener's helper sees 2 channels, creates "late2" and returns 3. The second sees
    // 3, creates "late3" and returns 4. This order is certain only because each listener waits for
    // its helper.
    EXPECT_EQ(std::vector<int>({3, 4}), counts);
    // The table grew while the status was being passed on, and still neither listener may hear it
    // twice.
    EXPECT_EQ(std::vector<int>({1}), listenerA_.statuses);
    EXPECT_EQ(std::vector<int>({1}), msgListener_.statuses);
}

// Two of three listeners throw. Each exception must be caught and logged for its own end point, so
// that SetStatus returns normally and the healthy listener on "b" is told.
TEST_F(MultiplexerTest, StatusListenerFailureIsLoggedAndTheOthersStillHearIt) {
    StreamChannel("a", &listenerA_);
    StreamChannel("b", &listenerB_);
    MsgChannel("c");
    auto fail = [](int) { throw std::runtime_error("status listener failed"); };
    listenerA_.onStatus = fail;
    msgListener_.onStatus = fail;
    Mux()->SetStatus(1);
    EXPECT_EQ(std::vector<std::string>({"status listener failed", "status listener failed"}),
              log_.Lines());
    EXPECT_EQ(std::vector<int>({1}), listenerA_.statuses);
    EXPECT_EQ(std::vector<int>({1}), listenerB_.statuses);
    EXPECT_EQ(std::vector<int>({1}), msgListener_.statuses);
}

// A message end point drops its listener on detach, while a raw stream end point keeps its own and
// goes on receiving messages and statuses. The reference counts show both: msgListener_ falls from
// 2 to 1 and listenerA_ stays at 2.
TEST_F(MultiplexerTest, DetachAllDropsTheMsgEndPointListenersOnly) {
    StreamChannel("a", &listenerA_);
    MsgChannel("m");
    EXPECT_EQ(2, RefCount(&msgListener_));
    Mux()->DetachAll();
    EXPECT_EQ(1, RefCount(&msgListener_));
    EXPECT_EQ(2, RefCount(&listenerA_));
    Deliver(Concat({kVersion, kFlags1, kLength1, {'m'}, kMsg}));
    Deliver(Concat({kVersion, kFlags1, kLength1, {'a'}, kMsg}));
    EXPECT_EQ(std::vector<std::string>({kNotSetLine}), log_.Lines());
    EXPECT_TRUE(msgListener_.texts.empty());
    EXPECT_EQ(std::vector<Bytes>({kMsg}), listenerA_.payloads);
    Mux()->SetStatus(2);
    EXPECT_TRUE(msgListener_.statuses.empty());
    EXPECT_EQ(std::vector<int>({2}), listenerA_.statuses);
}

// The passthrough channel has to be detached as well as the named ones. The payload has no header,
// since none is read in this mode.
TEST_F(MultiplexerTest, DetachAllDetachesThePassthroughEndPoint) {
    MsgChannel("");
    Mux()->DetachAll();
    EXPECT_EQ(1, RefCount(&msgListener_));
    Deliver(kMsg);
    EXPECT_EQ(std::vector<std::string>({kNotSetLine}), log_.Lines());
}

// No request is sent here, so the senders recorded come from the status events alone.
TEST_F(MultiplexerTest, StatusReachesTheServiceListenersOncePerChange) {
    IServiceMsgEndPoint* serviceMsg = Mux()->CreateChannel("s")->CreateServiceMsgEndPoint(&serviceFactory_);
    serviceMsg->SetEventListener(&serviceMsgListener_);
    IServiceEndPoint* service = Mux()->CreateChannel("t")->CreateServiceEndPoint(&serviceFactory_);
    service->SetEventListener(&serviceListener_);
    const int steps[] = {1, 1, 2, 2};
    for (int status : steps) Mux()->SetStatus(status);
    EXPECT_EQ(std::vector<int>({1, 2}), serviceMsgListener_.Record().statuses);
    EXPECT_EQ(std::vector<IServiceMsgEndPoint*>(2, serviceMsg), serviceMsgListener_.Senders());
    EXPECT_EQ(std::vector<int>({1, 2}), serviceListener_.Record().statuses);
    EXPECT_EQ(std::vector<IServiceEndPoint*>(2, service), serviceListener_.Senders());
}

// One request of each service kind is left waiting, so the detach has to release the plain one and
// fail the one that has a result.
TEST_F(MultiplexerTest, DetachAllFailsPendingRequestsAndDropsTheServiceListeners) {
    IServiceMsgEndPoint* serviceMsg = Mux()->CreateChannel("s")->CreateServiceMsgEndPoint(&serviceFactory_);
    serviceMsg->SetEventListener(&serviceMsgListener_);
    IServiceEndPoint* service = Mux()->CreateChannel("t")->CreateServiceEndPoint(&serviceFactory_);
    service->SetEventListener(&serviceListener_);
    TextRequest plain("plain");
    serviceMsg->SendRequest(&plain);
    TextRequest waited("waited");
    Util::IAsyncResult* result = service->BeginRequest(&waited, nullptr, nullptr, nullptr);
    // One reference is the test's and the other is held by the end point while the request waits
    // for its response.
    EXPECT_EQ(2, RefCount(&plain));
    Mux()->DetachAll();
    EXPECT_EQ(1, RefCount(&plain));
    // A timeout of 0 is enough because DetachAll has already completed the result; EndRequest then
    // throws the reason.
    EXPECT_EQ("disconnected", ThrownText([&] { service->EndRequest(result, 0); }));
    EXPECT_EQ(1, RefCount(&serviceMsgListener_));
    EXPECT_EQ(1, RefCount(&serviceListener_));
    EXPECT_FALSE(static_cast<ServiceMsgEndPoint*>(serviceMsg)->IsAttached());
    EXPECT_FALSE(static_cast<ServiceEndPoint*>(service)->IsBound());
    // The message end points below are detached: what arrives is dropped.
    const Bytes request = {0x00, 0x00, 0x44, 0x44, 0x00, 0x00, 0x00, 0x00,
                           0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    Deliver(Concat({kVersion, kFlags1, kLength1, {'s'}, request}));
    Deliver(Concat({kVersion, kFlags1, kLength1, {'t'}, request}));
    EXPECT_EQ(std::vector<std::string>({kNotSetLine, kNotSetLine}), log_.Lines());
    EXPECT_TRUE(serviceMsgListener_.Record().requests.empty());
    EXPECT_TRUE(serviceListener_.Record().requests.empty());
}

// What the completion callback of a request that DetachAll fails does to the
// multiplexer detaching it.
enum class Touch { kRemoveOwnChannel, kCreateChannels };

// The channels to create, what their callbacks do during the detach, and how many channels must be
// left afterwards.
struct TouchCase {
    const char* what;
    std::vector<const char*> channels;  // each of kind 4 with one request waiting
    Touch touch;
    int countAfter;
};

// One waiting request's callback: it ends its result, then touches the
// channels.
struct Toucher {
    // Handed to BeginRequest as its state, so it must stay at the same address until the callback
    // has run.
    ChannelMultiplexer* mux;
    IChannel* channel;
    Touch touch;
    std::vector<std::string>* outcomes;
};

// The callback runs inside DetachAll. It finds its Toucher through the result's state and ends the
// result first, because removing the channel can free the end point that EndRequest needs.
void TouchTheChannels(Util::IAsyncResult* result) {
    Toucher* toucher = static_cast<Toucher*>(result->GetState());
    IServiceEndPoint* endPoint = toucher->channel->GetServiceEndPoint();
    toucher->outcomes->push_back(ThrownText([&] { endPoint->EndRequest(result, 0); }));
    if (toucher->touch == Touch::kRemoveOwnChannel) {
        // The multiplexer's reference was the channel's last.
        toucher->mux->RemoveChannel(toucher->channel);
        return;
    }
    // Enough new names to make the table grow.
    std::string prefix = std::string("more-") + toucher->channel->GetName() + "-";
    for (int i = 0; i < 64; ++i) toucher->mux->CreateChannel((prefix + std::to_string(i)).c_str());
}

// Without the mend the detach ran under the multiplexer's lock over its
// table: a callback that removed its channel freed the entry being walked
// and the end point still failing its requests, and one that created
// channels grew the table under the walk.
TEST_F(MultiplexerTest, DetachAllWithCallbacksThatRemoveOrCreateChannels) {
    const TouchCase cases[] = {
        {"named channels, each callback removes its own", {"s", "t"}, Touch::kRemoveOwnChannel, 0},
        {"the passthrough channel, its callback removes it", {""}, Touch::kRemoveOwnChannel, 0},
        {"named channels, each callback makes more", {"s", "t"}, Touch::kCreateChannels, 2 + 2 * 64},
    };
    for (const TouchCase& c : cases) {
        // The modes differ between the cases, so each starts with an empty multiplexer.
        rig_.reset(new Rig());
        std::vector<std::string> outcomes;
        std::vector<Toucher> touchers;
        // The requests below keep pointers to elements of this vector. Without the reserve, the
        // second push_back could move the elements and leave the first callback with a dangling
        // state.
        touchers.reserve(c.channels.size());
        std::vector<TextRequest*> requests;
        for (const char* name : c.channels) {
            IChannel* channel = Mux()->CreateChannel(name);
            IServiceEndPoint* endPoint = channel->CreateServiceEndPoint(&serviceFactory_);
            touchers.push_back(Toucher{Mux(), channel, c.touch, &outcomes});
            requests.push_back(new TextRequest(name));
            // The result is not stored, as the callback ends it.
            endPoint->BeginRequest(requests.back(), &TouchTheChannels, &touchers.back(), nullptr);
        }
        Mux()->DetachAll();
        // Every request failed once, each channel was detached once.
        EXPECT_EQ(std::vector<std::string>(c.channels.size(), "disconnected"), outcomes) << c.what;
        // With creation, the 2 first channels and 64 from each of the 2 callbacks make 130. With
        // removal, none is left.
        EXPECT_EQ(c.countAfter, Mux()->GetChannelCount()) << c.what;
        // The case that creates channels still has its end points at this point, so the rig must
        // go before the service pools can be expected to be empty.
        rig_.reset();
        EXPECT_EQ(0, ServicePoolsInUse()) << c.what;
        for (TextRequest* request : requests) {
            // Only the test's own reference may be left, whether the request's channel was removed
            // in the callback or together with the rig.
            EXPECT_EQ(1, RefCount(request)) << c.what;
            request->Release();
        }
    }
}

// The channel must ask the connection each time and not remember an answer: the same channel
// reports true and then false once the connection's state changes.
TEST_F(MultiplexerTest, ChannelFollowsTheConnectionState) {
    IChannel* channel = Mux()->CreateChannel("x");
    EXPECT_TRUE(channel->IsConnected());
    Connection()->SetConnected(false);
    EXPECT_FALSE(channel->IsConnected());
    EXPECT_STREQ("x", channel->GetName());
    EXPECT_EQ(channel, channel->CreateMsgStreamEndPoint()->GetChannel());
}

}  // namespace
}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel
