/*
 * Tests the composite result that joins several writes into one send, from its first reference to
 * its return to the pool. BeginSend allocates a composite, begins one write per part with it as
 * the state, and then starts it on the begun parts. Completing or failing the parked writes of the
 * fake stream drives it to completion, and EndSend waits, rethrows a failure and gives up the last
 * reference. The pool and its in-use count are shared by the tests, so each must leave the count
 * at zero, which the fixture checks before and after.
 */
#include <messaging/CompositeAsyncResult.h>

#include <messaging/RawConnection.h>

#include <FakeStream.h>
#include <UtilTestSupport.h>

#include <util/Platform.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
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
using UtilTest::ThrownText;
using UtilTest::WaitUntil;

// Upper bound for each wait, so that a send that never completes fails its test instead of hanging
// it.
const int kWaitMs = 10000;

// A failure of a type of its own, to see that it arrives whole.
class PartFailure : public std::runtime_error {
public:
    explicit PartFailure(const std::string& text) : std::runtime_error(text) {}
};

// The references now held on a counted object, the caller's included.
int References(Util::IRefCountedObject* object) {
    // AddRef's result includes the reference just taken, hence the subtraction: with one holder it
    // returns 2 and the function gives 1.
    int count = object->AddRef();
    object->Release();
    return count - 1;
}

// What the caller's callback saw.
struct CallbackLog {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> thread{0};
    std::atomic<bool> synchronous{false};
};

void RecordCallback(Util::IAsyncResult* result) {
    CallbackLog* log = static_cast<CallbackLog*>(result->GetState());
    log->thread.store(Util::CurrentThreadId());
    log->synchronous.store(result->IsCompletedSynchronously());
    // Counted last, so a thread that reads calls as 1 also finds the thread and synchronous values
    // already stored.
    log->calls.fetch_add(1);
}

void StartWith(CompositeAsyncResult* composite, std::vector<Util::IAsyncResult*>& parts,
               RawConnection* raw) {
    // The array form takes up to kMaxArrayParts parts and longer sends go to the list. Callers
    // need at least one part, because an empty vector would take the array branch and StartArray
    // throws for a count of 0.
    if (parts.size() <= static_cast<size_t>(CompositeAsyncResult::kMaxArrayParts)) {
        composite->StartArray(parts.data(), static_cast<int>(parts.size()), raw);
    } else {
        composite->StartList(parts, raw);
    }
}

// Begins a send of one write per part the way a connection does. Returns the
// composite with the reference that EndSend gives up, or throws what a
// part's begin threw (the parts already begun are still ended).
CompositeAsyncResult* BeginSend(RawConnection* raw, const std::vector<std::string>& parts,
                                Util::AsyncCallback callback, void* state) {
    CompositeAsyncResult* composite = gCompositeAsyncResultPool.Allocate(false);
    composite->AddRef();  // the completion's
    composite->AddRef();  // EndSend's
    // Must come before the first BeginWrite: a write may complete inside that call and reach
    // PartCallback with this composite as its state, before it has been started.
    composite->Prepare(static_cast<int>(parts.size()));
    std::vector<Util::IAsyncResult*> begun;
    try {
        for (const std::string& part : parts) {
            begun.push_back(raw->BeginWrite(part.data(), 0, static_cast<int>(part.size()),
                                            &CompositeAsyncResult::PartCallback, raw, composite));
        }
    } catch (const std::exception& e) {
        // With no part begun, nothing will ever complete the composite, so all three references
        // are given up here: the allocation's, the completion's and EndSend's.
        if (begun.empty()) {
            composite->Release();
            composite->Release();
            composite->Release();
            throw;
        }
        // Called while the handler is active, since only then can the composite keep the exception
        // itself and not just its text.
        composite->SetFirstError(e);
        composite->SetCallback(nullptr, nullptr, nullptr);
        // Starts on the begun parts only, which can be fewer than Prepare was told: if the third
        // of four fails, Prepare got 4 and the start gets 2. The completion's reference keeps the
        // composite alive until those two are ended.
        StartWith(composite, begun, raw);
        composite->Release();  // EndSend's: the caller never ends this send
        composite->Release();  // the allocation's
        throw;
    }
    // Set before the start, because the start itself completes the send and runs the callback when
    // all the parts are already done.
    composite->SetCallback(callback, state, nullptr);
    StartWith(composite, begun, raw);
    composite->Release();  // the allocation's
    return composite;
}

// Waits for the send (rethrowing its failure) and gives up EndSend's reference.
void EndSend(CompositeAsyncResult* composite) {
    // Releases on every way out, including when Wait rethrows the send's failure or the time runs
    // out.
    Util::ScopedRelease reference(composite);
    if (!composite->Wait(kWaitMs)) throw std::runtime_error("send did not complete in time");
}

// Makes parts of differing length and letter, so that lost or reordered bytes show up in the
// joined text. Parts(3) gives "a", "bb" and "ccc"; the letters start over at index 26, which gives
// "aaa".
std::vector<std::string> Parts(int count) {
    std::vector<std::string> parts;
    for (int i = 0; i < count; ++i) {
        size_t length = static_cast<size_t>(1 + i % 3);
        parts.push_back(std::string(length, static_cast<char>('a' + i % 26)));
    }
    return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& part : parts) all += part;
    return all;
}

class CompositeAsyncResultTest : public ::testing::Test {
protected:
    CompositeAsyncResultTest()
        : stream_(new FakeStream("[fake][composite]")), factory_(new FakeStreamFactory(stream_)) {
        raw_ = new RawConnection(ConnectionInfo(), 1, nullptr, factory_.get());
    }

    void SetUp() override { ASSERT_EQ(0, gCompositeAsyncResultPool.GetObjectsInUse()); }

    void TearDown() override {
        EXPECT_TRUE(WaitUntil([] { return gCompositeAsyncResultPool.GetObjectsInUse() == 0; },
                              kWaitMs));
        EXPECT_EQ(0, stream_->OutstandingWriteCount());
        EXPECT_EQ(1, References(raw_));  // every write was ended
        raw_->Release();
        factory_.reset();
        stream_->Release();
    }

    CompletionThread completions_;
    // Declared before factory_, which is built from it: members are initialized in the order of
    // their declaration.
    FakeStream* stream_;
    std::unique_ptr<FakeStreamFactory> factory_;
    RawConnection* raw_;
};

TEST_F(CompositeAsyncResultTest, PartsCompletedBeforeTheStartCompleteItOnTheStartingThread) {
    // Each write now completes inside BeginWrite instead of staying parked, so all three are done
    // before StartWith runs.
    stream_->SetWriteMode(FakeStream::kCompleteWritesNow);
    CallbackLog log;
    std::vector<std::string> parts = Parts(3);
    CompositeAsyncResult* composite = BeginSend(raw_, parts, &RecordCallback, &log);
    EXPECT_EQ(1, log.calls.load());
    EXPECT_EQ(Util::CurrentThreadId(), log.thread.load());
    EXPECT_TRUE(log.synchronous.load());
    EXPECT_TRUE(composite->IsCompletedSynchronously());
    EXPECT_EQ(1, gCompositeAsyncResultPool.GetObjectsInUse());  // EndSend's reference
    EndSend(composite);
    EXPECT_EQ(0, gCompositeAsyncResultPool.GetObjectsInUse());
    EXPECT_EQ(Joined(parts), stream_->WrittenBytes());
}

TEST_F(CompositeAsyncResultTest, SecondPartFailingEndsEveryPartAndFailsWithItsException) {
    CallbackLog log;
    CompositeAsyncResult* composite = BeginSend(raw_, Parts(3), &RecordCallback, &log);
    EXPECT_EQ(3, stream_->ParkedWriteCount());
    completions_.Post([&] {
        EXPECT_TRUE(stream_->CompleteWrite(0));
        // Passed as an exception pointer so that the type survives; the later failure of write 2
        // must not replace this one.
        EXPECT_TRUE(
            stream_->FailWrite(1, std::make_exception_ptr(PartFailure("pipe is being closed"))));
        EXPECT_TRUE(stream_->FailWrite(2, "a later failure"));
    });
    ASSERT_TRUE(completions_.WaitIdle(kWaitMs));
    EXPECT_EQ(1, log.calls.load());
    EXPECT_EQ(completions_.ThreadId(), log.thread.load());
    EXPECT_FALSE(log.synchronous.load());
    EXPECT_EQ(0, stream_->OutstandingWriteCount());  // all three ended
    try {
        EndSend(composite);
        ADD_FAILURE() << "EndSend did not throw";
    } catch (const PartFailure& e) {
        EXPECT_STREQ("pipe is being closed", e.what());
    }
}

TEST_F(CompositeAsyncResultTest, FortyPartsUseTheListAndCompleteOnceAfterTheLast) {
    CallbackLog log;
    std::vector<std::string> parts = Parts(40);
    CompositeAsyncResult* composite = BeginSend(raw_, parts, &RecordCallback, &log);
    completions_.Post([&] {
        for (int id = 0; id < 39; ++id) EXPECT_TRUE(stream_->CompleteWrite(id));
    });
    ASSERT_TRUE(completions_.WaitIdle(kWaitMs));
    EXPECT_FALSE(composite->IsCompleted());
    EXPECT_EQ(0, log.calls.load());
    // A completed write stays outstanding until it is ended. A count of 40 after 39 completions
    // shows that no part is ended before the last one completes.
    EXPECT_EQ(40, stream_->OutstandingWriteCount());

    completions_.Post([&] { EXPECT_TRUE(stream_->CompleteWrite(39)); });
    ASSERT_TRUE(completions_.WaitIdle(kWaitMs));
    EXPECT_EQ(1, log.calls.load());
    EXPECT_FALSE(log.synchronous.load());
    EndSend(composite);
    EXPECT_EQ(Joined(parts), stream_->WrittenBytes());
}

TEST_F(CompositeAsyncResultTest, ArrayStartTakesOneTo32Parts) {
    // One slot more than the limit, so that even the largest count tried stays within the array.
    Util::IAsyncResult* parts[CompositeAsyncResult::kMaxArrayParts + 1] = {};
    for (int count : {0, -1, CompositeAsyncResult::kMaxArrayParts + 1}) {
        CompositeAsyncResult* composite = gCompositeAsyncResultPool.Allocate(false);
        composite->Prepare(count);
        EXPECT_EQ("internal error", ThrownText([&] { composite->StartArray(parts, count, raw_); }))
            << count;
        EXPECT_FALSE(composite->IsCompleted());
        // The refused start never completes, so no completion's reference was taken and this
        // single release returns the composite.
        composite->Release();
    }
}

TEST_F(CompositeAsyncResultTest, ReturnsToThePoolAfterBothReleasesInEitherOrder) {
    CompositeAsyncResult* first = nullptr;
    for (bool completionFirst : {true, false}) {
        SCOPED_TRACE(completionFirst ? "completion first" : "EndSend's release first");
        CompositeAsyncResult* composite = BeginSend(raw_, Parts(2), nullptr, nullptr);
        if (first == nullptr) first = composite;
        EXPECT_EQ(first, composite);  // the released one is taken again
        EXPECT_EQ(1, gCompositeAsyncResultPool.GetObjectsInUse());
        if (completionFirst) {
            EXPECT_EQ(2, stream_->CompleteAllWrites());
            EXPECT_TRUE(composite->IsCompleted());
            EXPECT_EQ(1, gCompositeAsyncResultPool.GetObjectsInUse());
            EndSend(composite);
        } else {
            // From here only the completion's reference keeps the composite alive. Completing the
            // writes returns it to the pool, so it must not be touched after that.
            composite->Release();  // EndSend's, before anything completed
            EXPECT_EQ(1, gCompositeAsyncResultPool.GetObjectsInUse());
            EXPECT_EQ(2, stream_->CompleteAllWrites());
        }
        EXPECT_EQ(0, gCompositeAsyncResultPool.GetObjectsInUse());
    }
}

TEST_F(CompositeAsyncResultTest, FailedBeginOfAPartLeaksNothing) {
    struct Case {
        const char* name;
        int failingPart;
        int parts;
    } cases[] = {
        {"first part", 0, 3},
        {"third of four", 2, 4},
        {"35th of 40", 34, 40},
    };
    int writesSoFar = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes are numbered across the whole test, and a begin that throws uses up a number too.
        // The three cases therefore fail writes 0, 1 + 2 = 3 and 4 + 34 = 38.
        stream_->ThrowOnBeginWrite(writesSoFar + c.failingPart,
                                   std::make_exception_ptr(PartFailure("no buffer space")));
        CallbackLog log;
        try {
            BeginSend(raw_, Parts(c.parts), &RecordCallback, &log);
            ADD_FAILURE() << "BeginSend did not throw";
        } catch (const PartFailure& e) {
            EXPECT_STREQ("no buffer space", e.what());
        }
        writesSoFar += c.failingPart + 1;
        EXPECT_EQ(c.failingPart, stream_->ParkedWriteCount());
        // When the first part fails the composite is back at once; otherwise the completion's
        // reference holds it until the begun writes complete.
        EXPECT_EQ(c.failingPart == 0 ? 0 : 1, gCompositeAsyncResultPool.GetObjectsInUse());
        EXPECT_EQ(c.failingPart, stream_->CompleteAllWrites());  // the parts begun are ended
        EXPECT_EQ(0, gCompositeAsyncResultPool.GetObjectsInUse());
        EXPECT_EQ(0, stream_->OutstandingWriteCount());
        EXPECT_EQ(1, References(raw_));
        EXPECT_EQ(0, log.calls.load());  // the caller's callback was dropped
    }
}

TEST_F(CompositeAsyncResultTest, FirstErrorKeepsTheHandledExceptionWhole) {
    // Outside a catch, only the text can be kept.
    std::logic_error notThrown("kept as text");
    CompositeAsyncResult* composite = gCompositeAsyncResultPool.Allocate(false);
    composite->Prepare(0);
    composite->SetFirstError(notThrown);
    composite->AddRef();  // the completion's
    // Unlike StartArray, StartList accepts no parts and completes at once. That uses up the
    // completion's reference, and the allocation's keeps the composite valid for the waits below.
    composite->StartList({}, raw_);
    EXPECT_EQ("kept as text", ThrownText([&] { composite->Wait(0); }));
    // A logic_error is not a runtime_error, so this shows that the original type was lost. Wait
    // throws again on each call.
    EXPECT_THROW(composite->Wait(0), std::runtime_error);
    composite->Release();

    composite = gCompositeAsyncResultPool.Allocate(false);
    composite->Prepare(0);
    try {
        throw PartFailure("kept whole");
    } catch (const std::exception& e) {
        // The parameter is seen only as a std::exception, yet Wait later throws a PartFailure,
        // because the call is made inside the handler.
        composite->SetFirstError(e);
    }
    composite->AddRef();  // the completion's
    composite->StartList({}, raw_);
    EXPECT_TRUE(composite->IsCompletedSynchronously());
    EXPECT_THROW(composite->Wait(0), PartFailure);
    EXPECT_EQ("kept whole", ThrownText([&] { composite->Wait(0); }));
    composite->Release();
}

TEST_F(CompositeAsyncResultTest, CompletionsInRandomOrderCompleteOnce) {
    const int kRounds = 300;
    const int kCompleters = 3;
    std::atomic<bool> stop(false);
    std::atomic<int> failures(0);
    // The failures the completers give to some writes. Made and destroyed
    // here: the sanitizer cannot see the standard library's count of an
    // exception's holders, so the last holder stays on this thread.
    std::vector<std::exception_ptr> writeFailures;
    for (int i = 0; i < 4; ++i) {
        writeFailures.push_back(
            std::make_exception_ptr(PartFailure("write failed (" + std::to_string(i) + ")")));
    }
    std::vector<std::thread> completers;
    for (int t = 0; t < kCompleters; ++t) {
        completers.emplace_back([&, t] {
            // Each completer has its own generator, as std::mt19937 may not be shared between
            // threads without a lock. The fixed seeds repeat the drawn numbers, but not the
            // interleaving of the threads.
            std::mt19937 random(1234u + static_cast<unsigned>(t));
            while (!stop.load()) {
                std::vector<int> parked = stream_->ParkedWrites();
                if (parked.empty()) {
                    std::this_thread::yield();
                    continue;
                }
                int id = parked[random() % parked.size()];
                if (random() % 7 == 0) {
                    // The result is ignored here and below, since another completer may have
                    // finished the same write after the list of parked ones was read.
                    stream_->FailWrite(id, writeFailures[random() % writeFailures.size()]);
                } else {
                    stream_->CompleteWrite(id);
                }
            }
        });
    }
    std::mt19937 random(99);
    for (int round = 0; round < kRounds && failures.load() == 0; ++round) {
        CallbackLog log;
        // Gives 1 to 40 parts, so the rounds cover both the array and the list.
        int count = 1 + static_cast<int>(random() % 40);
        CompositeAsyncResult* composite = BeginSend(raw_, Parts(count), &RecordCallback, &log);
        try {
            EndSend(composite);
        } catch (const PartFailure& e) {
            if (std::string(e.what()).find("write failed (") != 0) failures.fetch_add(1);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            failures.fetch_add(1);
        }
        // A completer may still hold the completion's reference when EndSend returns, so the count
        // is polled. The wait also keeps log, a local of this round, alive until the callback is
        // done with it.
        if (!WaitUntil([&] { return gCompositeAsyncResultPool.GetObjectsInUse() == 0; }, kWaitMs) ||
            log.calls.load() != 1 || stream_->OutstandingWriteCount() != 0) {
            failures.fetch_add(1);
            ADD_FAILURE() << "round " << round << ": callback ran " << log.calls.load() << " times";
        }
    }
    stop.store(true);
    // The completers use writeFailures, stop and the stream by reference, so they must be joined
    // before any of these is destroyed.
    for (std::thread& completer : completers) completer.join();
    EXPECT_EQ(0, failures.load());
}

}  // namespace
}  // namespace Messaging
}  // namespace Vantrel
