// The log hook, writing to the debugger output.
#include <util/LogHook.h>

namespace Vantrel {
namespace Util {

namespace {

// Forwards to the debugger output. Going through a function of our own makes
// the hook's initial value a link-time constant, so the hook is set before any
// dynamic initialiser of another file can write through it.
void VANTREL_STDCALL ForwardToDebugOutput(const char* text) { WriteDebugOutput(text); }

}  // namespace

LogHookFunction gLogHook = &ForwardToDebugOutput;

}  // namespace Util
}  // namespace Vantrel
