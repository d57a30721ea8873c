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
      leadBytes_(0),
      scannedReads_(0),
      scannedBytes_(0),
      nextIndex_(0),
      resumeAt_(-1),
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

// Every read dropped leaves every buffer without one.
DefaultMsgFrameParser::~DefaultMsgFrameParser() { DropReads(reads_.size()); }

namespace {

const size_t kRingSlots = 16;
// Room for this many entries is kept whatever the load: a steady stream, even
// of bursts, queues and drops without touching the heap. A ring larger than
// this gives half back once three quarters are unused, and a longer list of
// the open frame's buffers is given back after the frame.
const size_t kKeptEntries = 4096;

}  // namespace

template <class T>
void DefaultMsgFrameParser::Ring<T>::push_back(T value) {
    if (size_ == ring_.size()) Resize(ring_.empty() ? kRingSlots : 2 * ring_.size());
    ring_[(head_ + size_) & (ring_.size() - 1)] = value;
    ++size_;
}

template <class T>
void DefaultMsgFrameParser::Ring<T>::pop_front() {
    head_ = (head_ + 1) & (ring_.size() - 1);
    --size_;
    if (ring_.size() > kKeptEntries && size_ <= ring_.size() / 4) {
        try {
            Resize(ring_.size() / 2);
        } catch (...) {
            // Keeping the larger ring is harmless.
        }
    }
}

template <class T>
void DefaultMsgFrameParser::Ring<T>::Resize(size_t slots) {
    std::vector<T> other(slots);
    for (size_t i = 0; i < size_; ++i) other[i] = (*this)[i];
    ring_.swap(other);
    head_ = 0;
}

void DefaultMsgFrameParser::AddBuffers(IBuffer** buffers, int count) {
    for (int i = 0; i < count; ++i) {
        IBuffer* buffer = buffers[i];
        // Each step makes its room first: a failure leaves the parser as it
        // was before this buffer, with the buffer untouched.
        reads_.push_back(buffer->GetLength());
        if (AppendToLastBuffer(buffer)) continue;
        if (buffer->GetLength() == 0) continue;  // a read of nothing holds no buffer
        try {
            queue_.push_back(buffer);
        } catch (...) {
            reads_.pop_back();
            throw;
        }
        buffer->AddRef();
        queuedBytes_ += buffer->GetLength();
    }
}

bool DefaultMsgFrameParser::AppendToLastBuffer(IBuffer* buffer) {
    if (queue_.size() == 0) return false;
    IBuffer* last = queue_.back();
    const int64_t end = last->GetEnd();
    const int64_t capacity = last->GetCapacity();
    const int length = buffer->GetLength();
    if (last == buffer || length > capacity - end) return false;
    // Copied behind a buffer less than half full, or when it fills less than
    // half of its own buffer; a well-filled read behind a well-filled buffer
    // stays where it is.
    const bool lastHalfEmpty = 2 * end < capacity;
    const bool readHalfEmpty = 2 * static_cast<int64_t>(buffer->GetEnd()) < buffer->GetCapacity();
    if (!lastHalfEmpty && !readHalfEmpty) return false;
    const int held = last->GetLength();
    std::memcpy(last->GetData() + last->GetOffset() + held, RegionOf(buffer),
                static_cast<size_t>(length));
    last->SetEnd(static_cast<int>(end) + length);
    queuedBytes_ += length;
    // A buffer already examined for the open frame is examined again from
    // where it ended.
    if (frameEnd_ < 0 && nextIndex_ == queue_.size() && resumeAt_ < 0) {
        messageBuffers_.pop_back();
        --nextIndex_;
        resumeAt_ = held;
    }
    return true;
}

InMsgStream* DefaultMsgFrameParser::Parse() {
    if (failed_) throw BadMsgFormatException(failure_);
    try {
        while (frameEnd_ < 0 && nextIndex_ < queue_.size()) {
            IBuffer* buffer = queue_[nextIndex_];
            bool firstQueued = nextIndex_ == 0;
            // May throw std::bad_alloc: then the buffer is still to examine.
            messageBuffers_.push_back(buffer);
            ++nextIndex_;
            const int resumeAt = resumeAt_;
            resumeAt_ = -1;
            Examine(buffer, firstQueued, resumeAt);
        }
    } catch (const BadMsgFormatException& e) {
        StampMsgStart();
        failed_ = true;
        failure_ = e.what();
        throw;
    } catch (...) {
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

void DefaultMsgFrameParser::Examine(IBuffer* buffer, bool firstQueued, int resumeAt) {
    Cursor cursor;
    cursor.base = RegionOf(buffer);
    cursor.pos = resumeAt >= 0 ? resumeAt : firstQueued ? frameStart_ : 0;
    cursor.avail = buffer->GetLength() - cursor.pos;
    // Bytes that follow a part examined before continue it as a later buffer would.
    if (length_ == 0 && !ReadLength(cursor, firstQueued && resumeAt < 0)) return;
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

// The next frame starts right after this one, in the read that holds its
// first octet; the reads before that one, and the buffers that held only
// them, go.
void DefaultMsgFrameParser::ConsumeFrame() {
    int64_t end = frameEnd_ + 1;
    for (size_t i = 0; i + 1 < messageBuffers_.size(); ++i) end += messageBuffers_[i]->GetLength();
    end = DropReadsBefore(end);
    ResetState();
    frameStart_ = queue_.size() == 0 ? 0 : static_cast<int>(end);
}

void DefaultMsgFrameParser::ResetState() {
    messageBuffers_.clear();
    if (messageBuffers_.capacity() > kKeptEntries) std::vector<IBuffer*>().swap(messageBuffers_);
    nextIndex_ = 0;
    resumeAt_ = -1;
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
    int64_t tailEnd = 0;
    Place tailPlace = {0, 0};
    if (!FindTailRead(&tailIndex, &tailEnd, &tailPlace)) {
        return failed_ ? DropGarbageBeyondLimit() : 0;
    }
    size_t startIndex = 0;
    size_t dropped =
        FindFrameStart(tailIndex, tailEnd, tailPlace, &startIndex) ? startIndex : tailIndex + 1;
    DropReads(dropped);
    ResetState();
    frameStart_ = static_cast<int>(leadBytes_);
    failed_ = false;
    failure_.clear();
    return static_cast<int>(dropped);
}

void DefaultMsgFrameParser::MoveTo(Place* place, int64_t position) const {
    while (place->buffer < queue_.size() &&
           position >= place->bufferStart + queue_[place->buffer]->GetLength()) {
        place->bufferStart += queue_[place->buffer]->GetLength();
        ++place->buffer;
    }
}

uint32_t DefaultMsgFrameParser::Int32At(const Place& place, int64_t position) const {
    return ReadLittleEndian32(RegionOf(queue_[place.buffer]) + (position - place.bufferStart));
}

// The reads before scannedReads_ are known not to end with the tail: while
// the parser is failed, every delivery resyncs, and each looks only at the
// reads that came since.
bool DefaultMsgFrameParser::FindTailRead(size_t* index, int64_t* end, Place* place) {
    int64_t position = leadBytes_ + scannedBytes_;
    if (scannedReads_ == reads_.size()) return false;
    Place at = {0, 0};
    for (size_t i = scannedReads_; i < reads_.size(); ++i) {
        const int length = reads_[i];
        if (length >= 4) {
            MoveTo(&at, position);  // a read never spans two buffers
            if (Int32At(at, position + length - 4) == kMsgFrameTail) {
                *index = i;
                *end = position + length;
                *place = at;
                return true;
            }
        }
        position += length;
        scannedReads_ = i + 1;
        scannedBytes_ += length;
    }
    return false;
}

bool DefaultMsgFrameParser::FindFrameStart(size_t tailIndex, int64_t tailEnd, Place at,
                                           size_t* index) const {
    const int64_t maxFrameBytes =
        static_cast<int64_t>(maxPayloadLength_) + kMsgFrameHeaderSize + kMsgFrameTailSize;
    int64_t position = tailEnd;
    for (size_t i = tailIndex + 1; i-- > 0;) {
        const int length = reads_[i];
        position -= length;
        const int64_t sum = tailEnd - position;
        if (sum > maxFrameBytes) return false;  // no acceptable frame starts further back
        if (length < 4) continue;
        while (position < at.bufferStart) {
            --at.buffer;
            at.bufferStart -= queue_[at.buffer]->GetLength();
        }
        int64_t declared = Int32At(at, position);
        if (declared >= 1 && declared == sum - kMsgFrameHeaderSize - kMsgFrameTailSize) {
            *index = i;
            return true;
        }
    }
    return false;
}

int DefaultMsgFrameParser::DropGarbageBeyondLimit() {
    // A frame that begins in the front read and ends in a read still to come
    // would be longer than every byte queued after the front read; once those
    // alone make a maximum frame, the front read can begin no acceptable frame.
    const int64_t maxFrameBytes =
        static_cast<int64_t>(maxPayloadLength_) + kMsgFrameHeaderSize + kMsgFrameTailSize;
    size_t dropped = 0;
    while (reads_.size() > 1 && queuedBytes_ - leadBytes_ - reads_.front() >= maxFrameBytes) {
        DropReads(1);
        ++dropped;
    }
    if (dropped > 0) {
        ResetState();
        frameStart_ = static_cast<int>(leadBytes_);
    }
    return static_cast<int>(dropped);
}

void DefaultMsgFrameParser::DropReads(size_t count) {
    for (size_t i = 0; i < count; ++i) DropFrontRead();
    DropEmptyBuffers();
}

void DefaultMsgFrameParser::DropFrontRead() {
    const int length = reads_.front();
    leadBytes_ += length;
    reads_.pop_front();
    if (scannedReads_ > 0) {
        --scannedReads_;
        scannedBytes_ -= length;
    }
}

int64_t DefaultMsgFrameParser::DropReadsBefore(int64_t position) {
    // A read of nothing right at position comes after it.
    while (reads_.size() > 0) {
        const int64_t end = leadBytes_ + reads_.front();
        if (end > position || (end == position && reads_.front() == 0)) break;
        DropFrontRead();
    }
    const int64_t lead = leadBytes_;
    DropEmptyBuffers();
    return position - (lead - leadBytes_);
}

// The buffers in front that hold no queued read.
void DefaultMsgFrameParser::DropEmptyBuffers() {
    while (queue_.size() > 0 && leadBytes_ >= queue_.front()->GetLength()) {
        IBuffer* buffer = queue_.front();
        queue_.pop_front();
        leadBytes_ -= buffer->GetLength();
        queuedBytes_ -= buffer->GetLength();
        buffer->Release();
    }
    if (queue_.size() == 0) leadBytes_ = 0;
}


}  // namespace Util
}  // namespace Vantrel
