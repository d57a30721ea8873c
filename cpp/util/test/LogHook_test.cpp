/*
 * Checks that the global log hook is set when the tests run, and that a capture diverts it only
 * while it lives, restoring the earlier hook afterwards.
 */
#include <util/LogHook.h>

#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <thread>

namespace Vantrel {
namespace Util {
namespace {

TEST(LogHookTest, IsSetBeforeMain) { EXPECT_NE(nullptr, gLogHook); }

TEST(LogHookTest, CaptureTakesTextsUnchangedFromAnyThread) {
    LogHookFunction before = gLogHook;
    {
        UtilTest::LogCapture capture;
        gLogHook("first line\n");
        std::thread other([] { gLogHook("from another thread"); });
        other.join();
        ASSERT_TRUE(capture.WaitForCount(2, 5000));
        // The join puts the two calls in order, so each text has a known index.
        std::vector<std::string> lines = capture.Lines();
        EXPECT_EQ("first line\n", lines[0]);
        EXPECT_EQ("from another thread", lines[1]);
    }
    EXPECT_EQ(before, gLogHook);
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
