// Writing an outgoing message into pooled buffers.
#include <util/OutMsgStream.h>

#include <util/Buffer.h>
#include <util/BufferOptimizer.h>
#include <util/DefaultMsgFrameProtocol.h>
#include <util/HybridBufferPool.h>
#include <util/MsgFrameGenerator.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace Vantrel {
namespace Util {

// Turns a sequence of writes into a chain of pooled buffers. The write methods get their space
// from MakeRoom, which takes a buffer through AddBuffer when there is none or the current one is
// full, and has the generator begin the frame on the very first. The cursor is cursorBase_ plus
// written_ and belongs to the last buffer, while total_ runs over the whole chain. Finish closes
// the frame and the last buffer; the final release gives the buffers back before the stream
// itself.
OutMsgStream::OutMsgStream()
    : ownerPool_(nullptr),
      bufferPool_(GetHybridBufferPool()),
      optimizer_(nullptr),
      generator_(nullptr),
      finished_(false),
      total_(0),
      current_(nullptr),
      cursorBase_(nullptr),
      written_(0) {}

OutMsgStream::~OutMsgStream() {
    ReleaseBuffers();
    if (optimizer_ != nullptr) optimizer_->Release();
    if (generator_ != nullptr) generator_->Release();
}

void OutMsgStream::PrepareWrite(int n) {
    // MakeRoom runs before total_ is touched: it may begin the frame, and it may throw, which then
    // leaves this count unchanged.
    int room = MakeRoom();
    total_ += std::min(room, n);
}

void OutMsgStream::WriteByte(uint8_t value) {
    PrepareWrite(1);
    cursorBase_[written_] = static_cast<char>(value);
    ++written_;
}

void OutMsgStream::WriteBytes(const void* source, int offset, int count) {
    const char* from = static_cast<const char*>(source) + offset;
    // With 1024-byte buffers and the cursor at 1000, 1500 bytes go out as 24, 1024 and 452. A
    // count of 0 takes no buffer and begins no frame.
    while (count > 0) {
        int n = std::min(MakeRoom(), count);
        std::memcpy(cursorBase_ + written_, from, static_cast<size_t>(n));
        written_ += n;
        total_ += n;
        from += n;
        count -= n;
    }
}

void OutMsgStream::WriteInt32(int32_t value) {
    uint32_t bits = static_cast<uint32_t>(value);
    // Shifting fixes the octet order whatever the host's own: 258 becomes 2, 1, 0, 0. Going
    // through WriteBytes lets the four octets straddle two buffers.
    unsigned char octets[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                               static_cast<unsigned char>(bits >> 16),
                               static_cast<unsigned char>(bits >> 24)};
    WriteBytes(octets, 0, 4);
}

void OutMsgStream::WriteString(const std::string& text) {
    WriteString(text.data(), static_cast<int>(text.size()));
}

void OutMsgStream::WriteString(const char* text, int length) {
    WriteInt32(length);
    WriteBytes(text, 0, length);
}

// The octets passed over keep whatever the buffer already held; nothing clears them.
void OutMsgStream::Skip(int n) {
    while (n > 0) {
        int step = std::min(MakeRoom(), n);
        written_ += step;
        total_ += step;
        n -= step;
    }
}

void OutMsgStream::Overwrite(int position, const void* source, int count) {
    const char* from = static_cast<const char*>(source);
    for (IBuffer* buffer : buffers_) {
        if (count <= 0) return;
        const int used = buffer == current_ ? written_ : buffer->GetLength();
        if (position >= used) {
            position -= used;
            continue;
        }
        const int n = std::min(used - position, count);
        std::memcpy(buffer->GetData() + buffer->GetOffset() + position, from,
                    static_cast<size_t>(n));
        from += n;
        count -= n;
        position = 0;
    }
}

void OutMsgStream::Finish() {
    if (finished_) {
        if (finishFailure_) std::rethrow_exception(finishFailure_);
        return;
    }
    finished_ = true;
    try {
        EnsureGenerator()->EndFrame(this);
    } catch (...) {
        finishFailure_ = std::current_exception();
        throw;
    }
    if (current_ != nullptr) current_->SetEnd(written_);
    if (optimizer_ != nullptr && optimizer_->IsEnabled()) MergeAdjacentBuffers();
    if (optimizer_ != nullptr) optimizer_->OnMsgWritten(static_cast<unsigned>(total_));
}

void OutMsgStream::SetBufferOptimizer(BufferOptimizer* optimizer) {
    // The new reference is taken before the old one is dropped, so setting the same optimizer
    // again cannot destroy it.
    if (optimizer != nullptr) optimizer->AddRef();
    BufferOptimizer* old = optimizer_;
    optimizer_ = optimizer;
    if (old != nullptr) old->Release();
}

void OutMsgStream::set_MsgFrameGenerator(MsgFrameGenerator* generator) {
    if (generator == nullptr) throw std::runtime_error("set_MsgFrameGenerator - argument null");
    if (generator_ != nullptr) throw std::runtime_error("Msg framing protocol can't be changed");
    generator->AddRef();
    generator_ = generator;
}

void OutMsgStream::OnFinalRelease() {
    ReleaseBuffers();
    if (ownerPool_ != nullptr) {
        // The stream may be handed out again as soon as the pool has it, so no member may be
        // touched after this call.
        ownerPool_->Release(this);
    } else {
        delete this;
    }
}

int OutMsgStream::MakeRoom() {
    if (current_ == nullptr) {
        AddBuffer();
        // AddBuffer has already set current_, so writes the generator makes through this stream
        // find a buffer and do not begin the frame again. The capacity test below then sees the
        // cursor where the generator left it.
        EnsureGenerator()->BeginFrame(this);
    }
    if (written_ >= current_->GetCapacity()) {
        current_->SetEnd(written_);
        AddBuffer();
    }
    return current_->GetCapacity() - written_;
}

void OutMsgStream::AddBuffer() {
    unsigned size = 0;
    bool exactSize = true;
    if (optimizer_ != nullptr && optimizer_->IsEnabled()) {
        size = optimizer_->GetWriteSize();
        // The optimizer's size is only a wish; the pool may choose another capacity, which is why
        // MakeRoom asks the buffer itself.
        exactSize = false;
    }
    IBuffer* buffer = bufferPool_->Allocate(size, exactSize, false);
    if (buffer == nullptr) throw std::bad_alloc();
    try {
        buffers_.push_back(buffer);
    } catch (...) {
        // The buffer is not in buffers_ yet, so ReleaseBuffers would miss it. The cursor still
        // stands on the previous buffer.
        buffer->Release();
        throw;
    }
    current_ = buffer;
    cursorBase_ = buffer->GetData() + buffer->GetOffset();
    written_ = 0;
}

MsgFrameGenerator* OutMsgStream::EnsureGenerator() {
    if (generator_ == nullptr) {
        MsgFrameGenerator* generator = GetDefaultMsgFrameProtocol()->GetGenerator();
        // This reference pairs with the Release in the destructor, as for a generator set by the
        // caller.
        generator->AddRef();
        generator_ = generator;
    }
    return generator_;
}

void OutMsgStream::MergeAdjacentBuffers() {
    bool merged = false;
    for (size_t i = 0; i + 1 < buffers_.size(); ++i) {
        Buffer* buffer = dynamic_cast<Buffer*>(buffers_[i]);
        if (buffer != nullptr && buffer->MergeInto(buffers_[i + 1])) merged = true;
    }
    if (!merged) return;
    // The emptied buffers move behind the kept ones, in place, and each
    // leaves the list before it is released: nothing here allocates, and no
    // buffer is ever both released and still listed.
    size_t kept = 0;
    for (size_t i = 0; i < buffers_.size(); ++i) {
        if (buffers_[i]->GetLength() != 0) std::swap(buffers_[kept++], buffers_[i]);
    }
    while (buffers_.size() > kept) {
        IBuffer* emptied = buffers_.back();
        buffers_.pop_back();
        emptied->Release();
    }
    current_ = buffers_.empty() ? nullptr : buffers_.back();
    cursorBase_ = current_ != nullptr ? current_->GetData() + current_->GetOffset() : nullptr;
    written_ = current_ != nullptr ? current_->GetLength() : 0;
}

void OutMsgStream::ReleaseBuffers() {
    std::vector<IBuffer*> held;
    // Emptying buffers_ first means a second call, as when OnFinalRelease deletes the stream and
    // the destructor follows, releases nothing twice.
    held.swap(buffers_);
    for (IBuffer* buffer : held) buffer->Release();
    current_ = nullptr;
    cursorBase_ = nullptr;
    written_ = 0;
}

OutMsgStream* OutMsgStreamPool::Allocate(bool noThrow) {
    OutMsgStream* stream = DynamicObjectPool<OutMsgStream>::Allocate(noThrow);
    // Without the owner set here, OnFinalRelease would delete the stream instead of returning it.
    if (stream != nullptr) stream->SetOwnerPool(this);
    return stream;
}

}  // namespace Util
}  // namespace Vantrel
