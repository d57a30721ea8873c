// A fixed number of object slots in one heap block.
#ifndef VANTREL_UTIL_STATICOBJECTPOOL_H
#define VANTREL_UTIL_STATICOBJECTPOOL_H

#include <util/CriticalSectionLock.h>
#include <util/IObjectPool.h>


#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

namespace Vantrel {
namespace Util {

// capacity slots of type S in one malloc-ed block, made on the first Allocate.
// Slots are handed out last in, first out (a fresh pool in address order); S
// is constructed in its slot at every Allocate and destroyed at every Release.
// The free list's room for every slot is taken with the block, so that once
// the block exists no Allocate or Release touches the heap, and Release never
// throws.
template <class S>
class StaticObjectPool : public IObjectPool<S> {
public:
    explicit StaticObjectPool(int capacity)
        : initialised_(false),
          capacity_(capacity),
          blockSize_(capacity * static_cast<int>(sizeof(S))),
          block_(nullptr) {
    }
    StaticObjectPool(const StaticObjectPool&) = delete;
    StaticObjectPool& operator=(const StaticObjectPool&) = delete;

    // Frees the block, whether or not slots are still out.
    ~StaticObjectPool() override {
        StaticObjectPool::FreeBlock();
    }

    // A constructed slot; without a free slot null with noThrow, else
    // "Reached pool limit". A block malloc refuses gives null with noThrow,
    // else "Allocate failed in StaticObjectPool", and is tried again next time.
    S* Allocate(bool noThrow) override {
        void* slot = TakeSlot(noThrow);
        if (slot == nullptr) return nullptr;
        try {
            return new (slot) S;
        } catch (...) {
            PutSlot(slot);
            throw;
        }
    }

    // Destroys the slot's object in place and puts the slot back.
    void Release(S* slot) override {
        slot->~S();
        PutSlot(slot);
    }

    // Makes the block and fills the free list; false when malloc refuses.
    virtual bool Initialize() { return MakeBlock(static_cast<size_t>(capacity_) * sizeof(S)); }

    // Gives the block back to the heap.
    virtual void FreeBlock() {
        std::free(block_);
        block_ = nullptr;
    }

    int GetCapacity() const { return capacity_; }

    // True when no slot is out (a pool whose block was never made included).
    bool IsWhollyFree() {
        CriticalSectionLock lock(&lock_);
        return !initialised_ || static_cast<int>(free_.size()) == capacity_;
    }

    // Number of slots out.
    int GetSlotsInUse() {
        CriticalSectionLock lock(&lock_);
        return initialised_ ? capacity_ - static_cast<int>(free_.size()) : 0;
    }

protected:
    // Allocates a block of blockBytes (at least capacity slots at its start)
    // and lists the slots, the first one on top. False, with nothing taken,
    // when the heap refuses the block or the free list's room.
    bool MakeBlock(size_t blockBytes) {
        try {
            free_.reserve(static_cast<size_t>(capacity_));
        } catch (const std::bad_alloc&) {
            return false;
        }
        block_ = static_cast<char*>(std::malloc(blockBytes));
        if (block_ == nullptr) return false;
        free_.clear();
        for (int i = capacity_ - 1; i >= 0; --i) free_.push_back(block_ + i * sizeof(S));
        return true;
    }

    char* GetBlock() const { return block_; }

private:
    void* TakeSlot(bool noThrow) {
        CriticalSectionLock lock(&lock_);
        if (!initialised_) {
            if (!Initialize()) {
                if (noThrow) return nullptr;
                throw std::runtime_error("Allocate failed in StaticObjectPool");
            }
            initialised_ = true;
        }
        if (free_.empty()) {
            if (noThrow) return nullptr;
            throw std::runtime_error("Reached pool limit");
        }
        void* slot = free_.back();
        free_.pop_back();
        return slot;
    }

    // Never allocates: the list has room for every slot.
    void PutSlot(void* slot) {
        CriticalSectionLock lock(&lock_);
        free_.push_back(static_cast<char*>(slot));
    }

    bool initialised_;         // guarded by lock_
    const int capacity_;
    const int blockSize_;      // bytes of the slots
    char* block_;              // guarded by lock_
    std::vector<char*> free_;  // guarded by lock_; its back is handed out next;
                               // capacity_ of room once the block is made
    CriticalSection lock_;
};

}  // namespace Util
}  // namespace Vantrel

#endif
