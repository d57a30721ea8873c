// The owner of one Win32 handle.
#include <terminalapi/NativeHandle.h>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace {

// Keeps one handle in an atomic word: Attach fills it only while the held handle is unusable, and
// Reset and the destructor empty it by exchange before closing, so each held handle goes to one
// closer.
bool IsUsable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

NativeHandle::NativeHandle() : handle_(nullptr) {}

NativeHandle::~NativeHandle() {
    HANDLE old = handle_.exchange(nullptr);
    if (IsUsable(old)) CloseHandle(old);
}

void NativeHandle::Close(HANDLE handle) {
    if (IsValid(handle)) CloseHandle(handle);
}

bool NativeHandle::IsValid(HANDLE handle) const {
    return IsUsable(handle);
}

void NativeHandle::Reset() {
    Close(handle_.exchange(nullptr));
}

HANDLE NativeHandle::Attach(HANDLE handle) {
    HANDLE held = handle_.load();
    while (!IsValid(held)) {
        // A failed swap reloads held, so the loop tests the newly found handle before it tries
        // again.
        if (handle_.compare_exchange_weak(held, handle)) return handle;
    }
    return held;
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
