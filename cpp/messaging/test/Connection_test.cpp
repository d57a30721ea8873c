// The connection over a fake stream: frames cut across reads, the end of the
// stream and read failures, the partial-message and bad-format rules, the
// send path with its multi-part writes, the dead-receiver rule and the
// disconnect report that each failure gives once.
#include <messaging/Connection.h>

#include <messaging/CompositeAsyncResult.h>
#include <messaging/IChannel.h>

#include <FakeStream.h>
#include <MsgFramingTestSupport.h>
#include <UtilTestSupport.h>

#include <util/DefaultMsgFrameProtocol.h>
#include <util/HybridBufferPool.h>
#include <util/InMsgStream.h>
#include <util/MsgFrameFormat.h>
#include <util/MultiScaleBufferPool.h>
#include <util/MsgFrameGenerator.h>
#include <util/OutMsgStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace {

using MessagingTest::CompletionThread;
using MessagingTest::FakeStream;
using MessagingTest::FakeStreamFactory;
using UtilTest::LogCapture;
using UtilTest::ScopedManualClock;
using UtilTest::WaitUntil;

// Upper bound, in milliseconds, for each wait in these tests. A wait that runs out fails its
// expectation instead of hanging the run.
const int kWaitMs = 10000;

// Gives the frame as a std::string, so that tests can cut it with substr and join frames with +.
// Framing adds 8 bytes: a payload of 1016 bytes makes a frame of 1024.
std::string FrameOf(const std::string& payload) {
    UtilTest::Bytes frame = UtilTest::Frame(payload);
    return std::string(frame.begin(), frame.end());
}

// What reached the passthrough channel, guarded for the test thread.
class ChannelRecorder : public Util::RefCountedObject, public IMsgStreamEndPointEventListener {
public:
    Util::IRefCountedObject* GetRefCountedObject() override { return this; }

    // Reads the payload out of the stream before taking the lock, so the lock covers just the
    // vector and the hook.
    void OnMsg(IMsgStreamEndPoint*, MsgStreamArrivedEventArgs* args) override {
        UtilTest::Bytes rest = UtilTest::ReadRest(*args->msgStream);
        std::lock_guard<std::mutex> lock(mutex_);
        payloads_.emplace_back(rest.begin(), rest.end());
        if (onMsg) onMsg();
    }

    void OnEndPointStatusChanged(IMsgStreamEndPoint*, EndPointStatusChangedEventArgs& args) override {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses_.push_back(args.GetStatus());
    }

    // Returns a copy made under the lock, so a test can compare it while deliveries go on.
    std::vector<std::string> Payloads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return payloads_;
    }
    std::vector<int> Statuses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return statuses_;
    }

    // The lock is not recursive, so a hook must not call Payloads() or Statuses() on the same
    // recorder. It is assigned without the lock, so set it before feeding the message that
    // triggers it.
    std::function<void()> onMsg;  // runs inside OnMsg, under the recorder's lock

private:
    std::mutex mutex_;
    std::vector<std::string> payloads_;
    std::vector<int> statuses_;
};

// The reports of the connection's status listener.
class StatusRecorder : public Util::RefCountedObject, public IConnectionStatusEventListener {
public:
    Util::IRefCountedObject* GetRefCountedObject() override { return this; }

    // The text is recorded before the throw, so Errors() shows the report even when the listener
    // fails. The lock is given up as the exception leaves.
    void OnError(IConnection*, const std::exception& error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(error.what());
        if (throwText_[0] != '\0') throw std::runtime_error(throwText_);
    }

    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    // Stores the pointer, not a copy, and takes no lock: pass a text that outlives the recorder,
    // such as a literal, and call this before the failure is provoked.
    void ThrowOnError(const char* text) { throwText_ = text; }

private:
    std::mutex mutex_;
    std::vector<std::string> errors_;
    const char* throwText_ = "";
};

// A connection over a fake stream, opened, with a recorder on its
// passthrough channel and a status listener.
class ConnectionTest : public ::testing::Test {
protected:
    // Attaches both listeners before anything is opened, so the first status change is recorded
    // too. The stream stays unconnected until a test calls Open(), which leaves room for tests of
    // a failed open and of a send that comes too early.
    void SetUp() override {
        stream_ = new FakeStream("[fake][test]");
        factory_.reset(new FakeStreamFactory(stream_));
        ConnectionInfo info;
        // The 3 is the number of reads the connection keeps outstanding; Open() checks that as
        // many are parked on the stream.
        connection_ = new Connection(info, 3, factory_.get());
        channel_ = connection_->GetPassthroughChannel();
        recorder_ = new ChannelRecorder();
        channel_->CreateMsgStreamEndPoint()->SetEventListener(recorder_);
        status_ = new StatusRecorder();
        connection_->SetStatusListener(status_);
    }

    // Stops the connection before giving up its reference, and lets go of the listeners, the
    // factory and the stream only after that, since the connection works with them.
    void TearDown() override {
        connection_->Stop();
        connection_->Release();
        recorder_->Release();
        status_->Release();
        factory_.reset();
        stream_->Release();
        // The pools are global, so an object still in use here was leaked by the test or by the
        // connection and would also upset the tests that follow. The checks wait because the last
        // references may be dropped on another thread.
        EXPECT_TRUE(WaitUntil([] { return Util::gInMsgStreamPool.GetObjectsInUse() == 0; }, kWaitMs));
        EXPECT_TRUE(WaitUntil([] { return Util::gOutMsgStreamPool.GetObjectsInUse() == 0; }, kWaitMs));
        EXPECT_TRUE(WaitUntil([] { return gCompositeAsyncResultPool.GetObjectsInUse() == 0; }, kWaitMs));
    }

    // Opens and ends the open in one go; EndOpen throws if the connect failed. A failed ASSERT in
    // this helper leaves the helper only, not the calling test.
    void Open() {
        Util::IAsyncResult* result = connection_->BeginOpen(true, nullptr, nullptr, nullptr);
        connection_->EndOpen(result);
        ASSERT_EQ(3, stream_->ParkedReadCount());
    }

    // Completes the oldest outstanding read with bytes (at most its size).
    void Feed(const std::string& bytes) {
        // The front of the list is the oldest read. A test can feed more often than three times
        // because the connection begins a new read for each one that completes with data.
        std::vector<int> parked = stream_->ParkedReads();
        ASSERT_FALSE(parked.empty());
        ASSERT_TRUE(stream_->CompleteRead(parked.front(), bytes));
    }

    // A message of payload, sent without a buffer optimizer, so that its
    // buffers are exactly 1024 bytes and never merged.
    Util::OutMsgStream* MakeMsg(const std::string& payload) {
        // The caller owns one reference to the message and has to release it after the send, also
        // when the send throws; TearDown finds a message that was forgotten.
        Util::OutMsgStream* msg = connection_->CreateOutMsg();
        msg->SetBufferOptimizer(nullptr);
        msg->WriteBytes(payload.data(), 0, static_cast<int>(payload.size()));
        return msg;
    }

    // The fixture holds a counted reference to the stream, the connection and both recorders, and
    // TearDown releases them. channel_ is borrowed from the connection and is not released.
    FakeStream* stream_ = nullptr;
    std::unique_ptr<FakeStreamFactory> factory_;
    Connection* connection_ = nullptr;
    IChannel* channel_ = nullptr;
    ChannelRecorder* recorder_ = nullptr;
    StatusRecorder* status_ = nullptr;
};

// The statuses are compared without a wait: the connected report has been delivered by the time
// EndOpen returns.
TEST_F(ConnectionTest, OpenRaisesConnectedAndStartsTheReads) {
    EXPECT_FALSE(connection_->IsConnected());
    Open();
    EXPECT_TRUE(connection_->IsConnected());
    EXPECT_EQ(std::vector<int>{kEndPointConnected}, recorder_->Statuses());
    EXPECT_STREQ("[fake][test]", connection_->GetName());
    EXPECT_EQ("[pipe][][client]", factory_->LastInfo());
}

TEST_F(ConnectionTest, FailedOpenRethrowsAndChangesNoStatus) {
    stream_->FailNextConnect("no such pipe");
    // BeginOpen returns a result even though the connect fails; the failure is kept in it and
    // comes out of EndOpen. No read may have been begun by then.
    Util::IAsyncResult* result = connection_->BeginOpen(true, nullptr, nullptr, nullptr);
    EXPECT_EQ("no such pipe", UtilTest::ThrownText([&] { connection_->EndOpen(result); }));
    EXPECT_TRUE(recorder_->Statuses().empty());
    EXPECT_EQ(0, stream_->ParkedReadCount());
}

TEST_F(ConnectionTest, TwoFramesInOneReadArriveAsTwoMessagesInOrder) {
    Open();
    Feed(FrameOf("first") + FrameOf("second"));
    // No wait is needed after Feed: the messages are delivered before CompleteRead returns.
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), recorder_->Payloads());
}

TEST_F(ConnectionTest, FrameOverThreeReadsArrivesOnceAfterTheThird) {
    Open();
    // The payload has 27 bytes and the frame 35, so the three reads carry 3, 10 and 22 bytes.
    // Nothing may be delivered until the last 22 have come.
    std::string frame = FrameOf("a payload that is cut twice");
    Feed(frame.substr(0, 3));
    Feed(frame.substr(3, 10));
    EXPECT_TRUE(recorder_->Payloads().empty());
    Feed(frame.substr(13));
    EXPECT_EQ(std::vector<std::string>{"a payload that is cut twice"}, recorder_->Payloads());
}

TEST_F(ConnectionTest, MessagesBeforeTheEndOfStreamComeFirstThenOneDisconnect) {
    Open();
    // Two reads finish out of order: the end of the stream (read 1) before
    // the data (read 0); delivery keeps the issue order.
    std::vector<int> parked = stream_->ParkedReads();
    // Read 1 finishes first but has to be held back until read 0 is in. Handling it at once would
    // report the disconnect and lose both messages.
    ASSERT_TRUE(stream_->CompleteReadEnd(parked[1]));
    ASSERT_TRUE(stream_->CompleteRead(parked[0], FrameOf("last") + FrameOf("words")));
    EXPECT_TRUE(WaitUntil([&] { return recorder_->Statuses().size() == 2; }, kWaitMs));
    EXPECT_EQ((std::vector<std::string>{"last", "words"}), recorder_->Payloads());
    EXPECT_EQ(std::vector<std::string>{"[fake][test] disconnected"}, status_->Errors());
    EXPECT_EQ((std::vector<int>{kEndPointConnected, kEndPointDisconnected}), recorder_->Statuses());
    // The read still outstanding fails when the stream is closed; nothing more is reported.
    stream_->Close();
    EXPECT_EQ(1u, status_->Errors().size());
    EXPECT_EQ(2u, recorder_->Statuses().size());
}

TEST_F(ConnectionTest, ReadFailureIsReportedWithItsOwnText) {
    Open();
    std::vector<int> parked = stream_->ParkedReads();
    // Unlike the end of the stream, which is reported as the connection's name and "disconnected",
    // a failed read passes on the text of its own exception unchanged.
    ASSERT_TRUE(stream_->FailRead(parked[0], "Pipe is closed by other end"));
    EXPECT_EQ(std::vector<std::string>{"Pipe is closed by other end"}, status_->Errors());
    EXPECT_EQ(kEndPointDisconnected, recorder_->Statuses().back());
}

// Seventy is far more than the three reads begun by Open(), so this passes only if each completed
// read is replaced and the order holds across the replacements.
TEST_F(ConnectionTest, SeventyFramesInSeventyReadsArriveInOrder) {
    Open();
    std::vector<std::string> expected;
    for (int i = 0; i < 70; ++i) {
        expected.push_back("message " + std::to_string(i));
        Feed(FrameOf(expected.back()));
    }
    EXPECT_EQ(expected, recorder_->Payloads());
}

TEST_F(ConnectionTest, PumpFailureFollowedByTheEndOfStreamReportsOnce) {
    Open();
    // Calls the error handler directly, in place of a failure to begin the next read. The end of
    // the stream that follows must add neither a second error nor a second disconnected status.
    connection_->OnError(nullptr, std::runtime_error("no buffer for the next read"));
    // An end-of-stream buffer after the failure.
    std::vector<int> parked = stream_->ParkedReads();
    ASSERT_TRUE(stream_->CompleteReadEnd(parked[0]));
    EXPECT_EQ(std::vector<std::string>{"no buffer for the next read"}, status_->Errors());
    EXPECT_EQ((std::vector<int>{kEndPointConnected, kEndPointDisconnected}), recorder_->Statuses());
}

TEST_F(ConnectionTest, ThrowingStatusListenerIsLoggedAndTheChannelsStillHear) {
    Open();
    // The listener's exception must be caught and logged, and must not keep the disconnected
    // status from the endpoints, which is why the recorder's last status is checked as well.
    status_->ThrowOnError("listener broke");
    LogCapture log;
    Feed("");
    EXPECT_EQ(kEndPointDisconnected, recorder_->Statuses().back());
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("[fake][test] listener OnError has oncaught exception -listener broke", lines[0]);
}

TEST_F(ConnectionTest, PartialMessageOlderThanTheLimitIsDroppedOneExactlyAtItStays) {
    // The clock is replaced before the connection opens, so that the ages are measured on the
    // manual clock alone.
    ScopedManualClock clock;
    Open();
    LogCapture log;
    // The length of a frame is known after its first read; it is 30 s old at
    // the next one and stays.
    std::string stays = FrameOf("stays");
    // The frame has 13 bytes: 6 arrive now and 7 after 30 seconds. The limit is exceeded only
    // above 30, so the message is still completed.
    Feed(stays.substr(0, 6));
    clock.AdvanceSeconds(30);
    Feed(stays.substr(6));
    EXPECT_EQ(std::vector<std::string>{"stays"}, recorder_->Payloads());
    // One more than 30 s old is dropped when a read arrives that ends a frame
    // of its own (a resynchronisation needs a frame end to start again from).
    std::string dropped = FrameOf(std::string(100, 'd'));
    Feed(dropped.substr(0, 6));
    // The age counts from the first read of this partial message, not from the opening: the log
    // says 30.5 seconds although the clock has moved 60.5 in all. The one dropped buffer is the
    // read of 6 bytes.
    clock.AdvanceSeconds(30.5);
    Feed(FrameOf("next"));
    EXPECT_EQ((std::vector<std::string>{"stays", "next"}), recorder_->Payloads());
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("[fake][test] - 1 buffers dropped because msg timed out in 30.5 sec (limit is 30 sec)\n",
              lines[0]);
}

TEST_F(ConnectionTest, BadFormatResynchronisesOnTheNextFrame) {
    Open();
    LogCapture log;
    std::string bad = FrameOf("bad tail");
    // Damages only the last byte, so the frame has its full length and fails at the check of its
    // tail. The next frame must then be delivered as if nothing had come before it.
    bad[bad.size() - 1] = 0x54;
    Feed(bad);
    Feed(FrameOf("good"));
    EXPECT_EQ(std::vector<std::string>{"good"}, recorder_->Payloads());
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("[fake][test] - 1 buffers dropped because of bad msg format - invalid msg tail\n",
              lines[0]);
}

// A peer that sends one octet per read: the connection holds buffers for the
// octets it has, not one buffer per read. A large frame trickled so, then
// garbage that makes the parser fail, each cost about what they weigh, and
// the frame after the garbage is found again on the reads as they came.
TEST_F(ConnectionTest, OctetsTrickledOneAtATimeHoldBuffersForWhatTheyWeigh) {
    ScopedManualClock clock;  // the frame never grows stale
    Open();
    const int outstanding = Util::gMultiScaleBufferPool.GetBuffersInUse();
    auto trickle = [&](const std::string& bytes) {
        int most = 0;
        for (char octet : bytes) {
            Feed(std::string(1, octet));
            most = std::max(most, Util::gMultiScaleBufferPool.GetBuffersInUse() - outstanding);
        }
        return most;
    };
    // Every held buffer but the last is at least half full of 1024.
    const std::string payload(64 * 1024, 'f');
    const std::string frame = FrameOf(payload);
    EXPECT_LE(trickle(frame.substr(0, frame.size() - 1)),
              static_cast<int>(frame.size()) / 512 + 1);
    EXPECT_TRUE(recorder_->Payloads().empty());
    Feed(frame.substr(frame.size() - 1));
    EXPECT_EQ(std::vector<std::string>{payload}, recorder_->Payloads());

    LogCapture log;
    const std::string garbage(16 * 1024, '\xFF');  // a length over the limit, then more
    EXPECT_LE(trickle(garbage), static_cast<int>(garbage.size()) / 512 + 1);
    Feed(FrameOf("after the garbage"));
    EXPECT_EQ((std::vector<std::string>{payload, "after the garbage"}), recorder_->Payloads());
    EXPECT_EQ(std::vector<std::string>{"[fake][test] - 16384 buffers dropped because of bad msg "
                                       "format - invalid msg length\n"},
              log.Lines());
    EXPECT_EQ(outstanding, Util::gMultiScaleBufferPool.GetBuffersInUse());
}

// Sends of 1, 2, 32 and 33 buffers: the bytes on the wire are the frame, in
// one write per buffer.
TEST_F(ConnectionTest, SendsOfManyBuffersPutTheFrameOnTheWire) {
    Open();
    // Adding the 8 bytes of framing puts the cases on the buffer limits: 1016 fills one buffer of
    // 1024 exactly, 1500 gives 1508 and needs two, 32760 fills 32 exactly, and 32761 leaves a
    // single byte for the 33rd.
    struct Case {
        size_t payload;
        size_t buffers;
    } cases[] = {{1016, 1}, {1500, 2}, {32 * 1024 - 8, 32}, {32 * 1024 - 7, 33}};
    for (const Case& c : cases) {
        std::string payload(c.payload, '\0');
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
        Util::OutMsgStream* msg = MakeMsg(payload);
        // Finished here so that the buffers can be counted before the send. Send must accept a
        // message that is already finished and not frame it again, which the comparison with the
        // wire confirms.
        msg->Finish();
        ASSERT_EQ(c.buffers, msg->GetBuffers().size());
        // The stream keeps the writes of the earlier cases, so this case's own writes start at
        // this index.
        size_t before = stream_->Writes().size();
        stream_->SetWriteMode(FakeStream::kCompleteWritesNow);
        connection_->Send(msg);
        msg->Release();
        std::vector<std::string> writes = stream_->Writes();
        EXPECT_EQ(before + c.buffers, writes.size());
        std::string wire;
        for (size_t i = before; i < writes.size(); ++i) wire += writes[i];
        EXPECT_EQ(FrameOf(payload), wire) << c.buffers << " buffers";
    }
}

TEST_F(ConnectionTest, TwoSendersNeverInterleaveTheirFrames) {
    Open();
    // Set before the threads start, because nothing else in this test would complete a parked
    // write.
    stream_->SetWriteMode(FakeStream::kCompleteWritesNow);
    const int kRounds = 40;
    std::vector<std::thread> senders;
    for (char tag : {'x', 'y'}) {
        senders.emplace_back([this, tag] {
            for (int i = 0; i < kRounds; ++i) {
                // A frame of 3008 bytes takes three buffers (1024, 1024 and 960) and so three
                // writes, which gives the other thread two places to cut in if a message were not
                // written as a whole.
                Util::OutMsgStream* msg = MakeMsg(std::string(3000, tag));
                connection_->Send(msg);
                msg->Release();
            }
        });
    }
    for (std::thread& sender : senders) sender.join();
    std::string wire = stream_->WrittenBytes();
    // An ASSERT, because the loop steps through whole frames of 3008 bytes and reads inside each;
    // the 80 frames make 240640 bytes.
    ASSERT_EQ(2u * kRounds * FrameOf(std::string(3000, 'x')).size(), wire.size());
    for (size_t at = 0; at < wire.size(); at += 3008) {
        // The byte at offset 4 lies in the payload and names the sender. The whole frame is then
        // compared with that sender's, so a single foreign buffer shows up.
        char tag = wire[at + 4];
        EXPECT_EQ(FrameOf(std::string(3000, tag)), wire.substr(at, 3008)) << "frame at " << at;
    }
}

TEST_F(ConnectionTest, MultiPartSendCompletesOnceEveryPartHas) {
    Open();
    Util::OutMsgStream* msg = MakeMsg(std::string(5000, 'm'));
    std::atomic<int> calls(0);
    struct Context {
        std::atomic<int>* calls;
    } context{&calls};
    Util::IAsyncResult* result = connection_->BeginSend(
        msg, [](Util::IAsyncResult* r) { ++*static_cast<Context*>(r->GetState())->calls; }, &context,
        nullptr);
    // 5008 bytes with framing fill four buffers and 912 bytes of a fifth, and each buffer is a
    // write of its own.
    ASSERT_EQ(5, stream_->ParkedWriteCount());
    EXPECT_FALSE(result->IsCompleted());
    CompletionThread io;
    for (int id : stream_->ParkedWrites()) io.Post([this, id] { stream_->CompleteWrite(id); });
    // Once the thread is idle, all five completions have run, so the count read below is final and
    // the callback no longer needs context.
    ASSERT_TRUE(io.WaitIdle(kWaitMs));
    EXPECT_NO_THROW(connection_->EndSend(result));
    EXPECT_EQ(1, calls.load());
    msg->Release();
}

TEST_F(ConnectionTest, FailedPartFailsTheSendWithItsText) {
    Open();
    Util::OutMsgStream* msg = MakeMsg(std::string(3000, 'f'));
    Util::IAsyncResult* result = connection_->BeginSend(msg, nullptr, nullptr, nullptr);
    std::vector<int> parts = stream_->ParkedWrites();
    ASSERT_EQ(3u, parts.size());
    stream_->CompleteWrite(parts[0]);
    stream_->FailWrite(parts[1], "WriteFile failed. ec:232");
    // A part that succeeds after the failed one must not hide the failure: EndSend still throws
    // the text of the second part.
    stream_->CompleteWrite(parts[2]);
    EXPECT_EQ("WriteFile failed. ec:232", UtilTest::ThrownText([&] { connection_->EndSend(result); }));
    msg->Release();
}

TEST_F(ConnectionTest, LaterPartThatCannotBeginFailsTheSendAndLeaksNothing) {
    Open();
    stream_->SetWriteMode(FakeStream::kCompleteWritesNow);
    stream_->ThrowOnBeginWrite(1, "WriteFile failed. ec:6");
    Util::OutMsgStream* msg = MakeMsg(std::string(3000, 'l'));
    EXPECT_EQ("WriteFile failed. ec:6",
              UtilTest::ThrownText([&] { connection_->BeginSend(msg, nullptr, nullptr, nullptr); }));
    msg->Release();
    EXPECT_TRUE(WaitUntil([] { return gCompositeAsyncResultPool.GetObjectsInUse() == 0; }, kWaitMs));
    EXPECT_EQ(0, stream_->OutstandingWriteCount());
    // The first part went out alone: the connection ends, once.
    EXPECT_FALSE(connection_->IsConnected());
    EXPECT_EQ(std::vector<std::string>{"WriteFile failed. ec:6"}, status_->Errors());
    EXPECT_EQ((std::vector<int>{kEndPointConnected, kEndPointDisconnected}), recorder_->Statuses());
}

// The same with the first part still being written when the second cannot
// begin: the sender has given its message up, and the write in flight still
// reads the message's buffers until it completes. The close that ends the
// connection fails that write on a completion thread the test holds.
TEST_F(ConnectionTest, LaterPartThatCannotBeginKeepsTheBuffersOfTheWriteInFlight) {
    Open();
    Util::HybridBufferPool* pool = Util::GetHybridBufferPool();
    const int idle = pool->GetBuffersInUse();
    CompletionThread io;
    stream_->SetCloseThread(&io);
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    io.Post([gate] { gate.wait_for(std::chrono::milliseconds(kWaitMs)); });
    stream_->ThrowOnBeginWrite(1, "WriteFile failed. ec:6");
    Util::OutMsgStream* msg = MakeMsg(std::string(3000, 'p'));
    EXPECT_EQ("WriteFile failed. ec:6",
              UtilTest::ThrownText([&] { connection_->BeginSend(msg, nullptr, nullptr, nullptr); }));
    msg->Release();
    EXPECT_EQ(1, stream_->OutstandingWriteCount());
    EXPECT_EQ(idle + 3, pool->GetBuffersInUse());
    EXPECT_EQ(1024u, stream_->WrittenBytes().size());
    EXPECT_FALSE(connection_->IsConnected());
    EXPECT_EQ(std::vector<std::string>{"WriteFile failed. ec:6"}, status_->Errors());
    EXPECT_EQ((std::vector<int>{kEndPointConnected, kEndPointDisconnected}), recorder_->Statuses());
    go.set_value();
    EXPECT_TRUE(io.WaitIdle(kWaitMs));
    EXPECT_TRUE(WaitUntil([&] { return pool->GetBuffersInUse() == idle; }, kWaitMs));
    EXPECT_EQ(0, stream_->OutstandingWriteCount());
    // The reads the close failed report nothing more.
    EXPECT_EQ(1u, status_->Errors().size());
    EXPECT_EQ(2u, recorder_->Statuses().size());
    stream_->SetCloseThread(nullptr);
}

// A fire-and-forget write that fails after WriteAsync returned: its sender was
// told of success, so the connection goes the way of a lost one.
TEST_F(ConnectionTest, WriteThatFailsAfterWriteAsyncReturnedDisconnects) {
    Open();
    LogCapture log;
    Util::OutMsgStream* msg = MakeMsg("doomed");
    connection_->WriteAsync(msg);
    // The test's reference goes while the write is still parked, so the pending write cannot
    // depend on the caller keeping the message.
    msg->Release();
    std::vector<int> parked = stream_->ParkedWrites();
    ASSERT_EQ(1u, parked.size());
    CompletionThread io;
    // Failed on another thread once WriteAsync has returned, so there is no caller left to throw
    // to. The error reaches the status listener, the endpoints and the log instead.
    io.Post([&] { stream_->FailWrite(parked[0], "WriteFile failed. ec:232"); });
    ASSERT_TRUE(io.WaitIdle(kWaitMs));
    EXPECT_EQ(std::vector<std::string>{"WriteFile failed. ec:232"}, status_->Errors());
    EXPECT_EQ(kEndPointDisconnected, recorder_->Statuses().back());
    EXPECT_FALSE(connection_->IsConnected());
    EXPECT_EQ("[fake][test] - WriteAsync failed:\nWriteFile failed. ec:232\n", log.Lines().at(0));
}

// The frame's payload limit holds at the send as it does at a peer's
// parser: a message at the limit goes on the wire; one byte more is refused
// before anything is written, again when it is sent again, and the
// connection stays up.
TEST_F(ConnectionTest, MessageBeyondTheFramePayloadLimitIsRefusedAtTheSend) {
    Open();
    stream_->SetWriteMode(FakeStream::kCompleteWritesNow);
    const size_t kLimit = Util::kMaxMsgFramePayloadLength;
    struct Case {
        size_t payload;
        const char* thrown;
    } cases[] = {
        {kLimit, ""},
        {kLimit + 1, "msg payload length 16777217 exceeds max msg length 16777216"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const std::string payload(c.payload, 'p');
        Util::OutMsgStream* msg = connection_->CreateOutMsg();  // with the connection's optimizer
        msg->WriteBytes(payload.data(), 0, static_cast<int>(payload.size()));
        const size_t before = stream_->Writes().size();
        EXPECT_EQ(c.thrown, UtilTest::ThrownText([&] { connection_->Send(msg); }));
        if (c.thrown[0] != '\0') {
            EXPECT_EQ(c.thrown, UtilTest::ThrownText([&] { connection_->Send(msg); }));
        }
        msg->Release();
        const std::vector<std::string> writes = stream_->Writes();
        std::string wire;
        for (size_t i = before; i < writes.size(); ++i) wire += writes[i];
        const std::string expected = c.thrown[0] == '\0' ? FrameOf(payload) : std::string();
        EXPECT_EQ(expected.size(), wire.size());
        EXPECT_TRUE(expected == wire);
        EXPECT_TRUE(connection_->IsConnected());
    }
    EXPECT_EQ(std::vector<std::string>(), status_->Errors());
}

TEST_F(ConnectionTest, SendOnAStreamThatIsNotConnected) {
    Util::OutMsgStream* msg = MakeMsg("too early");
    // Open() is not called here. A message can be created and filled before the connection is
    // open; the refusal comes from Send.
    EXPECT_EQ("[fake][test] - is not connected\n",
              UtilTest::ThrownText([&] { connection_->Send(msg); }));
    msg->Release();
}

// A generator that frames nothing: the message it ends holds no buffer.
class NoFrameGenerator : public Util::MsgFrameGenerator {
public:
    void BeginFrame(Util::OutMsgStream*) override {}
    void EndFrame(Util::OutMsgStream*) override {}
};

// Only the sending side is changed: parsers still come from the default protocol. The protocol
// owns its generator and releases it in the destructor, so GetGenerator() lends a pointer without
// passing on a reference.
class NoFrameProtocol : public Util::MsgFrameProtocol {
public:
    NoFrameProtocol() : generator_(new NoFrameGenerator()) {}
    ~NoFrameProtocol() override { generator_->Release(); }
    Util::MsgFrameParser* CreateParser() override {
        return Util::GetDefaultMsgFrameProtocol()->CreateParser();
    }
    Util::MsgFrameGenerator* GetGenerator() override { return generator_; }

private:
    NoFrameGenerator* generator_;
};

// The default parser, whose second Parse of a connection throws failure.
class FailingParser : public Util::MsgFrameParser {
public:
    explicit FailingParser(std::exception_ptr failure)
        : inner_(Util::GetDefaultMsgFrameProtocol()->CreateParser()), failure_(failure) {}
    ~FailingParser() override { inner_->Release(); }
    void AddBuffers(Util::IBuffer** buffers, int count) override { inner_->AddBuffers(buffers, count); }
    Util::InMsgStream* Parse() override {
        if (++parses_ == 2) std::rethrow_exception(failure_);
        return inner_->Parse();
    }
    int64_t& GetMsgStartTime() override { return inner_->GetMsgStartTime(); }
    int Resync() override { return inner_->Resync(); }

private:
    Util::MsgFrameParser* inner_;
    std::exception_ptr failure_;
    int parses_ = 0;
};

class FailingParserProtocol : public Util::MsgFrameProtocol {
public:
    explicit FailingParserProtocol(std::exception_ptr failure) : failure_(failure) {}
    Util::MsgFrameParser* CreateParser() override { return new FailingParser(failure_); }
    Util::MsgFrameGenerator* GetGenerator() override {
        return Util::GetDefaultMsgFrameProtocol()->GetGenerator();
    }

private:
    std::exception_ptr failure_;
};

// A parser that fails otherwise than on a bad format: the message parsed
// before it arrives, then the connection ends once with the failure, also
// when the batch ends with the end of the stream; what arrives later is not
// parsed.
TEST_F(ConnectionTest, ParserFailureDeliversWhatWasParsedThenDisconnectsOnce) {
    struct Case {
        const char* what;
        std::exception_ptr failure;
        const char* text;
        bool endOfStream;  // the same batch ends with the end of the stream
    } cases[] = {
        {"runtime_error", std::make_exception_ptr(std::runtime_error("parser broke")), "parser broke",
         false},
        {"bad_alloc", std::make_exception_ptr(std::bad_alloc()), std::bad_alloc().what(), false},
        {"runtime_error before the end of the stream",
         std::make_exception_ptr(std::runtime_error("parser broke")), "parser broke", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        FailingParserProtocol protocol(c.failure);
        connection_->SetMsgFrameProtocol(&protocol, false);
        Open();
        std::vector<int> parked = stream_->ParkedReads();
        if (c.endOfStream) {
            ASSERT_TRUE(stream_->CompleteReadEnd(parked[1]));
        }
        ASSERT_TRUE(stream_->CompleteRead(parked[0], FrameOf("parsed") + FrameOf("lost")));
        EXPECT_EQ(std::vector<std::string>{"parsed"}, recorder_->Payloads());
        EXPECT_EQ(std::vector<std::string>{c.text}, status_->Errors());
        EXPECT_EQ((std::vector<int>{kEndPointConnected, kEndPointDisconnected}), recorder_->Statuses());
        if (!c.endOfStream) {
            Feed(FrameOf("after"));
            Feed("");
        }
        EXPECT_EQ(std::vector<std::string>{"parsed"}, recorder_->Payloads());
        EXPECT_EQ(1u, status_->Errors().size());
        connection_->Stop();
    }
}

TEST_F(ConnectionTest, EmptyMessageIsRefused) {
    Open();
    NoFrameProtocol protocol;
    connection_->SetMsgFrameProtocol(&protocol, true);
    Util::OutMsgStream* msg = connection_->CreateOutMsg();
    EXPECT_EQ("msg is empty.", UtilTest::ThrownText([&] { connection_->Send(msg); }));
    msg->Release();
}

TEST_F(ConnectionTest, FrameProtocolRules) {
    EXPECT_EQ("argument exception: prococol is null",
              UtilTest::ThrownText([&] { connection_->SetMsgFrameProtocol(nullptr, false); }));
    Util::OutMsgStream* msg = connection_->CreateOutMsg();  // takes the default protocol
    msg->Release();
    EXPECT_EQ(Util::GetDefaultMsgFrameProtocol(), connection_->GetMsgFrameProtocol());
    NoFrameProtocol protocol;
    // Creating a message has settled the protocol, so a change with false is refused and leaves
    // the default in place, while true replaces it all the same.
    EXPECT_EQ("Msg frame protocol can't be changed",
              UtilTest::ThrownText([&] { connection_->SetMsgFrameProtocol(&protocol, false); }));
    connection_->SetMsgFrameProtocol(&protocol, true);
    EXPECT_EQ(&protocol, connection_->GetMsgFrameProtocol());
    // Puts the default back before the local protocol goes out of scope, as the connection lives
    // on until TearDown.
    connection_->SetMsgFrameProtocol(Util::GetDefaultMsgFrameProtocol(), true);
}

TEST_F(ConnectionTest, StopThenStartNeedsTheListenerAgain) {
    Open();
    connection_->Stop();
    // Stop also drops the connection's event listener, so Start refuses to run until one is set
    // again.
    EXPECT_EQ("EventListener must be set before Start",
              UtilTest::ThrownText([&] { connection_->Start(); }));
    // Reads still outstanding end without a report.
    EXPECT_TRUE(status_->Errors().empty());
    EXPECT_EQ(std::vector<int>{kEndPointConnected}, recorder_->Statuses());
}

// A fire-and-forget write still in flight at Stop fails with the close:
// nothing is reported and no status raised after Stop.
TEST_F(ConnectionTest, WriteThatFailsAfterStopRaisesNothing) {
    Open();
    LogCapture log;
    Util::OutMsgStream* msg = MakeMsg("in flight");
    connection_->WriteAsync(msg);
    msg->Release();
    ASSERT_EQ(1, stream_->ParkedWriteCount());
    connection_->Stop();
    EXPECT_EQ(0, stream_->OutstandingWriteCount());
    EXPECT_TRUE(status_->Errors().empty());
    EXPECT_EQ(std::vector<int>{kEndPointConnected}, recorder_->Statuses());
}

// Six sends pending and the last stamp 300 s old: the receiver is dead.
TEST_F(ConnectionTest, DeadReceiverIsLoggedOnceAndClosesTheStream) {
    // Installed before the sends so that their time stamps come from the manual clock; the 300
    // seconds below then pass without waiting.
    ScopedManualClock clock;
    Open();
    std::vector<Util::OutMsgStream*> msgs;
    // The writes stay parked because the write mode is left alone, so all six count as pending
    // when the seventh is tried.
    for (int i = 0; i < 6; ++i) {
        msgs.push_back(MakeMsg("pending"));
        connection_->WriteAsync(msgs.back());
    }
    clock.AdvanceSeconds(300);
    LogCapture log;
    Util::OutMsgStream* next = MakeMsg("one more");
    EXPECT_EQ("[fake][test] - receiver is dead\n",
              UtilTest::ThrownText([&] { connection_->WriteAsync(next); }));
    EXPECT_EQ(1, stream_->CloseCount());
    std::string second = UtilTest::ThrownText([&] { connection_->WriteAsync(next); });
    // Either text is right: the second attempt may meet the dead-receiver rule again or find the
    // connection already closed.
    EXPECT_TRUE(second == "[fake][test] - receiver is dead\n" ||
                second == "[fake][test] - is not connected\n")
        << second;
    std::vector<std::string> lines = log.Lines();
    // Closing the stream may log further lines, so just the first line is compared and the
    // dead-receiver lines are counted.
    ASSERT_LE(1u, lines.size());
    EXPECT_EQ("[fake][test] - closing connection because receiver side is dead!!! Not receiving "
              "for 300 seconds.\n",
              lines[0]);
    int deadLines = 0;
    for (const std::string& line : lines) deadLines += line.find("receiver side is dead") != std::string::npos;
    EXPECT_EQ(1, deadLines);
    next->Release();
    for (Util::OutMsgStream* msg : msgs) msg->Release();
}

TEST_F(ConnectionTest, ReceiverIsAliveWhileFewSendsArePending) {
    ScopedManualClock clock;
    Open();
    std::vector<Util::OutMsgStream*> msgs;
    // One send fewer than in the test above: with five pending, even 3000 seconds of silence do
    // not make the receiver dead.
    for (int i = 0; i < 5; ++i) {
        msgs.push_back(MakeMsg("pending"));
        connection_->WriteAsync(msgs.back());
    }
    clock.AdvanceSeconds(3000);
    Util::OutMsgStream* next = MakeMsg("fine");
    EXPECT_NO_THROW(connection_->WriteAsync(next));
    EXPECT_EQ(0, stream_->CloseCount());
    next->Release();
    for (Util::OutMsgStream* msg : msgs) msg->Release();
    // The stream is still open, so the test itself has to complete the six parked writes before
    // teardown.
    stream_->CompleteAllWrites();
}

// The last reference given up inside the connection's own delivery: the
// connection ends on another thread, without waiting for itself.
TEST(ConnectionLifetimeTest, LastReleaseInsideItsOwnDeliveryEndsIt) {
    FakeStream* stream = new FakeStream("[fake][lifetime]");
    {
        FakeStreamFactory factory(stream);
        ConnectionInfo info;
        Connection* connection = new Connection(info, 3, &factory);
        ChannelRecorder* recorder = new ChannelRecorder();
        connection->GetPassthroughChannel()->CreateMsgStreamEndPoint()->SetEventListener(recorder);
        Util::IAsyncResult* result = connection->BeginOpen(true, nullptr, nullptr, nullptr);
        connection->EndOpen(result);
        std::atomic<bool> released(false);
        // Runs on the thread that completes the read, in the middle of the connection's delivery.
        // Stop and Release must both return there; waiting for the delivery to finish would be a
        // deadlock.
        recorder->onMsg = [&] {
            connection->Stop();
            connection->Release();
            released = true;
        };
        std::vector<int> parked = stream->ParkedReads();
        ASSERT_TRUE(stream->CompleteRead(parked[0], FrameOf("bye")));
        EXPECT_TRUE(released.load());
        // The other two reads are ended from another thread, hence the wait; the block keeps the
        // factory alive until then.
        EXPECT_TRUE(WaitUntil([&] { return stream->ParkedReadCount() == 0; }, kWaitMs));
        recorder->Release();
    }
    // The stream is released only when no read is outstanding, so that none can finish on a stream
    // that is gone.
    EXPECT_TRUE(WaitUntil([&] { return stream->OutstandingReadCount() == 0; }, kWaitMs));
    stream->Release();
}

}  // namespace
}  // namespace Messaging
}  // namespace Vantrel
