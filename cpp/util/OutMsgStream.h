// The writer of one outgoing message: a sequential cursor that writes straight
// into a chain of pooled buffers, framed by a frame generator.
//
// Wire forms written here: byte, byte run, Int32 (4 octets, little-endian,
// two's complement) and String (an Int32 length n, then n octets, no
// terminator; an empty string is length 0 and no octets).
#ifndef VANTREL_UTIL_OUTMSGSTREAM_H
#define VANTREL_UTIL_OUTMSGSTREAM_H

#include <util/DynamicObjectPool.h>
#include <util/IBuffer.h>
#include <util/RefCountedObject.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace Vantrel {
namespace Util {

class BufferOptimizer;
class MsgFrameGenerator;
class OutMsgStreamPool;

// Writes one message. The first write of any kind takes the first buffer and
// lets the frame generator begin the frame (the default protocol's generator
// when none was set); Finish lets it end the frame. Buffers come from the
// process-wide hybrid pool, sized by the buffer optimizer when one is set and
// enabled, else 1024 bytes. A failed buffer allocation propagates unchanged.
// Used by one thread at a time; only the reference count is shared.
class OutMsgStream : public RefCountedObject {
public:
    OutMsgStream();
    // Releases the buffers, the optimizer and the generator.
    ~OutMsgStream() override;

    // Makes sure the current buffer has room for a byte and counts
    // min(room, n) bytes into the total; the cursor does not move.
    void PrepareWrite(int n);
    // Writes one byte (PrepareWrite(1), then the byte at the cursor).
    void WriteByte(uint8_t value);
    // Copies count bytes from source + offset, across as many buffers as needed.
    void WriteBytes(const void* source, int offset, int count);
    // Writes an Int32.
    void WriteInt32(int32_t value);
    // Writes a String.
    void WriteString(const std::string& text);
    void WriteString(const char* text, int length);
    // Moves the cursor over n bytes without writing them, across buffers.
    void Skip(int n);
    // Stores count bytes from source over bytes already written or skipped,
    // from position (counted from the message's first byte) on, across
    // buffers; the cursor does not move. Bytes beyond those written are
    // left out. The frame generator patches its header with it.
    void Overwrite(int position, const void* source, int count);

    // Ends the message once: the generator ends the frame, the last buffer's
    // end is set, adjacent buffers of one chunk are merged (only with an
    // enabled optimizer) and the optimizer learns the total. Later calls do
    // nothing, but when the generator failed (the default one refuses a
    // payload above kMaxMsgFramePayloadLength) they throw its failure again,
    // so that a message refused once is never sent.
    void Finish();

    // Takes a reference to optimizer (null allowed) and gives up the old one.
    void SetBufferOptimizer(BufferOptimizer* optimizer);
    // Sets the frame generator once and takes a reference to it. Null throws
    // "set_MsgFrameGenerator - argument null"; a generator already set (or
    // taken by the first write) throws "Msg framing protocol can't be changed".
    void set_MsgFrameGenerator(MsgFrameGenerator* generator);

    // The buffers in write order (each held with one reference by the stream).
    const std::vector<IBuffer*>& GetBuffers() const { return buffers_; }
    // Bytes written or skipped so far, frame header and tail included.
    int GetTotal() const { return total_; }
    bool IsFinished() const { return finished_; }

    // The pool the final release gives the stream back to (null: delete).
    void SetOwnerPool(OutMsgStreamPool* pool) { ownerPool_ = pool; }

protected:
    // Releases the buffers, then goes back to the owner pool.
    void OnFinalRelease() override;

private:
    // Room in the current buffer (at least 1), taking a buffer when needed.
    int MakeRoom();
    void AddBuffer();
    MsgFrameGenerator* EnsureGenerator();
    void MergeAdjacentBuffers();
    void ReleaseBuffers();

    OutMsgStreamPool* ownerPool_;
    IBufferPool* bufferPool_;
    BufferOptimizer* optimizer_;     // one reference, or null
    MsgFrameGenerator* generator_;   // one reference, or null
    std::vector<IBuffer*> buffers_;  // one reference each, in write order
    bool finished_;
    std::exception_ptr finishFailure_;  // what the generator's EndFrame threw, or null
    int total_;
    IBuffer* current_;               // the last of buffers_, or null
    char* cursorBase_;
    int written_;                    // bytes used in the current buffer
};

// The pool of out-streams; every stream it hands out goes back to it from its
// final release.
class OutMsgStreamPool : public DynamicObjectPool<OutMsgStream> {
public:
    OutMsgStreamPool(int objectsPerChunk, int primaryChunks, int maxChunks, int trimPeriodMs)
        : DynamicObjectPool<OutMsgStream>(objectsPerChunk, primaryChunks, maxChunks,
                                          trimPeriodMs) {}

    OutMsgStream* Allocate(bool noThrow) override;
};

// The process-wide out-stream pool (256, 1, -1, 60000); a connection takes one
// stream per outgoing message from it.
extern OutMsgStreamPool gOutMsgStreamPool;

}  // namespace Util
}  // namespace Vantrel

#endif
