#include <util/LogHook.h>

#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

TEST(LogHookTest, UnhandledExceptionIsOneTextEndingInANewline) {
    UtilTest::LogCapture capture;
    LogUnhandledException("unhandled exception from callback:\n", "boom");
    LogUnhandledException("Unhandled exception from asynccallback:\n", "");
    EXPECT_EQ((std::vector<std::string>{"unhandled exception from callback:\nboom\n",
                                        "Unhandled exception from asynccallback:\n\n"}),
              capture.Lines());
}

void VANTREL_STDCALL ThrowingHook(const char*) { throw std::runtime_error("hook failed"); }

TEST(LogHookTest, UnhandledExceptionLetsAThrowingHookPass) {
    LogHookFunction before = gLogHook;
    gLogHook = &ThrowingHook;
    EXPECT_NO_THROW(LogUnhandledException("prefix:\n", "text"));
    gLogHook = before;
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
