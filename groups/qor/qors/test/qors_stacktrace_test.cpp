// qors_stacktrace_test.cpp                                           -*-C++-*-
#include <qors_stacktrace.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace VantrelLP;

namespace {

// Stack capture is off inside each test unless the test turns it on.
class QorsStackTrace : public testing::Test {
  protected:
    // The setter returns the old setting, so one call both turns capture off and saves the value
    // that TearDown puts back.
    void SetUp() override { d_previous = qors::setStackCaptureEnabled(false); }
    void TearDown() override { qors::setStackCaptureEnabled(d_previous); }

    bool d_previous = true;
};

// With capture off there are no addresses, so the closing quote directly follows the program name.
const char k_FULL[] = "Please run \"/zq/bin/quinvo.tsk app.exe\" to see the stack trace.\n";

}  // close unnamed namespace

TEST_F(QorsStackTrace, HintWithoutAddresses)
{
    char buffer[256];
    qors::formatStackTraceHint(buffer, sizeof buffer, "app.exe");
    EXPECT_STREQ(k_FULL, buffer);
    EXPECT_EQ(0, qors::captureStackAddresses(nullptr, 0));
}

TEST_F(QorsStackTrace, SmallBuffersCutTheHint)
{
    const std::size_t full = std::strlen(k_FULL);
    // The full hint has 64 characters. Size 1 leaves room for the terminator alone, 35 cuts inside
    // "app.exe", 64 loses just the newline, and 65 is the first size that fits everything.
    for (std::size_t size : {std::size_t(1), std::size_t(2), std::size_t(12),
                             std::size_t(35), full, full + 1}) {
        char buffer[128];
        std::memset(buffer, '#', sizeof buffer);
        qors::formatStackTraceHint(buffer, size, "app.exe");
        const std::size_t kept = size - 1 < full ? size - 1 : full;
        EXPECT_EQ(std::string(k_FULL, kept), std::string(buffer)) << size;
        EXPECT_EQ('#', buffer[size]) << "wrote past the buffer of " << size;
    }
    // With size 0 not even a terminator may be written.
    char untouched = '#';
    qors::formatStackTraceHint(&untouched, 0, "app.exe");
    EXPECT_EQ('#', untouched);
}

TEST_F(QorsStackTrace, CaptureListsCallerAddressesInHexadecimal)
{
    qors::setStackCaptureEnabled(true);
    void *addresses[100];
    int   count = qors::captureStackAddresses(addresses, 100);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 100);
    EXPECT_LE(qors::captureStackAddresses(addresses, 2), 2);

    char buffer[1024];
    qors::formatStackTraceHint(buffer, sizeof buffer, "app.exe");
    std::string hint = buffer;
    const std::string open = "Please run \"/zq/bin/quinvo.tsk app.exe";
    const std::string close = "\" to see the stack trace.\n";
    ASSERT_EQ(open, hint.substr(0, open.size())) << hint;
    // The check above ensures that the hint has at least the 38 characters of 'open', so
    // subtracting the 26 of 'close' cannot wrap.
    ASSERT_EQ(close, hint.substr(hint.size() - close.size())) << hint;
    std::string middle = hint.substr(open.size(), hint.size() - open.size() - close.size());
    // An empty middle also gives npos, so this passes where no addresses were captured.
    EXPECT_EQ(std::string::npos, middle.find_first_not_of(" 0123456789ABCDEF")) << middle;
#ifndef _WIN32
    EXPECT_GT(count, 1) << "backtrace gives the callers";
    EXPECT_FALSE(middle.empty());
#endif
}
