/*
 * Drives RawConnection over a fake stream whose reads stay parked until a test finishes them by
 * number, so that orders of completion and failure can be staged exactly. Bytes go from the stream
 * into pool buffers and on to a recording listener in batches, and the central rule is that
 * delivery follows the order in which reads were issued, whatever order they finish in. A typical
 * test calls Make, then Start, finishes reads on the completion thread and compares what the
 * listener saw. The rest covers failures, writes, buffer sizes, shutdown and release from inside a
 * delivery. Teardown checks that buffers, pending operations and references have been given back.
 */
#include <messaging/RawConnection.h>

#include <FakeStream.h>
#include <RaceTestSupport.h>
#include <UtilTestSupport.h>

#include <util/BufferOptimizer.h>
#include <util/MultiScaleBufferPool.h>
#include <util/Platform.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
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
using MessagingTest::DebugOutputCapture;
using MessagingTest::FakeStream;
using MessagingTest::FakeStreamFactory;
using MessagingTest::FailureText;
using UtilTest::ThrownText;
using UtilTest::WaitUntil;

// An upper limit for waits that should succeed, long enough for a slow machine. Where a timeout is
// the expected result, a short one is used instead.
const int kWaitMs = 10000;

// A failure of a type of its own, to see that it arrives whole.
class TransportFailure : public std::runtime_error {
public:
    explicit TransportFailure(const std::string& text) : std::runtime_error(text) {}
};

// The references now held on a counted object, the caller's included.
int References(Util::IRefCountedObject* object) {
    // AddRef returns the count with the new reference in it, so one is taken off again. The result
    // is a snapshot and means something only while no other thread is changing the count.
    int count = object->AddRef();
    object->Release();
    return count - 1;
}

// Four bytes naming a read, little-endian.
std::string Tag(int id) {
    // The string is made with its size, so zero bytes count in comparisons. For example, 300
    // becomes 2C 01 00 00, and different reads get different tags.
    std::string bytes(4, '\0');
    for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((id >> (8 * i)) & 0xFF);
    return bytes;
}

// What the listener saw of one delivered buffer.
struct Seen {
    std::string bytes;
    uint32_t flags;
    std::exception_ptr error;
};

// Records every delivery and failure report.
class RecordingListener : public IRawConnectionEventListener, public Util::RefCountedObject {
public:
    Util::IRefCountedObject* GetRefCountedObject() override { return this; }

    void OnBuffersReceived(RawConnection*, ReceivedBuffers* received) override {
        // Bytes, flags and failure are copied during the call. The listener takes no reference on
        // the buffers, so they may go back to the pool once it returns.
        std::vector<Seen> batch;
        for (int i = 0; i < received->count; ++i) {
            Util::IBuffer* buffer = received->buffers[i];
            batch.push_back(Seen{std::string(buffer->GetData() + buffer->GetOffset(),
                                             static_cast<size_t>(buffer->GetLength())),
                                 buffer->GetFlags(), buffer->GetError()});
        }
        // Taken after the copying, so that only the update of the records is guarded.
        std::lock_guard<std::mutex> lock(mutex_);
        batches_.push_back(batch);
        threads_.push_back(Util::CurrentThreadId());
        total_ += batch.size();
    }

    void OnError(RawConnection*, const std::exception& error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(error.what());
    }

    // Returns a copy made under the lock, so a test can walk through it while further deliveries
    // arrive.
    std::vector<std::vector<Seen>> Batches() {
        std::lock_guard<std::mutex> lock(mutex_);
        return batches_;
    }
    std::vector<Seen> All() {
        // Joins the batches in delivery order. Batches() takes the lock itself, so it must not be
        // held here: the mutex is not recursive.
        std::vector<Seen> all;
        for (const std::vector<Seen>& batch : Batches()) {
            all.insert(all.end(), batch.begin(), batch.end());
        }
        return all;
    }
    std::vector<size_t> BatchSizes() {
        std::vector<size_t> sizes;
        for (const std::vector<Seen>& batch : Batches()) sizes.push_back(batch.size());
        return sizes;
    }
    // Has one entry per batch, not per buffer, so it is indexed like Batches().
    std::vector<uint32_t> Threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    // Counts buffers over all batches, error and end-of-stream buffers included. It returns false
    // when the time runs out.
    bool WaitForBuffers(size_t count) {
        return WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex_);
                return total_ >= count;
            },
            kWaitMs);
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<Seen>> batches_;  // guarded by mutex_
    std::vector<uint32_t> threads_;           // guarded by mutex_
    std::vector<std::string> errors_;         // guarded by mutex_
    size_t total_ = 0;                        // guarded by mutex_
};

// A read-buffer pool that hands out a given number of buffers, then fails
// every allocation with "Reached pool limit" until allowed again.
class RationedPool : public Util::IBufferPool {
public:
    // Starts with no ration, so allocations fail until Allow is called.
    explicit RationedPool(Util::IBufferPool* pool) : pool_(pool), left_(0) {}
    // Sets the ration anew; it does not add to what was left.
    void Allow(int buffers) { left_.store(buffers); }
    Util::IBuffer* Allocate(unsigned size, bool exactSize, bool noThrow) override {
        // fetch_sub returns the value before the subtraction. With one buffer left, the first call
        // sees 1 and goes on, the next sees 0, puts its count back and fails. Without putting it
        // back, repeated failures would push the counter further below zero.
        if (left_.fetch_sub(1) <= 0) {
            left_.fetch_add(1);
            if (noThrow) return nullptr;
            throw std::runtime_error("Reached pool limit");
        }
        return pool_->Allocate(size, exactSize, noThrow);
    }
    // Freeing does not renew the ration, which limits allocations made rather than buffers in use.
    void Free(Util::IBuffer* buffer) override { pool_->Free(buffer); }

private:
    Util::IBufferPool* pool_;
    std::atomic<int> left_;
};

// Exposes the failure report.
class ReportingRawConnection : public RawConnection {
public:
    using RawConnection::RawConnection;
    using RawConnection::ReportError;
};

// Holds one reference each on the stream and the listener and gives them up in TearDown, after the
// counts have been checked. The pool is declared before the completion thread and so outlives it.
class RawConnectionTest : public ::testing::Test {
protected:
    RawConnectionTest()
        : pool_(1024, 1024, 65536, 1048576),
          stream_(new FakeStream("[fake][raw]")),
          factory_(new FakeStreamFactory(stream_)),
          listener_(new RecordingListener) {
        // Reads still parked when the stream is closed fail on this thread, so a test must wait
        // for it to be idle after Stop before checking counts.
        stream_->SetCloseThread(&completions_);
    }

    void TearDown() override {
        if (raw_ != nullptr) {
            // The order matters: Stop closes the stream and so fails the parked reads, WaitIdle
            // lets those failures run, and only then can the last reference go. Checking the pool
            // earlier could find buffers still in use.
            raw_->Stop();
            EXPECT_TRUE(completions_.WaitIdle(kWaitMs));
            // Calls the base class version on purpose. RawConnection's own ReleaseAndWait also
            // waits for the stream to go, and the fixture still holds it, so that wait would time
            // out.
            EXPECT_TRUE(raw_->RefCountedObject::ReleaseAndWait(kWaitMs));
            raw_ = nullptr;
        }
        EXPECT_EQ(0, pool_.GetBuffersInUse());
        EXPECT_EQ(0, stream_->OutstandingReadCount());
        EXPECT_EQ(0, stream_->OutstandingWriteCount());
        EXPECT_EQ(1, References(listener_));  // ours only
        listener_->Release();
        factory_.reset();
        stream_->Release();
    }

    // A raw connection over the fake stream with the recording listener.
    RawConnection* Make(int concurrentReads, Util::IBufferPool* pool = nullptr) {
        // A null pool means the fixture's own. Call this once per test, because a second call
        // would overwrite raw_ and leave the first connection unreleased, and fill info_
        // beforehand.
        raw_ = new ReportingRawConnection(info_, concurrentReads, pool != nullptr ? pool : &pool_,
                                          factory_.get());
        // With true, the connection takes a reference of its own and the fixture keeps its one.
        // With false, it takes over the caller's.
        raw_->SetListener(listener_, true);
        return raw_;
    }

    // Runs action on the completion thread and waits until it has run.
    void OnCompletionThread(std::function<void()> action) {
        // Once the thread is idle, deliveries made on it have finished too, so tests can check the
        // listener without polling. It also makes it sound for actions to capture the test's
        // locals by reference.
        completions_.Post(std::move(action));
        ASSERT_TRUE(completions_.WaitIdle(kWaitMs));
    }

    Util::MultiScaleBufferPool pool_;
    CompletionThread completions_;
    ConnectionInfo info_;
    FakeStream* stream_;
    std::unique_ptr<FakeStreamFactory> factory_;
    RecordingListener* listener_;
    ReportingRawConnection* raw_ = nullptr;
};

TEST_F(RawConnectionTest, MakesItsStreamWithTheFactoryAndIssuesNothing) {
    // Only the pipe name is set, so the printed text also shows that type and role default to pipe
    // and client.
    info_.pipeName = "1:terminal_api";
    Make(3);
    EXPECT_EQ(stream_, raw_->GetStream());
    EXPECT_EQ(1, factory_->CreateCount());
    EXPECT_EQ("[pipe][1:terminal_api][client]", factory_->LastInfo());
    EXPECT_EQ(0, stream_->BeginReadCount());
    // With false, no reference is handed out. If one were, the count in TearDown would not be 1.
    EXPECT_EQ(static_cast<IRawConnectionEventListener*>(listener_), raw_->GetListener(false));
}

TEST_F(RawConnectionTest, LaterReadsFinishingFirstWaitForTheFirst) {
    Make(3);
    raw_->Start();
    // The fake numbers reads from 0 in the order they were begun; these numbers select the read to
    // finish.
    EXPECT_EQ((std::vector<int>{0, 1, 2}), stream_->ParkedReads());
    for (int id = 0; id < 3; ++id) EXPECT_EQ(1024, stream_->ReadCountOffered(id));

    OnCompletionThread([&] {
        EXPECT_TRUE(stream_->CompleteRead(1, "bb"));
        EXPECT_TRUE(stream_->CompleteRead(2, "ccc"));
    });
    EXPECT_TRUE(listener_->Batches().empty());
    EXPECT_EQ(3, stream_->BeginReadCount());  // still three pending

    // Read 0 was holding back the other two, so its completion releases all three in a single
    // batch.
    OnCompletionThread([&] { EXPECT_TRUE(stream_->CompleteRead(0, "a")); });
    std::vector<std::vector<Seen>> batches = listener_->Batches();
    ASSERT_EQ(1u, batches.size());
    ASSERT_EQ(3u, batches[0].size());
    EXPECT_EQ("a", batches[0][0].bytes);
    EXPECT_EQ("bb", batches[0][1].bytes);
    EXPECT_EQ("ccc", batches[0][2].bytes);
    for (const Seen& seen : batches[0]) EXPECT_EQ(0u, seen.flags);
    // There is no hand-over to another thread: the thread that finished read 0 makes the delivery.
    EXPECT_EQ(completions_.ThreadId(), listener_->Threads()[0]);
    EXPECT_EQ((std::vector<int>{3, 4, 5}), stream_->ParkedReads());  // topped up again
}

TEST_F(RawConnectionTest, EndOfStreamComesAfterEarlierBuffersAndEndsReading) {
    Make(2);
    raw_->Start();
    OnCompletionThread([&] {
        // The end of the stream is seen first but must wait behind read 0, or the listener would
        // learn of the end before it had the last data.
        EXPECT_TRUE(stream_->CompleteReadEnd(1));
        EXPECT_TRUE(stream_->CompleteRead(0, "last words"));
    });
    std::vector<std::vector<Seen>> batches = listener_->Batches();
    ASSERT_EQ(1u, batches.size());
    ASSERT_EQ(2u, batches[0].size());
    EXPECT_EQ("last words", batches[0][0].bytes);
    EXPECT_EQ(0u, batches[0][0].flags);
    EXPECT_EQ("", batches[0][1].bytes);
    EXPECT_EQ(static_cast<uint32_t>(Util::kBufferEndOfStream), batches[0][1].flags);
    // No read is issued to replace the two that finished, since nothing can follow the end of the
    // stream.
    EXPECT_EQ(2, stream_->BeginReadCount());

    // Another Start after the end has no effect: no read, no second end-of-stream buffer and no
    // error.
    raw_->Start();
    EXPECT_EQ(2, stream_->BeginReadCount());
    EXPECT_EQ(1u, listener_->Batches().size());
    EXPECT_TRUE(listener_->Errors().empty());
}

TEST_F(RawConnectionTest, SeventyFinishedBuffersAreDeliveredAs32And32And6) {
    Make(70);
    raw_->Start();
    ASSERT_EQ(70, stream_->ParkedReadCount());
    OnCompletionThread([&] {
        // Finishing backwards keeps everything waiting for read 0. When that comes, 70 buffers are
        // ready at once and are cut into batches of at most 32: 32 + 32 + 6.
        for (int id = 69; id >= 0; --id) EXPECT_TRUE(stream_->CompleteRead(id, Tag(id)));
    });
    EXPECT_EQ((std::vector<size_t>{32, 32, 6}), listener_->BatchSizes());
    std::vector<Seen> all = listener_->All();
    ASSERT_EQ(70u, all.size());
    for (int id = 0; id < 70; ++id) EXPECT_EQ(Tag(id), all[static_cast<size_t>(id)].bytes) << id;
}

TEST_F(RawConnectionTest, ReadBeyondTheCapacityBecomesAnErrorBuffer) {
    Make(1);
    raw_->Start();
    // The buffer offers 1024 bytes, so a stream reporting 1025 claims one more than it was given.
    // The listener gets the failure with no bytes instead of a length past the end of the buffer.
    OnCompletionThread([&] { EXPECT_TRUE(stream_->CompleteReadReporting(0, 1025)); });
    std::vector<Seen> all = listener_->All();
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(static_cast<uint32_t>(Util::kBufferError), all[0].flags);
    EXPECT_EQ("", all[0].bytes);
    EXPECT_EQ("invalid data size", FailureText(all[0].error));
    // An error buffer ends the reading, so the finished read is not replaced.
    EXPECT_EQ(1, stream_->BeginReadCount());
}

TEST_F(RawConnectionTest, FailedReadBecomesAnErrorBufferWithTheFailureWhole) {
    Make(2);
    raw_->Start();
    OnCompletionThread([&] {
        EXPECT_TRUE(stream_->FailRead(0, std::make_exception_ptr(TransportFailure("pipe broken"))));
    });
    std::vector<Seen> all = listener_->All();
    // Only the failed read is delivered. Read 1 is still parked and is failed when TearDown stops
    // the connection.
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(static_cast<uint32_t>(Util::kBufferError), all[0].flags);
    // Rethrowing gives the original type, so the exception itself was passed on rather than
    // rebuilt from its text.
    EXPECT_THROW(std::rethrow_exception(all[0].error), TransportFailure);
    EXPECT_EQ("pipe broken", FailureText(all[0].error));
    EXPECT_EQ(2, stream_->BeginReadCount());
}

TEST_F(RawConnectionTest, StartWithoutListenerThrowsAndIssuesNothing) {
    Make(3);
    // Takes away the listener that Make had set.
    raw_->SetListener(nullptr, false);
    EXPECT_EQ("EventListener must be set before Start", ThrownText([&] { raw_->Start(); }));
    EXPECT_EQ(0, stream_->BeginReadCount());

    raw_->SetListener(listener_, true);
    raw_->Stop();  // drops the listener again
    EXPECT_EQ("EventListener must be set before Start", ThrownText([&] { raw_->Start(); }));
    EXPECT_EQ(0, stream_->BeginReadCount());
}

TEST_F(RawConnectionTest, BeginReadThrowingOnTheFirstReadWritesTheLineAndDeliversOneErrorBuffer) {
    Make(3);
    stream_->ThrowOnBeginRead(0, std::make_exception_ptr(TransportFailure("no more handles")));
    // Must exist before Start, because the line is written while Start runs.
    DebugOutputCapture debug;
    raw_->Start();
    EXPECT_EQ((std::vector<std::string>{
                  "[fake][raw] - no more handles(cpp\\messaging\\RawConnection(216)) "}),
              debug.Lines());
    std::vector<std::vector<Seen>> batches = listener_->Batches();
    ASSERT_EQ(1u, batches.size());
    // The failure arrives as an ordinary error buffer in the delivery order. OnError stays unused
    // here, as the last check shows.
    ASSERT_EQ(1u, batches[0].size());
    EXPECT_EQ(static_cast<uint32_t>(Util::kBufferError), batches[0][0].flags);
    EXPECT_THROW(std::rethrow_exception(batches[0][0].error), TransportFailure);
    EXPECT_EQ("no more handles", FailureText(batches[0][0].error));
    // Three reads were wanted, but the refused one stops the filling; reads 1 and 2 are not tried.
    EXPECT_EQ(1, stream_->BeginReadCount());
    EXPECT_EQ(0, pool_.GetBuffersInUse());
    EXPECT_EQ(1, References(raw_));  // the failed read left no reference
    EXPECT_TRUE(listener_->Errors().empty());
}

TEST_F(RawConnectionTest, ReadBeginFailingLaterComesAfterTheReadsBeforeIt) {
    Make(3);
    stream_->ThrowOnBeginRead(3, "refused");
    DebugOutputCapture debug;
    raw_->Start();
    // Finishing read 0 makes room for a new read, and that one, number 3, is refused.
    OnCompletionThread([&] { EXPECT_TRUE(stream_->CompleteRead(0, "x")); });
    // Read 3 was refused; its error buffer waits behind reads 1 and 2.
    EXPECT_EQ(4, stream_->BeginReadCount());
    EXPECT_EQ((std::vector<std::string>{
                  "[fake][raw] - refused(cpp\\messaging\\RawConnection(216)) "}),
              debug.Lines());
    // Read 2 finishes first and waits for read 1. The listener then gets x, y, z and last the
    // refusal.
    OnCompletionThread([&] {
        EXPECT_TRUE(stream_->CompleteRead(2, "z"));
        EXPECT_TRUE(stream_->CompleteRead(1, "y"));
    });
    std::vector<Seen> all = listener_->All();
    ASSERT_EQ(4u, all.size());
    EXPECT_EQ("x", all[0].bytes);
    EXPECT_EQ("y", all[1].bytes);
    EXPECT_EQ("z", all[2].bytes);
    EXPECT_EQ(static_cast<uint32_t>(Util::kBufferError), all[3].flags);
    EXPECT_EQ("refused", FailureText(all[3].error));
    // The refused attempt counts as the fourth; nothing is begun after it, although reads 1 and 2
    // have finished.
    EXPECT_EQ(4, stream_->BeginReadCount());
}

TEST_F(RawConnectionTest, AllocationFailureWithReadsOutstandingIsRetriedByTheNextCompletion) {
    RationedPool rationed(&pool_);
    // Enough for read 0 only; the second allocation fails inside Start. With a read still pending,
    // that is logged but not reported to the listener, because the next completion will try again.
    rationed.Allow(1);
    Make(2, &rationed);
    DebugOutputCapture debug;
    raw_->Start();
    EXPECT_EQ(1, stream_->BeginReadCount());
    EXPECT_EQ((std::vector<std::string>{
                  "[fake][raw] - Reached pool limit(cpp\\messaging\\RawConnection(216)) "}),
              debug.Lines());

    rationed.Allow(100);
    OnCompletionThread([&] { EXPECT_TRUE(stream_->CompleteRead(0, "a")); });
    // Both free places are filled. The new reads are numbered 1 and 2 because the failed
    // allocation did not get as far as BeginRead.
    EXPECT_EQ((std::vector<int>{1, 2}), stream_->ParkedReads());
    EXPECT_TRUE(listener_->Errors().empty());
}

TEST_F(RawConnectionTest, AllocationFailureWithNothingOutstandingIsReportedOncePerStart) {
    RationedPool rationed(&pool_);
    // The only buffer goes to read 0, so when that finishes there is none for the next read. With
    // nothing pending, no completion would come to try again, so the listener has to be told.
    rationed.Allow(1);
    Make(1, &rationed);
    DebugOutputCapture debug;
    raw_->Start();
    OnCompletionThread([&] { EXPECT_TRUE(stream_->CompleteRead(0, "a")); });
    // The data read is delivered, then the stall is reported.
    EXPECT_EQ(1u, listener_->All().size());
    EXPECT_EQ((std::vector<std::string>{"Reached pool limit"}), listener_->Errors());
    EXPECT_EQ(1u, debug.Lines().size());

    // A second failure before the next Start is not reported.
    raw_->ReportError(std::runtime_error("second failure"));
    EXPECT_EQ(1u, listener_->Errors().size());

    raw_->Start();  // re-arms the report; still no buffer to be had
    EXPECT_EQ((std::vector<std::string>{"Reached pool limit", "Reached pool limit"}),
              listener_->Errors());
    raw_->ReportError(std::runtime_error("third failure"));
    EXPECT_EQ(2u, listener_->Errors().size());
    // Start tried again, but without a buffer it could not begin a read.
    EXPECT_EQ(1, stream_->BeginReadCount());
}

TEST_F(RawConnectionTest, AfterStopCompletionsAreReleasedWithoutListenerCalls) {
    Make(3);
    raw_->Start();
    // Read 1 is finished but undelivered when Stop arrives, so Stop has to deal with a held buffer
    // as well as with two pending reads.
    OnCompletionThread([&] { EXPECT_TRUE(stream_->CompleteRead(1, "held behind read 0")); });
    EXPECT_EQ(2, References(listener_));  // ours and the raw connection's

    raw_->Stop();
    // Stop lets the listener go itself, without waiting for the pending reads.
    EXPECT_EQ(1, References(listener_));
    EXPECT_EQ(1, stream_->CloseCount());
    ASSERT_TRUE(completions_.WaitIdle(kWaitMs));  // reads 0 and 2 fail there
    EXPECT_EQ(0, stream_->OutstandingReadCount());
    // This includes the buffer of read 1, which was finished but is no longer delivered.
    EXPECT_EQ(0, pool_.GetBuffersInUse());
    EXPECT_TRUE(listener_->Batches().empty());
    EXPECT_TRUE(listener_->Errors().empty());
    // The reads that fail after Stop are not replaced.
    EXPECT_EQ(3, stream_->BeginReadCount());
    EXPECT_EQ(1, References(raw_));
}

TEST_F(RawConnectionTest, ReadsFollowTheBufferOptimizer) {
    Make(1);
    Util::BufferOptimizer* optimizer = new Util::BufferOptimizer;
    raw_->SetBufferOptimizer(optimizer);
    // The connection adds a reference of its own, so the test must still release the one it
    // created.
    EXPECT_EQ(2, References(optimizer));
    raw_->Start();
    EXPECT_EQ(1024, stream_->ReadCountOffered(0));
    // The read fills the whole 1024 bytes offered, which doubles the size for the next one to
    // 2048.
    OnCompletionThread([&] { EXPECT_TRUE(stream_->CompleteRead(0, std::string(1024, 'f'))); });
    EXPECT_EQ(2048u, optimizer->GetReadSize());  // a full read grows the size
    EXPECT_EQ(2048, stream_->ReadCountOffered(1));

    Util::BufferOptimizer* next = new Util::BufferOptimizer;
    raw_->SetBufferOptimizer(next);
    EXPECT_EQ(1, References(optimizer));  // the old one was released
    // This was the last reference, so the connection must not use the old optimizer from here on,
    // although read 1 was sized by it.
    optimizer->Release();
    // Read 1 still has its 2048 bytes; the new optimizer takes effect with the read after it,
    // which starts from 1024 again.
    OnCompletionThread([&] { EXPECT_TRUE(stream_->CompleteRead(1, "half")); });
    EXPECT_EQ(1024, stream_->ReadCountOffered(2));
    next->Release();
}

TEST_F(RawConnectionTest, WritesHoldAReferenceUntilTheyEnd) {
    Make(1);
    struct Case {
        const char* name;
        bool throwOnBegin;
        bool failLater;
        const char* expectedText;
    } cases[] = {
        {"completes", false, false, ""},
        {"fails later", false, true, "write failed"},
        {"begin throws", true, false, "begin refused"},
    };
    // Counts the attempts to begin a write, refused ones included, and picks the attempt that is
    // to throw.
    int writeNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.throwOnBegin) stream_->ThrowOnBeginWrite(writeNumber, "begin refused");
        Util::IAsyncResult* result = nullptr;
        // Offset 1 and length 5 cut "hello" out of "xhello".
        std::string text = ThrownText(
            [&] { result = raw_->BeginWrite("xhello", 1, 5, nullptr, nullptr, nullptr); });
        ++writeNumber;
        if (c.throwOnBegin) {
            EXPECT_EQ(c.expectedText, text);
            // A write that could not begin must give back its reference at once, since no EndWrite
            // will follow.
            EXPECT_EQ(1, References(raw_));
            continue;
        }
        // The second reference belongs to the pending write and keeps the connection alive until
        // it is over.
        EXPECT_EQ(2, References(raw_));
        int id = stream_->ParkedWrites().at(0);
        if (c.failLater) {
            EXPECT_TRUE(stream_->FailWrite(id, "write failed"));
        } else {
            EXPECT_TRUE(stream_->CompleteWrite(id));
        }
        // A failed write has to be ended as well: EndWrite throws the failure, and the reference
        // is gone afterwards either way.
        EXPECT_EQ(c.expectedText, ThrownText([&] { EXPECT_EQ(0, raw_->EndWrite(result)); }));
        EXPECT_EQ(1, References(raw_));
    }
    // Only two entries, because the refused write did not reach the stream. The one that failed
    // later is recorded.
    EXPECT_EQ((std::vector<std::string>{"hello", "hello"}), stream_->Writes());
}

TEST_F(RawConnectionTest, BufferWriteSendsTheHeldBytes) {
    Make(1);
    stream_->SetWriteMode(FakeStream::kCompleteWritesNow);
    Util::IBuffer* buffer = pool_.Allocate(0, false, false);
    std::memcpy(buffer->GetData(), "0123456789", 10);
    // Start 2 and an exclusive end of 7 leave five of the ten bytes, "23456".
    buffer->SetStart(2);
    buffer->SetEnd(7);
    Util::IAsyncResult* result = raw_->BeginWrite(buffer, nullptr, nullptr, nullptr);
    raw_->EndWrite(result);
    // Gives back the test's own reference, after the write has ended. TearDown finds a buffer in
    // use if any reference is left.
    buffer->Release();
    EXPECT_EQ("23456", stream_->WrittenBytes());
}

// A fake stream that tells when it is destroyed.
class WatchedStream : public FakeStream {
public:
    explicit WatchedStream(std::atomic<bool>* gone) : FakeStream("[fake][watched]"), gone_(gone) {}
    // The flag is written from the destructor, so it must outlive the stream.
    ~WatchedStream() override { gone_->store(true); }

private:
    std::atomic<bool>* gone_;
};

TEST_F(RawConnectionTest, ReleaseAndWaitWaitsForTheConnectionAndItsStream) {
    struct Case {
        const char* name;
        bool testHoldsStream;
        bool expected;
    } cases[] = {
        {"stream held elsewhere", true, false},
        {"stream held by the raw connection only", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> streamGone(false);
        WatchedStream* stream = new WatchedStream(&streamGone);
        stream->SetCloseThread(&completions_);
        RawConnection* raw = nullptr;
        {
            // The factory lives only in this block, so that it cannot keep the stream alive during
            // the wait below.
            FakeStreamFactory factory(stream);
            raw = new RawConnection(info_, 2, &pool_, &factory);
        }
        // Gives up the test's reference, which leaves the raw connection as the only holder.
        if (!c.testHoldsStream) stream->Release();
        raw->SetListener(listener_, true);
        raw->Start();
        raw->Stop();  // the two reads fail on the completion thread, which waits for nothing
        // Returns true only once the stream has gone as well. The case expected to fail has to sit
        // out its whole timeout, so that is just 100 ms. The reference is given up in both cases,
        // so raw must not be used afterwards.
        EXPECT_EQ(c.expected, raw->ReleaseAndWait(c.expected ? kWaitMs : 100));
        ASSERT_TRUE(completions_.WaitIdle(kWaitMs));
        EXPECT_EQ(!c.testHoldsStream, streamGone.load());
        if (c.testHoldsStream) {
            EXPECT_EQ(0, stream->OutstandingReadCount());
            EXPECT_EQ(1, References(stream));  // the raw connection is gone
            stream->Release();
            EXPECT_TRUE(streamGone.load());
        }
    }
}

// Owns the raw connection, as the connection does, and lets it go from its
// destructor. Each delivery runs the hook after recording.
class OwningListener : public RecordingListener {
public:
    // Deliveries are numbered from 1.
    typedef std::function<void(int delivery, RawConnection*, ReceivedBuffers*)> Hook;

    OwningListener(std::atomic<bool>* gone, Hook hook) : gone_(gone), hook_(std::move(hook)) {}
    // Listener and connection hold each other until Stop makes the connection drop its listener;
    // then this destructor can run and release the connection. The flag is set last, so whoever
    // sees it knows that the reference has been given up.
    ~OwningListener() override {
        if (owned_ != nullptr) owned_->Release();
        gone_->store(true);
    }
    void Own(RawConnection* raw) { owned_ = raw; }

    void OnBuffersReceived(RawConnection* sender, ReceivedBuffers* received) override {
        RecordingListener::OnBuffersReceived(sender, received);
        // The counter is atomic because a second delivery can start on another thread while the
        // first is still in its hook.
        hook_(++deliveries_, sender, received);
    }

private:
    std::atomic<bool>* gone_;
    Hook hook_;
    RawConnection* owned_ = nullptr;
    std::atomic<int> deliveries_{0};
};

// The connection's way: the first delivery gives the dispatcher up, so the
// second runs on a thread-pool worker, where the connection is stopped and
// its last reference goes when that delivery lets its listener go.
TEST_F(RawConnectionTest, ReleasedFromInsideItsOwnDeliveryItGoesWithoutWaitingForItself) {
    std::atomic<bool> listenerGone(false);
    std::atomic<bool> secondStarted(false);
    std::atomic<uint32_t> secondThread(0);
    std::mutex sizesMutex;
    std::vector<int> sizes;  // guarded by sizesMutex
    stream_->SetCloseThread(nullptr);  // the stopped reads fail on the stopping thread
    OwningListener* owner = new OwningListener(
        &listenerGone, [&](int delivery, RawConnection* sender, ReceivedBuffers* received) {
            {
                std::lock_guard<std::mutex> lock(sizesMutex);
                sizes.push_back(received->count);
            }
            if (delivery == 1) {
                // Gives up the right to deliver while still inside the call. Without this, the
                // second batch could not start and the wait below would time out.
                received->lockReleaseToken->Release();
                // Not a completion the thread waits for: a thread-pool worker.
                EXPECT_TRUE(WaitUntil([&] { return secondStarted.load(); }, kWaitMs));
            } else {
                secondThread.store(Util::CurrentThreadId());
                secondStarted.store(true);
                // Until the first delivery's read has let the connection go.
                EXPECT_TRUE(completions_.WaitIdle(kWaitMs));
                // Drops the connection's reference on this listener in the middle of a delivery to
                // it. The objects must survive until the call returns and then go without waiting
                // for that same call.
                sender->Stop();
            }
        });
    // With 40 reads, a batch limit of 32 leaves exactly one more delivery, of 8. The connection is
    // not stored in raw_, so TearDown does not try to stop it again.
    RawConnection* raw = new RawConnection(info_, 40, &pool_, factory_.get());
    owner->Own(raw);                   // takes over the creation reference
    raw->SetListener(owner, false);    // and the raw connection the listener's
    raw->Start();
    completions_.Post([&] {
        for (int id = 39; id >= 0; --id) EXPECT_TRUE(stream_->CompleteRead(id, Tag(id)));
    });
    // Both objects may be gone by now, so only the outside flag and the pool can be asked.
    ASSERT_TRUE(WaitUntil([&] { return listenerGone.load() && pool_.GetBuffersInUse() == 0; },
                          kWaitMs));
    EXPECT_NE(completions_.ThreadId(), secondThread.load());
    std::lock_guard<std::mutex> lock(sizesMutex);
    EXPECT_EQ((std::vector<int>{32, 8}), sizes);
    EXPECT_EQ(0, stream_->OutstandingReadCount());
    // 40 reads from Start and the 40 that replaced them.
    EXPECT_EQ(80, stream_->BeginReadCount());
}

TEST_F(RawConnectionTest, CompletionsRacingOnSeveralThreadsKeepTheOrder) {
    const int kReads = 3000;
    const int kThreads = 4;
    Make(8);
    raw_->Start();
    // Lets one failing thread stop the others, which would otherwise sit out the full wait for
    // reads that no longer come.
    std::atomic<bool> failed(false);
    std::vector<std::thread> completers;
    for (int t = 0; t < kThreads; ++t) {
        completers.emplace_back([&, t] {
            // The threads take turns by number: thread 1 finishes reads 1, 5, 9 and so on.
            // Neighbouring reads are thus finished by different threads, which puts the ordering
            // under strain.
            for (int id = t; id < kReads && !failed.load(); id += kThreads) {
                // Only eight reads are pending at a time, so a thread may have to wait until its
                // next read has been issued.
                if (!stream_->WaitForParkedRead(id, kWaitMs) ||
                    !stream_->CompleteRead(id, Tag(id))) {
                    failed.store(true);
                }
            }
        });
    }
    for (std::thread& completer : completers) completer.join();
    ASSERT_FALSE(failed.load());
    ASSERT_TRUE(listener_->WaitForBuffers(kReads));
    std::vector<Seen> all = listener_->All();
    ASSERT_EQ(static_cast<size_t>(kReads), all.size());
    for (int id = 0; id < kReads; ++id) {
        ASSERT_EQ(Tag(id), all[static_cast<size_t>(id)].bytes) << id;
        ASSERT_EQ(0u, all[static_cast<size_t>(id)].flags);
    }
    for (size_t size : listener_->BatchSizes()) {
        EXPECT_GE(size, 1u);
        EXPECT_LE(size, 32u);
    }
    // The reads that replaced the last ones delivered are still parked, so the racing threads
    // neither lost nor added a place.
    EXPECT_EQ(8, stream_->ParkedReadCount());
}

// A read failing on one thread while the read before it completes on
// another: whichever thread moves the failed read on, the failure it
// delivers is complete.
TEST_F(RawConnectionTest, FailureRacingAnEarlierCompletionArrivesWhole) {
    // Made here and held to the end: the last holder of the failure stays on
    // this thread, where the sanitizer can follow it.
    std::exception_ptr failure = std::make_exception_ptr(TransportFailure("reset by peer"));
    FakeStream* stream = nullptr;
    RawConnection* raw = nullptr;
    RecordingListener* listener = nullptr;
    UtilTest::RaceRound race;
    // Each round gets a new stream, connection and listener, because the failure ends the reading
    // for good.
    race.setup = [&](int) {
        stream = new FakeStream("[fake][race]");
        FakeStreamFactory factory(stream);
        raw = new RawConnection(info_, 2, &pool_, &factory);
        listener = new RecordingListener;
        raw->SetListener(listener, true);
        raw->Start();
    };
    race.first = [&](int) { EXPECT_TRUE(stream->CompleteRead(0, "data")); };
    race.second = [&](int) { EXPECT_TRUE(stream->FailRead(1, failure)); };
    race.check = [&](int round) {
        // Either thread may make the delivery, and as one batch or two, so the number of buffers
        // is awaited rather than the end of a call.
        ASSERT_TRUE(listener->WaitForBuffers(2)) << round;
        std::vector<Seen> all = listener->All();
        ASSERT_EQ(2u, all.size()) << round;
        EXPECT_EQ("data", all[0].bytes);
        EXPECT_EQ(static_cast<uint32_t>(Util::kBufferError), all[1].flags);
        // Compares the exception pointers, so it must be the same exception object and not a copy
        // with equal text.
        EXPECT_EQ(failure, all[1].error);
        raw->Stop();  // a read issued after read 0 fails here
        // The base class version again, because the test still holds the stream at this point.
        EXPECT_TRUE(raw->RefCountedObject::ReleaseAndWait(kWaitMs));
        EXPECT_EQ(1, References(listener));
        listener->Release();
        stream->Release();
    };
    // Whether the two threads really meet depends on timing, so the race is repeated 300 times.
    EXPECT_TRUE(UtilTest::RunRace(300, race));
    EXPECT_EQ(0, pool_.GetBuffersInUse());
}

}  // namespace
}  // namespace Messaging
}  // namespace Vantrel
