// qors_stacktrace.h                                                  -*-C++-*-
#ifndef INCLUDED_QORS_STACKTRACE
#define INCLUDED_QORS_STACKTRACE

// Capture of the calling thread's return addresses and the one-line hint that
// review reports carry, naming the executable and those addresses so that a
// developer can resolve them offline.
//
// On Windows the addresses come from the system's debug-help library, loaded
// on the first capture and kept until exit; elsewhere from 'backtrace'.

#include <cstddef>

namespace VantrelLP {
namespace qors {

// Fills 'addresses' with up to 'maximum' return addresses of the calling
// thread, the first being inside this function, and returns their number: 0
// when the debug-help library is not available or capture is switched off.
int captureStackAddresses(void **addresses, int maximum);

// Writes into 'buffer' (of 'size' bytes, always zero-terminated when 'size'
// is not 0) the text
//   Please run "/zq/bin/quinvo.tsk <name> <address>..." to see the stack trace.
// followed by a newline, where <name> is 'executableName' or, when null, the
// full path of the process's executable, and the addresses are the callers'
// return addresses in upper-case hexadecimal. A text that does not fit is cut.
void formatStackTraceHint(char *buffer, std::size_t size, const char *executableName);

// Switches stack capture on (the default) or off and returns the previous
// setting; while off, 'captureStackAddresses' returns 0. Meant for tests that
// need exact hint texts.
bool setStackCaptureEnabled(bool enabled);

}  // close namespace qors
}  // close namespace VantrelLP

#endif
