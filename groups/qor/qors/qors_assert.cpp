// qors_assert.cpp                                                    -*-C++-*-
#include <qors_assert.h>

#include <qors_log.h>

#include <cstdlib>

namespace VantrelLP {
namespace qors {

// Passes a failed assertion to the installed handler and makes sure the process ends. The handler
// sits in an atomic, so it can be swapped while other threads read it. If it returns,
// printAndAbort logs the failure and aborts.
std::atomic<AssertHandler> gAssertHandler{&printAndAbort};

AssertFailure::AssertFailure(const char *comment, const char *file, int line, const char *level)
: d_comment(comment ? comment : "")
, d_file(file ? file : "")
, d_line(line)
, d_level(level ? level : "")
{
}

AssertHandler setAssertHandler(AssertHandler handler)
{
    return gAssertHandler.exchange(handler ? handler : &printAndAbort);
}

void dispatchAssertFailure(const AssertFailure &failure)
{
    gAssertHandler.load()(failure);
    // Reached only when the handler returns; it keeps the noreturn promise.
    printAndAbort(failure);
}

void dispatchAssertFailureNoReturn(const AssertFailure &failure)
{
    gAssertHandler.load()(failure);
    printAndAbort(failure);
}

void printAndAbort(const AssertFailure &failure)
{
    // The constructor turned null texts into empty ones, so reading the first character is valid.
    const char *comment = *failure.comment() ? failure.comment() : "(* Empty Comment Text *)";
    const char *file    = *failure.file() ? failure.file() : "(* Empty File Name *)";
    logFormatted(e_FATAL, file, failure.line(), "Assertion failed: %s", comment);
    std::abort();
}

}  // close namespace qors
}  // close namespace VantrelLP
