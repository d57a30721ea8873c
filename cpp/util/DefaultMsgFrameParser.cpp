// Cutting received buffers into default frames, and finding the next frame
// after damaged input.
#include <util/DefaultMsgFrameParser.h>

#include <util/BadMsgFormatException.h>
#include <util/InMsgStream.h>
#include <util/PerformanceCounter.h>

#include <algorithm>
#include <cstring>

namespace Vantrel {
namespace Util {

namespace {

// Received buffers wait in a reference-counted queue, and Parse passes the unexamined ones to
// Examine, which keeps its progress through length, payload and tail in members, so a frame may be
// split at any byte. Once the tail has set frameEnd_, TakeFrame builds a stream over the gathered
// buffers, and ConsumeFrame drops them except for a last buffer that still has bytes behind the
// frame. After a format error only Resync, which looks for frame bounds at the edges of buffers,
// gets the parser going again.
uint32_t ReadLittleEndian32(const unsigned char* octets) {
    return static_cast<uint32_t>(octets[0]) | (static_cast<uint32_t>(octets[1]) << 8) |
           (static_cast<uint32_t>(octets[2]) << 16) | (static_cast<uint32_t>(octets[3]) << 24);
}

const unsigned char* RegionOf(IBuffer* buffer) {
    return reinterpret_cast<const unsigned char*>(buffer->GetData() + buffer->GetOffset());
}

// Moves up to 4 - count bytes from the cursor into carry; true once it holds 4.
bool FillCarry(unsigned char* carry, int& count, int& pos, int& avail, const unsigned char* base) {
    // With count 1 and 5 bytes available, n is 3: the carry is full and 2 bytes stay with the
    // cursor.
    int n = std::min(4 - count, avail);
    std::memcpy(carry + count, base + pos, static_cast<size_t>(n));
    count += n;
    pos += n;
    avail -= n;
    return count == 4;
}

}  // namespace

DefaultMsgFrameParser::DefaultMsgFrameParser(uint32_t maxPayloadLength)
    : maxPayloadLength_(maxPayloadLength),
      queuedBytes_(0),
      nextIndex_(0),
      frameStart_(0),
      frameEnd_(-1),
      length_(0),
      payloadSeen_(0),
      tailValue_(0),
      headerCount_(-1),
      tailCount_(-1),
      msgStartTime_(0),
      startPending_(false),
      failed_(false) {}

DefaultMsgFrameParser::~DefaultMsgFrameParser() { DropFront(queue_.size()); }

void DefaultMsgFrameParser::BufferQueue::push_back(IBuffer* buffer) {
    if (size_ == ring_.size()) {
        // Starting at 16 and doubling keeps the slot count a power of two, which the index masks
        // depend on.
        std::vector<IBuffer*> larger(ring_.empty() ? 16 : 2 * ring_.size());
        // Copying in queue order unwraps the ring, so the first buffer lands in slot 0 and head_
        // can restart there.
        for (size_t i = 0; i < size_; ++i) larger[i] = (*this)[i];
        ring_.swap(larger);
        head_ = 0;
    }
    // The mask wraps the index: with 16 slots, head_ 14 and size_ 3, the buffer goes to 17 & 15 =
    // slot 1.
    ring_[(head_ + size_) & (ring_.size() - 1)] = buffer;
    ++size_;
}

// The queue must not be empty: size_ is unsigned and would wrap.
void DefaultMsgFrameParser::BufferQueue::pop_front() {
    head_ = (head_ + 1) & (ring_.size() - 1);
    --size_;
}

void DefaultMsgFrameParser::AddBuffers(IBuffer** buffers, int count) {
    for (int i = 0; i < count; ++i) {
        // The reference is taken once the queue holds the buffer: a queue that
        // cannot grow throws with the buffer untouched.
        queue_.push_back(buffers[i]);
        buffers[i]->AddRef();
        queuedBytes_ += buffers[i]->GetLength();
    }
}

InMsgStream* DefaultMsgFrameParser::Parse() {
    if (failed_) throw BadMsgFormatException(failure_);
    try {
        // Stops at the end of a frame, leaving later buffers unexamined. A complete frame kept
        // after a failed allocation skips the loop and goes straight to TakeFrame.
        while (frameEnd_ < 0 && nextIndex_ < queue_.size()) {
            IBuffer* buffer = queue_[nextIndex_];
            bool firstQueued = nextIndex_ == 0;
            // May throw std::bad_alloc: then the buffer is still to examine.
            messageBuffers_.push_back(buffer);
            // Advanced before Examine, so that nextIndex_ still matches messageBuffers_ when
            // Examine throws.
            ++nextIndex_;
            Examine(buffer, firstQueued);
        }
    } catch (const BadMsgFormatException& e) {
        StampMsgStart();
        failed_ = true;
        failure_ = e.what();
        throw;
    } catch (...) {
        // Only a format error makes the parser failed; after another exception, such as
        // std::bad_alloc, the next Parse carries on from nextIndex_.
        StampMsgStart();
        throw;
    }
    if (frameEnd_ >= 0) return TakeFrame();
    StampMsgStart();
    return nullptr;
}

// The counter is read once a Parse leaves with the frame still open: a
// frame that completes within the Parse that read its length never shows
// its start time, and most frames do, so they cost no counter read.
void DefaultMsgFrameParser::StampMsgStart() {
    if (!startPending_) return;
    startPending_ = false;
    msgStartTime_ = ReadPerformanceCounter();
}

void DefaultMsgFrameParser::Examine(IBuffer* buffer, bool firstQueued) {
    Cursor cursor;
    cursor.base = RegionOf(buffer);
    // Only the front buffer can begin with bytes of an earlier frame; later ones are read from
    // their first byte.
    cursor.pos = firstQueued ? frameStart_ : 0;
    cursor.avail = buffer->GetLength() - cursor.pos;
    if (length_ == 0 && !ReadLength(cursor, firstQueued)) return;
    // A declared length of 0 also takes the else branch, where ReadSplitTail rejects it because
    // tailCount_ is still -1.
    if (payloadSeen_ < length_) {
        ReadPayloadAndTail(cursor);
    } else {
        ReadSplitTail(cursor);
    }
}

bool DefaultMsgFrameParser::ReadLength(Cursor& cursor, bool firstQueued) {
    if (firstQueued) {
        if (cursor.avail < 4) {
            // Going from -1 to 0 marks a header as begun, which lets the next buffer continue it:
            // 05 00 here and 00 00 there give a length of 5.
            headerCount_ = 0;
            FillCarry(headerCarry_, headerCount_, cursor.pos, cursor.avail, cursor.base);
            return false;
        }
        length_ = ReadLittleEndian32(cursor.base + cursor.pos);
        cursor.pos += 4;
        cursor.avail -= 4;
    } else {
        if (headerCount_ < 0 || headerCount_ > 3) throw BadMsgFormatException("internal error");
        if (!FillCarry(headerCarry_, headerCount_, cursor.pos, cursor.avail, cursor.base)) {
            return false;
        }
        length_ = ReadLittleEndian32(headerCarry_);
        headerCount_ = -1;
    }
    // Set before the limit check, so that a rejected length still gets its start time when Parse
    // leaves.
    startPending_ = true;
    if (length_ > maxPayloadLength_) throw BadMsgFormatException("invalid msg length");
    return true;
}

void DefaultMsgFrameParser::ReadPayloadAndTail(Cursor& cursor) {
    uint32_t need = length_ - payloadSeen_;
    // The buffer ends inside the payload. With length_ 10 and 6 bytes here, payloadSeen_ becomes 6
    // and the next buffer needs 4.
    if (static_cast<uint32_t>(cursor.avail) < need) {
        payloadSeen_ += static_cast<uint32_t>(cursor.avail);
        return;
    }
    payloadSeen_ = length_;
    cursor.pos += static_cast<int>(need);
    cursor.avail -= static_cast<int>(need);
    // Also taken with 0 bytes left, when payload and buffer end together; ReadSplitTail then
    // gathers the whole tail from later buffers.
    if (cursor.avail < 4) {
        tailCount_ = 0;
        FillCarry(tailCarry_, tailCount_, cursor.pos, cursor.avail, cursor.base);
        return;
    }
    tailValue_ = ReadLittleEndian32(cursor.base + cursor.pos);
    if (tailValue_ != kMsgFrameTail) throw BadMsgFormatException("invalid msg tail");
    // The cursor still stands on the first tail byte: a frame from offset 0 with 5 payload bytes
    // has its tail at 9 and its end at 12.
    frameEnd_ = cursor.pos + 3;
}

void DefaultMsgFrameParser::ReadSplitTail(Cursor& cursor) {
    if (payloadSeen_ != length_ || tailCount_ < 0 || tailCount_ > 3) {
        throw BadMsgFormatException("internal error2");
    }
    if (!FillCarry(tailCarry_, tailCount_, cursor.pos, cursor.avail, cursor.base)) return;
    tailValue_ = ReadLittleEndian32(tailCarry_);
    if (tailValue_ != kMsgFrameTail) throw BadMsgFormatException("invalid msg tail2");
    // FillCarry has already moved past the tail: if 3 bytes were carried and 1 is taken here, pos
    // is 1 and the frame ends at 0.
    frameEnd_ = cursor.pos - 1;
}

InMsgStream* DefaultMsgFrameParser::TakeFrame() {
    // A failed allocation leaves the complete frame in place for the next Parse.
    InMsgStream* stream = gInMsgStreamPool.Allocate(false);
    try {
        // Init has to come before ConsumeFrame, which clears the buffer list and frame end passed
        // here.
        stream->Init(messageBuffers_, frameStart_, frameEnd_, kMsgFrameHeaderSize,
                     kMsgFrameTailSize);
    } catch (...) {
        stream->Release();
        // A frame whose Init throws is given up, so the next Parse goes on behind it.
        ConsumeFrame();
        throw;
    }
    ConsumeFrame();
    return stream;
}

void DefaultMsgFrameParser::ConsumeFrame() {
    IBuffer* last = messageBuffers_.back();
    // Worked out before DropFront can release the buffer. If the frame ends at 12 in a buffer of
    // 20 bytes, the buffer stays queued and frameStart_ becomes 13.
    bool lastUsedUp = frameEnd_ == last->GetLength() - 1;
    DropFront(lastUsedUp ? messageBuffers_.size() : messageBuffers_.size() - 1);
    frameStart_ = lastUsedUp ? 0 : frameEnd_ + 1;
    ResetState();
}

// Leaves frameStart_ and the failed state to the caller. With nextIndex_ at 0, the queue is
// examined again from its front.
void DefaultMsgFrameParser::ResetState() {
    messageBuffers_.clear();
    nextIndex_ = 0;
    frameEnd_ = -1;
    length_ = 0;
    payloadSeen_ = 0;
    tailValue_ = 0;
    headerCount_ = -1;
    tailCount_ = -1;
    msgStartTime_ = 0;
    startPending_ = false;
}

int DefaultMsgFrameParser::Resync() {
    size_t tailIndex = 0;
    if (!FindTailBuffer(&tailIndex)) return failed_ ? DropGarbageBeyondLimit() : 0;
    size_t startIndex = 0;
    // With no matching start, the tail buffer goes too, and parsing resumes at the buffer after
    // it.
    size_t dropped = FindFrameStart(tailIndex, &startIndex) ? startIndex : tailIndex + 1;
    DropFront(dropped);
    ResetState();
    frameStart_ = 0;
    failed_ = false;
    failure_.clear();
    return static_cast<int>(dropped);
}

bool DefaultMsgFrameParser::FindTailBuffer(size_t* index) const {
    for (size_t i = 0; i < queue_.size(); ++i) {
        int length = queue_[i]->GetLength();
        // The length test comes first and keeps the read inside the region.
        if (length >= 4 && ReadLittleEndian32(RegionOf(queue_[i]) + length - 4) == kMsgFrameTail) {
            *index = i;
            return true;
        }
    }
    return false;
}

bool DefaultMsgFrameParser::FindFrameStart(size_t tailIndex, size_t* index) const {
    const int64_t maxFrameBytes =
        static_cast<int64_t>(maxPayloadLength_) + kMsgFrameHeaderSize + kMsgFrameTailSize;
    int64_t sum = 0;
    // The test runs before the decrement, so the body sees tailIndex down to 0 although size_t
    // cannot go below zero.
    for (size_t i = tailIndex + 1; i-- > 0;) {
        int length = queue_[i]->GetLength();
        sum += length;
        if (sum > maxFrameBytes) return false;  // no acceptable frame starts further back
        if (length < 4) continue;
        int64_t declared = ReadLittleEndian32(RegionOf(queue_[i]));
        // The sum runs from the start of this buffer to the end of the tail buffer: for buffers of
        // 6 and 7 bytes it is 13 at the first, which must then declare 5. A declared 0 is refused
        // because Parse would reject it.
        if (declared >= 1 && declared == sum - kMsgFrameHeaderSize - kMsgFrameTailSize) {
            *index = i;
            return true;
        }
    }
    return false;
}

int DefaultMsgFrameParser::DropGarbageBeyondLimit() {
    // A frame that begins in the front buffer and ends in a buffer still to come
    // would be longer than every byte queued after the front buffer; once those
    // alone make a maximum frame, the front buffer can begin no acceptable frame.
    const int64_t maxFrameBytes =
        static_cast<int64_t>(maxPayloadLength_) + kMsgFrameHeaderSize + kMsgFrameTailSize;
    size_t dropped = 0;
    // With a maximum payload of 100 a frame has at most 108 bytes, so the front buffer goes once
    // 108 are queued behind it.
    while (queue_.size() > 1 && queuedBytes_ - queue_.front()->GetLength() >= maxFrameBytes) {
        DropFront(1);
        ++dropped;
    }
    if (dropped > 0) {
        // The old progress pointed into dropped buffers. failed_ stays set, as no new start has
        // been found.
        ResetState();
        frameStart_ = 0;
    }
    return static_cast<int>(dropped);
}

// messageBuffers_ holds the same pointers without references of its own, so it must be cleared
// before parsing goes on.
void DefaultMsgFrameParser::DropFront(size_t count) {
    for (size_t i = 0; i < count; ++i) {
        IBuffer* buffer = queue_.front();
        queue_.pop_front();
        // The length is read before Release, which may give up the last reference.
        queuedBytes_ -= buffer->GetLength();
        buffer->Release();
    }
}

}  // namespace Util
}  // namespace Vantrel
