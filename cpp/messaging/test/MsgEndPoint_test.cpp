// Tests of the message end point: the message-log line and its time stamp,
// sending and receiving, the "not set" drop, detach, and failures of the
// user's factory, listener and message.
#include <messaging/MsgEndPoint.h>

#include <messaging/ChannelMultiplexer.h>

#include <MessagingTestSupport.h>
#include <MsgFramingTestSupport.h>
#include <UtilTestSupport.h>

#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {
namespace {

using UtilTest::Concat;
using UtilTest::ThrownText;
using UtilTest::ToBytes;

// Compared as the whole log entry: unlike the message lines, it carries no time, connection or
// channel.
const char kNotSetLine[] = "msg dropped because MsgFactory or EventListener not set";

// Microseconds since 1970 of a local time of day on 15 January 2021.
int64_t LocalMicroseconds(int hour, int minute, int second, int micros) {
    std::tm local = {};
    // The year field counts from 1900, so this stores 121, and the month field counts from 0 for
    // January.
    local.tm_year = 2021 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 15;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies, so the tests hold in
    // the local zone of the machine.
    local.tm_isdst = -1;
    // Widened before multiplying: about 1.6 billion seconds times a million does not fit in 32
    // bits.
    return static_cast<int64_t>(std::mktime(&local)) * 1000000 + micros;
}

// The clock is installed as a plain function pointer and can carry no state, so its value lives
// here. Set it before the call that logs.
int64_t gFixedTime = 0;
int64_t FixedClock() { return gFixedTime; }

// The header a channel of this name sends with (none for the passthrough
// channel).
Bytes HeaderFor(const std::string& name) {
    // For "orders" this gives eight fixed bytes, then 06 00 00 00, then the six letters, 18 bytes
    // in all. Only the low length byte is filled, so names must stay below 256 bytes.
    if (name.empty()) return {};
    return Concat({{0x00, 0x00, 0x55, 0x55, 0x01, 0x00, 0x00, 0x00},
                   {static_cast<uint8_t>(name.size()), 0x00, 0x00, 0x00},
                   ToBytes(name)});
}

// Gives each test a fixed log clock and, on destruction, checks that streams, messages and
// references have all come back. A test that leaks therefore fails here even when its own checks
// pass.
class MsgEndPointTest : public ::testing::Test {
protected:
    MsgEndPointTest() { SetLogClock(&FixedClock); }
    ~MsgEndPointTest() override {
        // Must come before the checks: the rig still holds written streams and, through its end
        // points, the factory and listener.
        rig_.reset();
        SetLogClock(nullptr);
        EXPECT_EQ(0, Util::gOutMsgStreamPool.GetObjectsInUse());
        EXPECT_EQ(0, Util::gInMsgStreamPool.GetObjectsInUse());
        EXPECT_EQ(0, TextMsg::Alive());
        // The listener and factory are members, not heap objects, so the one remaining reference
        // is the one they were created with. Another holder would be left pointing at a destroyed
        // member.
        EXPECT_EQ(1, RefCount(&listener_));
        EXPECT_EQ(1, RefCount(&factory_));
    }

    // A message end point on a channel of this name, with factory_ and
    // listener_ unless told otherwise.
    IMsgEndPoint* Open(const char* channelName, bool withFactory = true,
                       bool withListener = true) {
        // The old rig is destroyed first on purpose; reset(new Rig()) alone would build the new
        // one while the old still held its references. Tests borrow the returned end point without
        // releasing it, so do not use it after another Open.
        if (rig_) rig_.reset();
        rig_.reset(new Rig());
        IChannel* channel = rig_->mux->CreateChannel(channelName);
        IMsgEndPoint* endPoint = channel->CreateMsgEndPoint(withFactory ? &factory_ : nullptr);
        if (withListener) endPoint->SetEventListener(&listener_);
        return endPoint;
    }

    // Calls the multiplexer directly on the test's thread, so the effects are visible on return
    // and an exception from the factory or listener reaches the test. The header must match the
    // name given to Open.
    void Receive(const std::string& channelName, const std::string& text) {
        Deliver(maker_, rig_->mux, rig_->connection, Concat({HeaderFor(channelName), ToBytes(text)}),
                &token_);
    }

    struct Rig {
        Rig() : connection(new FakeConnection()), mux(new ChannelMultiplexer()) {
            mux->SetConnection(connection);
        }
        ~Rig() {
            // The connection counts a reference on its listener. Cleared first, so that the
            // releases below can drop the last references.
            connection->SetConnectionListener(nullptr);
            mux->Release();
            connection->Release();
        }
        FakeConnection* connection;
        ChannelMultiplexer* mux;
    };

    // Declared first: they outlive the end points that hold them.
    UtilTest::LogCapture log_;
    RecordingMsgListener listener_;
    TextMsgFactory factory_;
    FakeLockReleaseToken token_;
    InMsgMaker maker_;
    std::unique_ptr<Rig> rig_;
};

// An empty channel name selects the passthrough channel, and expected is the complete log entry
// with its line breaks.
struct LogLineCase {
    const char* channel;
    bool send;
    const char* expected;
};

TEST_F(MsgEndPointTest, LogLineNamesTimeConnectionChannelAndDirection) {
    gFixedTime = LocalMicroseconds(14, 3, 7, 5);
    const LogLineCase cases[] = {
        {"", true, "[14:03:07.5] [pipe][1:terminal_api][client] Sent msg:\nTextMsg{hello}\n"},
        {"", false, "[14:03:07.5] [pipe][1:terminal_api][client] Received msg:\nTextMsg{hello}\n"},
        {"orders", true,
         "[14:03:07.5] [pipe][1:terminal_api][client]:[orders] Sent msg:\nTextMsg{hello}\n"},
        {"orders", false,
         "[14:03:07.5] [pipe][1:terminal_api][client]:[orders] Received msg:\nTextMsg{hello}\n"},
    };
    for (const LogLineCase& c : cases) {
        IMsgEndPoint* endPoint = Open(c.channel);
        endPoint->SetMsgLogging(true);
        // The listener is shared by the cases while the rig is new in each, so earlier texts must
        // be cleared by hand.
        log_.Clear();
        listener_.texts.clear();
        if (c.send) {
            // The message lives on the stack, so Send must not leave a reference to it behind.
            TextMsg msg("hello");
            endPoint->Send(&msg);
            EXPECT_EQ(std::vector<Bytes>({Concat({HeaderFor(c.channel), ToBytes("hello")})}),
                      rig_->connection->Payloads())
                << c.expected;
        } else {
            Receive(c.channel, "hello");
            EXPECT_EQ(std::vector<std::string>({"hello"}), listener_.texts) << c.expected;
        }
        EXPECT_EQ(std::vector<std::string>({c.expected}), log_.Lines());
    }
}

struct TimeCase {
    int hour;
    int minute;
    int second;
    int micros;
    const char* expected;
};

TEST(FormatLogTimeTest, MicrosecondsWithoutLeadingZeros) {
    const TimeCase cases[] = {
        {12, 0, 0, 7, "12:00:00.7"},
        {12, 0, 0, 0, "12:00:00.0"},
        {12, 0, 0, 5, "12:00:00.5"},
        {12, 0, 0, 250000, "12:00:00.250000"},
        {12, 0, 0, 999999, "12:00:00.999999"},
        {14, 3, 7, 10, "14:03:07.10"},
        {7, 3, 9, 100000, "07:03:09.100000"},
        {0, 0, 0, 1, "00:00:00.1"},
        {23, 59, 59, 999999, "23:59:59.999999"},
    };
    for (const TimeCase& c : cases) {
        EXPECT_EQ(c.expected,
                  FormatLogTime(LocalMicroseconds(c.hour, c.minute, c.second, c.micros)));
    }
}

// Division that rounds toward zero would leave second 0 and a remainder of -1; the time has to be
// rounded down to second -1 with 999999 left over.
TEST(FormatLogTimeTest, TimeBeforeTheEpochKeepsItsMicrosecondsPositive) {
    // One microsecond before 1970 is 999999 µs into the second before.
    std::string text = FormatLogTime(-1);
    // Eight characters of clock time, the dot and six digits make 15. The hour depends on the time
    // zone, so only the part from the dot on is compared.
    ASSERT_EQ(15u, text.size()) << text;
    EXPECT_EQ(".999999", text.substr(8));
}

TEST(FormatLogTimeTest, SetLogClockReplacesAndRestoresTheClock) {
    gFixedTime = LocalMicroseconds(12, 0, 0, 7);
    // SetLogClock returns the clock it replaces, and null stands for the system clock. This holds
    // only when earlier tests have put the clock back, as the fixture's destructor does.
    EXPECT_EQ(nullptr, SetLogClock(&FixedClock));
    EXPECT_EQ("12:00:00.7", FormatLogTime());
    EXPECT_EQ(&FixedClock, SetLogClock(nullptr));
    // The system clock again: a time of today, not the fixed one.
    int64_t before = SystemClockMicroseconds();
    // The fixed time lies in January 2021, so a correctly set system clock is later.
    EXPECT_GT(before, LocalMicroseconds(12, 0, 0, 7));
}

TEST_F(MsgEndPointTest, LogLineOfSevenMicrosecondsAfterNoon) {
    gFixedTime = LocalMicroseconds(12, 0, 0, 7);
    IMsgEndPoint* endPoint = Open("");
    endPoint->SetMsgLogging(true);
    Receive("", "x");
    // Guards the index below. The prefix "[12:00:00.7] " is 13 characters long.
    ASSERT_EQ(1u, log_.Count());
    EXPECT_EQ("[12:00:00.7] ", log_.Lines()[0].substr(0, 13));
}

// Logging is off on a new end point, and switching it on and off again leaves it silent. Sending
// and delivery work the same without it: two payloads written, two texts received.
TEST_F(MsgEndPointTest, LoggingOffWritesNothing) {
    IMsgEndPoint* endPoint = Open("orders");
    EXPECT_FALSE(endPoint->GetMsgLogging());
    TextMsg msg("out");
    endPoint->Send(&msg);
    Receive("orders", "in");
    endPoint->SetMsgLogging(true);
    endPoint->SetMsgLogging(false);
    endPoint->Send(&msg);
    Receive("orders", "in");
    EXPECT_EQ(0u, log_.Count());
    EXPECT_EQ(2u, rig_->connection->Payloads().size());
    EXPECT_EQ(std::vector<std::string>({"in", "in"}), listener_.texts);
}

TEST_F(MsgEndPointTest, ReceivedMessageReachesTheListenerWithSenderAndToken) {
    IMsgEndPoint* endPoint = Open("");
    Receive("", "one");
    Receive("", "two");
    EXPECT_EQ(std::vector<std::string>({"one", "two"}), listener_.texts);
    EXPECT_EQ(std::vector<IMsgEndPoint*>(2, endPoint), listener_.senders);
    // The pointers are compared, so the listener must get the very token the dispatcher passed in,
    // not a wrapper around it.
    EXPECT_EQ(std::vector<Util::ILockReleaseToken*>(2, &token_), listener_.tokens);
    EXPECT_EQ(2, factory_.Calls());
    // An empty channel name yielded the passthrough channel itself.
    EXPECT_EQ(rig_->mux->GetPassthroughChannel(), endPoint->GetChannel());
}

struct NotSetCase {
    const char* name;
    bool factory;
    bool listener;
};

// With either part missing, the message is dropped before it is parsed: the factory is not called,
// and even with logging on there is no "Received msg" line.
TEST_F(MsgEndPointTest, WithoutFactoryOrListenerOnlyTheNotSetLineIsWritten) {
    const NotSetCase cases[] = {
        {"neither", false, false},
        {"factory only", true, false},
        {"listener only", false, true},
    };
    for (const NotSetCase& c : cases) {
        IMsgEndPoint* endPoint = Open("", c.factory, c.listener);
        endPoint->SetMsgLogging(true);
        log_.Clear();
        Receive("", "first");
        Receive("", "second");
        EXPECT_EQ(std::vector<std::string>({kNotSetLine, kNotSetLine}), log_.Lines()) << c.name;
        EXPECT_EQ(0, factory_.Calls()) << c.name;
        EXPECT_TRUE(listener_.texts.empty()) << c.name;
        // Two means the fixture's reference and the end point's. The count starts from 1 in each
        // case because Open destroyed the previous rig.
        EXPECT_EQ(c.factory ? 2 : 1, RefCount(&factory_)) << c.name;
        EXPECT_EQ(c.listener ? 2 : 1, RefCount(&listener_)) << c.name;
    }
}

TEST_F(MsgEndPointTest, FactoryAndListenerSetLaterCompleteTheEndPoint) {
    IMsgEndPoint* endPoint = Open("", false, false);
    EXPECT_EQ(nullptr, endPoint->GetMsgFactory());
    endPoint->SetMsgFactory(&factory_);
    endPoint->SetEventListener(&listener_);
    // GetMsgFactory hands out a reference of its own, which the caller must give back; the Release
    // below does that.
    IMsgFactory* got = endPoint->GetMsgFactory();
    EXPECT_EQ(&factory_, got);
    EXPECT_EQ(3, RefCount(&factory_));  // the test's, the end point's and got's
    factory_.Release();
    Receive("", "late");
    EXPECT_EQ(std::vector<std::string>({"late"}), listener_.texts);
    // Setting null releases the listener at once, without waiting for the end point to go.
    endPoint->SetEventListener(nullptr);
    EXPECT_EQ(1, RefCount(&listener_));
}

TEST_F(MsgEndPointTest, DetachedEndPointStillSendsToTheConnection) {
    IMsgEndPoint* endPoint = Open("");
    endPoint->SetMsgLogging(true);
    // Detaching lets the listener go but keeps the factory, hence the counts 1 and 2. Sending goes
    // on, while received messages meet the missing listener and are dropped.
    rig_->mux->DetachAll();
    EXPECT_EQ(1, RefCount(&listener_));
    EXPECT_EQ(2, RefCount(&factory_));
    log_.Clear();
    TextMsg msg("after");
    endPoint->Send(&msg);
    EXPECT_EQ(std::vector<Bytes>({ToBytes("after")}), rig_->connection->Payloads());
    rig_->connection->SetConnected(false);
    EXPECT_EQ(std::string(kConnectionName) + " - is not connected\n",
              ThrownText([&] { endPoint->Send(&msg); }));
    // The fake counts attempts, including the one it refused, so two calls stand beside a single
    // payload.
    EXPECT_EQ(2, rig_->connection->WriteCalls());
    EXPECT_EQ(2u, log_.Count());  // both sends were logged before they were written
    EXPECT_EQ(1u, rig_->connection->Payloads().size());
    log_.Clear();
    Receive("", "dropped");
    EXPECT_EQ(std::vector<std::string>({kNotSetLine}), log_.Lines());
    EXPECT_TRUE(listener_.texts.empty());
}

TEST_F(MsgEndPointTest, ThrowingFactoryPropagatesAndEveryReferenceIsReleased) {
    Open("orders");
    factory_.Fail("bad payload");
    // The exception passes through the end point and the multiplexer to the caller. The received
    // stream must still go back to its pool, which the fixture checks at the end.
    EXPECT_EQ("bad payload", ThrownText([&] { Receive("orders", "x"); }));
    EXPECT_EQ(2, RefCount(&factory_));
    EXPECT_EQ(2, RefCount(&listener_));
    EXPECT_TRUE(listener_.texts.empty());
    // An empty text switches the failure off; the same end point must then work again.
    factory_.Fail("");
    Receive("orders", "next");
    EXPECT_EQ(std::vector<std::string>({"next"}), listener_.texts);
}

TEST_F(MsgEndPointTest, ThrowingListenerPropagatesAndTheMessageIsReleased) {
    IMsgEndPoint* endPoint = Open("");
    endPoint->SetMsgLogging(true);
    listener_.onMsg = [] { throw std::runtime_error("listener failed"); };
    EXPECT_EQ("listener failed", ThrownText([&] { Receive("", "x"); }));
    // The message made for the failed delivery is already destroyed, not kept until the end point
    // goes.
    EXPECT_EQ(0, TextMsg::Alive());
    EXPECT_EQ(2, RefCount(&factory_));
    EXPECT_EQ(2, RefCount(&listener_));
    EXPECT_EQ(1u, log_.Count());  // the received line came first
    listener_.onMsg = nullptr;
    Receive("", "next");
    // "x" is listed because the listener records the text before its hook throws.
    EXPECT_EQ(std::vector<std::string>({"x", "next"}), listener_.texts);
}

TEST_F(MsgEndPointTest, SerializeFailureReachesTheCallerAfterTheLogLine) {
    gFixedTime = LocalMicroseconds(9, 30, 0, 42);
    IMsgEndPoint* endPoint = Open("");
    endPoint->SetMsgLogging(true);
    TextMsg msg("broken");
    msg.FailSerialize("cannot encode");
    // The log line is printed from the message before it is serialized, so it appears although
    // nothing is sent.
    EXPECT_EQ("cannot encode", ThrownText([&] { endPoint->Send(&msg); }));
    EXPECT_EQ(std::vector<std::string>(
                  {"[09:30:00.42] [pipe][1:terminal_api][client] Sent msg:\nTextMsg{broken}\n"}),
              log_.Lines());
    // Serializing fails before the write, and the unfinished stream must return to its pool, as
    // the fixture's destructor checks.
    EXPECT_EQ(0, rig_->connection->WriteCalls());
}

}  // namespace
}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel
