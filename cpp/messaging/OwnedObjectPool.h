// A growable object pool whose objects know the pool they came from, so that
// their final release can hand them back to it.
#ifndef VANTREL_MESSAGING_OWNEDOBJECTPOOL_H
#define VANTREL_MESSAGING_OWNEDOBJECTPOOL_H

#include <util/DynamicObjectPool.h>
#include <util/IObjectPool.h>

namespace Vantrel {
namespace Messaging {

// A DynamicObjectPool of T that records itself in every object it hands out
// (T::SetPool(Util::IObjectPool<T>*)). T's final release calls the pool's
// Release with the object, which destroys it in place.
template <class T>
class OwnedObjectPool : public Util::DynamicObjectPool<T> {
public:
    OwnedObjectPool(int objectsPerChunk, int primaryChunks, int maxChunks, int trimPeriodMs)
        : Util::DynamicObjectPool<T>(objectsPerChunk, primaryChunks, maxChunks, trimPeriodMs) {}

    // A newly constructed T (one reference) owned by this pool; at the limit
    // null with noThrow, else std::runtime_error "Reached pool limit".
    T* Allocate(bool noThrow) override {
        T* object = Util::DynamicObjectPool<T>::Allocate(noThrow);
        if (object != nullptr) object->SetPool(this);
        return object;
    }
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
