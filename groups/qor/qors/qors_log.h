// qors_log.h                                                         -*-C++-*-
#ifndef INCLUDED_QORS_LOG
#define INCLUDED_QORS_LOG

// The foundation library's low-level log: a severity, a source position and a
// message, filtered by a process-wide threshold and handed to one installed
// handler. The log never throws and never fails its caller.
//
// The default handler writes "<severity> <file>:<line> <message>" to standard
// error when the process has a console, and to the debugger output otherwise.

#include <atomic>

namespace VantrelLP {
namespace qors {

// Severities of the low-level log; a smaller value is more severe.
enum Severity {
    e_FATAL = 0,
    e_ERROR = 1,
    e_WARN  = 2,
    e_INFO  = 3,
    e_DEBUG = 4,
    e_TRACE = 5
};

// Returns the name of 'severity' ("FATAL" ... "TRACE"), or "(* UNKNOWN *)"
// for any other value.
const char *severityName(int severity);

// A log handler receives one formatted message with its source position.
typedef void (*LogMessageHandler)(int         severity,
                                  const char *file,
                                  int         line,
                                  const char *message);

// The installed handler (default 'writeLogToConsoleOrDebugger') and the
// threshold (default 2, "WARN"): a message is delivered when its severity is
// at or below the threshold. Both are read atomically by every log call.
extern std::atomic<LogMessageHandler> gLogMessageHandler;
extern std::atomic<int>               gLogSeverityThreshold;

// Installs 'handler' (null restores the default) and returns the previous
// one. Meant for tests and tools; the program keeps the default.
LogMessageHandler setLogMessageHandler(LogMessageHandler handler);

// Sets the severity threshold and returns the previous one.
int setLogSeverityThreshold(int threshold);

// Formats a message with printf rules and, when 'severity' is at or below the
// threshold, hands it to the installed handler. Messages up to 1024 bytes are
// formatted on the stack, longer ones in a heap block of their exact size. A
// formatting failure delivers "Low-level log failure." at severity 1 instead.
void logFormatted(int severity, const char *file, int line, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// The default log handler: writes "%s %s:%d %s\n" (severity name, file, line,
// message) to standard error when the process has a console window, and
// otherwise passes the same line to the debugger output.
void writeLogToConsoleOrDebugger(int         severity,
                                 const char *file,
                                 int         line,
                                 const char *message);

}  // close namespace qors
}  // close namespace VantrelLP

#endif
