// The reader of one received message: a sequential cursor over the payload of
// a frame that lies in a chain of pooled buffers, read straight out of them.
//
// Wire forms read here: byte, byte run, Int32 (4 octets, little-endian, two's
// complement) and String (an Int32 length n, then n octets, no terminator).
#ifndef VANTREL_UTIL_INMSGSTREAM_H
#define VANTREL_UTIL_INMSGSTREAM_H

#include <util/DynamicObjectPool.h>
#include <util/IBuffer.h>
#include <util/RefCountedObject.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel {
namespace Util {

class InMsgStreamPool;

// Reads the payload of one frame. Every read is bounded by the payload: a read
// that needs a byte past it throws std::runtime_error "out of boundary" and
// moves nothing, so a message can never read the tail or the next frame.
// Used by one thread at a time; only the reference count is shared.
class InMsgStream : public RefCountedObject {
public:
    InMsgStream();
    // Releases any buffers still held.
    ~InMsgStream() override;

    // Takes a reference to each of buffers (the caller keeps its own) and puts
    // the cursor on the first payload byte. The frame runs from offset
    // frameStart of the first buffer's region to offset frameEnd (inclusive) of
    // the last one's, and holds headerSize bytes before the payload and
    // tailSize after it. A frame of no more than headerSize + tailSize bytes
    // throws std::runtime_error "invalid msg"; the buffers stay held.
    void Init(const std::vector<IBuffer*>& buffers, int frameStart, int frameEnd, int headerSize,
              int tailSize);

    // The byte under the cursor; advances by one.
    uint8_t ReadByte();
    // Copies count payload bytes to destination + offset, across buffers.
    void ReadBytes(void* destination, int offset, int count);
    // Reads an Int32.
    int32_t ReadInt32();
    // Reads a String into out and returns its length. A length below 1 returns
    // 0 and leaves out unchanged. A length beyond the payload left throws
    // "out of boundary" before anything is allocated, leaving out unchanged.
    int ReadString(std::string& out);

    // Payload bytes of the frame, and those not read yet.
    int GetPayloadLength() const { return payloadLength_; }
    int GetRemaining() const { return payloadLength_ - read_; }

    // The pool the final release gives the stream back to (null: delete).
    void SetOwnerPool(InMsgStreamPool* pool) { ownerPool_ = pool; }

protected:
    // Releases the buffers, then goes back to the owner pool.
    void OnFinalRelease() override;

private:
    // Region length of buffer index within the frame (the last one ends at
    // the frame end).
    int FrameLengthOf(size_t index) const;
    void EnterBuffer(size_t index, int position);
    // Moves the cursor over count bytes, copying them to destination when it
    // is not null. The caller has checked that they lie within the frame.
    void Advance(char* destination, int count);
    void ReleaseBuffers();

    // The frame's buffers: the first kInlineBuffers inside the stream, the
    // whole list in a heap vector only for a frame spread over more, so that
    // a pooled stream takes an ordinary frame without a heap call.
    class BufferList {
    public:
        static const size_t kInlineBuffers = 16;
        BufferList() : inline_(), size_(0) {}
        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        IBuffer* operator[](size_t index) const {
            return spill_.empty() ? inline_[index] : spill_[index];
        }
        IBuffer* back() const { return (*this)[size_ - 1]; }
        // Room for count buffers: push_back then needs no heap call.
        void reserve(size_t count) {
            if (count > kInlineBuffers) spill_.reserve(count);
        }
        void push_back(IBuffer* buffer);
        void clear() {
            spill_.clear();
            size_ = 0;
        }

    private:
        IBuffer* inline_[kInlineBuffers];
        std::vector<IBuffer*> spill_;  // all of them, once there are more
        size_t size_;
    };

    InMsgStreamPool* ownerPool_;
    BufferList buffers_;  // one reference each
    int frameStart_;
    int frameEnd_;
    int payloadLength_;
    int headerSize_;
    int tailSize_;
    size_t currentIndex_;
    int currentLength_;
    const char* cursorBase_;
    int position_;  // in the current buffer's region
    int read_;      // payload bytes passed
};

// The pool of in-streams; every stream it hands out goes back to it from its
// final release.
class InMsgStreamPool : public DynamicObjectPool<InMsgStream> {
public:
    InMsgStreamPool(int objectsPerChunk, int primaryChunks, int maxChunks, int trimPeriodMs)
        : DynamicObjectPool<InMsgStream>(objectsPerChunk, primaryChunks, maxChunks, trimPeriodMs) {}

    InMsgStream* Allocate(bool noThrow) override;
};

// The process-wide in-stream pool (256, 1, -1, 60000); the frame parser takes
// its streams from it.
extern InMsgStreamPool gInMsgStreamPool;

}  // namespace Util
}  // namespace Vantrel

#endif
