// The parser of the default frame: cuts the received buffers into frames in
// place and hands out one InMsgStream per frame, never copying payload bytes
// (only up to four header and four tail bytes that straddle buffers).
#ifndef VANTREL_UTIL_DEFAULTMSGFRAMEPARSER_H
#define VANTREL_UTIL_DEFAULTMSGFRAMEPARSER_H

#include <util/IBuffer.h>
#include <util/MsgFrameFormat.h>
#include <util/MsgFrameParser.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel {
namespace Util {

// Parse throws BadMsgFormatException with these texts:
//   "internal error"       header bytes in a later buffer without a partial header
//   "invalid msg tail"     the four bytes after the payload are not the tail
//   "internal error2"      a tail split without a partial tail: a length of 0
//   "invalid msg tail2"    the tail gathered across buffers is not the tail
//   "invalid msg length"   a length above the parser's maximum payload length
// After a throw the parser stays failed: every Parse throws the same text again
// and consumes nothing, until a Resync finds a read ending with the tail.
// While failed, Resync drops the oldest queued bytes that can no longer begin
// an acceptable frame, so garbage never makes it hold more than one maximum
// frame and one buffer.
//
// What the queued bytes cost is bounded by the bytes: a read that fits into
// the room behind the last queued buffer's end mark is copied there, and its
// own buffer is not kept, when that buffer is less than half full or the read
// fills less than half of its own. Every queued buffer but the last is then
// at least half full, or followed by a buffer holding more than half its
// capacity, so the buffers held never take more than about four times the
// octets queued, plus one buffer. A read that fills most of its buffer behind
// a buffer that is well filled stays where it is, uncopied. The parser
// remembers the length of every read, so Resync sees the reads the connection
// delivered whether or not they now share a buffer.
class DefaultMsgFrameParser : public MsgFrameParser {
public:
    // maxPayloadLength bounds the accepted payload length (tests pass less).
    explicit DefaultMsgFrameParser(uint32_t maxPayloadLength = kMaxMsgFramePayloadLength);
    DefaultMsgFrameParser(const DefaultMsgFrameParser&) = delete;
    DefaultMsgFrameParser& operator=(const DefaultMsgFrameParser&) = delete;
    // Releases every queued buffer.
    ~DefaultMsgFrameParser() override;

    // Queues the buffers, taking a reference to each one kept; a buffer whose
    // bytes were copied behind the last queued one is left to the caller. The
    // parser may write into the room behind the end mark of the last buffer it
    // holds (never into bytes held), so a caller must not fill that room.
    void AddBuffers(IBuffer** buffers, int count) override;
    InMsgStream* Parse() override;
    int64_t& GetMsgStartTime() override { return msgStartTime_; }
    // Works on the reads as they were delivered: finds the first queued read
    // that ends with the tail, and before it (or at it) the nearest read whose
    // first four bytes give the length of an acceptable frame ending exactly
    // there; drops the reads before that start, or up to and including the
    // tail read when there is none. Returns the number of reads dropped.
    // Without a tail read it changes nothing and returns 0, except that a
    // failed parser first drops the garbage beyond the bound above and returns
    // how many reads that was.
    int Resync() override;

    // Test seams: buffers, bytes (held by those buffers) and reads now queued.
    int GetQueuedBufferCount() const { return static_cast<int>(queue_.size()); }
    int64_t GetQueuedBytes() const { return queuedBytes_; }
    int GetQueuedReadCount() const { return static_cast<int>(reads_.size()); }

private:
    // A queue that only ever grows while it is in use, so that a connection
    // in its steady state queues and drops entries without touching the heap;
    // it gives room back once it is mostly empty, so that a burst does not
    // leave its high-water mark held.
    template <class T>
    class Ring {
    public:
        Ring() : head_(0), size_(0) {}
        size_t size() const { return size_; }
        T operator[](size_t index) const { return ring_[(head_ + index) & (ring_.size() - 1)]; }
        T front() const { return ring_[head_]; }
        T back() const { return (*this)[size_ - 1]; }
        // Makes room first, so a failure leaves the queue as it was.
        void push_back(T value);
        void pop_back() { --size_; }
        void pop_front();

    private:
        void Resize(size_t slots);

        std::vector<T> ring_;  // a power of two of slots, or none
        size_t head_;          // index in ring_ of the first entry
        size_t size_;
    };

    // A position in one buffer's region.
    struct Cursor {
        const unsigned char* base;
        int pos;
        int avail;
    };

    // Runs the frame steps over one buffer, from resumeAt when that is not
    // negative; sets frameEnd_ when it completes.
    void Examine(IBuffer* buffer, bool firstQueued, int resumeAt);
    // Copies the read into the room of the last queued buffer (see above);
    // false when it was not copied.
    bool AppendToLastBuffer(IBuffer* buffer);
    bool ReadLength(Cursor& cursor, bool firstQueued);
    void ReadPayloadAndTail(Cursor& cursor);
    void ReadSplitTail(Cursor& cursor);
    InMsgStream* TakeFrame();
    void ConsumeFrame();
    void ResetState();

    // Positions count from the start of the first queued buffer's region. A
    // place is the queued buffer that holds a position, and where it starts.
    struct Place {
        size_t buffer;
        int64_t bufferStart;
    };
    // Moves place forward to the buffer that holds position.
    void MoveTo(Place* place, int64_t position) const;
    uint32_t Int32At(const Place& place, int64_t position) const;
    bool FindTailRead(size_t* index, int64_t* end, Place* place);
    bool FindFrameStart(size_t tailIndex, int64_t tailEnd, Place at, size_t* index) const;
    int DropGarbageBeyondLimit();
    // Drops the first count reads, and every buffer that then holds no read.
    void DropReads(size_t count);
    void DropFrontRead();
    // Drops the reads that end at or before position, and every buffer that
    // then holds no read; returns position counted from the new first buffer.
    int64_t DropReadsBefore(int64_t position);
    void DropEmptyBuffers();
    void StampMsgStart();

    const uint32_t maxPayloadLength_;
    Ring<IBuffer*> queue_;                 // one reference each, arrival order
    int64_t queuedBytes_;                  // region bytes of queue_
    // The length of every read whose octets queue_ holds, in arrival order;
    // they follow each other without gaps from leadBytes_ on, and each lies
    // wholly in one buffer.
    Ring<int32_t> reads_;
    int64_t leadBytes_;                    // octets of queue_'s front before the first read
    size_t scannedReads_;                  // the first reads, known not to end with the tail
    int64_t scannedBytes_;                 // their octets
    std::vector<IBuffer*> messageBuffers_; // the first nextIndex_ of queue_
    size_t nextIndex_;
    int resumeAt_;                         // where queue_[nextIndex_] was left; -1 none
    int frameStart_;                       // in the first queued buffer
    int frameEnd_;                         // in the last message buffer; -1 incomplete
    uint32_t length_;                      // 0 while not known
    uint32_t payloadSeen_;
    uint32_t tailValue_;
    unsigned char headerCarry_[4];
    int headerCount_;                      // -1 when none
    unsigned char tailCarry_[4];
    int tailCount_;                        // -1 when none
    int64_t msgStartTime_;
    bool startPending_;                    // the length is read, the counter not yet
    bool failed_;                          // a Parse threw; cleared by Resync
    std::string failure_;                  // the text it threw
};

}  // namespace Util
}  // namespace Vantrel

#endif
