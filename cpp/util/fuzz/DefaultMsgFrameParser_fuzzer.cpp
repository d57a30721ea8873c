// Feeds arbitrary peer bytes, cut into reads of sizes the input chooses,
// through the default frame parser and reads every message it yields. No
// input may make it read out of bounds or hold memory beyond one maximum
// frame and one read; every message yielded is framed again by the default
// generator and parsed to the same payload; reads past a payload fail with
// "out of boundary" and move exactly as the stream promises; no buffer is
// left alive at the end.
#include <FuzzStreamSupport.h>

#include <util/DefaultMsgFrameParser.h>
#include <util/DefaultMsgFrameProtocol.h>
#include <util/MsgFrameFormat.h>
#include <util/OutMsgStream.h>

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
    Bytes frame;
    for (Util::IBuffer* buffer : out->GetBuffers()) {
        const char* region = buffer->GetData() + buffer->GetOffset();
        frame.insert(frame.end(), region, region + buffer->GetLength());
    }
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

// Reads the message with a program of reads drawn from its own bytes and
// checks how each one moves the cursor.
void ExerciseReads(Util::InMsgStream& stream, const Bytes& payload) {
    for (size_t step = 0; step < 64 && !payload.empty(); ++step) {
        int before = stream.GetRemaining();
        uint8_t op = payload[step % payload.size()];
        switch (op % 4) {
        case 0: {
            bool threw = ThrowsOutOfBoundary([&] { stream.ReadByte(); });
            Require(threw == (before < 1));
            Require(stream.GetRemaining() == (threw ? before : before - 1));
            break;
        }
        case 1: {
            bool threw = ThrowsOutOfBoundary([&] { stream.ReadInt32(); });
            Require(threw == (before < 4));
            Require(stream.GetRemaining() == (threw ? before : before - 4));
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
            } else {
                Require(length >= 0 && stream.GetRemaining() == before - 4 - length);
                Require(length > 0 ? static_cast<int>(text.size()) == length : text == "kept");
            }
            break;
        }
        default: {
            int count = op % 9;
            uint8_t sink[8];
            bool threw = ThrowsOutOfBoundary([&] { stream.ReadBytes(sink, 0, count); });
            Require(threw == (count > before));
            Require(stream.GetRemaining() == (threw ? before : before - count));
            break;
        }
        }
    }
}

// Parses a frame made by our own generator in one read: exactly one message,
// the same payload, nothing left queued.
void RequireReparses(const Bytes& payload) {
    Bytes frame = Reframe(payload);
    Require(frame.size() == payload.size() + 8);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::CutInput input(data, size);
    FuzzSupport::CountingBufferPool pool;
    {
        Util::DefaultMsgFrameParser parser(kMaxPayload);
        const int64_t bound = Util::kMsgFrameHeaderSize + kMaxPayload + Util::kMsgFrameTailSize +
                              input.LargestRead();
        FuzzSupport::FeedAndParse(
            pool, parser, input,
            [&](Util::InMsgStream& message) {
                int length = message.GetPayloadLength();
                Require(length >= 1 && static_cast<uint32_t>(length) <= kMaxPayload);
                Bytes payload = FuzzSupport::RestOf(message);
                Require(static_cast<int>(payload.size()) == length);
                RequireReparses(payload);
            },
            [&] { Require(parser.GetQueuedBytes() <= bound); });
    }
    Require(pool.Alive() == 0);
    return 0;
}
