// Scope guards for critical sections.
#ifndef VANTREL_UTIL_CRITICALSECTIONLOCK_H
#define VANTREL_UTIL_CRITICALSECTIONLOCK_H

#include <util/Platform.h>

namespace Vantrel {
namespace Util {

// Enters a critical section (null allowed: then nothing) and leaves it when
// the guard goes out of scope.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection* section) : section_(section) {
        if (section_ != nullptr) section_->Enter();
    }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
    ~CriticalSectionLock() {
        if (section_ != nullptr) section_->Leave();
    }

private:
    CriticalSection* section_;
};

// A lock taken only in some configurations: enters the section only when take
// is true, and leaves it at the end of the scope only when it was entered.
class OptionalCriticalSectionLock {
public:
    OptionalCriticalSectionLock(bool take, CriticalSection* section)
        : held_(take), section_(section) {
        if (held_) section_->Enter();
    }
    OptionalCriticalSectionLock(const OptionalCriticalSectionLock&) = delete;
    OptionalCriticalSectionLock& operator=(const OptionalCriticalSectionLock&) = delete;
    ~OptionalCriticalSectionLock() {
        if (held_) section_->Leave();
    }

private:
    bool held_;
    CriticalSection* section_;
};

}  // namespace Util
}  // namespace Vantrel

#endif
