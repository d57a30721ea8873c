// qors_stacktrace.cpp                                                -*-C++-*-
#include <qors_stacktrace.h>

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#include <dbghelp.h>
#else
#include <execinfo.h>
#include <unistd.h>
#endif

namespace VantrelLP {
namespace qors {

namespace {

const int k_MAX_HINT_ADDRESSES = 100;

std::atomic<bool> gStackCaptureEnabled{true};

// Appends printf-formatted fragments to a zero-terminated text in a caller's
// buffer; the last byte of the buffer always holds the terminating zero.
class HintWriter {
  public:
    // Makes the buffer (of 'size' > 0 bytes) an empty text.
    HintWriter(char *buffer, std::size_t size) : d_buffer(buffer), d_size(size), d_used(0)
    {
        d_buffer[0] = '\0';
    }

    // Appends one fragment and returns true, or returns false when it
    // failed or filled the rest of the buffer (the text stops there).
    bool put(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

  private:
    char        *d_buffer;
    std::size_t  d_size;
    std::size_t  d_used;  // characters written, never more than d_size - 1
};

bool HintWriter::put(const char *format, ...)
{
    std::size_t room = d_size - d_used;  // includes the terminating zero
    if (room <= 1) {
        return false;
    }
    std::va_list args;
    va_start(args, format);
    int length = std::vsnprintf(d_buffer + d_used, room, format, args);
    va_end(args);
    if (length < 0) {
        d_buffer[d_used] = '\0';
        return false;
    }
    if (static_cast<std::size_t>(length) >= room - 1) {
        d_used = d_size - 1;
        d_buffer[d_used] = '\0';
        return false;
    }
    d_used += static_cast<std::size_t>(length);
    return true;
}

#ifdef _WIN32

typedef DWORD(WINAPI *SymSetOptionsFn)(DWORD);
typedef BOOL(WINAPI *SymInitializeFn)(HANDLE, PCSTR, BOOL);
typedef BOOL(WINAPI *StackWalk64Fn)(DWORD, HANDLE, HANDLE, LPSTACKFRAME64, PVOID,
                                    PREAD_PROCESS_MEMORY_ROUTINE64,
                                    PFUNCTION_TABLE_ACCESS_ROUTINE64,
                                    PGET_MODULE_BASE_ROUTINE64,
                                    PTRANSLATE_ADDRESS_ROUTINE64);
typedef BOOL(WINAPI *SymCleanupFn)(HANDLE);

const DWORD k_SYMBOL_OPTIONS   = 0x80014;  // deferred loads, lines, no prompts
const DWORD k_MACHINE_I386     = 0x14C;
const int   k_MAX_LOAD_ATTEMPTS = 10;

// The process-wide record of the debug-help library, loaded on the first
// stack capture and kept until exit. Every member is guarded by 'd_mutex',
// which also keeps two stack walks from running at once.
struct DbgHelpLoader {
    HMODULE                          d_module;
    SymSetOptionsFn                  d_symSetOptions;
    SymInitializeFn                  d_symInitialize;
    StackWalk64Fn                    d_stackWalk64;
    SymCleanupFn                     d_symCleanup;
    PFUNCTION_TABLE_ACCESS_ROUTINE64 d_symFunctionTableAccess64;
    PGET_MODULE_BASE_ROUTINE64       d_symGetModuleBase64;
    HANDLE                           d_process;

    // Loads the library and resolves the functions it needs; returns 0 on
    // success and -1 (leaving the record clear) on failure.
    int load();

    // Frees the module when present and clears the record.
    void unload();

    // Returns true when every member is present.
    bool complete() const;

    // Ends symbol handling and frees the module when the record is complete.
    static void cleanUpAtExit();

    // One step of the walk of 'thread''s stack; loads the library first when
    // needed. Returns false on failure.
    bool walkStack(HANDLE thread, STACKFRAME64 *frame, CONTEXT *context);

    // Sets the symbol options, trying to load the library up to ten times.
    void setSymbolOptions(DWORD options);
};

std::mutex    gDbgHelpMutex;
DbgHelpLoader gDbgHelp;  // guarded by gDbgHelpMutex

template <class FUNCTION>
FUNCTION resolve(HMODULE module, const char *name)
{
    return reinterpret_cast<FUNCTION>(reinterpret_cast<void *>(::GetProcAddress(module, name)));
}

int DbgHelpLoader::load()
{
    d_module = ::LoadLibraryA("dbghelp.dll");
    if (!d_module) {
        return -1;
    }
    d_symSetOptions = resolve<SymSetOptionsFn>(d_module, "SymSetOptions");
    d_symInitialize = resolve<SymInitializeFn>(d_module, "SymInitialize");
    d_stackWalk64   = resolve<StackWalk64Fn>(d_module, "StackWalk64");
    d_symCleanup    = resolve<SymCleanupFn>(d_module, "SymCleanup");
    d_symFunctionTableAccess64 =
        resolve<PFUNCTION_TABLE_ACCESS_ROUTINE64>(d_module, "SymFunctionTableAccess64");
    d_symGetModuleBase64 = resolve<PGET_MODULE_BASE_ROUTINE64>(d_module, "SymGetModuleBase64");
    d_process            = ::GetCurrentProcess();
    if (complete() && d_symInitialize(d_process, nullptr, TRUE)) {
        return 0;
    }
    unload();
    return -1;
}

void DbgHelpLoader::unload()
{
    if (d_module) {
        ::FreeLibrary(d_module);
    }
    *this = DbgHelpLoader();
}

bool DbgHelpLoader::complete() const
{
    return d_module && d_symSetOptions && d_symInitialize && d_stackWalk64 && d_symCleanup &&
           d_symFunctionTableAccess64 && d_symGetModuleBase64 && d_process;
}

void DbgHelpLoader::cleanUpAtExit()
{
    std::lock_guard<std::mutex> guard(gDbgHelpMutex);
    if (gDbgHelp.complete()) {
        gDbgHelp.d_symCleanup(gDbgHelp.d_process);
        ::FreeLibrary(gDbgHelp.d_module);
    }
    gDbgHelp = DbgHelpLoader();
}

bool DbgHelpLoader::walkStack(HANDLE thread, STACKFRAME64 *frame, CONTEXT *context)
{
    if (!d_module && load() != 0) {
        return false;
    }
    return d_stackWalk64(k_MACHINE_I386, d_process, thread, frame, context, nullptr,
                         d_symFunctionTableAccess64, d_symGetModuleBase64, nullptr) != FALSE;
}

void DbgHelpLoader::setSymbolOptions(DWORD options)
{
    for (int attempt = 0; !d_module && attempt < k_MAX_LOAD_ATTEMPTS; ++attempt) {
        load();
    }
    if (d_module) {
        d_symSetOptions(options);
    }
}

// Arranges the record's clean-up at exit. The record itself is clear from
// load (static storage), so a capture made by an earlier static initialiser
// is not forgotten.
struct DbgHelpLoaderInit {
    DbgHelpLoaderInit() { std::atexit(&DbgHelpLoader::cleanUpAtExit); }
} gDbgHelpLoaderInit;

// Walks the calling thread's stack from 'context' into 'addresses'.
int walkCallingThread(CONTEXT *context, void **addresses, int maximum)
{
    STACKFRAME64 frame = {};
    frame.AddrPC.Offset    = context->Eip;
    frame.AddrPC.Mode      = AddrModeFlat;
    frame.AddrFrame.Offset = context->Ebp;
    frame.AddrFrame.Mode   = AddrModeFlat;
    frame.AddrStack.Offset = context->Esp;
    frame.AddrStack.Mode   = AddrModeFlat;

    HANDLE thread = ::GetCurrentThread();
    int    count  = 0;
    while (count < maximum && gDbgHelp.walkStack(thread, &frame, context)) {
        addresses[count++] =
            reinterpret_cast<void *>(static_cast<std::uintptr_t>(frame.AddrPC.Offset));
    }
    return count;
}

// Captures the return addresses with the debug-help library.
int captureWithPlatform(void **addresses, int maximum)
{
    std::lock_guard<std::mutex> guard(gDbgHelpMutex);
    gDbgHelp.setSymbolOptions(k_SYMBOL_OPTIONS);
    if (!gDbgHelp.d_module) {
        return 0;
    }
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_FULL;
    ::RtlCaptureContext(&context);
    return walkCallingThread(&context, addresses, maximum);
}

// Returns the full path of the process's executable module in 'buffer'.
const char *executablePath(char *buffer, std::size_t size)
{
    DWORD length = ::GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
    if (length >= size) {
        length = static_cast<DWORD>(size - 1);
    }
    buffer[length] = '\0';
    return buffer;
}

#else

// Captures the return addresses with the C library's 'backtrace'.
int captureWithPlatform(void **addresses, int maximum)
{
    return ::backtrace(addresses, maximum);
}

// Returns the full path of the process's executable in 'buffer'.
const char *executablePath(char *buffer, std::size_t size)
{
    ssize_t length = ::readlink("/proc/self/exe", buffer, size - 1);
    buffer[length < 0 ? 0 : length] = '\0';
    return buffer;
}

#endif

}  // close unnamed namespace

int captureStackAddresses(void **addresses, int maximum)
{
    if (!gStackCaptureEnabled.load() || !addresses || maximum <= 0) {
        return 0;
    }
    return captureWithPlatform(addresses, maximum);
}

bool setStackCaptureEnabled(bool enabled)
{
    return gStackCaptureEnabled.exchange(enabled);
}

void formatStackTraceHint(char *buffer, std::size_t size, const char *executableName)
{
    if (!buffer || size == 0) {
        return;
    }
    void *addresses[k_MAX_HINT_ADDRESSES];
    int   count = captureStackAddresses(addresses, k_MAX_HINT_ADDRESSES);

    HintWriter hint(buffer, size);
    if (size == 1) {
        return;
    }
    char path[1024];
    const char *name = executableName ? executableName : executablePath(path, sizeof path);
    if (!hint.put("Please run %c/zq/bin/quinvo.tsk ", '"') || !hint.put("%s", name)) {
        return;
    }
    for (int i = 1; i < count; ++i) {
        if (!hint.put(" %" PRIXPTR, reinterpret_cast<std::uintptr_t>(addresses[i]))) {
            return;
        }
    }
    hint.put("%c to see the stack trace.\n", '"');
}

}  // close namespace qors
}  // close namespace VantrelLP
