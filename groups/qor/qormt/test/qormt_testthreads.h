// qormt_testthreads.h                                                -*-C++-*-
#ifndef INCLUDED_QORMT_TESTTHREADS
#define INCLUDED_QORMT_TESTTHREADS

// Test support: threads with bounded waits, and an assertion handler that
// names the failed assertion on standard error before ending the process.

#include <qors_assert.h>

#include <functional>

namespace VantrelLP {
namespace qormt_test {

// Runs 'body'(i) on 'count' threads, all released at once, and joins them.
// Ends the process with a message when they take longer than
// 'timeoutSeconds': a hang fails instead of stalling the run.
void runThreads(int count, const std::function<void(int)> &body, int timeoutSeconds = 120);

// Spins (yielding) until 'condition' holds; ends the process with a message
// when it does not hold within 'timeoutSeconds'.
void waitUntil(const std::function<bool()> &condition, int timeoutSeconds = 60);

// An assertion handler that writes "Assertion failed: <comment> at
// <file>:<line>" to standard error and aborts.
[[noreturn]] void printAssertionToStderr(const qors::AssertFailure &failure);

}  // close namespace qormt_test
}  // close namespace VantrelLP

#endif
