// Feeds arbitrary peer bytes, cut into reads of sizes the input chooses,
// through the default frame parser and reads every message it yields. No
// input may make it read out of bounds or hold memory beyond one maximum
// frame and one read. Every message yielded is a frame of the input: its
// length, payload octets and tail are the stream's octets right after the
// previous frame yielded, or after a resync at the start of a read buffer
// still queued (see FramePlaces). The payload framed again by the default
// generator gives that frame's octets, and parsed again the same payload;
// reads past a payload fail with "out of boundary", move exactly as the
// stream promises and read the payload's octets; no buffer is left alive at
// the end. The heap held stays within a bound of the input.
#include <FuzzStreamSupport.h>
#include <KestrineFuzz.h>

#include <util/DefaultMsgFrameParser.h>
#include <util/DefaultMsgFrameProtocol.h>
#include <util/MsgFrameFormat.h>
#include <util/OutMsgStream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vantrel;
using FuzzSupport::Require;

namespace {

// Small enough that the fuzzer reaches the limit; the checks do not depend on it.
const uint32_t kMaxPayload = 4096;

typedef std::vector<uint8_t> Bytes;

// The payload framed by an out-stream with the default generator.
Bytes Reframe(const Bytes& payload) {
    Util::OutMsgStream* out = Util::gOutMsgStreamPool.Allocate(false);
    out->set_MsgFrameGenerator(Util::GetDefaultMsgFrameProtocol()->GetGenerator());
    out->WriteBytes(payload.data(), 0, static_cast<int>(payload.size()));
    out->Finish();
    const Bytes frame = FuzzSupport::WrittenOctets(*out);
    out->Release();
    return frame;
}

bool ThrowsOutOfBoundary(const std::function<void()>& read) {
    try {
        read();
    } catch (const std::runtime_error& e) {
        Require(std::string(e.what()) == "out of boundary");
        return true;
    }
    return false;
}

int32_t Int32At(const Bytes& payload, size_t at) {
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = (bits << 8) | payload[at + i];
    return static_cast<int32_t>(bits);
}

// Reads the message with a program of reads drawn from its own bytes and
// checks how each one moves the cursor and that it reads the payload's
// octets; then the rest must be the rest of the payload.
void ExerciseReads(Util::InMsgStream& stream, const Bytes& payload) {
    for (size_t step = 0; step < 64 && !payload.empty(); ++step) {
        int before = stream.GetRemaining();
        const size_t at = payload.size() - static_cast<size_t>(before);
        uint8_t op = payload[step % payload.size()];
        switch (op % 4) {
        case 0: {
            uint8_t value = 0;
            bool threw = ThrowsOutOfBoundary([&] { value = stream.ReadByte(); });
            Require(threw == (before < 1));
            Require(stream.GetRemaining() == (threw ? before : before - 1));
            if (!threw) Require(value == payload[at]);
            break;
        }
        case 1: {
            int32_t value = 0;
            bool threw = ThrowsOutOfBoundary([&] { value = stream.ReadInt32(); });
            Require(threw == (before < 4));
            Require(stream.GetRemaining() == (threw ? before : before - 4));
            if (!threw) Require(value == Int32At(payload, at));
            break;
        }
        case 2: {
            std::string text = "kept";
            int length = -1;
            bool threw = ThrowsOutOfBoundary([&] { length = stream.ReadString(text); });
            if (before < 4) {
                Require(threw && stream.GetRemaining() == before);
            } else if (threw) {
                Require(stream.GetRemaining() == before - 4 && text == "kept");
                Require(Int32At(payload, at) > before - 4);
            } else {
                const int32_t declared = Int32At(payload, at);
                Require(length == std::max<int32_t>(declared, 0));
                Require(length >= 0 && stream.GetRemaining() == before - 4 - length);
                if (length > 0) {
                    Require(text == std::string(payload.begin() + at + 4,
                                                payload.begin() + at + 4 + length));
                } else {
                    Require(text == "kept");
                }
            }
            break;
        }
        default: {
            int count = op % 9;
            uint8_t sink[8];
            bool threw = ThrowsOutOfBoundary([&] { stream.ReadBytes(sink, 0, count); });
            Require(threw == (count > before));
            Require(stream.GetRemaining() == (threw ? before : before - count));
            if (!threw) Require(std::equal(sink, sink + count, payload.begin() + at));
            break;
        }
        }
    }
    const size_t at = payload.size() - static_cast<size_t>(stream.GetRemaining());
    Require(FuzzSupport::RestOf(stream) == Bytes(payload.begin() + at, payload.end()));
    Require(stream.GetRemaining() == 0);
}

// Frames the payload with our own generator, which must give the original
// frame's octets, and parses that in one read: exactly one message, the
// same payload, nothing left queued.
void RequireReparses(const Bytes& payload, const Bytes& original) {
    Bytes frame = Reframe(payload);
    Require(frame == original);
    FuzzSupport::CountingBufferPool pool;
    {
        Util::DefaultMsgFrameParser parser(kMaxPayload);
        Util::IBuffer* buffer = pool.Allocate(static_cast<unsigned>(frame.size()), true, false);
        std::memcpy(buffer->GetData(), frame.data(), frame.size());
        buffer->SetStart(0);
        buffer->SetEnd(static_cast<int>(frame.size()));
        parser.AddBuffers(&buffer, 1);
        buffer->Release();
        Util::InMsgStream* again = parser.Parse();
        Require(again != nullptr);
        Require(again->GetPayloadLength() == static_cast<int>(payload.size()));
        ExerciseReads(*again, payload);
        again->Release();
        Require(parser.Parse() == nullptr);
        Require(parser.GetQueuedBytes() == 0);
    }
    Require(pool.Alive() == 0);
}

// The frame of a payload as the peer must have sent it.
Bytes FrameOf(const Bytes& payload) {
    Bytes frame;
    const uint32_t length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(length >> (8 * i)));
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.insert(frame.end(), 4, 0x55);
    return frame;
}

// Where the frames the parser yields may lie in the stream. Without a
// resync a frame follows the one before it without a gap. A resync starts
// the next frame at the first octet of a queued read buffer (the queue
// begins with the buffer in which the frame that failed began, which may
// hold the end of earlier frames too), or, when it dropped nothing, where
// the parse stood. The starts still possible are tracked as a set, so
// octets that repeat in the stream cannot make a sound parser fail.
class FramePlaces {
public:
    explicit FramePlaces(const FuzzSupport::CutInput& input)
        : stream_(input.stream), length_(input.streamLength), starts_{0}, fromRead_(kNone) {
        for (size_t at = 0, read = 0; at < length_; ++read) {
            readStarts_.push_back(at);
            at += std::min<size_t>(input.readSizes[read % input.readSizes.size()], length_ - at);
        }
    }

    void Resynced() {
        size_t earliest = starts_.empty() ? kNone : *std::min_element(starts_.begin(), starts_.end());
        if (fromRead_ != kNone) earliest = std::min(earliest, readStarts_[fromRead_]);
        // The read buffer holding the earliest place still possible: every
        // read from it on may hold the next frame's start.
        const size_t read =
            std::upper_bound(readStarts_.begin(), readStarts_.end(), earliest) - readStarts_.begin();
        if (read > 0) fromRead_ = std::min(fromRead_, read - 1);
    }

    // The frame must be the stream's octets at one of the places possible;
    // the next one follows it.
    void Yielded(const Bytes& frame) {
        std::vector<size_t> next;
        auto consider = [&](size_t start) {
            if (length_ - start >= frame.size() &&
                std::equal(frame.begin(), frame.end(), stream_ + start)) {
                next.push_back(start + frame.size());
            }
        };
        for (size_t start : starts_) consider(start);
        if (fromRead_ != kNone) {
            for (size_t read = fromRead_; read < readStarts_.size(); ++read) {
                consider(readStarts_[read]);
            }
        }
        Require(!next.empty());
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        starts_.swap(next);
        fromRead_ = kNone;
    }

private:
    static const size_t kNone = static_cast<size_t>(-1);

    const uint8_t* stream_;
    size_t length_;
    std::vector<size_t> readStarts_;
    std::vector<size_t> starts_;  // places that follow a frame yielded
    size_t fromRead_;             // after a resync: the first read whose start may begin a frame
};

void Run(const FuzzSupport::CutInput& input) {
    FuzzSupport::CountingBufferPool pool;
    FramePlaces places(input);
    {
        Util::DefaultMsgFrameParser parser(kMaxPayload);
        // One maximum frame, and the first queued buffer: the octets before
        // the frame in it are those of the read the frame begins in or, once
        // reads share a buffer, of earlier reads.
        const int64_t bound = Util::kMsgFrameHeaderSize + kMaxPayload + Util::kMsgFrameTailSize +
                              input.LargestBuffer();
        FuzzSupport::FeedAndParse(
            pool, parser, input,
            [&](Util::InMsgStream& message) {
                int length = message.GetPayloadLength();
                Require(length >= 1 && static_cast<uint32_t>(length) <= kMaxPayload);
                Bytes payload = FuzzSupport::RestOf(message);
                Require(static_cast<int>(payload.size()) == length);
                const Bytes frame = FrameOf(payload);
                places.Yielded(frame);
                RequireReparses(payload, frame);
            },
            [&] { Require(parser.GetQueuedBytes() <= bound); },
            [&](int) { places.Resynced(); });
    }
    Require(pool.Alive() == 0);
}

}  // namespace

// The stream pools and the out-stream's buffer pool take their first blocks
// on first use: a run on a frame of the largest payload before the measured
// runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Bytes input = {0};
    const Bytes frame = FrameOf(Bytes(kMaxPayload, 0x41));
    input.insert(input.end(), frame.begin(), frame.end());
    Run(FuzzSupport::CutInput(input.data(), input.size()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzSupport::CutInput input(data, size);
    KestrineFuzz::MemoryScope memory;
    Run(input);
    // What a run holds at most: the fixed cost of the pools and lists (64 KiB);
    // per octet of input, the parser's queue (one frame and one buffer), a
    // payload and its frame copied out, the frame made again and the buffer
    // it is parsed again from (16); and what its reads cost while queued,
    // per read where the fuzzer's pool gives each read its own buffer (see
    // QueuedReadCost).
    Require(memory.Growth() <=
            64 * 1024 + 16 * static_cast<long long>(size) + FuzzSupport::QueuedReadCost(input));
    return 0;
}
