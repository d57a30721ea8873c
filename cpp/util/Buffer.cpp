// Buffer marks, memory and merging.
#include <util/Buffer.h>

namespace Vantrel {
namespace Util {

Buffer::Buffer()
    : data_(nullptr),
      baseOffset_(0),
      capacity_(0),
      start_(0),
      end_(0),
      chunk_(nullptr),
      owner_(nullptr),
      pool2_(nullptr),
      sequential_(false),
      flags_(0) {}

Buffer::~Buffer() {
    if (chunk_ != nullptr) chunk_->Release();
}

void Buffer::SetMemory(char* data, int baseOffset, int capacity) {
    data_ = data;
    baseOffset_ = baseOffset;
    capacity_ = capacity;
}

// The new reference is taken before the old one is dropped, so setting the chunk already held
// cannot free it in between.
void Buffer::SetChunk(IRefCountedObject* chunk) {
    if (chunk != nullptr) chunk->AddRef();
    IRefCountedObject* old = chunk_;
    chunk_ = chunk;
    if (old != nullptr) old->Release();
}

bool Buffer::MergeInto(IBuffer* nextBuffer) {
    Buffer* next = dynamic_cast<Buffer*>(nextBuffer);
    if (next == nullptr || next == this) return false;
    // Next keeps its start of 0, so consumed bytes at the front or unused room at the end would
    // turn up inside its data.
    if (!sequential_ || start_ != 0 || end_ != capacity_) return false;
    if (chunk_ == nullptr || chunk_ != next->chunk_ || next->start_ != 0) return false;
    if (data_ + baseOffset_ + end_ != next->data_ + next->baseOffset_) return false;
    // With 100 full bytes at offset 0 here and 20 of 50 used at offset 100 in next, next ends with
    // offset 0, capacity 150 and end 120.
    next->data_ = data_;
    next->baseOffset_ = baseOffset_;
    next->capacity_ += capacity_;
    next->end_ += end_;
    capacity_ = 0;
    end_ = 0;
    return true;
}

void Buffer::OnFinalRelease() {
    if (owner_ != nullptr) {
        owner_->Free(this);
    } else {
        delete this;
    }
}

}  // namespace Util
}  // namespace Vantrel
