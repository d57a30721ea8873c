// The owner of one Win32 handle, and the base of the client's timer.
//
// The held handle word is read and replaced only by atomic exchange or
// compare-and-swap, so Reset and Attach may race without closing a handle
// twice or losing one. Win32 only.
#ifndef VANTREL_RUK_TERMINALAPI_NATIVEHANDLE_H
#define VANTREL_RUK_TERMINALAPI_NATIVEHANDLE_H

#include <windows.h>

#include <atomic>

namespace vantrel {
namespace ruk {
namespace terminalapi {

class NativeHandle {
public:
    // Holds no handle.
    NativeHandle();
    NativeHandle(const NativeHandle&) = delete;
    NativeHandle& operator=(const NativeHandle&) = delete;
    // Takes the held handle and closes it with CloseHandle when valid (a
    // derived class that closes differently resets in its own destructor).
    virtual ~NativeHandle();

    // Closes handle (CloseHandle) when it is valid.
    virtual void Close(HANDLE handle);
    // False for null and INVALID_HANDLE_VALUE, true for any other handle.
    virtual bool IsValid(HANDLE handle) const;

    // Takes the held handle (leaving none) and closes it through Close.
    void Reset();
    // Holds handle when the held one is not valid; a valid handle already
    // held is never replaced (handle then stays the caller's). Returns the
    // handle held afterwards.
    HANDLE Attach(HANDLE handle);

protected:
    // The handle held now (null: none).
    HANDLE GetHandle() const { return handle_.load(); }

private:
    std::atomic<HANDLE> handle_;  // null: none
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
