// Tests of the out-stream: the wire forms it writes, the frame around them,
// buffer chaining and merging, and its generator and optimizer rules.
#include <util/BufferOptimizer.h>
#include <util/DefaultMsgFrameParser.h>
#include <util/HybridBufferPool.h>
#include <util/InMsgStream.h>
#include <util/MsgFrameGenerator.h>
#include <MsgFramingTestSupport.h>
#include <util/OutMsgStream.h>

#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace Vantrel {
namespace UtilTest {
namespace {

using Util::IBuffer;
using Util::InMsgStream;
using Util::OutMsgStream;

// The little-endian octets of value.
Bytes Le32(uint32_t value) {
    // Each cast keeps the low eight bits after the shift: 0x11223344 gives 44 33 22 11.
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// The String form of text.
Bytes StringForm(const std::string& text) {
    // A 32-bit length and then the characters, with no terminator: "abc" gives 03 00 00 00 61 62
    // 63.
    return Concat({Le32(static_cast<uint32_t>(text.size())), ToBytes(text)});
}

// Checks after each test that the global pools got everything back. The destructor runs when the
// locals of the test body are gone, so a parser declared there has already let its buffers go, but
// each stream must be released by the test itself.
class OutMsgStreamTest : public ::testing::Test {
protected:
    // The hybrid pool is shared by the whole process, so its count is compared with this starting
    // value and not with 0.
    OutMsgStreamTest() : buffersBefore_(Util::GetHybridBufferPool()->GetBuffersInUse()) {}

    ~OutMsgStreamTest() override {
        EXPECT_EQ(0, Util::gOutMsgStreamPool.GetObjectsInUse());
        EXPECT_EQ(buffersBefore_, Util::GetHybridBufferPool()->GetBuffersInUse());
    }

    static OutMsgStream* NewStream() { return Util::gOutMsgStreamPool.Allocate(false); }

    int buffersBefore_;
};

// One way to fill a stream and the complete bytes expected from it, length and trailer included.
struct WireCase {
    const char* name;
    std::function<void(OutMsgStream&)> write;
    Bytes frame;
};

std::vector<WireCase> WireCases() {
    Bytes tail = {0x55, 0x55, 0x55, 0x55};
    return {
        {"Int32 01020304", [](OutMsgStream& s) { s.WriteInt32(0x01020304); },
         Concat({{0x04, 0x00, 0x00, 0x00}, {0x04, 0x03, 0x02, 0x01}, tail})},
        {"Int32 -2", [](OutMsgStream& s) { s.WriteInt32(-2); },
         Concat({{0x04, 0x00, 0x00, 0x00}, {0xFE, 0xFF, 0xFF, 0xFF}, tail})},
        {"String abc", [](OutMsgStream& s) { s.WriteString(std::string("abc")); },
         Concat({{0x07, 0x00, 0x00, 0x00}, {0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}, tail})},
        {"empty String", [](OutMsgStream& s) { s.WriteString(std::string()); },
         Concat({{0x04, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}, tail})},
        {"String from text and length", [](OutMsgStream& s) { s.WriteString("xyz", 2); },
         Concat({{0x06, 0x00, 0x00, 0x00}, {0x02, 0x00, 0x00, 0x00, 0x78, 0x79}, tail})},
        {"10-byte run", [](OutMsgStream& s) { s.WriteBytes("--0123456789", 2, 10); },
         Concat({{0x0A, 0x00, 0x00, 0x00},
                 {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39},
                 tail})},
        {"one byte", [](OutMsgStream& s) { s.WriteByte(0); },
         Concat({{0x01, 0x00, 0x00, 0x00}, {0x00}, tail})},
        {"empty message", [](OutMsgStream&) {}, Concat({{0x00, 0x00, 0x00, 0x00}, tail})},
    };
}

// Every row fits in the first buffer, hence the single buffer expected. The total includes the
// frame: "String abc" makes 4 + 7 + 4 = 15 bytes. The "empty message" row writes nothing, so there
// Finish alone has to produce the whole 8-byte frame.
TEST_F(OutMsgStreamTest, WritesTheWireFormsInsideTheFrame) {
    for (const WireCase& row : WireCases()) {
        OutMsgStream* stream = NewStream();
        row.write(*stream);
        stream->Finish();
        EXPECT_EQ(row.frame, BytesOf(*stream)) << row.name;
        EXPECT_EQ(static_cast<int>(row.frame.size()), stream->GetTotal()) << row.name;
        EXPECT_EQ(1u, stream->GetBuffers().size()) << row.name;
        stream->Release();
    }
}

TEST_F(OutMsgStreamTest, FinishTwiceChangesNothingTheSecondTime) {
    OutMsgStream* stream = NewStream();
    stream->WriteString(std::string("once"));
    stream->Finish();
    Bytes first = BytesOf(*stream);
    stream->Finish();
    EXPECT_EQ(first, BytesOf(*stream));
    // 4 bytes of frame length, 4 of String length, 4 characters and 4 of trailer; a second trailer
    // would make it 20.
    EXPECT_EQ(16, stream->GetTotal());
    stream->Release();
}

// A message whose values straddle the first buffer boundary at an offset that
// moves with filler: filler bytes, Int32, String, Int32, byte, a long String
// over several buffers, Int32.
struct RoundTripMessage {
    Bytes filler;
    std::string text = "boundary";
    std::string longText;

    explicit RoundTripMessage(size_t fillerBytes) : filler(fillerBytes, 0xF1) {
        // 1500 characters are more than one 1024-byte buffer holds, so this String always crosses
        // a boundary. The running alphabet makes a lost or repeated byte visible, which a constant
        // fill would not.
        for (int i = 0; i < 1500; ++i) longText.push_back(static_cast<char>('a' + i % 26));
    }

    void Write(OutMsgStream& s) const {
        s.WriteBytes(filler.data(), 0, static_cast<int>(filler.size()));
        s.WriteInt32(0x11223344);
        s.WriteString(text);
        s.WriteInt32(-123456789);
        s.WriteByte(7);
        s.WriteString(longText);
        s.WriteInt32(0x7FFFFFFF);
    }

    // Builds the expected payload without the stream, in the order of Write. A value added to one
    // of them must be added to the other and to ReadAndCheck.
    Bytes Payload() const {
        return Concat({filler, Le32(0x11223344), StringForm(text),
                       Le32(static_cast<uint32_t>(-123456789)), {7}, StringForm(longText),
                       Le32(0x7FFFFFFF)});
    }

    // Reads the message back and checks every value and the end of the payload.
    void ReadAndCheck(InMsgStream& s, const std::string& where) const {
        Bytes readFiller(filler.size());
        s.ReadBytes(readFiller.data(), 0, static_cast<int>(readFiller.size()));
        EXPECT_EQ(filler, readFiller) << where;
        EXPECT_EQ(0x11223344, s.ReadInt32()) << where;
        std::string readText;
        EXPECT_EQ(static_cast<int>(text.size()), s.ReadString(readText)) << where;
        EXPECT_EQ(text, readText) << where;
        EXPECT_EQ(-123456789, s.ReadInt32()) << where;
        EXPECT_EQ(7, s.ReadByte()) << where;
        std::string readLong;
        EXPECT_EQ(static_cast<int>(longText.size()), s.ReadString(readLong)) << where;
        EXPECT_EQ(longText, readLong) << where;
        EXPECT_EQ(0x7FFFFFFF, s.ReadInt32()) << where;
        EXPECT_EQ(0, s.GetRemaining()) << where;
        // The trailer must not be readable as payload: one byte beyond the last value throws.
        EXPECT_EQ("out of boundary", UtilTest::ThrownText([&] { s.ReadByte(); })) << where;
    }
};

// Writes the message for each filler size, compares the wire bytes with a frame built by hand,
// then parses them once for every place where they can be cut in two. That is 17 messages and
// 43384 parses, so a failure names both the filler size and the cut.
TEST_F(OutMsgStreamTest, RoundTripWithEveryValueAcrossEveryBufferBoundary) {
    CountingBufferPool readPool;
    // The first out-buffer holds 1024 bytes, the header 4 of them: filler from
    // 1008 to 1024 bytes puts every value boundary on both sides of it.
    for (size_t fillerBytes = 1008; fillerBytes <= 1024; ++fillerBytes) {
        RoundTripMessage message(fillerBytes);
        OutMsgStream* out = NewStream();
        message.Write(*out);
        out->Finish();
        Bytes wire = BytesOf(*out);
        ASSERT_EQ(Frame(message.Payload()), wire) << "filler " << fillerBytes;
        // The payload is filler + 1529 bytes and the frame adds 8, so the wire has 2545 to 2561
        // bytes: more than two buffers of 1024 and less than three.
        ASSERT_EQ(3u, out->GetBuffers().size());
        out->Release();

        // From 1 to size - 1, so neither slice is empty. The cuts also fall inside the frame
        // length and the trailer.
        for (size_t cut = 1; cut < wire.size(); ++cut) {
            Util::DefaultMsgFrameParser parser;
            IBuffer* slices[2] = {readPool.MakeFilled(Slice(wire, 0, cut)),
                                  readPool.MakeFilled(Slice(wire, cut, wire.size()))};
            parser.AddBuffers(slices, 2);
            // From here on only the parser's references keep the slices alive, while the stream it
            // returns still reads from them.
            slices[0]->Release();
            slices[1]->Release();
            InMsgStream* in = parser.Parse();
            ASSERT_NE(nullptr, in) << "filler " << fillerBytes << " cut " << cut;
            message.ReadAndCheck(*in, "filler " + std::to_string(fillerBytes) + " cut " +
                                          std::to_string(cut));
            in->Release();
            // Stops at the first bad cut, as one defect would otherwise be reported for thousands
            // of them.
            if (HasFailure()) return;
        }
    }
    // Each parser ended with its pass of the loop, so a buffer still alive here has a reference
    // that nobody gave up.
    EXPECT_EQ(0, readPool.Alive());
}

// Hands the buffers of the out-stream straight to the parser, without copying the bytes into a
// test pool. With 10 filler bytes the frame has 1547 bytes, so the long String lies across two
// buffers.
TEST_F(OutMsgStreamTest, ParsesBackFromItsOwnBuffers) {
    RoundTripMessage message(10);
    OutMsgStream* out = NewStream();
    message.Write(*out);
    out->Finish();
    Util::DefaultMsgFrameParser parser;
    std::vector<IBuffer*> buffers = out->GetBuffers();
    parser.AddBuffers(buffers.data(), static_cast<int>(buffers.size()));
    InMsgStream* in = parser.Parse();
    ASSERT_NE(nullptr, in);
    message.ReadAndCheck(*in, "own buffers");
    in->Release();
    out->Release();
}

// The frame makes 3008 bytes of the 3000: 1024 + 1024 + 960. The first buffer includes the length,
// and the last one the trailer.
TEST_F(OutMsgStreamTest, WriteOf3000BytesSpansThreeDefaultBuffers) {
    OutMsgStream* stream = NewStream();
    Bytes payload(3000, 0x3C);
    stream->WriteBytes(payload.data(), 0, 3000);
    stream->Finish();
    ASSERT_EQ(3u, stream->GetBuffers().size());
    EXPECT_EQ(1024, stream->GetBuffers()[0]->GetLength());
    EXPECT_EQ(1024, stream->GetBuffers()[1]->GetLength());
    EXPECT_EQ(960, stream->GetBuffers()[2]->GetLength());
    EXPECT_EQ(Frame(payload), BytesOf(*stream));
    stream->Release();
}

// The count is taken on both sides of Finish: three buffers before it and one of 3008 bytes after
// it, so the merge belongs to Finish and not to the writes. The bytes must be the same as without
// an optimizer.
TEST_F(OutMsgStreamTest, FinishWithAnEnabledOptimizerMergesAdjacentBuffers) {
    Util::BufferOptimizer* optimizer = new Util::BufferOptimizer();
    OutMsgStream* stream = NewStream();
    stream->SetBufferOptimizer(optimizer);
    Bytes payload(3000, 0x5A);
    stream->WriteBytes(payload.data(), 0, 3000);
    EXPECT_EQ(3u, stream->GetBuffers().size());
    stream->Finish();
    ASSERT_EQ(1u, stream->GetBuffers().size());
    EXPECT_EQ(3008, stream->GetBuffers()[0]->GetLength());
    EXPECT_EQ(Frame(payload), BytesOf(*stream));
    stream->Release();
    optimizer->Release();
}

// The first stream teaches the optimizer its total when it finishes; the second shares the
// optimizer and gets a first buffer of the learned size.
TEST_F(OutMsgStreamTest, OptimizerLearnsTheMessageSizeAndSizesTheNextBuffers) {
    Util::BufferOptimizer* optimizer = new Util::BufferOptimizer();
    OutMsgStream* first = NewStream();
    first->SetBufferOptimizer(optimizer);
    Bytes payload(1492, 0x01);  // 1500 bytes with the frame
    first->WriteBytes(payload.data(), 0, 1492);
    first->Finish();
    EXPECT_EQ(1500, first->GetTotal());
    EXPECT_EQ(2048u, optimizer->GetWriteSize());
    first->Release();

    OutMsgStream* second = NewStream();
    second->SetBufferOptimizer(optimizer);
    second->WriteBytes(payload.data(), 0, 1492);
    // The length and the payload need 4 + 1492 = 1496 bytes, which fit in 2048, so no second
    // buffer is chained. This stream is released without Finish, and the fixture still expects its
    // buffer back.
    ASSERT_EQ(1u, second->GetBuffers().size());
    EXPECT_EQ(2048, second->GetBuffers()[0]->GetCapacity());
    second->Release();
    optimizer->Release();
}

// With an enabled optimizer any size will do, and the sequential pool hands
// out what is left of its chunk: a first buffer of the last 1, 2 or 3 bytes
// of a chunk holds only part of the frame header, and the length is written
// across it and the next buffer whole.
TEST_F(OutMsgStreamTest, HeaderAcrossAShortFirstBufferIsWrittenWhole) {
    Util::IBufferPool* pool = Util::GetHybridBufferPool();
    const int kChunk = 1048576;
    for (int rest = 1; rest <= 3; ++rest) {
        SCOPED_TRACE(rest);
        // A whole chunk leaves the chunk in use full; the next request takes
        // a new one and leaves rest bytes of it.
        IBuffer* whole = pool->Allocate(kChunk, true, false);
        IBuffer* most = pool->Allocate(static_cast<unsigned>(kChunk - rest), true, false);
        Util::BufferOptimizer* optimizer = new Util::BufferOptimizer();
        OutMsgStream* stream = NewStream();
        stream->SetBufferOptimizer(optimizer);
        Bytes payload(10, 0x42);
        stream->WriteBytes(payload.data(), 0, 10);
        stream->Finish();
        // The frame has 18 bytes. With rest 3 the first buffer holds 0A 00 00, and the second
        // holds the last 00 of the length, the payload and the trailer, 15 bytes in all.
        ASSERT_EQ(2u, stream->GetBuffers().size());
        EXPECT_EQ(rest, stream->GetBuffers()[0]->GetLength());
        EXPECT_EQ(Frame(payload), BytesOf(*stream));
        stream->Release();
        optimizer->Release();
        most->Release();
        whole->Release();
    }
}

// A generator that counts its calls and frames with one byte on each side.
class MarkerGenerator : public Util::MsgFrameGenerator {
public:
    void BeginFrame(OutMsgStream* stream) override {
        ++begun;
        stream->WriteByte('<');
    }
    void EndFrame(OutMsgStream* stream) override {
        ++ended;
        stream->WriteByte('>');
    }
    // Finish is called twice in the test, so a count of 2 would mean that the frame was begun or
    // ended again.
    int begun = 0;
    int ended = 0;
};

TEST_F(OutMsgStreamTest, SetGeneratorFramesWithItOnce) {
    MarkerGenerator* generator = new MarkerGenerator();
    OutMsgStream* stream = NewStream();
    stream->set_MsgFrameGenerator(generator);
    // AddRef returns the new count. The reference it adds is given back on the next line.
    EXPECT_EQ(3, generator->AddRef());  // ours, the stream's and this one
    generator->Release();
    stream->WriteString(std::string("m"));
    stream->WriteInt32(1);
    stream->Finish();
    stream->Finish();
    EXPECT_EQ(1, generator->begun);
    EXPECT_EQ(1, generator->ended);
    // The markers take the place of the default frame, so there is neither a length in front nor
    // 55 bytes behind.
    EXPECT_EQ(Concat({{'<'}, StringForm("m"), Le32(1), {'>'}}), BytesOf(*stream));
    stream->Release();
    // The stream has dropped its reference by now, so ours is the last one. The generator must not
    // be touched after this.
    EXPECT_EQ(0, generator->Release());
}

// A generator can be set once, and only before the first write. The refused null argument does not
// use up that one chance, as the call after it succeeds, while setting the same generator again is
// refused too.
TEST_F(OutMsgStreamTest, GeneratorRulesThrowTheirTexts) {
    MarkerGenerator* generator = new MarkerGenerator();
    OutMsgStream* stream = NewStream();
    EXPECT_EQ("set_MsgFrameGenerator - argument null",
              UtilTest::ThrownText([&] { stream->set_MsgFrameGenerator(nullptr); }));
    stream->set_MsgFrameGenerator(generator);
    EXPECT_EQ("Msg framing protocol can't be changed",
              UtilTest::ThrownText([&] { stream->set_MsgFrameGenerator(generator); }));
    stream->Release();

    // The first write takes the default generator: no other can come later.
    OutMsgStream* written = NewStream();
    written->WriteInt32(5);
    EXPECT_EQ("Msg framing protocol can't be changed",
              UtilTest::ThrownText([&] { written->set_MsgFrameGenerator(generator); }));
    written->Release();
    // Reaching 0 also shows that the refused calls kept no reference to the generator.
    EXPECT_EQ(0, generator->Release());
}

TEST_F(OutMsgStreamTest, FinalReleaseReturnsStreamAndBuffersToTheirPools) {
    OutMsgStream* stream = NewStream();
    Bytes payload(5000, 0x77);
    stream->WriteBytes(payload.data(), 0, 5000);
    EXPECT_EQ(1, Util::gOutMsgStreamPool.GetObjectsInUse());
    // 4 bytes of length and 5000 of payload are 5004, which four buffers of 1024 cannot hold and
    // five can. Finish was not called, so the release must also give back the buffers of an
    // unfinished message.
    EXPECT_EQ(buffersBefore_ + 5, Util::GetHybridBufferPool()->GetBuffersInUse());
    stream->Release();
    // The fixture checks that both pools are back where they were.
}

}  // namespace
}  // namespace UtilTest
}  // namespace Vantrel
