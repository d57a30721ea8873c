// Helpers for the message-stream and framing tests: a buffer pool that counts
// the buffers alive, frames built by hand, and the connection's parse loop.
#ifndef VANTREL_UTIL_TEST_MSGFRAMINGTESTSUPPORT_H
#define VANTREL_UTIL_TEST_MSGFRAMINGTESTSUPPORT_H

#include <util/IBuffer.h>
#include <util/InMsgStream.h>
#include <util/MsgFrameParser.h>
#include <util/OutMsgStream.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel {
namespace UtilTest {

typedef std::vector<uint8_t> Bytes;

// Buffers of exactly the size asked (0: 1024), each with memory of its own;
// counts the buffers not yet given back. Thread-safe.
class CountingBufferPool : public Util::IBufferPool {
public:
    ~CountingBufferPool() override = default;

    Util::IBuffer* Allocate(unsigned size, bool exactSize, bool noThrow) override;
    void Free(Util::IBuffer* buffer) override;

    // A buffer (one reference for the caller) whose region holds bytes and
    // begins lead bytes into its memory.
    Util::IBuffer* MakeFilled(const Bytes& bytes, int lead = 0);
    // A buffer of capacity bytes whose region holds bytes from its start, as
    // a read that filled part of its buffer leaves it.
    Util::IBuffer* MakeRead(const Bytes& bytes, int capacity);

    int Alive() const { return alive_.load(); }

private:
    std::atomic<int> alive_{0};
};

// The default frame around payload: little-endian length, payload, 55 55 55 55.
Bytes Frame(const Bytes& payload);
Bytes Frame(const std::string& payload);
Bytes ToBytes(const std::string& text);
Bytes Concat(const std::vector<Bytes>& slices);
// The bytes of [from, to) of bytes.
Bytes Slice(const Bytes& bytes, size_t from, size_t to);

// Every byte the stream's buffers hold, in order.
Bytes BytesOf(const Util::OutMsgStream& stream);

// The rest of the stream's payload.
Bytes ReadRest(Util::InMsgStream& stream);

// Cuts bytes at the given ascending positions, makes a buffer of each slice,
// hands them to parser (each one with parser->AddBuffers, then ParseLoop) and
// returns the payloads parsed. The test's references to the buffers are given
// up before it returns.
std::vector<Bytes> FeedCut(CountingBufferPool& pool, Util::MsgFrameParser& parser,
                           const Bytes& bytes, const std::vector<size_t>& cuts);

// What a connection does after each batch: Parse until it returns null, and
// after a BadMsgFormatException Resync, going on only when it dropped buffers.
// Returns the payloads of the frames parsed; the streams are released.
// errors receives the texts of the exceptions met, when not null.
std::vector<Bytes> ParseLoop(Util::MsgFrameParser& parser,
                             std::vector<std::string>* errors = nullptr);

}  // namespace UtilTest
}  // namespace Vantrel

#endif
