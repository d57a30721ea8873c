// The interface of every object pool.
#ifndef VANTREL_UTIL_IOBJECTPOOL_H
#define VANTREL_UTIL_IOBJECTPOOL_H

namespace Vantrel {
namespace Util {

// A source of constructed objects of type T that takes them back.
template <class T>
class IObjectPool {
public:
    virtual ~IObjectPool() = default;
    // A newly constructed object; at the pool's limit null with noThrow, else
    // std::runtime_error "Reached pool limit".
    virtual T* Allocate(bool noThrow) = 0;
    // Destroys the object in place and takes its slot back.
    virtual void Release(T* object) = 0;
};

}  // namespace Util
}  // namespace Vantrel

#endif
