// qors_log.cpp                                                       -*-C++-*-
#include <qors_log.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace VantrelLP {
namespace qors {

namespace {

// The version texts of the standard layer, kept in the image in three forms.
[[gnu::used]] const char gQorVersionId[]   = "$Id: QEV_LIB_QOR_QOR_3.42.0 $";
[[gnu::used]] const char gQorVersionWhat[] = "@(#)QEV_LIB_QOR_QOR_3.42.0";
[[gnu::used]] const char gQorVersion[]     = "QEV_LIB_QOR_QOR_3.42.0";

const char  k_LOG_FILE[]        = "groups/qor/qors/qors_log";
const int   k_LOG_FAILURE_LINE  = 366;
const char  k_LOG_FAILURE[]     = "Low-level log failure.";
const char  k_LINE_FAILURE[]    = "Low-level log failure.\n";
const int   k_STACK_TEXT_SIZE   = 1024;

// A formatted text: on the stack when it fits 1024 bytes, else in a heap
// block of exactly the needed size, freed with the object.
class FormattedText {
  public:
    FormattedText() : d_heap(nullptr) { d_stack[0] = '\0'; }
    ~FormattedText() { std::free(d_heap); }
    FormattedText(const FormattedText &) = delete;
    FormattedText &operator=(const FormattedText &) = delete;

    // Formats 'format' with 'args' and returns the text's length, or -1 when
    // formatting fails (including a failed heap block).
    int format(const char *format, std::va_list args);

    // Returns the text (valid only after a successful 'format').
    const char *text() const { return d_heap ? d_heap : d_stack; }

  private:
    char  d_stack[k_STACK_TEXT_SIZE];
    char *d_heap;
};

int FormattedText::format(const char *format, std::va_list args)
{
    std::va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(d_stack, sizeof d_stack, format, args);
    if (length >= 0 && length >= static_cast<int>(sizeof d_stack)) {
        d_heap = static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1));
        if (!d_heap || std::vsnprintf(d_heap, static_cast<std::size_t>(length) + 1,
                                      format, again) != length) {
            length = -1;
        }
    }
    va_end(again);
    return length;
}

// Formats into 'text' and returns its length or -1.
int formatText(FormattedText *text, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    int length = text->format(format, args);
    va_end(args);
    return length;
}

#ifdef _WIN32
// Returns true when standard error is a usable handle and the process has a
// console window.
bool hasConsoleForStandardError()
{
    HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetConsoleWindow() != nullptr;
}

// Passes one complete line to the debugger output.
void writeToDebugger(const char *line)
{
    ::OutputDebugStringA(line);
}
#else
// Returns true when standard error is an open descriptor.
bool hasConsoleForStandardError()
{
    return ::fcntl(2, F_GETFD) != -1;
}

// Without a debugger channel the line goes to standard error as well.
void writeToDebugger(const char *line)
{
    std::fputs(line, stderr);
    std::fflush(stderr);
}
#endif

}  // close unnamed namespace

std::atomic<LogMessageHandler> gLogMessageHandler{&writeLogToConsoleOrDebugger};
std::atomic<int>               gLogSeverityThreshold{e_WARN};

const char *severityName(int severity)
{
    static const char *const k_NAMES[] = {
        "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"
    };
    if (severity < e_FATAL || severity > e_TRACE) {
        return "(* UNKNOWN *)";
    }
    return k_NAMES[severity];
}

LogMessageHandler setLogMessageHandler(LogMessageHandler handler)
{
    return gLogMessageHandler.exchange(handler ? handler : &writeLogToConsoleOrDebugger);
}

int setLogSeverityThreshold(int threshold)
{
    return gLogSeverityThreshold.exchange(threshold);
}

void logFormatted(int severity, const char *file, int line, const char *format, ...)
{
    FormattedText text;
    std::va_list  args;
    va_start(args, format);
    int length = text.format(format, args);
    va_end(args);

    const char *message = text.text();
    if (length < 0) {
        severity = e_ERROR;
        file     = k_LOG_FILE;
        line     = k_LOG_FAILURE_LINE;
        message  = k_LOG_FAILURE;
    }
    if (severity <= gLogSeverityThreshold.load()) {
        gLogMessageHandler.load()(severity, file, line, message);
    }
}

void writeLogToConsoleOrDebugger(int         severity,
                                 const char *file,
                                 int         line,
                                 const char *message)
{
    file    = file ? file : "";
    message = message ? message : "";
    if (hasConsoleForStandardError()) {
        std::fprintf(stderr, "%s %s:%d %s\n", severityName(severity), file, line, message);
        std::fflush(stderr);
        return;
    }
    FormattedText text;
    int length = formatText(&text, "%s %s:%d %s\n", severityName(severity), file, line, message);
    writeToDebugger(length < 4 ? k_LINE_FAILURE : text.text());
}

}  // close namespace qors
}  // close namespace VantrelLP
