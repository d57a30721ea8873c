// A growable object pool: a list of static pools, grown by whole chunks when
// they are exhausted and trimmed by a timer-queue timer after a quiet period.
//
// Lock order: a dynamic pool's critical section before any of its static
// pools' sections, never the other way. Release takes only the static pool's.
#ifndef VANTREL_UTIL_DYNAMICOBJECTPOOL_H
#define VANTREL_UTIL_DYNAMICOBJECTPOOL_H

#include <util/CriticalSectionLock.h>
#include <util/IObjectPool.h>
#include <util/PerformanceCounter.h>
#include <util/StaticObjectPool.h>


#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <new>
#include <stdexcept>

namespace Vantrel {
namespace Util {

// Pool of T in static pools of objectsPerChunk slots (the first, primary one
// of objectsPerChunk * max(1, primaryChunks)), at most maxChunks of them (0 or
// below: no limit). Once it has grown, a trim pass every trimPeriodMs frees
// wholly free static pools beyond those it keeps: the primary pool when
// primaryChunks is not 0, plus a reserve that grows by one each time the pool
// has to grow again within 30 seconds of the timer stopping.
template <class T>
class DynamicObjectPool : public IObjectPool<T> {
public:
    // One slot: the object, then the static pool that holds it.
    class PooledObject {
    public:
        PooledObject() : object(), owner(nullptr) {}
        T object;
        StaticObjectPool<PooledObject>* owner;
    };
    typedef StaticObjectPool<PooledObject> StaticPool;

    // Makes nothing but the empty list: no memory for objects, no timer.
    DynamicObjectPool(int objectsPerChunk, int primaryChunks, int maxChunks, int trimPeriodMs)
        : objectsPerChunk_(objectsPerChunk),
          primaryChunks_(primaryChunks),
          maxChunks_(maxChunks),
          reserve_(0),
          primary_(nullptr),
          armed_(0),
          trimming_(0),
          trimTimer_(nullptr),
          trimPeriodMs_(trimPeriodMs),
          lastDisarm_(0) {
    }
    DynamicObjectPool(const DynamicObjectPool&) = delete;
    DynamicObjectPool& operator=(const DynamicObjectPool&) = delete;

    // Deletes the timer (waiting for a running trim), then frees every static
    // pool whether or not objects are still out.
    ~DynamicObjectPool() override {
        if (trimTimer_ != nullptr) DeletePoolTimer(trimTimer_, true);
        delete primary_.load();
        for (StaticPool* pool : extras_) delete pool;
    }

    // A newly constructed T; at the limit null with noThrow, else
    // std::runtime_error "Reached pool limit". When the heap refuses a new
    // static pool, nothing is taken: null with noThrow, else std::bad_alloc.
    T* Allocate(bool noThrow) override {
        try {
            if (primaryChunks_ == 0) {
                CriticalSectionLock lock(&lock_);
                T* object = AllocateFromPrimary();
                return object != nullptr ? object : AllocateFromExtras(noThrow);
            }
            T* object = AllocateFromPrimary();
            return object != nullptr ? object : AllocateFromExtras(noThrow);
        } catch (const std::bad_alloc&) {
            if (noThrow) return nullptr;
            throw;
        }
    }

    // Destroys the object in place and gives its slot back to its static pool.
    void Release(T* object) override {
        PooledObject* slot = reinterpret_cast<PooledObject*>(object);
        StaticPool* owner = slot->owner;
        owner->Release(slot);
    }

    // One trim pass (the timer's callback; tests may call it by hand). Returns
    // whether it freed a static pool; false at once while another pass runs.
    bool Trim() {
        int32_t idle = 0;
        if (!trimming_.compare_exchange_strong(idle, 1)) return false;
        CriticalSectionLock lock(&lock_);
        int keep = (primaryChunks_ != 0 ? 1 : 0) + reserve_;
        bool mayStop = keep > 0;
        bool freed = false;
        if (keep == 0) {
            mayStop = true;
            freed = FreePrimaryIfIdle(&mayStop);
        }
        int extrasToKeep = keep > 0 ? keep - 1 : 0;
        if (FreeIdleExtras(static_cast<int>(extras_.size()) - extrasToKeep)) freed = true;
        if (mayStop && static_cast<int>(extras_.size()) <= extrasToKeep && armed_.load() == 1) {
            StopTimer();
        }
        trimming_.exchange(0);
        return freed;
    }

    // Test seam: objects now out of the pool.
    int GetObjectsInUse() {
        CriticalSectionLock lock(&lock_);
        StaticPool* primary = primary_.load();
        int inUse = primary != nullptr ? primary->GetSlotsInUse() : 0;
        for (StaticPool* pool : extras_) inUse += pool->GetSlotsInUse();
        return inUse;
    }

    // Test seam: static pools now held, the primary one included.
    int GetStaticPoolCount() {
        CriticalSectionLock lock(&lock_);
        return (primary_.load() != nullptr ? 1 : 0) + static_cast<int>(extras_.size());
    }

    // Test seam: whether the trim timer runs.
    bool IsTrimTimerArmed() const { return armed_.load() != 0; }

    // Test seam: extra static pools that trimming keeps.
    int GetReserve() {
        CriticalSectionLock lock(&lock_);
        return reserve_;
    }

protected:
    // A new, empty static pool of capacity slots.
    virtual StaticPool* CreateStaticPool(int capacity) { return new StaticPool(capacity); }

private:
    static void VANTREL_STDCALL TrimCallback(void* pool, unsigned char) {
        static_cast<DynamicObjectPool*>(pool)->Trim();
    }

    // A slot of pool with its owner set, or null when pool is full.
    static T* TakeFrom(StaticPool* pool) {
        PooledObject* slot = pool->Allocate(true);
        if (slot == nullptr) return nullptr;
        slot->owner = pool;
        return &slot->object;
    }

    // Makes the primary pool when there is none, then tries it. Runs under
    // lock_ when primaryChunks_ is 0, without it otherwise.
    T* AllocateFromPrimary() {
        StaticPool* primary = primary_.load(std::memory_order_acquire);
        if (primary == nullptr) primary = InstallPrimary();
        return TakeFrom(primary);
    }

    StaticPool* InstallPrimary() {
        std::unique_ptr<StaticPool> made(
            CreateStaticPool(objectsPerChunk_ * std::max(1, primaryChunks_)));
        StaticPool* installed = nullptr;
        if (primary_.compare_exchange_strong(installed, made.get())) {
            if (primaryChunks_ == 0) OnGrow();
            return made.release();
        }
        // Another thread installed its own first: ours becomes an extra pool,
        // or goes when the heap has no room for its entry in the list.
        std::list<StaticPool*> entry;
        try {
            entry.push_back(made.get());
        } catch (const std::bad_alloc&) {
            return installed;
        }
        CriticalSectionLock lock(&lock_);
        extras_.splice(extras_.end(), entry);
        made.release();
        OnGrow();
        return installed;
    }

    T* AllocateFromExtras(bool noThrow) {
        {
            CriticalSectionLock lock(&lock_);
            for (StaticPool* pool : extras_) {
                T* object = TakeFrom(pool);
                if (object != nullptr) return object;
            }
            if (maxChunks_ <= 0 || static_cast<int>(extras_.size()) < maxChunks_ - 1) {
                // The pool and its entry in the list are made before a slot
                // is taken, so that adding them cannot fail.
                std::unique_ptr<StaticPool> made(CreateStaticPool(objectsPerChunk_));
                std::list<StaticPool*> entry(1, made.get());
                T* object = TakeFrom(made.get());
                if (object != nullptr) {
                    extras_.splice(extras_.end(), entry);
                    made.release();
                    OnGrow();
                    return object;
                }
            }
        }
        if (noThrow) return nullptr;
        throw std::runtime_error("Reached pool limit");
    }

    // Arms the trim timer after growth (under lock_). Growth within 30 s of
    // the last stop makes one more static pool permanent. A timer the system
    // refuses leaves the pool unarmed, so that the next growth tries again.
    void OnGrow() {
        int32_t disarmed = 0;
        if (!armed_.compare_exchange_strong(disarmed, 1)) return;
        if (!StartTimer()) {
            armed_.store(0);
            return;
        }
        if (SecondsSince(lastDisarm_) < 30.0) ++reserve_;
    }

    // Makes the trim timer on first use and starts it; false when the system
    // refuses either.
    bool StartTimer() {
        if (trimTimer_ == nullptr) {
            trimTimer_ = CreatePoolTimer(&TrimCallback, this, kTimerNever, kTimerNever);
            if (trimTimer_ == nullptr) return false;
        }
        return ChangePoolTimer(trimTimer_, static_cast<unsigned>(trimPeriodMs_),
                               static_cast<unsigned>(trimPeriodMs_));
    }

    // Frees a wholly free primary pool (when nothing keeps it). Stopping the
    // timer is allowed only when no primary pool is left.
    bool FreePrimaryIfIdle(bool* mayStop) {
        StaticPool* primary = primary_.load();
        if (primary == nullptr) return false;
        if (!primary->IsWhollyFree()) {
            *mayStop = false;
            return false;
        }
        primary_.store(nullptr);
        delete primary;
        return true;
    }

    // Frees the wholly free pools among the oldest count extra pools.
    bool FreeIdleExtras(int count) {
        bool freed = false;
        auto it = extras_.begin();
        for (int i = 0; i < count && it != extras_.end(); ++i) {
            if ((*it)->IsWhollyFree()) {
                delete *it;
                it = extras_.erase(it);
                freed = true;
            } else {
                ++it;
            }
        }
        return freed;
    }

    void StopTimer() {
        if (trimTimer_ != nullptr) ChangePoolTimer(trimTimer_, kTimerNever, kTimerNever);
        lastDisarm_ = ReadPerformanceCounter();
        armed_.store(0);
    }

    const int objectsPerChunk_;
    const int primaryChunks_;
    const int maxChunks_;
    int reserve_;                         // guarded by lock_
    std::atomic<StaticPool*> primary_;    // set by compare-and-swap; cleared under lock_
    std::list<StaticPool*> extras_;       // guarded by lock_; oldest first
    CriticalSection lock_;
    std::atomic<int32_t> armed_;          // the trim timer runs
    std::atomic<int32_t> trimming_;       // a trim pass is under way
    TimerHandle trimTimer_;               // guarded by lock_; null until the first growth
    const int trimPeriodMs_;
    int64_t lastDisarm_;                  // guarded by lock_; counter ticks
};

}  // namespace Util
}  // namespace Vantrel

#endif
