// The log hook, writing to the debugger output.
#include <util/LogHook.h>

#include <cstddef>
#include <string>

namespace Vantrel {
namespace Util {

namespace {

// Forwards to the debugger output. Going through a function of our own makes
// the hook's initial value a link-time constant, so the hook is set before any
// dynamic initialiser of another file can write through it.
void VANTREL_STDCALL ForwardToDebugOutput(const char* text) { WriteDebugOutput(text); }

}  // namespace

LogHookFunction gLogHook = &ForwardToDebugOutput;

namespace {

// Appends text to out from at, as much as fits below limit; returns the new
// end.
size_t AppendText(char* out, size_t at, size_t limit, const char* text) {
    while (*text != '\0' && at < limit) out[at++] = *text++;
    return at;
}

}  // namespace

void LogUnhandledException(const char* prefix, const char* text) noexcept {
    std::string built;
    char fixed[512];
    const char* message = fixed;
    try {
        built = prefix;
        built += text;
        built += "\n";
        message = built.c_str();
    } catch (...) {
        const size_t limit = sizeof fixed - 2;  // room for the newline and the end
        size_t end = AppendText(fixed, 0, limit, prefix);
        end = AppendText(fixed, end, limit, text);
        fixed[end++] = '\n';
        fixed[end] = '\0';
    }
    try {
        gLogHook(message);
    } catch (...) {
    }
}

}  // namespace Util
}  // namespace Vantrel
