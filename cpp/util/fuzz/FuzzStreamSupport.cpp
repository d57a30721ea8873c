// Helpers of the receive-path fuzz targets.
#include <FuzzStreamSupport.h>

#include <util/BadMsgFormatException.h>
#include <util/Buffer.h>
#include <util/DefaultMsgFrameParser.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Vantrel {
namespace FuzzSupport {

// Uses abort rather than assert, so the checks hold in builds that define NDEBUG too.
void Require(bool condition) {
    if (!condition) std::abort();
}

// Both flags are ignored: the memory is always exactly size octets, and a failed new throws. The
// owner pool is set so that the last Release can bring the buffer back to Free.
Util::IBuffer* CountingBufferPool::Allocate(unsigned size, bool, bool) {
    Util::Buffer* buffer = new Util::Buffer();
    buffer->SetMemory(new char[size], 0, static_cast<int>(size));
    buffer->SetOwnerPool(this);
    ++alive_;
    return buffer;
}

void CountingBufferPool::Free(Util::IBuffer* buffer) {
    delete[] buffer->GetData();
    delete static_cast<Util::Buffer*>(buffer);
    --alive_;
}

CutInput::CutInput(const uint8_t* data, size_t size) {
    if (size == 0) return;
    // The clamp keeps the size octets inside the input. With size 8 and first octet 0x23, k is 3,
    // roomyReads is set and 4 octets remain as the stream.
    size_t k = std::min<size_t>(data[0] % 16, size - 1);
    roomyReads = (data[0] & 0x20) != 0;
    // A size of 0 would never advance the read loops, hence 256.
    for (size_t i = 0; i < k; ++i) readSizes.push_back(data[1 + i] == 0 ? 256 : data[1 + i]);
    if (readSizes.empty()) readSizes.push_back(64);
    stream = data + 1 + k;
    streamLength = size - 1 - k;
}

int CutInput::LargestRead() const {
    // Only an empty input leaves the list empty, and max_element would then give an end iterator
    // that must not be dereferenced.
    return readSizes.empty() ? 0 : *std::max_element(readSizes.begin(), readSizes.end());
}

// Must cut the stream exactly as FeedAndParse does: sizes 3 and 5 over 10 octets give reads of 3,
// 5 and 2, so 3.
size_t CutInput::ReadCount() const {
    size_t reads = 0;
    for (size_t at = 0; at < streamLength; ++reads) {
        at += std::min<size_t>(readSizes[reads % readSizes.size()], streamLength - at);
    }
    return reads;
}

long long QueuedReadCost(const CutInput& input) {
    const long long reads = static_cast<long long>(input.ReadCount());
    const long long slots = 2 * (4 + 8 + 8 + 8 + 8);
    const long long object = static_cast<long long>(sizeof(Util::Buffer));
    if (!input.roomyReads) return reads * (object + slots);
    const long long octets = static_cast<long long>(input.streamLength);
    const long long bufferCost = CutInput::kReadBufferBytes + object;
    // The division rounds down and the 2 covers the rest: 10000 octets give 19 + 2 = 21 buffers.
    return reads * slots + (2 * octets / CutInput::kReadBufferBytes + 2) * bufferCost;
}

namespace {

// The visitor runs outside the try, so an exception of its own is not taken for a bad frame. It
// must not keep the message, which is released right after.
void ParseAvailable(Util::MsgFrameParser& parser, const MessageVisitor& visit,
                    const std::function<void(int)>& afterResync) {
    for (;;) {
        Util::InMsgStream* message = nullptr;
        try {
            message = parser.Parse();
        } catch (const Util::BadMsgFormatException&) {
            const int dropped = parser.Resync();
            if (afterResync) afterResync(dropped);
            // When nothing was dropped, another Parse would meet the same octets, so the loop ends
            // until the next read.
            if (dropped > 0) continue;
            return;
        }
        if (message == nullptr) return;
        visit(*message);
        message->Release();
    }
}

}  // namespace

void FeedAndParse(CountingBufferPool& pool, Util::MsgFrameParser& parser, const CutInput& input,
                  const MessageVisitor& visit, const std::function<void()>& afterEachRead,
                  const std::function<void(int)>& afterResync) {
    size_t offset = 0;
    for (size_t read = 0; offset < input.streamLength; ++read) {
        size_t n = std::min<size_t>(input.readSizes[read % input.readSizes.size()],
                                    input.streamLength - offset);
        Util::IBuffer* buffer =
            pool.Allocate(static_cast<unsigned>(input.BufferBytes(static_cast<int>(n))), true, false);
        std::memcpy(buffer->GetData(), input.stream + offset, n);
        buffer->SetStart(0);
        buffer->SetEnd(static_cast<int>(n));
        offset += n;
        parser.AddBuffers(&buffer, 1);
        buffer->Release();
        ParseAvailable(parser, visit, afterResync);
        if (afterEachRead) afterEachRead();
    }
}

std::vector<uint8_t> RestOf(Util::InMsgStream& stream) {
    std::vector<uint8_t> rest(static_cast<size_t>(stream.GetRemaining()));
    // Moves the cursor to the end, so a second call on the same stream returns nothing.
    if (!rest.empty()) stream.ReadBytes(rest.data(), 0, static_cast<int>(rest.size()));
    return rest;
}

std::vector<std::vector<uint8_t>> ParsedPayloads(const CutInput& input, uint32_t maxPayload) {
    std::vector<std::vector<uint8_t>> payloads;
    CountingBufferPool pool;
    {
        // The parser's scope ends before the count is checked, since an incomplete frame at the
        // end of the input may still hold buffers.
        Util::DefaultMsgFrameParser parser(maxPayload);
        FeedAndParse(
            pool, parser, input, [&](Util::InMsgStream& message) { payloads.push_back(RestOf(message)); },
            nullptr);
    }
    Require(pool.Alive() == 0);
    return payloads;
}

bool ReadInt32At(const std::vector<uint8_t>& payload, size_t& at, int32_t& value) {
    // The first test keeps the unsigned subtraction from wrapping when at lies past the end.
    if (at > payload.size() || payload.size() - at < 4) return false;
    uint32_t bits = 0;
    // Starts at the highest octet: 01 02 00 00 gives 0x0201, which is 513.
    for (int i = 3; i >= 0; --i) bits = (bits << 8) | payload[at + i];
    value = static_cast<int32_t>(bits);
    at += 4;
    return true;
}

std::vector<uint8_t> WrittenOctets(const Util::OutMsgStream& out) {
    std::vector<uint8_t> octets;
    for (Util::IBuffer* buffer : out.GetBuffers()) {
        // Only the region in use is copied, not the capacity around it.
        const char* region = buffer->GetData() + buffer->GetOffset();
        octets.insert(octets.end(), region, region + buffer->GetLength());
    }
    return octets;
}

}  // namespace FuzzSupport
}  // namespace Vantrel
