// qors_log_test.cpp                                                  -*-C++-*-
#include <qors_log.h>

#include <qors_testlog.h>

#include <gtest/gtest.h>

#include <string>

using namespace VantrelLP;
using qors::test::LogRecorder;

// Exercises the low-level log through its process-wide threshold and handler. The delivery tests
// create a LogRecorder, call logFormatted and inspect what was recorded, while the default handler
// is called directly with standard error captured. The check of the defaults reads the globals as
// it finds them, so it relies on other tests leaving no changed setting behind.
TEST(QorsLog, SeverityNames)
{
    const struct {
        int         severity;
        const char *name;
    } k_CASES[] = {
        {-1, "(* UNKNOWN *)"}, {0, "FATAL"}, {1, "ERROR"}, {2, "WARN"},
        {3, "INFO"},           {4, "DEBUG"}, {5, "TRACE"}, {6, "(* UNKNOWN *)"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_STREQ(c.name, qors::severityName(c.severity)) << c.severity;
    }
}

TEST(QorsLog, DefaultsAreWarnThresholdAndConsoleOrDebuggerHandler)
{
    EXPECT_EQ(2, qors::gLogSeverityThreshold.load());
    EXPECT_EQ(&qors::writeLogToConsoleOrDebugger, qors::gLogMessageHandler.load());
}

TEST(QorsLog, ThresholdDecidesDelivery)
{
    // Equality delivers, as in {2, 2}. Severities are compared as plain numbers: 6 has no name but
    // is still filtered by threshold 5, and threshold -1 holds back even FATAL.
    const struct {
        int  threshold;
        int  severity;
        bool delivered;
    } k_CASES[] = {
        {2, 0, true},  {2, 1, true},  {2, 2, true},  {2, 3, false}, {2, 5, false},
        {0, 0, true},  {0, 1, false}, {5, 5, true},  {5, 6, false}, {-1, 0, false},
    };
    for (const auto &c : k_CASES) {
        // Each row gets its own recorder, so a message delivered for one row is not counted in the
        // next.
        LogRecorder recorder(c.threshold);
        qors::logFormatted(c.severity, "f.cpp", 7, "value %d", 42);
        auto records = recorder.records();
        ASSERT_EQ(c.delivered ? 1u : 0u, records.size())
            << "threshold " << c.threshold << " severity " << c.severity;
        if (c.delivered) {
            EXPECT_EQ(c.severity, records[0].severity);
            EXPECT_EQ("f.cpp", records[0].file);
            EXPECT_EQ(7, records[0].line);
            EXPECT_EQ("value 42", records[0].message);
        }
    }
}

TEST(QorsLog, MessagesLongerThanTheStackBufferAreDeliveredWhole)
{
    // The lengths straddle the 1024-byte stack buffer: with the terminating zero, 1023 characters
    // need exactly 1024 bytes and 1024 characters need 1025.
    for (std::size_t length : {1023u, 1024u, 1025u, 5000u}) {
        LogRecorder recorder;
        std::string text(length, 'x');
        // A distinct last character shows that the very end of the text arrived.
        text.back() = 'E';
        qors::logFormatted(qors::e_ERROR, "f", 1, "%s", text.c_str());
        auto records = recorder.records();
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(text, records[0].message) << length;
    }
}

TEST(QorsLog, DefaultHandlerWritesOneLineToStandardError)
{
#ifdef _WIN32
    GTEST_SKIP() << "without a console window the line goes to the debugger output";
#endif
    testing::internal::CaptureStderr();
    qors::writeLogToConsoleOrDebugger(2, "groups/x/y", 12, "hello");
    // Severity 9 is above the default threshold of 2 yet is still printed, because filtering
    // happens in logFormatted and not in the handler. The empty message leaves a space before the
    // newline.
    qors::writeLogToConsoleOrDebugger(9, "a", -1, "");
    EXPECT_EQ("WARN groups/x/y:12 hello\n(* UNKNOWN *) a:-1 \n",
              testing::internal::GetCapturedStderr());
}

TEST(QorsLog, FormattingFailureDeliversTheFailureLine)
{
#ifdef _WIN32
    GTEST_SKIP() << "this C library formats a lone surrogate without failing";
#endif
    LogRecorder          recorder;
    // 0xD800 is a lone surrogate, which "%ls" cannot convert to multibyte text, so the formatting
    // call reports an error.
    const wchar_t        unconvertible[] = {static_cast<wchar_t>(0xD800), 0};
    qors::logFormatted(qors::e_TRACE, "f.cpp", 5, "%ls", unconvertible);
    auto records = recorder.records();
    ASSERT_EQ(1u, records.size()) << "delivered at ERROR although TRACE is filtered";
    EXPECT_EQ(qors::e_ERROR, records[0].severity);
    // The failure line carries the log's own position instead of the caller's "f.cpp" and 5, so
    // this name and number must stay in step with what logFormatted passes.
    EXPECT_EQ("groups/qor/qors/qors_log", records[0].file);
    EXPECT_EQ(366, records[0].line);
    EXPECT_EQ("Low-level log failure.", records[0].message);
}
