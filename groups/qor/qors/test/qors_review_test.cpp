// qors_review_test.cpp                                               -*-C++-*-
#include <qors_review.h>

#include <qors_log.h>
#include <qors_stacktrace.h>
#include <qors_testlog.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace VantrelLP;
using qors::test::LogRecorder;

namespace {

// Hint texts are exact while stack capture is off.
class QorsReview : public testing::Test {
  protected:
    // With capture off there are no addresses to print, so separate calls produce the same hint.
    // The earlier setting is kept because the switch is process-wide and must be put back for
    // other tests.
    void SetUp() override { d_previousCapture = qors::setStackCaptureEnabled(false); }
    void TearDown() override { qors::setStackCaptureEnabled(d_previousCapture); }

    // Returns the hint that every review line carries while capture is off.
    static std::string hint()
    {
        // The size equals the hint buffer in logReviewFailure, so a very long executable path
        // would be cut at the same place in both texts.
        char text[1024];
        qors::formatStackTraceHint(text, sizeof text, nullptr);
        return text;
    }

    // One occurrence at the site of 'counter', as a review site reports it.
    static void review(std::atomic<int> *counter, const char *comment)
    {
        // The count is taken while the record is being built, before the handler runs, so the
        // counter advances even for occurrences that the handler ignores.
        qors::invokeReviewHandler(qors::ReviewFailure(
            comment, "groups/pim/pimt/pimt_datetime", 1126, "R-INV",
            qors::countReviewOccurrence(counter)));
    }

    bool d_previousCapture = true;
};

}  // close unnamed namespace

TEST_F(QorsReview, NineFailuresAtOneSiteLogTheFirstSecondFourthAndEighth)
{
    LogRecorder      recorder;
    std::atomic<int> site{0};
    for (int i = 0; i < 9; ++i) {
        review(&site, "detected invalid 'pimt::Datetime'; see TEAM 579660115");
    }
    // All nine occurrences are counted, although only four are logged.
    EXPECT_EQ(9, site.load());

    const std::string h = hint();
    const std::string c = "'detected invalid 'pimt::Datetime'; see TEAM 579660115' ";
    // The fourth failure reports one skipped occurrence (the 3rd) and the eighth reports three
    // (the 5th to 7th). The format with a skipped count has a space after the hint, hence the
    // extra " " in the last two expected texts.
    const std::vector<std::string> expected = {
        "QORS_REVIEW failure: (level:R-INV) " + c + h,
        "QORS_REVIEW failure: (level:R-INV) " + c + h,
        "QORS_REVIEW failure: (level:R-INV skipped:1) " + c + h + " ",
        "QORS_REVIEW failure: (level:R-INV skipped:3) " + c + h + " ",
    };
    auto records = recorder.records();
    // A wrong number of records must stop the test here, since the loop indexes records by the
    // expected size.
    ASSERT_EQ(expected.size(), records.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i], records[i].message) << i;
        EXPECT_EQ(qors::e_ERROR, records[i].severity);
        EXPECT_EQ("groups/pim/pimt/pimt_datetime", records[i].file);
        EXPECT_EQ(1126, records[i].line);
    }
}

TEST_F(QorsReview, HintNamesTheExecutable)
{
    const std::string h = hint();
    const std::string open = "Please run \"/zq/bin/quinvo.tsk ";
    const std::string close = "\" to see the stack trace.\n";
    // Something must stand between the fixed opening and closing texts. The check also keeps the
    // unsigned subtraction below from wrapping.
    ASSERT_GT(h.size(), open.size() + close.size());
    EXPECT_EQ(open, h.substr(0, open.size()));
    EXPECT_EQ(close, h.substr(h.size() - close.size()));
    // This holds only while the path of the test executable contains this name.
    EXPECT_NE(std::string::npos, h.find("qors_review_test"));
}

TEST_F(QorsReview, EmptyTextsPrintAsPlaceholders)
{
    LogRecorder recorder;
    // Two routes lead to a placeholder: the null comment and level are turned into empty texts by
    // the constructor, and the file name is empty already. Count 1 makes the handler log the
    // record.
    qors::logReviewFailure(qors::ReviewFailure(nullptr, "", 3, nullptr, 1));
    auto records = recorder.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("QORS_REVIEW failure: (level:(* Empty Level *)) '(* Empty Comment Text *)' " +
                  hint(),
              records[0].message);
    EXPECT_EQ("(* Empty File Name *)", records[0].file);
}

TEST_F(QorsReview, OnlyPowerOfTwoCountsAreReported)
{
    // Zero and -8 fail the test for a positive count. For 6, 6 & 5 is 4, so it is rejected; for
    // 16, 16 & 15 is 0, so it is reported. 0x40000000 is the count returned at the wrap and must
    // still be logged.
    const struct {
        int  count;
        bool reported;
    } k_CASES[] = {{0, false}, {1, true},        {3, false},         {6, false},
                   {16, true}, {0x40000000, true}, {0x20000001, false}, {-8, false}};
    for (const auto &c : k_CASES) {
        LogRecorder recorder;
        qors::logReviewFailure(qors::ReviewFailure("x", "f", 1, "R-INV", c.count));
        EXPECT_EQ(c.reported ? 1u : 0u, recorder.records().size()) << c.count;
    }
}

TEST(QorsReviewCounter, WrapKeepsThePowerOfTwoPositions)
{
    // The third row is the wrap: the caller receives 0x40000000 while 0x20000000 is stored. The
    // last row continues from there with 0x20000001, so 0x20000000 is not returned a second time.
    const struct {
        int stored;
        int returned;
        int storedAfter;
    } k_CASES[] = {
        {0, 1, 1},
        {0x3FFFFFFE, 0x3FFFFFFF, 0x3FFFFFFF},
        {0x3FFFFFFF, 0x40000000, 0x20000000},
        {0x20000000, 0x20000001, 0x20000001},
    };
    for (const auto &c : k_CASES) {
        std::atomic<int> site{c.stored};
        EXPECT_EQ(c.returned, qors::countReviewOccurrence(&site)) << c.stored;
        EXPECT_EQ(c.storedAfter, site.load()) << c.stored;
    }
}

TEST_F(QorsReview, ConcurrentOccurrencesReportExactlyThePowersOfTwo)
{
    LogRecorder      recorder;
    std::atomic<int> site{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The threads share one counter, and its atomic increment gives each of the 1000 calls a
        // different count. Each power of two is therefore seen by exactly one thread, whatever the
        // interleaving.
        threads.emplace_back([&site] {
            for (int i = 0; i < 250; ++i) {
                review(&site, "c");
            }
        });
    }
    // Joining comes before the checks so that all counts and records are in, and before the
    // counter captured by reference goes out of scope.
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(1000, site.load());
    EXPECT_EQ(10u, recorder.records().size());  // 1, 2, 4, ..., 512
}

TEST_F(QorsReview, HandlerSetterReplacesAndRestores)
{
    // Static storage lets the lambda write this variable without capturing it; a capturing lambda
    // would not convert to the plain function pointer ReviewHandler. The separate assignment
    // resets it if the test runs again in the same process.
    static int seen;
    seen = 0;
    qors::ReviewHandler previous =
        qors::setReviewHandler([](const qors::ReviewFailure &f) { seen = f.count(); });
    EXPECT_EQ(&qors::logReviewFailure, previous);
    qors::invokeReviewHandler(qors::ReviewFailure("c", "f", 1, "R-INV", 77));
    EXPECT_EQ(77, seen);
    // Null selects the default handler, which also undoes this test's change for later tests.
    qors::setReviewHandler(nullptr);
    EXPECT_EQ(&qors::logReviewFailure, qors::gReviewHandler.load());
}
