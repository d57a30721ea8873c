// Scope guards for Win32 critical sections.
#ifndef VANTREL_UTIL_CRITICALSECTIONLOCK_H
#define VANTREL_UTIL_CRITICALSECTIONLOCK_H

#include <windows.h>

namespace Vantrel {
namespace Util {

// Enters a critical section (null allowed: then nothing) and leaves it when
// the guard goes out of scope.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CRITICAL_SECTION* section) : section_(section) {
        if (section_ != nullptr) EnterCriticalSection(section_);
    }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
    ~CriticalSectionLock() {
        if (section_ != nullptr) LeaveCriticalSection(section_);
    }

private:
    CRITICAL_SECTION* section_;
};

// A lock taken only in some configurations: enters the section only when take
// is true, and leaves it at the end of the scope only when it was entered.
class OptionalCriticalSectionLock {
public:
    OptionalCriticalSectionLock(bool take, CRITICAL_SECTION* section)
        : held_(take), section_(section) {
        if (held_) EnterCriticalSection(section_);
    }
    OptionalCriticalSectionLock(const OptionalCriticalSectionLock&) = delete;
    OptionalCriticalSectionLock& operator=(const OptionalCriticalSectionLock&) = delete;
    ~OptionalCriticalSectionLock() {
        if (held_) LeaveCriticalSection(section_);
    }

private:
    bool held_;
    CRITICAL_SECTION* section_;
};

}  // namespace Util
}  // namespace Vantrel

#endif
