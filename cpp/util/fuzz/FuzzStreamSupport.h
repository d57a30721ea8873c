// Helpers of the fuzz targets that feed peer bytes through the receive path:
// the input cut into read buffers of sizes the input itself chooses, the
// buffers from a pool that counts them, the connection's parse loop, and the
// octets of payloads and of written messages.
#ifndef VANTREL_UTIL_FUZZ_FUZZSTREAMSUPPORT_H
#define VANTREL_UTIL_FUZZ_FUZZSTREAMSUPPORT_H

#include <util/IBuffer.h>
#include <util/InMsgStream.h>
#include <util/MsgFrameParser.h>
#include <util/OutMsgStream.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Vantrel {
namespace FuzzSupport {

// Ends the run (a finding) when condition does not hold.
void Require(bool condition);

// Buffers of exactly the size asked, each with memory of its own; counts the
// buffers not given back.
class CountingBufferPool : public Util::IBufferPool {
public:
    Util::IBuffer* Allocate(unsigned size, bool exactSize, bool noThrow) override;
    void Free(Util::IBuffer* buffer) override;
    int Alive() const { return alive_.load(); }

private:
    std::atomic<int> alive_{0};
};

// An input split the way the targets read it: the first octet k (mod 16)
// says how many octets follow that give the read sizes (each 1 to 256, 0
// read as 256), used in turn; no sizes means reads of 64. Bit 5 of the first
// octet makes every read land in a buffer of kReadBufferBytes, as the
// connection's reads do, instead of a buffer of exactly its size. The rest
// is the stream the peer sent.
struct CutInput {
    // The capacity of a read buffer in bit-5 inputs: the smallest the
    // connection's reads are given.
    static const int kReadBufferBytes = 1024;

    std::vector<int> readSizes;
    bool roomyReads = false;
    const uint8_t* stream = nullptr;
    size_t streamLength = 0;

    CutInput(const uint8_t* data, size_t size);
    int LargestRead() const;
    // The capacity of the buffer of a read of size octets.
    int BufferBytes(int size) const { return roomyReads ? kReadBufferBytes : size; }
    // The largest buffer a read is given.
    int LargestBuffer() const { return BufferBytes(LargestRead()); }
    // How many reads the stream takes.
    size_t ReadCount() const;
};

// The heap that the input's reads may cost while the default frame parser
// queues them, beyond their octets, term by term:
//   - a buffer of exactly the read's size (the fuzzer's own pool): its
//     Buffer object, per read. A read in a buffer of kReadBufferBytes, as
//     the connection gives it, is copied behind the last queued buffer and
//     its own buffer goes back at once; the buffers kept are at least half
//     full, so they cost twice the octets queued and their Buffer objects,
//     plus two buffers;
//   - a slot in each list of the receive path, each list at most twice as
//     long as its entries: the parser's ring of reads (4 octets), its ring
//     of buffers and the open frame's list (8 each), the in-stream's list
//     (8), and the parse-again of the fuzzer, per read (8).
long long QueuedReadCost(const CutInput& input);

// Called with each complete message the parser hands out.
typedef std::function<void(Util::InMsgStream&)> MessageVisitor;

// Feeds the stream to parser in reads of the input's sizes; after each read
// parses as a connection does (Parse until nothing is complete; after a bad
// format Resync, going on only when it dropped buffers) and calls visit with
// every message. afterEachRead, when set, runs after each read's parsing;
// afterResync, when set, after each Resync with the number it dropped.
void FeedAndParse(CountingBufferPool& pool, Util::MsgFrameParser& parser, const CutInput& input,
                  const MessageVisitor& visit, const std::function<void()>& afterEachRead,
                  const std::function<void(int)>& afterResync = nullptr);

// The payload of a message from its cursor on.
std::vector<uint8_t> RestOf(Util::InMsgStream& stream);

// The payloads a default frame parser of maxPayload hands out for input, in
// order (FeedAndParse with RestOf of each message); every buffer must be
// back in its pool afterwards.
std::vector<std::vector<uint8_t>> ParsedPayloads(const CutInput& input, uint32_t maxPayload);

// The 32-bit integer at payload[at], least significant octet first, as the
// headers write it; moves at past it. False, with at unchanged, when fewer
// than four octets are left.
bool ReadInt32At(const std::vector<uint8_t>& payload, size_t& at, int32_t& value);

// The octets of a finished out-stream's buffers, in order: the whole frame.
std::vector<uint8_t> WrittenOctets(const Util::OutMsgStream& out);

}  // namespace FuzzSupport
}  // namespace Vantrel

#endif
