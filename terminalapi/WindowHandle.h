// The type of a window handle in the client's plain values.
//
// The product is a Windows program and uses HWND; the portable builds of the
// plain core have no windows and hold an opaque pointer of the same size in
// its place, never dereferenced.
#ifndef VANTREL_RUK_TERMINALAPI_WINDOWHANDLE_H
#define VANTREL_RUK_TERMINALAPI_WINDOWHANDLE_H

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantrel {
namespace ruk {
namespace terminalapi {

#ifdef _WIN32
typedef HWND WindowHandle;
#else
typedef void* WindowHandle;
#endif

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
