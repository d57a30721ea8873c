// Tests of the in-stream: frames over several buffers, the wire forms it
// reads, and the payload bound that keeps a message inside its own frame.
#include <util/InMsgStream.h>
#include <MsgFramingTestSupport.h>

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

class InMsgStreamTest : public ::testing::Test {
protected:
    ~InMsgStreamTest() override {
        for (IBuffer* buffer : buffers_) buffer->Release();
        EXPECT_EQ(0, Util::gInMsgStreamPool.GetObjectsInUse());
        EXPECT_EQ(0, pool_.Alive());
    }

    // A pooled stream over one buffer per slice; the frame runs from
    // frameStart in the first slice to frameEnd in the last.
    InMsgStream* Open(const std::vector<Bytes>& slices, int frameStart, int frameEnd) {
        std::vector<IBuffer*> made;
        for (const Bytes& slice : slices) made.push_back(pool_.MakeFilled(slice, 3));
        buffers_.insert(buffers_.end(), made.begin(), made.end());
        InMsgStream* stream = Util::gInMsgStreamPool.Allocate(false);
        try {
            stream->Init(made, frameStart, frameEnd, 4, 4);
        } catch (...) {
            stream->Release();
            throw;
        }
        return stream;
    }

    // A stream over the whole of frame, in one buffer.
    InMsgStream* OpenFrame(const Bytes& frame) {
        return Open({frame}, 0, static_cast<int>(frame.size()) - 1);
    }

    CountingBufferPool pool_;
    std::vector<IBuffer*> buffers_;  // the test's references
};

TEST_F(InMsgStreamTest, FrameOverSeveralBuffersReadsItsPayloadOnly) {
    // [xx | header | ab] [cd] [e | tail | yy]: the frame starts at 2 and ends at 4.
    Bytes wire = Frame("abcde");
    InMsgStream* stream = Open({Concat({ToBytes("xx"), Slice(wire, 0, 6)}), Slice(wire, 6, 8),
                                Concat({Slice(wire, 8, 13), ToBytes("yy")})},
                               2, 4);
    EXPECT_EQ(5, stream->GetPayloadLength());
    EXPECT_EQ(ToBytes("abcde"), ReadRest(*stream));
    EXPECT_EQ(0, stream->GetRemaining());
    stream->Release();
}

TEST_F(InMsgStreamTest, InitTakesItsOwnReferencesAndGivesThemBackWithTheStream) {
    InMsgStream* stream = OpenFrame(Frame("ab"));
    EXPECT_EQ(3, buffers_[0]->AddRef());  // ours, the stream's and this one
    buffers_[0]->Release();
    stream->Release();
    EXPECT_EQ(0, Util::gInMsgStreamPool.GetObjectsInUse());
    EXPECT_EQ(2, buffers_[0]->AddRef());  // only ours is left
    buffers_[0]->Release();
}

TEST_F(InMsgStreamTest, FrameOfOnlyHeaderAndTailIsInvalid) {
    EXPECT_EQ("invalid msg", UtilTest::ThrownText([&] { OpenFrame(Frame("")); }));
}

TEST_F(InMsgStreamTest, ReadsInt32LeastSignificantOctetFirst) {
    InMsgStream* stream = OpenFrame(Frame(Bytes{0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(0x01020304, stream->ReadInt32());
    EXPECT_EQ(-2, stream->ReadInt32());
    stream->Release();
}

struct ReadStringCase {
    const char* name;
    Bytes payload;
    int length;           // what ReadString returns; -1 when it throws
    std::string result;   // the string afterwards (it starts as "keep")
};

std::vector<ReadStringCase> ReadStringCases() {
    std::string longText(2000, 'L');
    Bytes longForm = Concat({{0xD0, 0x07, 0x00, 0x00}, ToBytes(longText)});
    return {
        {"abc", {0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'}, 3, "abc"},
        {"length 0", {0x00, 0x00, 0x00, 0x00, 'z'}, 0, "keep"},
        {"negative length", {0xFF, 0xFF, 0xFF, 0xFF, 'z'}, 0, "keep"},
        {"above 1024 bytes", longForm, 2000, longText},
        {"one byte more than the payload", {0x04, 0x00, 0x00, 0x00, 'a', 'b', 'c'}, -1, "keep"},
        {"length 0x7FFFFFFF", {0xFF, 0xFF, 0xFF, 0x7F, 'a'}, -1, "keep"},
    };
}

TEST_F(InMsgStreamTest, ReadStringChecksTheDeclaredLengthAgainstThePayload) {
    for (const ReadStringCase& row : ReadStringCases()) {
        InMsgStream* stream = OpenFrame(Frame(row.payload));
        std::string text = "keep";
        if (row.length < 0) {
            EXPECT_EQ("out of boundary", UtilTest::ThrownText([&] { stream->ReadString(text); }))
                << row.name;
        } else {
            EXPECT_EQ(row.length, stream->ReadString(text)) << row.name;
        }
        EXPECT_EQ(row.result, text) << row.name;
        stream->Release();
    }
}

TEST_F(InMsgStreamTest, ReadingPastThePayloadFailsInsteadOfReturningTailOrNextFrame) {
    // The next frame follows in the same buffer.
    Bytes wire = Concat({Frame("AB"), Frame("next")});
    InMsgStream* stream = Open({wire}, 0, 9);
    Bytes two(3);
    EXPECT_EQ("out of boundary", UtilTest::ThrownText([&] { stream->ReadBytes(two.data(), 0, 3); }));
    // The failed read moved nothing.
    stream->ReadBytes(two.data(), 0, 2);
    EXPECT_EQ(Bytes({'A', 'B', 0}), two);
    EXPECT_EQ("out of boundary", UtilTest::ThrownText([&] { stream->ReadByte(); }));
    EXPECT_EQ("out of boundary", UtilTest::ThrownText([&] { stream->ReadInt32(); }));
    stream->Release();
}

TEST_F(InMsgStreamTest, ReadEndingAtThePayloadEndNeedsNoFurtherBuffer) {
    // The payload ends with the first buffer; the tail is the whole second one.
    Bytes wire = Frame("wxyz");
    InMsgStream* stream = Open({Slice(wire, 0, 8), Slice(wire, 8, 12)}, 0, 3);
    EXPECT_EQ(0x7A797877, stream->ReadInt32());
    EXPECT_EQ("out of boundary", UtilTest::ThrownText([&] { stream->ReadByte(); }));
    stream->Release();
}

TEST_F(InMsgStreamTest, ReadsAcrossBuffersOfOneByte) {
    Bytes wire = Frame(Bytes{0x03, 0x00, 0x00, 0x00, 'x', 'y', 'z', 0x09, 0x00, 0x00, 0x00, 0x42});
    std::vector<Bytes> slices;
    for (uint8_t octet : wire) slices.push_back({octet});
    InMsgStream* stream = Open(slices, 0, 0);
    std::string text;
    EXPECT_EQ(3, stream->ReadString(text));
    EXPECT_EQ("xyz", text);
    EXPECT_EQ(9, stream->ReadInt32());
    EXPECT_EQ(0x42, stream->ReadByte());
    EXPECT_EQ(0, stream->GetRemaining());
    stream->Release();
}

}  // namespace
}  // namespace UtilTest
}  // namespace Vantrel
