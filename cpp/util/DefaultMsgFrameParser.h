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
// and consumes nothing, until a Resync finds a buffer ending with the tail.
// While failed, Resync drops the oldest queued bytes that can no longer begin
// an acceptable frame, so garbage never makes it hold more than one maximum
// frame and one buffer.
class DefaultMsgFrameParser : public MsgFrameParser {
public:
    // maxPayloadLength bounds the accepted payload length (tests pass less).
    explicit DefaultMsgFrameParser(uint32_t maxPayloadLength = kMaxMsgFramePayloadLength);
    DefaultMsgFrameParser(const DefaultMsgFrameParser&) = delete;
    DefaultMsgFrameParser& operator=(const DefaultMsgFrameParser&) = delete;
    // Releases every queued buffer.
    ~DefaultMsgFrameParser() override;

    void AddBuffers(IBuffer** buffers, int count) override;
    InMsgStream* Parse() override;
    int64_t& GetMsgStartTime() override { return msgStartTime_; }
    // Finds the first queued buffer that ends with the tail, and before it (or
    // at it) the nearest buffer whose first four bytes give the length of an
    // acceptable frame ending exactly there; drops the buffers before that
    // start, or up to and including the tail buffer when there is none.
    // Returns the number dropped. Without a tail buffer it changes nothing and
    // returns 0, except that a failed parser first drops the garbage beyond the
    // bound above and returns how many buffers that was.
    int Resync() override;

    // Test seams: buffers and bytes now queued.
    int GetQueuedBufferCount() const { return static_cast<int>(queue_.size()); }
    int64_t GetQueuedBytes() const { return queuedBytes_; }

private:
    // The queue of received buffers: a ring that only ever grows, so that a
    // connection in its steady state queues and drops buffers without
    // touching the heap.
    class BufferQueue {
    public:
        BufferQueue() : head_(0), size_(0) {}
        size_t size() const { return size_; }
        IBuffer* operator[](size_t index) const {
            return ring_[(head_ + index) & (ring_.size() - 1)];
        }
        IBuffer* front() const { return ring_[head_]; }
        // Makes room first, so a failure leaves the queue as it was.
        void push_back(IBuffer* buffer);
        void pop_front();

    private:
        std::vector<IBuffer*> ring_;  // a power of two of slots, or none
        size_t head_;                 // index in ring_ of the first queued buffer
        size_t size_;
    };

    // A position in one buffer's region.
    struct Cursor {
        const unsigned char* base;
        int pos;
        int avail;
    };

    // Runs the frame steps over one buffer; sets frameEnd_ when it completes.
    void Examine(IBuffer* buffer, bool firstQueued);
    bool ReadLength(Cursor& cursor, bool firstQueued);
    void ReadPayloadAndTail(Cursor& cursor);
    void ReadSplitTail(Cursor& cursor);
    InMsgStream* TakeFrame();
    void ConsumeFrame();
    void ResetState();

    bool FindTailBuffer(size_t* index) const;
    bool FindFrameStart(size_t tailIndex, size_t* index) const;
    int DropGarbageBeyondLimit();
    void DropFront(size_t count);
    void StampMsgStart();

    const uint32_t maxPayloadLength_;
    BufferQueue queue_;                    // one reference each, arrival order
    int64_t queuedBytes_;                  // region bytes of queue_
    std::vector<IBuffer*> messageBuffers_; // the first nextIndex_ of queue_
    size_t nextIndex_;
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
