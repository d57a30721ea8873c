// Owner of one Win32 handle, closed at the end of its scope. Win32 only: the
// transports that hold system handles use it; nothing portable includes it.
#ifndef VANTREL_UTIL_SCOPEDHANDLE_H
#define VANTREL_UTIL_SCOPEDHANDLE_H

#include <windows.h>

namespace Vantrel {
namespace Util {

// Holds a handle, INVALID_HANDLE_VALUE when empty, and closes it on destruction.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { Close(); }

    HANDLE Get() const { return handle_; }

    // Closes the held handle, then holds handle.
    void Reset(HANDLE handle) {
        Close();
        handle_ = handle;
    }

    // Closes the handle unless empty; the holder becomes empty.
    void Close() {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

}  // namespace Util
}  // namespace Vantrel

#endif
