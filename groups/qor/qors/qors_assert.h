// qors_assert.h                                                      -*-C++-*-
#ifndef INCLUDED_QORS_ASSERT
#define INCLUDED_QORS_ASSERT

// Assertions: contract checks whose failure ends the process. A failing site
// makes an 'AssertFailure' and hands it to 'dispatchAssertFailure' (or to
// 'dispatchAssertFailureNoReturn' where the caller cannot go on); the default
// handler logs "Assertion failed: <comment>" at FATAL and aborts. Nothing is
// thrown.

#include <atomic>

namespace VantrelLP {
namespace qors {

// The description of one failed assertion. Holds the caller's texts (which
// must outlive the record); a null text reads as the empty text.
class AssertFailure {
  public:
    AssertFailure(const char *comment, const char *file, int line, const char *level);

    const char *comment() const { return d_comment; }
    const char *file() const { return d_file; }
    int         line() const { return d_line; }
    const char *level() const { return d_level; }

  private:
    const char *d_comment;
    const char *d_file;
    int         d_line;
    const char *d_level;
};

// An assertion handler receives each failed assertion; it must not return.
typedef void (*AssertHandler)(const AssertFailure &failure);

// The installed assertion handler, default 'printAndAbort'; read atomically.
extern std::atomic<AssertHandler> gAssertHandler;

// Installs 'handler' (null restores the default) and returns the previous
// one. Meant for tests; the program keeps the default.
AssertHandler setAssertHandler(AssertHandler handler);

// Calls the installed assertion handler with 'failure'; should the handler
// return, 'printAndAbort' follows.
[[noreturn]] void dispatchAssertFailure(const AssertFailure &failure);

// The same, for callers that cannot go on.
[[noreturn]] void dispatchAssertFailureNoReturn(const AssertFailure &failure);

// The default assertion handler: logs "Assertion failed: <comment>" at FATAL
// with the record's file and line, then ends the process with 'abort'.
[[noreturn]] void printAndAbort(const AssertFailure &failure);

}  // close namespace qors
}  // close namespace VantrelLP

#endif
