// Tests of the default frame parser: frames cut anywhere across buffers,
// damaged input, resynchronisation and the bounds on what a peer can make it hold.
#include <util/BadMsgFormatException.h>
#include <util/DefaultMsgFrameParser.h>
#include <util/DefaultMsgFrameProtocol.h>
#include <util/InMsgStream.h>
#include <util/MsgFrameFormat.h>
#include <MsgFramingTestSupport.h>
#include <util/PerformanceCounter.h>
#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {
namespace UtilTest {
namespace {

using Util::BadMsgFormatException;
using Util::DefaultMsgFrameParser;
using Util::IBuffer;
using Util::InMsgStream;

// Runs first in this process (no other test here asks for the default
// protocol), so the threads race to make it.
TEST(DefaultMsgFrameProtocolTest, ThreadsRacingToMakeItAllGetTheSameOne) {
    // The threads wait at a common flag, so that their first calls fall as close together as
    // possible.
    const int kThreads = 8;
    std::atomic<bool> go(false);
    std::vector<Util::DefaultMsgFrameProtocol*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&go, &seen, i] {
            while (!go.load()) std::this_thread::yield();
            // Each thread writes its own slot of a vector sized beforehand, so the writes need no
            // lock.
            seen[i] = Util::GetDefaultMsgFrameProtocol();
        });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    // Without this check, a null pointer returned to every thread would pass as the same one.
    ASSERT_NE(nullptr, seen[0]);
    for (Util::DefaultMsgFrameProtocol* protocol : seen) EXPECT_EQ(seen[0], protocol);
    EXPECT_EQ(seen[0], Util::GetDefaultMsgFrameProtocol());
}

TEST(DefaultMsgFrameProtocolTest, MakesFreshParsersAndSharesOneGenerator) {
    Util::DefaultMsgFrameProtocol* protocol = Util::GetDefaultMsgFrameProtocol();
    EXPECT_NE(nullptr, protocol->GetGenerator());
    EXPECT_EQ(protocol->GetGenerator(), protocol->GetGenerator());
    Util::MsgFrameParser* first = protocol->CreateParser();
    Util::MsgFrameParser* second = protocol->CreateParser();
    EXPECT_NE(first, second);
    // With nothing queued, Parse returns null instead of throwing.
    EXPECT_EQ(nullptr, first->Parse());
    // A return of 0 shows that the caller held the only reference to the new parser.
    EXPECT_EQ(0, first->Release());
    EXPECT_EQ(0, second->Release());
}

class DefaultMsgFrameParserTest : public ::testing::Test {
protected:
    // Runs after each test body, when its local parsers are gone. The stream pool is global to the
    // process, so a stream left unreleased in one test would also show up in the tests after it.
    ~DefaultMsgFrameParserTest() override {
        EXPECT_EQ(0, Util::gInMsgStreamPool.GetObjectsInUse());
    }

    // Queues one buffer per slice (without parsing); the test's references go.
    // With a capacity, each slice is a read that filled that much of a buffer
    // of that capacity; without, a buffer that the slice fills.
    void Queue(DefaultMsgFrameParser& parser, const std::vector<Bytes>& slices,
               int capacity = 0) {
        for (const Bytes& slice : slices) {
            IBuffer* buffer = capacity > 0 ? pool_.MakeRead(slice, capacity) : pool_.MakeFilled(slice);
            parser.AddBuffers(&buffer, 1);
            buffer->Release();
        }
    }

    // The text of the BadMsgFormatException that Parse throws, or "" when none.
    static std::string ParseFailure(DefaultMsgFrameParser& parser) {
        try {
            InMsgStream* stream = parser.Parse();
            // A frame that parses against expectation is given back, so that the fixture's check
            // does not report a second failure.
            if (stream != nullptr) stream->Release();
        } catch (const BadMsgFormatException& e) {
            return e.what();
        }
        return "";
    }

    // As a fixture member the pool outlives the parsers that the tests declare locally and that
    // release buffers in their destructors.
    CountingBufferPool pool_;
};

Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// Three frames of different sizes: a 1-byte payload, a 10-byte one, 40 bytes.
Bytes ThreeFrames(std::vector<Bytes>* payloads) {
    *payloads = {ToBytes("x"), ToBytes("0123456789"), Repeat(0xA5, 40)};
    // A frame adds 8 bytes to its payload, a 4-byte length and a 4-byte tail, so the wire holds 9
    // + 18 + 48 = 75 bytes, with frame borders at 9 and 27.
    return Concat({Frame((*payloads)[0]), Frame((*payloads)[1]), Frame((*payloads)[2])});
}

TEST_F(DefaultMsgFrameParserTest, FramesCutAtEveryPositionIntoTwoBuffersParseTheSame) {
    std::vector<Bytes> payloads;
    Bytes wire = ThreeFrames(&payloads);
    // The cuts run from 1 to 74, so neither buffer is empty, and they fall inside headers,
    // payloads and tails as well as on the borders between frames.
    for (size_t cut = 1; cut < wire.size(); ++cut) {
        // A fresh parser for each cut keeps one failure from spoiling the cuts after it.
        DefaultMsgFrameParser parser;
        EXPECT_EQ(payloads, FeedCut(pool_, parser, wire, {cut})) << "cut at " << cut;
        EXPECT_EQ(0, parser.GetQueuedBufferCount()) << "cut at " << cut;
    }
    EXPECT_EQ(0, pool_.Alive());
}

TEST_F(DefaultMsgFrameParserTest, FramesCutAtEveryPairOfPositionsIntoThreeBuffersParseTheSame) {
    std::vector<Bytes> payloads;
    Bytes wire = ThreeFrames(&payloads);
    for (size_t first = 1; first < wire.size(); ++first) {
        // Starting behind the first cut keeps the middle buffer from being empty; 75 bytes give 74
        // * 73 / 2 = 2701 pairs.
        for (size_t second = first + 1; second < wire.size(); ++second) {
            DefaultMsgFrameParser parser;
            ASSERT_EQ(payloads, FeedCut(pool_, parser, wire, {first, second}))
                << "cuts at " << first << " and " << second;
            ASSERT_EQ(0, parser.GetQueuedBufferCount());
        }
    }
    EXPECT_EQ(0, pool_.Alive());
}

TEST_F(DefaultMsgFrameParserTest, HeaderAndTailSpreadOverOneByteBuffersParseTheSame) {
    std::vector<Bytes> payloads;
    Bytes wire = ThreeFrames(&payloads);
    std::vector<size_t> everyByte;
    // 74 cuts make 75 buffers of one byte, so no length or tail can be read from a single buffer.
    for (size_t cut = 1; cut < wire.size(); ++cut) everyByte.push_back(cut);
    DefaultMsgFrameParser parser;
    EXPECT_EQ(payloads, FeedCut(pool_, parser, wire, everyByte));
    EXPECT_EQ(0, parser.GetQueuedBufferCount());
    EXPECT_EQ(0, pool_.Alive());
}

TEST_F(DefaultMsgFrameParserTest, BuffersQueuedTogetherParseTheSameAsOneByOne) {
    std::vector<Bytes> payloads;
    Bytes wire = ThreeFrames(&payloads);
    DefaultMsgFrameParser parser;
    // The cut at 3 splits the first header; the one at 20 falls in the second payload, which
    // covers bytes 13 to 22.
    Queue(parser, {Slice(wire, 0, 3), Slice(wire, 3, 20), Slice(wire, 20, wire.size())});
    EXPECT_EQ(payloads, ParseLoop(parser));
    EXPECT_EQ(0, parser.GetQueuedBufferCount());
    EXPECT_EQ(0, pool_.Alive());
}

TEST_F(DefaultMsgFrameParserTest, RegionThatDoesNotBeginAtTheBufferMemoryIsParsedFromItsStart) {
    DefaultMsgFrameParser parser;
    // The frame begins 7 bytes into the buffer's memory, so a parser that read from the start of
    // the memory would take the wrong bytes for the length.
    IBuffer* buffer = pool_.MakeFilled(Frame("abc"), 7);
    parser.AddBuffers(&buffer, 1);
    buffer->Release();
    EXPECT_EQ(std::vector<Bytes>{ToBytes("abc")}, ParseLoop(parser));
}

TEST_F(DefaultMsgFrameParserTest, OneReadOfOneFrameLeavesNothingQueued) {
    DefaultMsgFrameParser parser;
    Queue(parser, {Frame("hello")});
    InMsgStream* stream = parser.Parse();
    ASSERT_NE(nullptr, stream);
    // The buffer has left the queue before the stream is read, so the stream itself must keep the
    // bytes alive until its release.
    EXPECT_EQ(0, parser.GetQueuedBufferCount());
    EXPECT_EQ(ToBytes("hello"), ReadRest(*stream));
    EXPECT_EQ(nullptr, parser.Parse());
    stream->Release();
    EXPECT_EQ(0, pool_.Alive());
}

TEST_F(DefaultMsgFrameParserTest, OneReadOfTwoFramesKeepsTheBufferForTheSecond) {
    DefaultMsgFrameParser parser;
    Queue(parser, {Concat({Frame("first"), Frame("second")})});
    InMsgStream* first = parser.Parse();
    ASSERT_NE(nullptr, first);
    // The first frame ends inside the buffer, which has to stay queued for the bytes behind it.
    EXPECT_EQ(1, parser.GetQueuedBufferCount());
    InMsgStream* second = parser.Parse();
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(0, parser.GetQueuedBufferCount());
    // Reading the first stream after the second frame was parsed shows that later parsing does not
    // disturb it.
    EXPECT_EQ(ToBytes("first"), ReadRest(*first));
    EXPECT_EQ(ToBytes("second"), ReadRest(*second));
    first->Release();
    second->Release();
    EXPECT_EQ(0, pool_.Alive());
}

TEST_F(DefaultMsgFrameParserTest, IncompleteFrameWaitsForMoreBytes) {
    DefaultMsgFrameParser parser;
    Bytes wire = Frame("payload");
    // Six bytes hold the whole length but just two of the seven payload bytes.
    Queue(parser, {Slice(wire, 0, 6)});
    EXPECT_EQ(nullptr, parser.Parse());
    // Asking again without new bytes must neither fail nor lose what was already read.
    EXPECT_EQ(nullptr, parser.Parse());
    Queue(parser, {Slice(wire, 6, wire.size())});
    EXPECT_EQ(std::vector<Bytes>{ToBytes("payload")}, ParseLoop(parser));
}

TEST_F(DefaultMsgFrameParserTest, MessageStartTimeIsSetWhenTheLengthIsKnownAndClearedAfterTheFrame) {
    ScopedManualClock clock;
    int64_t start = Util::ReadPerformanceCounter();
    DefaultMsgFrameParser parser;
    Bytes wire = Frame("abc");
    // Half a header gives no length yet, so the start time stays 0, the value for no message under
    // way.
    Queue(parser, {Slice(wire, 0, 2)});
    EXPECT_EQ(nullptr, parser.Parse());
    EXPECT_EQ(0, parser.GetMsgStartTime());
    // Completes the length and brings two of the three payload bytes.
    Queue(parser, {Slice(wire, 2, 6)});
    EXPECT_EQ(nullptr, parser.Parse());
    EXPECT_EQ(start, parser.GetMsgStartTime());
    // Moves the clock, so that a start time taken anew on a later Parse would differ from the
    // first.
    clock.AdvanceSeconds(5);
    // More of the same frame keeps the time its length was read.
    Queue(parser, {Slice(wire, 6, 7)});
    EXPECT_EQ(nullptr, parser.Parse());
    EXPECT_EQ(start, parser.GetMsgStartTime());
    // The missing tail completes the frame and sets the time back to 0.
    Queue(parser, {Slice(wire, 7, wire.size())});
    EXPECT_EQ(1u, ParseLoop(parser).size());
    EXPECT_EQ(0, parser.GetMsgStartTime());
}

TEST_F(DefaultMsgFrameParserTest, MessageStartTimeIsSetWhenALengthOverTheLimitThrows) {
    ScopedManualClock clock;
    clock.AdvanceSeconds(3);
    int64_t start = Util::ReadPerformanceCounter();
    DefaultMsgFrameParser parser(16);
    // A payload of 17 bytes against a limit of 16: the start time is recorded even though the
    // length is refused.
    Queue(parser, {Frame(std::string(17, 'x'))});
    EXPECT_THROW(parser.Parse(), Util::BadMsgFormatException);
    EXPECT_EQ(start, parser.GetMsgStartTime());
}

struct BadFrameCase {
    const char* name;
    std::vector<Bytes> slices;
    const char* text;
};

std::vector<BadFrameCase> BadFrameCases() {
    // Length 2, the payload "ok" and a tail wrong in its last byte alone, so a check that stopped
    // early would accept it. The text depends on the cut: "invalid msg tail" when payload end and
    // tail share a buffer, "invalid msg tail2" when the tail is split or begins in the next
    // buffer.
    Bytes badTail = {0x02, 0x00, 0x00, 0x00, 'o', 'k', 0x55, 0x55, 0x55, 0x54};
    return {
        {"tail 55 55 55 54 in one buffer", {badTail}, "invalid msg tail"},
        {"tail 55 55 55 54 split after 2 bytes", {Slice(badTail, 0, 8), Slice(badTail, 8, 10)},
         "invalid msg tail2"},
        {"tail split over four buffers",
         {Slice(badTail, 0, 7), Slice(badTail, 7, 8), Slice(badTail, 8, 9), Slice(badTail, 9, 10)},
         "invalid msg tail2"},
        {"payload ending at a buffer end, bad tail in the next",
         {Slice(badTail, 0, 6), Slice(badTail, 6, 10)}, "invalid msg tail2"},
        {"length 0", {{0x00, 0x00, 0x00, 0x00, 0x55, 0x55, 0x55, 0x55}}, "internal error2"},
        {"length 0 with a split header", {{0x00, 0x00}, {0x00, 0x00, 0x55, 0x55, 0x55, 0x55}},
         "internal error2"},
        {"length just above the maximum", {{0x01, 0x00, 0x00, 0x01}}, "invalid msg length"},
        {"length 0xFFFFFFFF with a split header", {{0xFF}, {0xFF, 0xFF}, {0xFF}},
         "invalid msg length"},
    };
}

TEST_F(DefaultMsgFrameParserTest, DamagedFramesThrowBadMsgFormatWithTheirTexts) {
    for (const BadFrameCase& row : BadFrameCases()) {
        DefaultMsgFrameParser parser;
        Queue(parser, row.slices);
        EXPECT_EQ(row.text, ParseFailure(parser)) << row.name;
        // The parser stays failed until a resync: the same text again.
        EXPECT_EQ(row.text, ParseFailure(parser)) << row.name;
    }
    // The failed parsers still held their buffers and gave them back when destroyed.
    EXPECT_EQ(0, pool_.Alive());
}

TEST_F(DefaultMsgFrameParserTest, MaximumPayloadLengthIsAcceptedAndOneMoreIsRefused) {
    // Ties the limit to the headers written by hand below: the length is little-endian, so 00 00
    // 00 01 is 0x01000000, or 16777216.
    ASSERT_EQ(16u * 1024u * 1024u, Util::kMaxMsgFramePayloadLength);
    DefaultMsgFrameParser accepting;
    Queue(accepting, {{0x00, 0x00, 0x00, 0x01, 'a'}});
    // Null means that the parser waits for the rest of the payload, so the length was accepted.
    EXPECT_EQ(nullptr, accepting.Parse());

    DefaultMsgFrameParser refusing;
    Queue(refusing, {{0x01, 0x00, 0x00, 0x01, 'a'}});
    EXPECT_EQ("invalid msg length", ParseFailure(refusing));
}

// The queue of the resync cases: [garbage, frame start, middle, tail end].
std::vector<Bytes> ResyncQueue(bool startMatches) {
    Bytes frame = Frame(Repeat('m', 20));  // 28 bytes: start 10, middle 10, end 8
    // Changes the declared length from 20 to 127, which no longer fits the 28 bytes that end with
    // the tail.
    if (!startMatches) frame[0] = 0x7F;
    // Declares two payload bytes and carries a wrong tail, so the first Parse fails within this
    // one buffer.
    Bytes garbage = {0x02, 0x00, 0x00, 0x00, 'g', 'g', 'x', 'x', 'x', 'x'};
    return {garbage, Slice(frame, 0, 10), Slice(frame, 10, 20), Slice(frame, 20, 28)};
}

// The resync cases run on buffers that their reads fill, and on reads that
// fill little of their buffers and so come to share one: Resync sees the
// same reads either way.
const int kReadCapacities[] = {0, 1024};

TEST_F(DefaultMsgFrameParserTest, ResyncDropsTheGarbageBeforeAPlausibleFrameStart) {
    for (int capacity : kReadCapacities) {
        SCOPED_TRACE(capacity);
        DefaultMsgFrameParser parser;
        Queue(parser, ResyncQueue(true), capacity);
        EXPECT_EQ("invalid msg tail", ParseFailure(parser));
        EXPECT_EQ(1, parser.Resync());
        EXPECT_EQ(3, parser.GetQueuedReadCount());
        EXPECT_EQ(std::vector<Bytes>{Repeat('m', 20)}, ParseLoop(parser));
        EXPECT_EQ(0, pool_.Alive());
    }
}

TEST_F(DefaultMsgFrameParserTest, ResyncWithoutAFrameStartDropsEverythingUpToTheTailBuffer) {
    for (int capacity : kReadCapacities) {
        SCOPED_TRACE(capacity);
        DefaultMsgFrameParser parser;
        Queue(parser, ResyncQueue(false), capacity);
        EXPECT_EQ("invalid msg tail", ParseFailure(parser));
        EXPECT_EQ(4, parser.Resync());
        EXPECT_EQ(0, parser.GetQueuedBufferCount());
        EXPECT_EQ(0, parser.GetQueuedReadCount());
        // Parsing starts afresh with the next buffer.
        Queue(parser, {Frame("next")}, capacity);
        EXPECT_EQ(std::vector<Bytes>{ToBytes("next")}, ParseLoop(parser));
        EXPECT_EQ(0, pool_.Alive());
    }
}

TEST_F(DefaultMsgFrameParserTest, ResyncWithoutATailBufferDropsNothing) {
    for (int capacity : kReadCapacities) {
        SCOPED_TRACE(capacity);
        DefaultMsgFrameParser parser;
        std::vector<Bytes> queue = ResyncQueue(true);
        queue.pop_back();
        Queue(parser, queue, capacity);
        EXPECT_EQ("invalid msg tail", ParseFailure(parser));
        EXPECT_EQ(0, parser.Resync());
        EXPECT_EQ(3, parser.GetQueuedReadCount());
        // Once a read ending with the tail arrives, the frame start is found.
        Queue(parser, {Slice(Frame(Repeat('m', 20)), 20, 28)}, capacity);
        std::vector<std::string> errors;
        EXPECT_EQ(std::vector<Bytes>{Repeat('m', 20)}, ParseLoop(parser, &errors));
        EXPECT_EQ(std::vector<std::string>{"invalid msg tail"}, errors);
        EXPECT_EQ(0, pool_.Alive());
    }
}

// A stale or damaged frame in a read that filled little of its buffer, and
// the next frame in a read of its own that lands in the same buffer: the
// resync after the damage starts at that read, as it does on buffers of
// their own.
TEST_F(DefaultMsgFrameParserTest, ResyncFindsAFrameWhoseReadSharesABufferWithGarbage) {
    Bytes badTail = Frame("bad tail");
    badTail.back() = 0x54;
    for (int capacity : kReadCapacities) {
        SCOPED_TRACE(capacity);
        DefaultMsgFrameParser parser;
        Queue(parser, {badTail}, capacity);
        std::vector<std::string> errors;
        EXPECT_TRUE(ParseLoop(parser, &errors).empty());
        EXPECT_EQ(std::vector<std::string>{"invalid msg tail"}, errors);
        Queue(parser, {Frame("good")}, capacity);
        EXPECT_EQ(std::vector<Bytes>{ToBytes("good")}, ParseLoop(parser));
        // A partial frame, then a whole one: a resync (as after the message
        // time-out) drops the partial read only.
        Queue(parser, {Slice(Frame(Repeat('d', 100)), 0, 6), Frame("next")}, capacity);
        EXPECT_TRUE(ParseLoop(parser).empty());
        EXPECT_EQ(1, parser.Resync());
        EXPECT_EQ(std::vector<Bytes>{ToBytes("next")}, ParseLoop(parser));
        EXPECT_EQ(0, parser.GetQueuedBytes());
        EXPECT_EQ(0, pool_.Alive());
    }
}

// Reads of a few octets each, in buffers of 1024: every cut of the header,
// payload and tail over reads still gives the same frames, while the parser
// holds a buffer per 512 octets queued at most rather than one per read.
TEST_F(DefaultMsgFrameParserTest, ReadsThatFillLittleOfTheirBuffersShareOne) {
    std::vector<Bytes> payloads;
    Bytes wire = ThreeFrames(&payloads);
    payloads.push_back(Repeat(0x3C, 3000));
    wire = Concat({wire, Frame(payloads.back())});
    const int kCapacity = 1024;
    for (size_t readSize : {size_t(1), size_t(3), size_t(7), size_t(100), size_t(511)}) {
        SCOPED_TRACE(readSize);
        DefaultMsgFrameParser parser;
        std::vector<Bytes> parsed;
        for (size_t from = 0; from < wire.size(); from += readSize) {
            Queue(parser, {Slice(wire, from, std::min(wire.size(), from + readSize))}, kCapacity);
            for (Bytes& payload : ParseLoop(parser)) parsed.push_back(payload);
            // Every buffer but the last is at least half full.
            ASSERT_LE(parser.GetQueuedBufferCount(), parser.GetQueuedBytes() / (kCapacity / 2) + 1);
            ASSERT_EQ(parser.GetQueuedBufferCount(), pool_.Alive());
        }
        EXPECT_EQ(payloads, parsed);
        EXPECT_EQ(0, parser.GetQueuedBytes());
        EXPECT_EQ(0, parser.GetQueuedReadCount());
        EXPECT_EQ(0, pool_.Alive());
    }
}

// Several poorly filled reads handed over in one call: the first keeps its
// buffer, the rest are copied behind it and go back at once.
TEST_F(DefaultMsgFrameParserTest, ReadsQueuedTogetherAreCopiedBehindTheFirst) {
    const Bytes wire = Frame(Repeat('q', 30));
    std::vector<IBuffer*> reads;
    for (size_t from = 0; from < wire.size(); from += 5) {
        reads.push_back(pool_.MakeRead(Slice(wire, from, std::min(wire.size(), from + 5)), 256));
    }
    DefaultMsgFrameParser parser;
    parser.AddBuffers(reads.data(), static_cast<int>(reads.size()));
    for (IBuffer* read : reads) read->Release();
    EXPECT_EQ(1, pool_.Alive());
    EXPECT_EQ(static_cast<int>(reads.size()), parser.GetQueuedReadCount());
    EXPECT_EQ(std::vector<Bytes>{Repeat('q', 30)}, ParseLoop(parser));
    EXPECT_EQ(0, pool_.Alive());
}

// What stays zero-copy: a read that fills more than half its buffer behind a
// buffer more than half full, and a read larger than the room left.
TEST_F(DefaultMsgFrameParserTest, ReadsThatFillTheirBuffersAreKeptAsTheyCame) {
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, int>> reads;  // octets and capacity of each
        int buffersKept;
    };
    const Case cases[] = {
        {"each fills more than half", {{600, 1024}, {600, 1024}, {600, 1024}}, 3},
        {"a small read is copied behind a well-filled buffer", {{600, 1024}, {10, 1024}}, 1},
        {"a well-filled read behind a well-filled buffer", {{600, 1024}, {400, 512}}, 2},
        {"a read larger than the room", {{100, 1024}, {1000, 1024}}, 2},
        {"a read that fits the room", {{100, 1024}, {900, 1024}}, 1},
    };
    const Bytes wire = Frame(Repeat('w', 4000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DefaultMsgFrameParser parser;
        std::vector<IBuffer*> kept;
        size_t from = 0;
        for (const auto& read : c.reads) {
            IBuffer* buffer = pool_.MakeRead(Slice(wire, from, from + read.first), read.second);
            from += read.first;
            parser.AddBuffers(&buffer, 1);
            kept.push_back(buffer);
        }
        EXPECT_EQ(nullptr, parser.Parse());
        EXPECT_EQ(c.buffersKept, parser.GetQueuedBufferCount());
        // A buffer the parser kept has its reference; one it copied has none.
        int held = 0;
        for (IBuffer* buffer : kept) {
            buffer->AddRef();
            if (buffer->Release() == 2) ++held;
        }
        EXPECT_EQ(c.buffersKept, held);
        for (IBuffer* buffer : kept) buffer->Release();
    }
    EXPECT_EQ(0, pool_.Alive());
}

TEST_F(DefaultMsgFrameParserTest, HugeDeclaredLengthIsRefusedBeforeAnyPayloadIsCollected) {
    DefaultMsgFrameParser parser;  // the real maximum
    // The length is 0x7FFFFFF0, still positive as a signed 32-bit number, so a check for negative
    // values would not catch it.
    Queue(parser, {{0xF0, 0xFF, 0xFF, 0x7F, 'p', 'a', 'y'}});
    EXPECT_EQ("invalid msg length", ParseFailure(parser));
    // The failed Parse leaves the buffer queued; dropping it is left to Resync.
    EXPECT_EQ(1, parser.GetQueuedBufferCount());
}

TEST_F(DefaultMsgFrameParserTest, EndlessGarbageIsDroppedAsItIsSkipped) {
    const uint32_t maxPayload = 1000;
    const int bufferBytes = 256;
    // One largest frame with its 8 bytes of length and tail, plus one buffer: 1000 + 8 + 256 =
    // 1264 bytes.
    const int64_t bound = maxPayload + 8 + bufferBytes;
    DefaultMsgFrameParser parser(maxPayload);
    for (int i = 0; i < 2000; ++i) {
        // Four equal bytes from 0xA0 to 0xA6 read as a length far above 1000, wherever in the
        // garbage the parser looks.
        Queue(parser, {Repeat(static_cast<uint8_t>(0xA0 + i % 7), bufferBytes)});
        std::vector<std::string> errors;
        ASSERT_TRUE(ParseLoop(parser, &errors).empty());
        ASSERT_FALSE(errors.empty());
        ASSERT_LE(parser.GetQueuedBytes(), bound) << "after buffer " << i;
        // Whole buffers within the bound, 1264 / 256 = 4, plus one.
        ASSERT_LE(pool_.Alive(), bound / bufferBytes + 1) << "after buffer " << i;
    }
    // A frame that arrives in reads of its own is found again.
    Queue(parser, {Frame("back in step")});
    EXPECT_EQ(std::vector<Bytes>{ToBytes("back in step")}, ParseLoop(parser));
    // A second frame shows that the parser is truly back in step and did not just find one frame.
    Queue(parser, {Frame("and on")});
    EXPECT_EQ(std::vector<Bytes>{ToBytes("and on")}, ParseLoop(parser));
}

TEST_F(DefaultMsgFrameParserTest, GarbageWithAPlausibleLengthIsBoundedByThatLength) {
    const uint32_t maxPayload = 1000;
    DefaultMsgFrameParser parser(maxPayload);
    Queue(parser, {{0xE8, 0x03, 0x00, 0x00}});  // 1000, the most it accepts
    // Queues 10000 bytes before the first Parse. Ten buffers fill the declared payload and the
    // eleventh supplies "zzzz" where the tail should be, hence "invalid msg tail2".
    for (int i = 0; i < 100; ++i) Queue(parser, {Repeat('z', 100)});
    std::vector<std::string> errors;
    EXPECT_TRUE(ParseLoop(parser, &errors).empty());
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ("invalid msg tail2", errors.front());
    // The bound is 1000 + 8 + 100 = 1108 bytes, so most of the 10000 must have been dropped.
    EXPECT_LE(parser.GetQueuedBytes(), maxPayload + 8 + 100);
    for (int i = 0; i < 100; ++i) {
        Queue(parser, {Repeat('z', 100)});
        ParseLoop(parser);
        // Checked after each further buffer, as a slow build-up would not show in a single check.
        ASSERT_LE(parser.GetQueuedBytes(), maxPayload + 8 + 100);
    }
}

TEST_F(DefaultMsgFrameParserTest, DestroyingTheParserReleasesItsQueuedBuffers) {
    {
        DefaultMsgFrameParser parser;
        // The frame needs 15 bytes and gets 9 + 4 = 13. The payload is filled by "mo", and "re"
        // stands as half a tail, which is not judged until four bytes are there.
        Queue(parser, {Slice(Frame("partial"), 0, 9), ToBytes("more")});
        EXPECT_EQ(nullptr, parser.Parse());
        // The test's own references went in Queue, so the parser alone keeps these two alive.
        EXPECT_EQ(2, pool_.Alive());
    }
    EXPECT_EQ(0, pool_.Alive());
}

}  // namespace
}  // namespace UtilTest
}  // namespace Vantrel
