// Reading a received frame's payload out of its buffers.
#include <util/InMsgStream.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace Vantrel {
namespace Util {

namespace {

// Turns a frame scattered over several buffers into one run of payload bytes. Init takes
// references, checks the frame's bounds and moves the cursor past the header; it must succeed
// before anything can be read. The typed reads all go through ReadBytes, which checks the payload
// left and lets Advance copy from buffer to buffer. The final release gives up the buffers and
// then the stream itself.
const int kStackStringBytes = 1024;

[[noreturn]] void ThrowOutOfBoundary() { throw std::runtime_error("out of boundary"); }

}  // namespace

InMsgStream::InMsgStream()
    : ownerPool_(nullptr),
      frameStart_(0),
      frameEnd_(-1),
      payloadLength_(0),
      headerSize_(0),
      tailSize_(0),
      currentIndex_(0),
      currentLength_(0),
      cursorBase_(nullptr),
      position_(0),
      read_(0) {}

InMsgStream::~InMsgStream() { ReleaseBuffers(); }

void InMsgStream::Init(const std::vector<IBuffer*>& buffers, int frameStart, int frameEnd,
                       int headerSize, int tailSize) {
    ReleaseBuffers();
    frameStart_ = frameStart;
    frameEnd_ = frameEnd;
    headerSize_ = headerSize;
    tailSize_ = tailSize;
    // Zero until the checks below pass, so after a refused frame a read of even one byte is out of
    // boundary.
    payloadLength_ = 0;
    read_ = 0;
    // Room first: a list that cannot grow throws before any reference is
    // taken, and every reference taken is one the stream gives back.
    buffers_.reserve(buffers.size());
    for (IBuffer* buffer : buffers) {
        buffers_.push_back(buffer);
        buffer->AddRef();
    }
    if (buffers_.empty() || frameStart < 0 || frameEnd + 1 > buffers_.back()->GetLength() ||
        frameStart > FrameLengthOf(0)) {
        throw std::runtime_error("invalid msg");
    }
    int64_t frameBytes = 0;
    for (size_t i = 0; i < buffers_.size(); ++i) frameBytes += FrameLengthOf(i);
    frameBytes -= frameStart;
    // With buffers of 100 and 50 bytes, frameStart 90, frameEnd 19, and a header and tail of 4
    // each, the frame has 100 + 20 - 90 = 30 bytes and the payload 22.
    int64_t payload = frameBytes - headerSize - tailSize;
    if (payload <= 0 || payload > INT_MAX) throw std::runtime_error("invalid msg");
    payloadLength_ = static_cast<int>(payload);
    EnterBuffer(0, frameStart);
    Advance(nullptr, headerSize);
}

uint8_t InMsgStream::ReadByte() {
    uint8_t value = 0;
    ReadBytes(&value, 0, 1);
    return value;
}

void InMsgStream::ReadBytes(void* destination, int offset, int count) {
    // Checked before the cursor moves, so a refused read leaves it in place. Advance itself knows
    // only the frame's end and would run on into the tail.
    if (count < 0 || count > GetRemaining()) ThrowOutOfBoundary();
    Advance(static_cast<char*>(destination) + offset, count);
    read_ += count;
}

int32_t InMsgStream::ReadInt32() {
    uint8_t octets[4];
    ReadBytes(octets, 0, 4);
    // Built from single octets, so the result does not depend on the machine's byte order: 2C 01
    // 00 00 gives 300.
    uint32_t value = static_cast<uint32_t>(octets[0]) | (static_cast<uint32_t>(octets[1]) << 8) |
                     (static_cast<uint32_t>(octets[2]) << 16) |
                     (static_cast<uint32_t>(octets[3]) << 24);
    return static_cast<int32_t>(value);
}

int InMsgStream::ReadString(std::string& out) {
    int32_t length = ReadInt32();
    if (length < 1) return 0;
    // The declared length is the peer's word: check it before taking memory.
    if (length > GetRemaining()) ThrowOutOfBoundary();
    // Both branches read into a temporary and touch out only once the whole text has arrived.
    if (length <= kStackStringBytes) {
        char text[kStackStringBytes];
        ReadBytes(text, 0, length);
        out.assign(text, static_cast<size_t>(length));
    } else {
        std::string text(static_cast<size_t>(length), '\0');
        ReadBytes(&text[0], 0, length);
        out.swap(text);
    }
    return length;
}

void InMsgStream::OnFinalRelease() {
    ReleaseBuffers();
    if (ownerPool_ != nullptr) {
        // The pool destroys the stream in place, so no member may be used after this call.
        ownerPool_->Release(this);
    } else {
        delete this;
    }
}

int InMsgStream::FrameLengthOf(size_t index) const {
    // frameEnd_ is inclusive, hence the + 1. Bytes behind it in the last buffer are not part of
    // this frame.
    return index + 1 == buffers_.size() ? frameEnd_ + 1 : buffers_[index]->GetLength();
}

void InMsgStream::EnterBuffer(size_t index, int position) {
    IBuffer* buffer = buffers_[index];
    currentIndex_ = index;
    currentLength_ = FrameLengthOf(index);
    cursorBase_ = buffer->GetData() + buffer->GetOffset();
    position_ = position;
}

void InMsgStream::Advance(char* destination, int count) {
    while (count > 0) {
        // Checked at the top of the loop, so a read that ends exactly at a buffer's end does not
        // enter the next one until more bytes are wanted; empty buffers are stepped over. With 4
        // bytes left, a read of 10 copies 4, then 6 from the next buffer.
        if (position_ >= currentLength_) {
            if (currentIndex_ + 1 >= buffers_.size()) ThrowOutOfBoundary();
            EnterBuffer(currentIndex_ + 1, 0);
            continue;
        }
        int n = std::min(count, currentLength_ - position_);
        if (destination != nullptr) {
            std::memcpy(destination, cursorBase_ + position_, static_cast<size_t>(n));
            destination += n;
        }
        position_ += n;
        count -= n;
    }
}

void InMsgStream::BufferList::push_back(IBuffer* buffer) {
    if (size_ < kInlineBuffers && spill_.empty()) {
        inline_[size_++] = buffer;
        return;
    }
    if (spill_.empty()) {
        // Reached by the 17th buffer: the 16 inline pointers move to spill_, which operator[]
        // reads from then on. The reserve is skipped when the list was given enough room
        // beforehand.
        if (spill_.capacity() <= size_) spill_.reserve(2 * kInlineBuffers);
        spill_.assign(inline_, inline_ + size_);
    }
    spill_.push_back(buffer);
    ++size_;
}

void InMsgStream::ReleaseBuffers() {
    // Emptied first: a release that runs code of its own finds no list.
    BufferList held;
    std::swap(held, buffers_);
    for (size_t i = 0; i < held.size(); ++i) held[i]->Release();
    cursorBase_ = nullptr;
    currentLength_ = 0;
    position_ = 0;
}

InMsgStream* InMsgStreamPool::Allocate(bool noThrow) {
    InMsgStream* stream = DynamicObjectPool<InMsgStream>::Allocate(noThrow);
    // Set at every hand-out because a newly constructed stream has no owner, and its final release
    // would then delete memory that belongs to the pool.
    if (stream != nullptr) stream->SetOwnerPool(this);
    return stream;
}

}  // namespace Util
}  // namespace Vantrel
