// The client's two paths through the heap when the heap runs out: the run
// request written as the bus writes it (the operation, its BER encoding,
// the envelope around it, the schema message and its frame), and an answer
// read as the connection reads it (the frame parser over reads, the schema
// message, the BER decoding of the remote-controller Event). For every N the
// Nth allocation on the way throws std::bad_alloc: each must end in an
// exception the caller can handle, with every block taken on the way given
// back and the pools as they were, and the same work done afterwards must
// give the exact result. The first N that fails nothing ends the loop.
//
// Beneath both paths, the messaging utilities that must not fail when the
// heap does: there, whichever allocation fails, nothing may escape, and what
// the work is there for must still be done.
//
// The global new and delete operators of this program count the blocks
// handed out while a failure is armed (on the arming thread only) and those
// of them given back. AddressSanitizer's leak check, where it runs, looks at
// the whole program besides.
#include <terminalapi/BusCore.h>
#include <terminalapi/MessageFactory.h>
#include <terminalapi/Response.h>

#include <messaging/Connection.h>
#include <messaging/IChannel.h>
#include <messaging/InternalRequest.h>
#include <messaging/RequestRecord.h>
#include <messaging/RequestTable.h>

#include <FakeStream.h>
#include <MessageBusTestVectors.h>
#include <MessagingTestSupport.h>
#include <MsgFramingTestSupport.h>
#include <SchemaMsgTestSupport.h>
#include <ServiceTestSupport.h>
#include <UtilTestSupport.h>

#include <util/AsyncResult.h>
#include <util/BufferOptimizer.h>
#include <util/DefaultMsgFrameParser.h>
#include <util/DefaultMsgFrameProtocol.h>
#include <util/DispatcherPerformanceMonitor.h>
#include <util/DynamicObjectPool.h>
#include <util/InMsgStream.h>
#include <util/LogHook.h>
#include <util/OutMsgStream.h>
#include <util/Platform.h>
#include <util/RefCountedObject.h>
#include <util/ThreadNeutralDispatcher.h>

#include <wynber_testbytes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// ---- the counting heap --------------------------------------------------------

namespace {

// Every block carries a header in front: a mark, and whether it was handed
// out while a failure was armed. 16 bytes keep the alignment malloc gives.
struct alignas(16) BlockHeader {
    std::uint32_t mark;
    std::uint32_t armed;
};
static_assert(sizeof(BlockHeader) == 16, "the header keeps malloc's alignment");
const std::uint32_t kBlockMark = 0x4B455354;

std::atomic<bool> gArmed{false};
std::thread::id gArmedThread;
std::atomic<long> gCountdown{0};     // the allocation that fails when it reaches 0
std::atomic<long> gArmedAllocations{0};
std::atomic<long> gArmedAlive{0};    // armed blocks not given back
std::atomic<bool> gFailed{false};    // the armed failure happened

void* Allocate(std::size_t size, bool mayThrow) {
    bool armed = gArmed.load() && std::this_thread::get_id() == gArmedThread;
    if (armed) {
        ++gArmedAllocations;
        if (--gCountdown == 0) {
            gFailed = true;
            if (mayThrow) throw std::bad_alloc();
            return nullptr;
        }
    }
    void* raw = std::malloc(sizeof(BlockHeader) + (size == 0 ? 1 : size));
    if (raw == nullptr) {
        if (mayThrow) throw std::bad_alloc();
        return nullptr;
    }
    BlockHeader* header = static_cast<BlockHeader*>(raw);
    header->mark = kBlockMark;
    header->armed = armed ? 1 : 0;
    if (armed) ++gArmedAlive;
    return header + 1;
}

void Free(void* block) {
    if (block == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->mark != kBlockMark) std::abort();  // not one of ours: a heap fault
    if (header->armed != 0) --gArmedAlive;
    header->mark = 0;
    std::free(header);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size, true); }
void* operator new[](std::size_t size) { return Allocate(size, true); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, false); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, false);
}
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

using VantrelLP::wynber::testbytes::fromHex;
namespace rc = VantrelLP::qevremotecontroller;

// The identity of the vectors in MessageBusTestVectors.h.
const char kAppId[] = "{A7E19B04C2D8F635}";
const char kSessionId[] = "{5B1D7C2E-9A40-4E6F-8C3B-2D7E1F0A9B64}";

// What one try under an armed failure gave.
struct Try {
    bool failed = false;  // the armed allocation was reached
    std::string thrown;   // "" when the work completed
    long allocations = 0;
};

// Runs work with the nth allocation of this thread failing (n = 0: none).
// gArmedAlive goes on counting across calls.
Try Armed(long n, const std::function<void()>& work) {
    Try result;
    gArmedAllocations = 0;
    gFailed = false;
    gCountdown = n;
    gArmedThread = std::this_thread::get_id();
    gArmed = true;
    try {
        work();
    } catch (const std::bad_alloc&) {
        result.thrown = "std::bad_alloc";
    } catch (const std::exception& e) {
        result.thrown = std::string("std::exception: ") + e.what();
    } catch (...) {
        result.thrown = "something not a std::exception";
    }
    gArmed = false;
    result.failed = gFailed.load();
    result.allocations = gArmedAllocations.load();
    return result;
}

// Hands a result out of the armed work: the copy is the test's, not the
// work's, so it is made unarmed.
void GiveResult(std::string* out, const std::string& value) {
    const bool armed = gArmed.exchange(false);
    *out = value;
    gArmed = armed;
}

void GiveResult(std::string* out, const char* value) {
    const bool armed = gArmed.exchange(false);
    *out = value;
    gArmed = armed;
}

std::string Hex(const std::string& octets) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : octets) {
        if (!text.empty()) text += ' ';
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// ---- (a) the run request --------------------------------------------------------

// The run request of the vectors as the client writes it: the operation
// filled as the terminal connection fills it, the envelope made by the bus,
// written into a pooled out-stream with the default frame. The frame's octets
// go to frame.
void WriteRunRequest(std::string* frame) {
    BusCore core(kAppId, kSessionId);
    rc::Operation operation;
    rc::RunFunctionInPanel& run = operation.request().selectRunFunctionInPanel();
    run.mnemonic() = "WUXO";
    run.tails() = "MZTA";
    run.panel() = 1;
    Vantrel::Util::RefCountedHolder<EnvelopeRequest> envelope = core.MakeEnvelope(operation, 2);
    Vantrel::Util::OutMsgStream* stream = Vantrel::Util::gOutMsgStreamPool.Allocate(false);
    Vantrel::Util::ScopedRelease release(stream);
    stream->set_MsgFrameGenerator(Vantrel::Util::GetDefaultMsgFrameProtocol()->GetGenerator());
    envelope->Serialize(stream);
    stream->Finish();
    const Vantrel::UtilTest::Bytes octets = Vantrel::UtilTest::BytesOf(*stream);
    GiveResult(frame, std::string(octets.begin(), octets.end()));
}

// A message of three default buffers written as a connection writes it (with
// a fresh, enabled buffer optimizer of its own, so its buffers are 1024
// bytes), whose Finish merges the buffers that lie side by side in their
// chunk. The frame's octets and whether anything merged go to result.
void WriteMergedMessage(std::string* result) {
    Vantrel::Util::BufferOptimizer* optimizer = new Vantrel::Util::BufferOptimizer();
    Vantrel::Util::ScopedRelease releaseOptimizer(optimizer);
    Vantrel::Util::OutMsgStream* stream = Vantrel::Util::gOutMsgStreamPool.Allocate(false);
    Vantrel::Util::ScopedRelease release(stream);
    stream->set_MsgFrameGenerator(Vantrel::Util::GetDefaultMsgFrameProtocol()->GetGenerator());
    stream->SetBufferOptimizer(optimizer);
    const char run[] = "0123456789abcdef";
    for (int i = 0; i < 3000 / 16; ++i) stream->WriteBytes(run, 0, 16);
    stream->Finish();
    // Three 1024-byte buffers meet at most one chunk boundary: two of them
    // always lie side by side.
    const bool merged = stream->GetBuffers().size() < 3;
    const Vantrel::UtilTest::Bytes octets = Vantrel::UtilTest::BytesOf(*stream);
    GiveResult(result, (merged ? "merged " : "not merged ") +
                           Hex(std::string(octets.begin(), octets.end())));
}

// ---- (b) an answer ----------------------------------------------------------------

// Remote-controller events {appId "a", sessionId "s"} (the vectors of the
// factory's test).
#define AF_APP_SESSION " 80 01 61 81 01 73"
const char kRegistrationComplete[] =
    "30 80" AF_APP_SESSION " 82 01 01"
    " A3 80 A0 80 AA 80"                                 // response, wrapper, 10
    " A0 80 80 01 03 81 01 01 82 01 04 83 01 01 00 00"  // pravikVersion 3.1.4.1
    " 00 00 00 00 00 00 00 00";
const char kSuccess[] = "30 80" AF_APP_SESSION " 82 01 02 A3 80 A0 80 A0 80 00 00 00 00 00 00 00 00";

// The fields of a received remote-controller event on one line.
std::string Describe(Vantrel::Messaging::IMsg& msg) {
    typedef Response<rc::Event, 1, 2> RemoteResponse;
    RemoteResponse* response = dynamic_cast<RemoteResponse*>(&msg);
    if (response == nullptr) return "not a remote-controller event";
    const rc::Event& event = *response->message;
    std::ostringstream out;
    out << std::string(event.appId().data(), event.appId().size()) << '|'
        << std::string(event.sessionId().data(), event.sessionId().size()) << '|'
        << event.correlationId() << '|';
    const rc::Response& choice = event.response();
    if (choice.selectionId() == 10) {
        const rc::Version& v = choice.registrationComplete().pravikVersion().value();
        out << "registrationComplete " << v.major() << '.' << v.minor() << '.' << v.build() << '.'
            << v.revision();
    } else {
        out << "selection " << choice.selectionId();
    }
    return out.str();
}

// Reads the framed answer, handed over in reads cut at cuts (offsets into
// the frame), as the connection does: the frame parser, the client's
// factory, the decoding. The reads' buffers are made before the work (they
// are the transport's); what the answer decodes to goes to described.
class AnswerReader {
public:
    AnswerReader(const std::string& frame, const std::vector<size_t>& cuts) {
        size_t from = 0;
        std::vector<size_t> ends = cuts;
        ends.push_back(frame.size());
        for (size_t end : ends) {
            reads_.push_back(pool_.MakeFilled(Vantrel::UtilTest::ToBytes(frame.substr(from, end - from))));
            from = end;
        }
    }
    ~AnswerReader() { ReleaseReads(); }

    void Read(std::string* described) {
        Vantrel::Util::DefaultMsgFrameParser parser;
        for (Vantrel::Util::IBuffer*& read : reads_) {
            parser.AddBuffers(&read, 1);
        }
        Vantrel::Util::InMsgStream* stream = parser.Parse();
        if (stream == nullptr) throw std::logic_error("the answer did not parse");
        Vantrel::Util::ScopedRelease releaseStream(stream);
        MessageFactory* factory = new MessageFactory();
        Vantrel::Util::ScopedRelease releaseFactory(factory);
        Vantrel::Messaging::IMsg* msg = factory->CreateMsg(stream);
        Vantrel::Util::ScopedRelease releaseMsg(msg);
        // What the test looks at is made unarmed: a stream that cannot grow
        // sets its bad bit and says nothing.
        const bool armed = gArmed.exchange(false);
        *described = Describe(*msg);
        gArmed = armed;
    }

    void ReleaseReads() {
        for (Vantrel::Util::IBuffer* read : reads_) read->Release();
        reads_.clear();
    }
    int BuffersAlive() const { return pool_.Alive(); }

private:
    Vantrel::UtilTest::CountingBufferPool pool_;
    std::vector<Vantrel::Util::IBuffer*> reads_;
};

// ---- the loop ---------------------------------------------------------------------

// The pools' objects in use: all back once the work is over.
void ExpectPoolsIdle(long n) {
    EXPECT_EQ(0, Vantrel::Util::gOutMsgStreamPool.GetObjectsInUse()) << "N = " << n;
    EXPECT_EQ(0, Vantrel::Util::gInMsgStreamPool.GetObjectsInUse()) << "N = " << n;
    EXPECT_EQ(0, GetLiveResponseCount()) << "N = " << n;
}

// Fails allocation N = 1, 2, ... of work until one N fails nothing. clean
// runs the work unarmed and returns its result, which must be expected every
// time, before the loop and after each failure. Returns the number of
// allocations of the work.
//
// The pools keep what the work gave back (a pooled out-stream's buffers stay
// with the buffer pool) and hand it out again the next time: blocks from
// armed work may stay alive after it, as many as a run that fails nothing
// leaves, and no more however many runs failed. A block that a failure leaks
// adds up.
long FailEachAllocation(const std::function<std::string()>& clean,
                        const std::function<void(std::string*)>& work,
                        const std::string& expected,
                        const std::function<void(long)>& afterEach = nullptr) {
    const bool failing = ::testing::Test::HasFailure();
    // Once unarmed first: the pools take their first blocks, and the
    // result is the expected one.
    EXPECT_EQ(expected, clean());
    gArmedAlive = 0;
    std::string result;
    const Try full = Armed(0, [&] { work(&result); });
    if (afterEach) afterEach(0);
    EXPECT_EQ("", full.thrown);
    EXPECT_EQ(expected, result);
    EXPECT_EQ(expected, clean());
    const long kept = gArmedAlive.load();  // what the pools keep of a run
    EXPECT_GT(full.allocations, 0);

    long n = 1;
    for (;; ++n) {
        result.clear();
        const Try one = Armed(n, [&] { work(&result); });
        if (afterEach) afterEach(n);
        if (!one.failed) {
            EXPECT_EQ("", one.thrown) << "N = " << n;
            EXPECT_EQ(expected, result) << "N = " << n;
            EXPECT_EQ(full.allocations, one.allocations) << "N = " << n;
            break;
        }
        // A clean failure: an exception the caller handles, nothing held.
        const bool handled = one.thrown == "std::bad_alloc" ||
                             one.thrown.compare(0, 15, "std::exception:") == 0;
        EXPECT_TRUE(handled) << "N = " << n << ": thrown \"" << one.thrown << "\", result \"" << result << "\"";
        ExpectPoolsIdle(n);
        // And nothing that misbehaves later.
        EXPECT_EQ(expected, clean()) << "after the failure at N = " << n;
        EXPECT_LE(gArmedAlive.load(), kept) << "N = " << n << ": blocks not given back";
        if (!failing && ::testing::Test::HasFailure()) break;  // one report is enough
        if (n > 100000) {
            ADD_FAILURE() << "no end to the allocations";
            break;
        }
    }
    EXPECT_EQ(full.allocations + 1, n);
    return full.allocations;
}

TEST(AllocationFailureTest, EveryAllocationOfTheRunRequestFailsCleanly) {
    const std::string expected = Hex(fromHex(test::kEnvelopeFrame));
    auto clean = [] {
        std::string frame;
        WriteRunRequest(&frame);
        return Hex(frame);
    };
    auto work = [](std::string* result) {
        std::string frame;
        WriteRunRequest(&frame);
        GiveResult(result, Hex(frame));
    };
    const long allocations = FailEachAllocation(clean, work, expected);
    ExpectPoolsIdle(0);
    RecordProperty("allocations", static_cast<int>(allocations));
}

TEST(AllocationFailureTest, EveryAllocationOfFinishingAMergedMessageFailsCleanly) {
    std::string payload;
    for (int i = 0; i < 3000 / 16; ++i) payload += "0123456789abcdef";
    const Vantrel::UtilTest::Bytes frame = Vantrel::UtilTest::Frame(payload);
    const std::string expected = "merged " + Hex(std::string(frame.begin(), frame.end()));
    auto clean = [] {
        std::string result;
        WriteMergedMessage(&result);
        return result;
    };
    FailEachAllocation(clean, WriteMergedMessage, expected);
    ExpectPoolsIdle(0);
}

// ---- (c) pool growth ---------------------------------------------------------------

int gPooledAlive = 0;  // on the test thread only

// An object of the growing pool; counts the constructed ones not destroyed.
struct Pooled {
    Pooled() { ++gPooledAlive; }
    ~Pooled() { --gPooledAlive; }
};

typedef Vantrel::Util::DynamicObjectPool<Pooled> GrowingPool;

struct GrowthCase {
    const char* name;
    int primaryChunks;
    bool noThrow;
};

// Static pools of two: five objects make the primary pool and two extra
// ones, and arm the trim timer. A short period lets the pool trim itself
// once everything is back.
const int kSlotsPerChunk = 2;
const int kTaken = 5;
const int kTrimPeriodMs = 20;

// For every N the Nth allocation of taking five objects fails. Whatever
// failed, the pool has lost nothing: every object it counts out is one the
// caller holds; with noThrow the failure is a null, never an exception; the
// pool, grown once more afterwards, trims itself back; and every block taken
// is given back when the pool goes.
TEST(AllocationFailureTest, EveryAllocationOfPoolGrowthFailsCleanly) {
    const std::vector<GrowthCase> cases = {
        {"primary chunk, throwing", 1, false},
        {"primary chunk, noThrow", 1, true},
        {"no primary chunk, throwing", 0, false},
        {"no primary chunk, noThrow", 0, true},
    };
    for (const GrowthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool failing = ::testing::Test::HasFailure();
        long n = 1;
        for (;; ++n) {
            gArmedAlive = 0;
            bool failed = false;
            {
                GrowingPool pool(kSlotsPerChunk, c.primaryChunks, -1, kTrimPeriodMs);
                std::vector<Pooled*> taken;
                taken.reserve(4 * kTaken);
                // What it threw is a block of the armed run too: it goes at
                // the end of this scope, before the count is read.
                const Try one = Armed(n, [&] {
                    for (int i = 0; i < kTaken; ++i) {
                        Pooled* object = pool.Allocate(c.noThrow);
                        if (object != nullptr) taken.push_back(object);
                    }
                });
                failed = one.failed;
                if (c.noThrow) {
                    EXPECT_EQ("", one.thrown) << "N = " << n;
                } else {
                    EXPECT_TRUE(one.thrown == "" || one.thrown == "std::bad_alloc" ||
                                one.thrown == "std::exception: Reached pool limit")
                        << "N = " << n << ": thrown \"" << one.thrown << "\"";
                }
                EXPECT_EQ(static_cast<int>(taken.size()), pool.GetObjectsInUse()) << "N = " << n;
                EXPECT_EQ(static_cast<int>(taken.size()), gPooledAlive) << "N = " << n;
                for (Pooled* object : taken) pool.Release(object);
                taken.clear();
                EXPECT_EQ(0, pool.GetObjectsInUse()) << "N = " << n;
                // More objects than the pool can now hold make it grow again.
                for (int i = 0; i < 2 * kTaken; ++i) taken.push_back(pool.Allocate(false));
                for (Pooled* object : taken) pool.Release(object);
                EXPECT_TRUE(Vantrel::UtilTest::WaitUntil([&] { return !pool.IsTrimTimerArmed(); },
                                                         10000))
                    << "N = " << n << ": the pool does not trim itself";
            }
            EXPECT_EQ(0, gPooledAlive) << "N = " << n;
            EXPECT_EQ(0, gArmedAlive.load()) << "N = " << n << ": blocks not given back";
            if (!failed) break;
            if (!failing && ::testing::Test::HasFailure()) break;  // one report is enough
            if (n > 10000) {
                ADD_FAILURE() << "no end to the allocations";
                break;
            }
        }
        EXPECT_GT(n, 1);
    }
}

struct AnswerCase {
    const char* name;
    const char* berHex;
    std::vector<size_t> cuts;  // offsets into the frame where a read ends
    const char* described;
};

TEST(AllocationFailureTest, EveryAllocationOfReadingAnAnswerFailsCleanly) {
    const std::vector<AnswerCase> cases = {
        {"registration answer, one read", kRegistrationComplete, {},
         "a|s|1|registrationComplete 3.1.4.1"},
        {"registration answer, reads cut in the header, the name and the body",
         kRegistrationComplete, {3, 11, 40}, "a|s|1|registrationComplete 3.1.4.1"},
        {"run answer, one read", kSuccess, {}, "a|s|2|selection 0"},
        {"run answer, reads of 7", kSuccess, {7, 14, 21, 28, 35, 42, 49, 56}, "a|s|2|selection 0"},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string frame =
            test::Framed(test::SchemaMessage("qev_remote_controller", 2, fromHex(c.berHex)));
        ASSERT_LT(c.cuts.empty() ? 0 : c.cuts.back(), frame.size());
        // Each try gets reads of its own: the parser takes them over.
        auto clean = [&] {
            AnswerReader reader(frame, c.cuts);
            std::string described;
            reader.Read(&described);
            return described;
        };
        std::unique_ptr<AnswerReader> reader;
        auto work = [&](std::string* described) {
            gArmed = false;  // the reads are the transport's, made unarmed
            reader.reset(new AnswerReader(frame, c.cuts));
            gArmed = true;
            reader->Read(described);
        };
        // Every read goes back once the transport lets go of it.
        auto afterEach = [&](long n) {
            reader->ReleaseReads();
            EXPECT_EQ(0, reader->BuffersAlive()) << "N = " << n;
            reader.reset();
        };
        FailEachAllocation(clean, work, c.described, afterEach);
        ExpectPoolsIdle(0);
    }
}

// ---- (c) the utilities that must not fail ---------------------------------------

// Fails allocation N = 1, 2, ... of work until one N fails nothing. Nothing
// may escape the work, whichever allocation fails; check (run unarmed after
// each try, with N and whether the armed allocation was reached) says what
// the work must have done all the same. No block of a try may outlive it but
// as many as a try that fails nothing leaves.
void SurviveEachAllocation(const std::function<void()>& work,
                           const std::function<void(long, bool)>& check) {
    const bool failing = ::testing::Test::HasFailure();
    gArmedAlive = 0;
    const Try full = Armed(0, work);
    EXPECT_EQ("", full.thrown);
    check(0, false);
    const long kept = gArmedAlive.load();
    EXPECT_GT(full.allocations, 0);

    long n = 1;
    for (;; ++n) {
        gArmedAlive = 0;
        const Try one = Armed(n, work);
        EXPECT_EQ("", one.thrown) << "N = " << n;
        check(n, one.failed);
        EXPECT_LE(gArmedAlive.load(), kept) << "N = " << n << ": blocks not given back";
        if (!one.failed) break;
        if (!failing && ::testing::Test::HasFailure()) break;  // one report is enough
        if (n > 100000) {
            ADD_FAILURE() << "no end to the allocations";
            break;
        }
    }
    EXPECT_EQ(full.allocations + 1, n);
}

// An event that cannot be made is a null handle, as the Win32 call gives
// it, and a wait that needs one fails with "CreateEvent failed.".
TEST(AllocationFailureTest, AnEventThatCannotBeMadeIsNull) {
    Vantrel::Util::EventHandle event = nullptr;
    SurviveEachAllocation(
        [&] { event = Vantrel::Util::CreateManualResetEvent(false); },
        [&](long n, bool failed) {
            EXPECT_EQ(failed, event == nullptr) << "N = " << n;
            if (event != nullptr) Vantrel::Util::CloseEvent(event);
            event = nullptr;
        });

    std::string waited;
    SurviveEachAllocation(
        [&] {
            Vantrel::Util::AsyncResult result;
            try {
                GiveResult(&waited, result.Wait(0) ? "completed" : "");
            } catch (const std::runtime_error& e) {
                GiveResult(&waited, e.what());
            }
        },
        [&](long n, bool failed) {
            EXPECT_EQ(failed ? "CreateEvent failed." : "", waited) << "N = " << n;
            waited.clear();
        });
}

// A counted object that says when it is gone.
class Counted : public Vantrel::Util::RefCountedObject {
public:
    explicit Counted(int* destroyed) : destroyed_(destroyed) {}
    ~Counted() override { ++*destroyed_; }

private:
    int* destroyed_;
};

// A reference given up with a wait for the final release. Whatever fails,
// the reference is given up; a wait without an event of its own (it could
// not be made) is a plain release that returns false.
struct ReleaseWaitCase {
    const char* name;
    bool otherHolder;    // a second reference outlives the wait
    bool throughHolder;  // a RefCountedHolder with the wait lets the reference go
    int waitMs;
};

TEST(AllocationFailureTest, AReleaseWithAWaitGivesTheReferenceUpWhateverFails) {
    const std::vector<ReleaseWaitCase> cases = {
        {"the last holder waits", false, false, 2000},
        {"a holder with a wait goes out of scope", false, true, 2000},
        {"another holder keeps its reference past the wait", true, false, 10},
    };
    for (const ReleaseWaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        int destroyed = 0;
        Counted* object = nullptr;
        bool released = false;
        SurviveEachAllocation(
            [&] {
                gArmed = false;  // the object is the test's
                object = new Counted(&destroyed);
                if (c.otherHolder) object->AddRef();
                gArmed = true;
                if (c.throughHolder) {
                    Vantrel::Util::RefCountedHolder<Counted> holder(object, c.waitMs);
                } else {
                    released = object->ReleaseAndWait(c.waitMs);
                }
            },
            [&](long n, bool failed) {
                if (c.otherHolder) {
                    EXPECT_FALSE(released) << "N = " << n;
                    EXPECT_EQ(0, destroyed) << "N = " << n;
                    EXPECT_EQ(0, object->Release()) << "N = " << n;
                } else if (!c.throughHolder) {
                    EXPECT_EQ(!failed, released) << "N = " << n;
                }
                EXPECT_EQ(1, destroyed) << "N = " << n;
                destroyed = 0;
                released = false;
            });
    }
}

// The texts written through the log hook by the utilities' cases, recorded
// unarmed: the record is the test's.
std::vector<std::string> gLogged;

void VANTREL_STDCALL RecordLog(const char* text) {
    const bool armed = gArmed.exchange(false);
    gLogged.push_back(text);
    gArmed = armed;
}

// While alive, the log hook's texts go to gLogged.
class RecordedLog {
public:
    RecordedLog() : previous_(Vantrel::Util::gLogHook) {
        gLogged.clear();
        Vantrel::Util::gLogHook = &RecordLog;
    }
    ~RecordedLog() { Vantrel::Util::gLogHook = previous_; }

    // The texts written since the last call.
    std::vector<std::string> Take() {
        std::vector<std::string> texts;
        texts.swap(gLogged);
        return texts;
    }

private:
    Vantrel::Util::LogHookFunction previous_;
};

int gCallbackRuns = 0;

void FailingCallback(Vantrel::Util::IAsyncResult*) {
    ++gCallbackRuns;
    throw std::runtime_error("callback failed");
}

// A completion whose callback throws, on a heap that may be exhausted: the
// completion counts, the callback ran once, and one text tells of the
// failure (the callback's own, or the bad_alloc it met first).
TEST(AllocationFailureTest, ACompletionOutlivesItsCallbacksFailure) {
    RecordedLog log;
    bool completed = false;
    SurviveEachAllocation(
        [&] {
            Vantrel::Util::AsyncResult result;
            result.SetCallback(&FailingCallback, nullptr, nullptr);
            completed = result.Complete(false);
        },
        [&](long n, bool failed) {
            EXPECT_TRUE(completed) << "N = " << n;
            EXPECT_EQ(1, gCallbackRuns) << "N = " << n;
            const std::vector<std::string> texts = log.Take();
            if (failed) {
                ASSERT_EQ(1u, texts.size()) << "N = " << n;
                EXPECT_EQ(0u, texts[0].find("Unhandled exception from asynccallback:\n"))
                    << "N = " << n << ": " << texts[0];
            } else {
                EXPECT_EQ(std::vector<std::string>{"Unhandled exception from asynccallback:\n"
                                                   "callback failed\n"},
                          texts)
                    << "N = " << n;
            }
            completed = false;
            gCallbackRuns = 0;
        });
}

// The dispatcher's items; the context counts the runs.
void CountedItem(void* context, Vantrel::Util::CallbackArgs*) { ++*static_cast<int*>(context); }

void FailingItem(void* context, Vantrel::Util::CallbackArgs*) {
    ++*static_cast<int*>(context);
    throw std::runtime_error("item failed");
}

// A connection's dispatcher with its monitor, here warning of every depth
// and every wait, and an item whose callback throws. Whatever allocation
// fails, every item posted runs once, nothing escapes the run, the draining
// stop completes and no callback is left marked as running on the thread. A
// post that fails posts nothing.
TEST(AllocationFailureTest, ADispatcherWithAMonitorRunsEveryPostedItem) {
    Vantrel::UtilTest::ScopedManualClock clock;
    Vantrel::Util::DispatcherMonitorSettings settings(1, 200, 0);
    Vantrel::Util::DispatcherPerformanceMonitor monitor(&settings);
    monitor.SetName("dispatcher");
    RecordedLog log;
    const Vantrel::Util::DispatchCallback items[] = {&CountedItem, &FailingItem, &CountedItem};
    int posted = 0;
    int ran = 0;
    bool stopped = false;
    bool dispatching = true;
    SurviveEachAllocation(
        [&] {
            gArmed = false;  // the dispatcher is made with its connection
            std::unique_ptr<Vantrel::Util::ThreadNeutralDispatcher> dispatcher(
                new Vantrel::Util::ThreadNeutralDispatcher(false, nullptr, &monitor));
            gArmed = true;
            for (Vantrel::Util::DispatchCallback callback : items) {
                try {
                    dispatcher->Post(Vantrel::Util::CallbackWorkItem{callback, &ran, nullptr});
                    ++posted;
                } catch (const std::bad_alloc&) {
                }
            }
            clock.AdvanceSeconds(1);
            dispatcher->Run();
            stopped = dispatcher->Stop(true);
            dispatching = dispatcher->IsDispatchingOnCurrentThread();
        },
        [&](long n, bool failed) {
            EXPECT_EQ(posted, ran) << "N = " << n;
            EXPECT_TRUE(stopped) << "N = " << n;
            EXPECT_FALSE(dispatching) << "N = " << n;
            const std::vector<std::string> texts = log.Take();
            if (!failed) {
                EXPECT_EQ(3, posted);
                const std::string delay =
                    "[WARN]dispatcher - dispatcher delay (1000 ms) is above watermark (200 ms)\n";
                const std::vector<std::string> expected = {
                    "[WARN]dispatcher - dispatcher queue depth (1) is above watermark (1)\n",
                    "[WARN]dispatcher - dispatcher queue depth (2) is above watermark (1)\n",
                    "[WARN]dispatcher - dispatcher queue depth (3) is above watermark (1)\n",
                    delay,
                    delay,
                    "unhandled exception from callback:\nitem failed\n",
                    delay};
                EXPECT_EQ(expected, texts) << "N = " << n;
            }
            posted = 0;
            ran = 0;
            stopped = false;
            dispatching = true;
        });
}

// ---- (d) the connection's receive path -------------------------------------------

// What reached the channel, kept without the heap: the work runs armed.
class QuietChannelListener : public Vantrel::Util::RefCountedObject,
                             public Vantrel::Messaging::IMsgStreamEndPointEventListener {
public:
    static const int kMost = 4;

    Vantrel::Util::IRefCountedObject* GetRefCountedObject() override { return this; }
    void OnMsg(Vantrel::Messaging::IMsgStreamEndPoint*,
               Vantrel::Messaging::MsgStreamArrivedEventArgs* args) override {
        Vantrel::Util::InMsgStream* msg = args->msgStream;
        const int length = msg->GetRemaining();
        if (count_ == kMost || length > static_cast<int>(sizeof payloads_[0])) {
            overflow_ = true;
            return;
        }
        msg->ReadBytes(payloads_[count_], 0, length);
        lengths_[count_++] = length;
    }
    void OnEndPointStatusChanged(Vantrel::Messaging::IMsgStreamEndPoint*,
                                 Vantrel::Messaging::EndPointStatusChangedEventArgs& args) override {
        if (args.GetStatus() == Vantrel::Messaging::kEndPointDisconnected) ++disconnected_;
    }

    // The payloads that arrived, read unarmed.
    std::vector<std::string> Payloads() const {
        std::vector<std::string> payloads;
        for (int i = 0; i < count_; ++i) payloads.emplace_back(payloads_[i], lengths_[i]);
        return payloads;
    }
    int Disconnected() const { return disconnected_; }
    bool Overflow() const { return overflow_; }

private:
    char payloads_[kMost][64];
    int lengths_[kMost] = {};
    int count_ = 0;
    int disconnected_ = 0;
    bool overflow_ = false;
};

class QuietStatusListener : public Vantrel::Util::RefCountedObject,
                            public Vantrel::Messaging::IConnectionStatusEventListener {
public:
    Vantrel::Util::IRefCountedObject* GetRefCountedObject() override { return this; }
    void OnError(Vantrel::Messaging::IConnection*, const std::exception&) override { ++errors_; }
    int Errors() const { return errors_; }

private:
    int errors_ = 0;
};

class NoLockReleaseToken : public Vantrel::Util::ILockReleaseToken {
public:
    bool IsReleased() override { return released_; }
    void Release() override { released_ = true; }

private:
    bool released_ = false;
};

// One delivery of the raw connection: a read with two frames, then the end
// of the stream. Whatever allocation on the connection's receive path
// fails, nothing escapes the delivery, the messages parsed before the
// failure arrive in order, and the connection ends in exactly one
// disconnect; with no failure both messages arrive.
TEST(AllocationFailureTest, AConnectionsReceivePathEndsInOneDisconnectWhateverFails) {
    namespace messaging = Vantrel::Messaging;
    const std::vector<std::string> sent = {"first message", "second message"};
    std::string wire;
    for (const std::string& payload : sent) {
        const Vantrel::UtilTest::Bytes frame = Vantrel::UtilTest::Frame(payload);
        wire.append(frame.begin(), frame.end());
    }
    Vantrel::UtilTest::CountingBufferPool pool;
    std::vector<std::string> arrived;
    int disconnected = 0;
    int errors = 0;
    bool overflow = false;
    const std::function<void()> deliver = [&] {
            gArmed = false;  // the connection is made, opened and its reads issued beforehand
            messaging::MessagingTest::FakeStream* stream =
                new messaging::MessagingTest::FakeStream("[fake][sweep]");
            std::unique_ptr<messaging::MessagingTest::FakeStreamFactory> factory(
                new messaging::MessagingTest::FakeStreamFactory(stream));
            messaging::Connection* connection =
                new messaging::Connection(messaging::ConnectionInfo(), 3, factory.get());
            QuietChannelListener* channel = new QuietChannelListener();
            connection->GetPassthroughChannel()->CreateMsgStreamEndPoint()->SetEventListener(channel);
            QuietStatusListener* status = new QuietStatusListener();
            connection->SetStatusListener(status);
            connection->EndOpen(connection->BeginOpen(true, nullptr, nullptr, nullptr));
            Vantrel::Util::IBuffer* buffers[2] = {
                pool.MakeRead(Vantrel::UtilTest::Bytes(wire.begin(), wire.end()), 1024),
                pool.MakeRead(Vantrel::UtilTest::Bytes(), 1024)};
            buffers[1]->GetFlags() |= Vantrel::Util::kBufferEndOfStream;
            NoLockReleaseToken token;
            messaging::ReceivedBuffers received = {buffers, 2, &token};

            gArmed = true;
            connection->OnBuffersReceived(nullptr, &received);
            gArmed = false;

            arrived = channel->Payloads();
            disconnected = channel->Disconnected();
            errors = status->Errors();
            overflow = channel->Overflow();
            for (Vantrel::Util::IBuffer* buffer : buffers) buffer->Release();
            connection->Stop();
            connection->Release();
            channel->Release();
            status->Release();
            factory.reset();
            stream->Release();
            gArmed = true;
        };
    // The pools the receive path draws on take their first blocks once.
    Armed(0, deliver);
    SurviveEachAllocation(
        deliver,
        [&](long n, bool failed) {
            EXPECT_FALSE(overflow) << "N = " << n;
            EXPECT_EQ(1, disconnected) << "N = " << n;
            EXPECT_EQ(1, errors) << "N = " << n;
            ASSERT_LE(arrived.size(), sent.size()) << "N = " << n;
            EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), sent.begin())) << "N = " << n;
            if (!failed) {
                EXPECT_EQ(sent, arrived);
            }
            EXPECT_EQ(0, pool.Alive()) << "N = " << n;
        });
}

// ---- (e) the request table of a disconnect -----------------------------------------

// An internal request over a new text request, one reference for the caller.
Vantrel::Messaging::InternalRequest* WaitingRequest(const std::string& text) {
    namespace mt = Vantrel::Messaging::MessagingTest;
    mt::TextRequest* request = new mt::TextRequest(text);
    Vantrel::Messaging::InternalRequest* internal =
        Vantrel::Messaging::gInternalRequestPool.Allocate(false);
    internal->SetRequest(request);
    request->Release();
    return internal;
}

// Failing everything a closed table holds needs no memory, from FailAll and
// from the destructor alike: were it to allocate, a refusal would leave the
// requests unfailed in a closed table (a wait without limit would never
// end) or end the process from the destructor.
TEST(AllocationFailureTest, FailingEveryRequestOfATableNeedsNoMemory) {
    namespace messaging = Vantrel::Messaging;
    namespace mt = Vantrel::Messaging::MessagingTest;
    const struct {
        const char* what;
        bool byDestructor;  // else FailAll, then the destructor with nothing left
    } cases[] = {
        {"FailAll", false},
        {"the destructor", true},
    };
    for (const auto& c : cases) {
        messaging::InternalRequest* one = WaitingRequest("one");
        messaging::InternalRequest* two = WaitingRequest("two");
        mt::TextRequest plain("plain");
        std::unique_ptr<messaging::RequestTable> table(new messaging::RequestTable());
        int32_t id = 0;
        for (messaging::IRequest* request :
             {static_cast<messaging::IRequest*>(one), static_cast<messaging::IRequest*>(two),
              static_cast<messaging::IRequest*>(&plain)}) {
            messaging::RequestRecord* record = messaging::gRequestRecordPool.Allocate(false);
            record->SetRequest(request);
            table->Insert(++id, record);
        }
        const Try failing = Armed(1, [&] {
            if (c.byDestructor) {
                table.reset();
            } else {
                table->FailAll();
            }
        });
        EXPECT_EQ("", failing.thrown) << c.what;
        EXPECT_EQ(0, failing.allocations) << c.what;
        table.reset();
        for (messaging::InternalRequest* request : {one, two}) {
            EXPECT_TRUE(request->IsCompleted()) << c.what;
            EXPECT_EQ("disconnected", Vantrel::UtilTest::ThrownText([&] { request->Wait(0); }))
                << c.what;
            EXPECT_EQ(1, mt::RefCount(request)) << c.what;
            request->Release();
        }
        EXPECT_EQ(1, mt::RefCount(&plain)) << c.what;
    }
    EXPECT_EQ(0, mt::ServicePoolsInUse());
    EXPECT_EQ(0, mt::TextRequest::Alive());
}

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
