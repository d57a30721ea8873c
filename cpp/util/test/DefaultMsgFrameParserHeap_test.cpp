// The receive path's heap calls, counted by kestrine_heapcount's global
// operator new: once the parser, the in-stream pool and their lists are
// warm, a received frame costs no heap call, whether it comes whole, cut
// over buffers or several to a buffer; only a frame spread over more buffers
// than an in-stream holds inline takes one block for its list.
#include <util/DefaultMsgFrameParser.h>
#include <util/InMsgStream.h>
#include <MsgFramingTestSupport.h>
#include <KestrineHeapCount.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Vantrel {
namespace UtilTest {
namespace {

using Util::DefaultMsgFrameParser;
using Util::IBuffer;
using Util::InMsgStream;

long HeapCalls() { return static_cast<long>(KestrineHeapCount::Calls()); }

// Every stream of the pass is released before the next; more passes than
// the pool's primary chunk has slots, so its free list crosses every size.
const int kWarmUpPasses = 600;
const int kCountedPasses = 1000;

struct Case {
    const char* what;
    std::vector<size_t> payloads;  // frames, back to back
    std::vector<size_t> cuts;      // where the bytes are cut into buffers
    int framesPerPass;
    long heapCallsPerPass;
};

// The bytes of the frames, cut into buffers the test holds; each pass hands
// all of them to the parser, takes every frame and releases it.
class Feed {
public:
    explicit Feed(const Case& c) {
        std::vector<Bytes> frames;
        for (size_t i = 0; i < c.payloads.size(); ++i) {
            frames.push_back(Frame(Bytes(c.payloads[i], static_cast<uint8_t>('a' + i))));
        }
        const Bytes bytes = Concat(frames);
        size_t from = 0;
        for (size_t i = 0; i <= c.cuts.size(); ++i) {
            const size_t to = i < c.cuts.size() ? c.cuts[i] : bytes.size();
            buffers_.push_back(pool_.MakeFilled(Slice(bytes, from, to)));
            from = to;
        }
    }
    ~Feed() {
        for (IBuffer* buffer : buffers_) buffer->Release();
    }

    // Returns the frames parsed.
    int Pass(DefaultMsgFrameParser& parser) {
        parser.AddBuffers(buffers_.data(), static_cast<int>(buffers_.size()));
        int frames = 0;
        while (InMsgStream* stream = parser.Parse()) {
            ++frames;
            stream->Release();
        }
        return frames;
    }

private:
    CountingBufferPool pool_;
    std::vector<IBuffer*> buffers_;
};

std::vector<size_t> EveryCut(size_t step, size_t total) {
    std::vector<size_t> cuts;
    for (size_t at = step; at < total; at += step) cuts.push_back(at);
    return cuts;
}

TEST(DefaultMsgFrameParserHeapTest, ASteadyStreamOfFramesCostsNoHeapCall) {
    const Case cases[] = {
        {"one 140-byte frame per buffer", {140}, {}, 1, 0},
        {"three frames in one buffer", {140, 1, 600}, {}, 3, 0},
        {"header, payload and tail cut apart", {140}, {2, 100, 146}, 1, 0},
        {"a frame over 16 buffers", {1016}, EveryCut(64, 1024), 1, 0},
        {"a frame over 17 buffers: one block for its list", {1080}, EveryCut(64, 1088), 1, 1},
        {"a 64 KiB frame in 16 KiB reads", {65536}, EveryCut(16384, 65544), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Feed feed(c);
        DefaultMsgFrameParser parser;
        for (int i = 0; i < kWarmUpPasses; ++i) ASSERT_EQ(c.framesPerPass, feed.Pass(parser));
        const long before = HeapCalls();
        int frames = 0;
        for (int i = 0; i < kCountedPasses; ++i) frames += feed.Pass(parser);
        const long calls = HeapCalls() - before;
        EXPECT_EQ(kCountedPasses * c.framesPerPass, frames);
        EXPECT_EQ(kCountedPasses * c.heapCallsPerPass, calls);
        EXPECT_EQ(0, parser.GetQueuedBufferCount());
        EXPECT_EQ(0, Util::gInMsgStreamPool.GetObjectsInUse());
    }
}

// Streams held across frames: the pool's free list empties over its whole
// primary chunk and fills again without a heap call.
TEST(DefaultMsgFrameParserHeapTest, AllStreamsOfTheChunkHeldAndReleasedCostNoHeapCall) {
    const int kHeld = 256;  // the in-stream pool's primary chunk
    CountingBufferPool pool;
    IBuffer* buffer = pool.MakeFilled(Frame(Bytes(140, 'x')));
    std::vector<IBuffer*> arrivals(kHeld, buffer);
    std::vector<InMsgStream*> held;
    held.reserve(kHeld);
    DefaultMsgFrameParser parser;
    auto round = [&]() {
        parser.AddBuffers(arrivals.data(), kHeld);
        while (InMsgStream* stream = parser.Parse()) held.push_back(stream);
        const size_t taken = held.size();
        for (InMsgStream* stream : held) stream->Release();
        held.clear();
        return taken;
    };
    for (int i = 0; i < 3; ++i) ASSERT_EQ(static_cast<size_t>(kHeld), round());
    const long before = HeapCalls();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(static_cast<size_t>(kHeld), round());
    EXPECT_EQ(0, HeapCalls() - before);
    EXPECT_EQ(1, Util::gInMsgStreamPool.GetStaticPoolCount());
    buffer->Release();
    EXPECT_EQ(0, pool.Alive());
}

}  // namespace
}  // namespace UtilTest
}  // namespace Vantrel
