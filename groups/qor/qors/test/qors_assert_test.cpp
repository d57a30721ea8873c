// qors_assert_test.cpp                                               -*-C++-*-
#include <qors_assert.h>

#include <qors_log.h>

#include <gtest/gtest.h>

#include <cstdio>

using namespace VantrelLP;

namespace {

// Writes the delivered line to standard error, where the death test reads it
// (the default handler may write to the debugger output instead).
void logToStandardError(int severity, const char *file, int line, const char *message)
{
    std::fprintf(stderr, "%s %s:%d %s\n", qors::severityName(severity), file, line, message);
    // Ending the process by abort need not flush stdio buffers, so the line is pushed out before
    // returning.
    std::fflush(stderr);
}

// An assertion handler that wrongly returns after showing the record.
void returningHandler(const qors::AssertFailure &failure)
{
    std::fprintf(stderr, "handler saw '%s' %s:%d %s\n", failure.comment(), failure.file(),
                 failure.line(), failure.level());
    std::fflush(stderr);
}

class QorsAssertDeathTest : public testing::Test {
  protected:
    // In this style the child process re-executes the test binary and runs the chosen test from
    // its start, instead of continuing from a plain fork.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // close unnamed namespace

TEST(QorsAssert, DefaultHandlerIsPrintAndAbort)
{
    EXPECT_EQ(&qors::printAndAbort, qors::gAssertHandler.load());
}

TEST_F(QorsAssertDeathTest, FailedAssertionLogsFatalAndEndsTheProcess)
{
    // The statement runs in a child process, so the handler it installs does not reach the parent
    // or later tests. The pattern is matched against the child's standard error.
    EXPECT_DEATH(
        {
            qors::setLogMessageHandler(&logToStandardError);
            qors::dispatchAssertFailure(
                qors::AssertFailure("rc == 0", "groups/qor/qormt/qormt_qlock", 125, "OPT"));
        },
        "FATAL groups/qor/qormt/qormt_qlock:125 Assertion failed: rc == 0");
}

TEST_F(QorsAssertDeathTest, NoReturnFormWithEmptyTextsPrintsPlaceholders)
{
    // The null comment and the empty file name must both come out as placeholders. The pattern is
    // a regular expression, hence the escaped parentheses and asterisks.
    EXPECT_DEATH(
        {
            qors::setLogMessageHandler(&logToStandardError);
            qors::dispatchAssertFailureNoReturn(qors::AssertFailure(nullptr, "", 45, "INV"));
        },
        "FATAL \\(\\* Empty File Name \\*\\):45 Assertion failed: "
        "\\(\\* Empty Comment Text \\*\\)");
}

TEST_F(QorsAssertDeathTest, HandlerThatReturnsIsFollowedByPrintAndAbort)
{
    // Since returningHandler comes back, the dispatcher itself must still end the process. The
    // pattern wants the handler's line first and the FATAL line after it, which proves that both
    // ran, in that order.
    EXPECT_DEATH(
        {
            qors::setLogMessageHandler(&logToStandardError);
            qors::setAssertHandler(&returningHandler);
            qors::dispatchAssertFailure(qors::AssertFailure("x > 0", "f.cpp", 9, "INV"));
        },
        "handler saw 'x > 0' f.cpp:9 INV\n.*FATAL f.cpp:9 Assertion failed: x > 0");
}
