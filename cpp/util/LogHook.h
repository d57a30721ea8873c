// The process-wide diagnostic hook of the messaging library.
//
// Callers build one complete message (prefix, newline, exception text, ...) and
// call the hook once with it; the hook adds nothing. It is set before main to
// write to the debugger output and is only read afterwards.
#ifndef VANTREL_UTIL_LOGHOOK_H
#define VANTREL_UTIL_LOGHOOK_H

#include <util/Platform.h>

namespace Vantrel {
namespace Util {

// Same type as OutputDebugStringA, which can be stored in it as it is.
typedef void(VANTREL_STDCALL* LogHookFunction)(const char* text);

extern LogHookFunction gLogHook;

// Writes prefix, text and a newline through gLogHook as one text, for the
// failure of a callback that must not escape; lets nothing escape itself.
// When the heap cannot hold the text, it is written from a fixed buffer
// (cut short when it does not fit); a hook that throws loses the text.
void LogUnhandledException(const char* prefix, const char* text) noexcept;

}  // namespace Util
}  // namespace Vantrel

#endif
