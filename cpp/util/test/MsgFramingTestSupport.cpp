// Helpers for the message-stream and framing tests.
#include <MsgFramingTestSupport.h>

#include <util/BadMsgFormatException.h>
#include <util/Buffer.h>

#include <cstring>

namespace Vantrel {
namespace UtilTest {

using Util::Buffer;
using Util::IBuffer;

// Both flags are ignored: the block has exactly the size asked, or 1024 bytes for 0. The buffer
// names this pool as its owner, and the count goes up only once it is complete.
IBuffer* CountingBufferPool::Allocate(unsigned size, bool, bool) {
    if (size == 0) size = 1024;
    Buffer* buffer = new Buffer();
    buffer->SetMemory(new char[size], 0, static_cast<int>(size));
    buffer->SetOwnerPool(this);
    ++alive_;
    return buffer;
}

// The memory is deleted first, because its address is read from the buffer. The cast holds only
// for buffers that Allocate made.
void CountingBufferPool::Free(IBuffer* buffer) {
    delete[] buffer->GetData();
    delete static_cast<Buffer*>(buffer);
    --alive_;
}

// The block is one byte longer than lead and bytes together, so the size is never 0, which
// Allocate would turn into 1024. With 3 bytes and lead 2 it has 6 bytes, the region is [2, 5), and
// the bytes around it stay 0xEE, so a read outside the region shows.
IBuffer* CountingBufferPool::MakeFilled(const Bytes& bytes, int lead) {
    IBuffer* buffer = Allocate(static_cast<unsigned>(bytes.size() + lead + 1), true, false);
    std::memset(buffer->GetData(), 0xEE, bytes.size() + lead + 1);
    if (!bytes.empty()) std::memcpy(buffer->GetData() + lead, bytes.data(), bytes.size());
    buffer->SetStart(lead);
    buffer->SetEnd(lead + static_cast<int>(bytes.size()));
    return buffer;
}

// The copy is not checked against capacity, which must be at least bytes.size(). What lies behind
// the region stays 0xEE.
IBuffer* CountingBufferPool::MakeRead(const Bytes& bytes, int capacity) {
    IBuffer* buffer = Allocate(static_cast<unsigned>(capacity), true, false);
    std::memset(buffer->GetData(), 0xEE, static_cast<size_t>(capacity));
    if (!bytes.empty()) std::memcpy(buffer->GetData(), bytes.data(), bytes.size());
    buffer->SetStart(0);
    buffer->SetEnd(static_cast<int>(bytes.size()));
    return buffer;
}

// The length counts the payload alone, so the frame is 8 bytes longer than the payload. For 300
// bytes it reads 2C 01 00 00.
Bytes Frame(const Bytes& payload) {
    uint32_t n = static_cast<uint32_t>(payload.size());
    Bytes frame = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                   static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.insert(frame.end(), 4, 0x55);
    return frame;
}

Bytes Frame(const std::string& payload) { return Frame(ToBytes(payload)); }

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Concat(const std::vector<Bytes>& slices) {
    Bytes all;
    for (const Bytes& slice : slices) all.insert(all.end(), slice.begin(), slice.end());
    return all;
}

// Needs from <= to <= bytes.size(); equal positions give an empty slice.
Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
    return Bytes(bytes.begin() + from, bytes.begin() + to);
}

Bytes BytesOf(const Util::OutMsgStream& stream) {
    Bytes all;
    for (IBuffer* buffer : stream.GetBuffers()) {
        const char* region = buffer->GetData() + buffer->GetOffset();
        all.insert(all.end(), region, region + buffer->GetLength());
    }
    return all;
}

Bytes ReadRest(Util::InMsgStream& stream) {
    Bytes rest(static_cast<size_t>(stream.GetRemaining()));
    if (!rest.empty()) stream.ReadBytes(rest.data(), 0, static_cast<int>(rest.size()));
    return rest;
}

std::vector<Bytes> FeedCut(CountingBufferPool& pool, Util::MsgFrameParser& parser,
                           const Bytes& bytes, const std::vector<size_t>& cuts) {
    std::vector<Bytes> payloads;
    size_t from = 0;
    // One pass more than there are cuts, for the slice behind the last one: 10 bytes cut at 3 and
    // 7 give [0, 3), [3, 7) and [7, 10).
    for (size_t i = 0; i <= cuts.size(); ++i) {
        size_t to = i < cuts.size() ? cuts[i] : bytes.size();
        IBuffer* buffer = pool.MakeFilled(Slice(bytes, from, to));
        parser.AddBuffers(&buffer, 1);
        // Given up before the parse, so the parser must hold references of its own to what it
        // still needs.
        buffer->Release();
        for (Bytes& payload : ParseLoop(parser)) payloads.push_back(payload);
        from = to;
    }
    return payloads;
}

std::vector<Bytes> ParseLoop(Util::MsgFrameParser& parser, std::vector<std::string>* errors) {
    std::vector<Bytes> payloads;
    for (;;) {
        try {
            Util::InMsgStream* stream = parser.Parse();
            if (stream == nullptr) break;
            payloads.push_back(ReadRest(*stream));
            stream->Release();
        } catch (const Util::BadMsgFormatException& e) {
            if (errors != nullptr) errors->push_back(e.what());
            // When nothing was dropped, another Parse could fail in the same way for ever, so the
            // loop ends.
            if (parser.Resync() == 0) break;
        }
    }
    return payloads;
}

}  // namespace UtilTest
}  // namespace Vantrel
