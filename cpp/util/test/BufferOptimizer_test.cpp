/*
 * Feeds fill levels and message sizes into a reference-counted optimizer and checks the read and
 * write buffer sizes it suggests. Read sizes move one 1024-byte step at a time, driven by the
 * average fill. Write sizes are worked out from the average message, rounded up to a multiple of
 * 1024. Both stay between 1024 and 65536. The samples build up in the optimizer, so the order and
 * number of reports in a test decide the sizes expected.
 */
#include <util/BufferOptimizer.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace Vantrel {
namespace Util {
namespace {

class BufferOptimizerTest : public ::testing::Test {
protected:
    ~BufferOptimizerTest() override { optimizer_->Release(); }
    BufferOptimizer* optimizer_ = new BufferOptimizer();
};

TEST_F(BufferOptimizerTest, StartsAtTheMinimum) {
    EXPECT_TRUE(optimizer_->IsEnabled());
    EXPECT_EQ(1024u, optimizer_->GetReadSize());
    EXPECT_EQ(1024u, optimizer_->GetWriteSize());
}

TEST_F(BufferOptimizerTest, FullReadsGrowUpToTheMaximum) {
    // Each full read adds one step of 1024, so 63 reads lead from 1024 to 65536.
    for (unsigned expected = 2048; expected <= 65536; expected += 1024) {
        optimizer_->OnReadFill(1.0f);
        ASSERT_EQ(expected, optimizer_->GetReadSize());
    }
    // A 64th full read must not push the size past the upper limit.
    optimizer_->OnReadFill(1.0f);
    EXPECT_EQ(65536u, optimizer_->GetReadSize());
}

TEST_F(BufferOptimizerTest, HalfFullReadsShrinkDownToTheMinimum) {
    // Ten steps up from 1024 give 1024 + 10 * 1024 = 11264.
    for (int i = 0; i < 10; ++i) optimizer_->OnReadFill(1.0f);
    ASSERT_EQ(11264u, optimizer_->GetReadSize());
    // The ten full reads keep the average at or above 80 for a while.
    std::vector<unsigned> sizes;
    for (int i = 0; i < 20; ++i) {
        optimizer_->OnReadFill(0.5f);
        sizes.push_back(optimizer_->GetReadSize());
    }
    // averages: (1000 + 50k) / (10 + k) >= 80 holds for k <= 6
    EXPECT_EQ(11264u, sizes[5]);
    // The seventh half-full read brings the average to 1350 / 17 = 79, the first below 80, and
    // costs one step.
    EXPECT_EQ(10240u, sizes[6]);
    // Ten steps down reach 1024 at sizes[15]; the last four reads must leave it there.
    EXPECT_EQ(1024u, sizes[19]);
}

TEST_F(BufferOptimizerTest, NinetyPercentReadsKeepTheSize) {
    optimizer_->OnReadFill(1.0f);
    optimizer_->OnReadFill(1.0f);
    // The average sinks from 96 towards 90, too low to grow and too high to shrink.
    for (int i = 0; i < 60; ++i) optimizer_->OnReadFill(0.9f);
    EXPECT_EQ(3072u, optimizer_->GetReadSize());
}

TEST_F(BufferOptimizerTest, FillIsScaledInSinglePrecision) {
    optimizer_->OnReadFill(1.0f);
    ASSERT_EQ(2048u, optimizer_->GetReadSize());
    // 0.7f * 100 is 70 in single precision (69.99999... only in a wider
    // format): the average (100 + 70 + 70) / 3 is 80, not below it.
    optimizer_->OnReadFill(0.7f);
    optimizer_->OnReadFill(0.7f);
    EXPECT_EQ(2048u, optimizer_->GetReadSize());
    optimizer_->OnReadFill(0.7f);  // (100 + 3 * 70) / 4 = 77
    EXPECT_EQ(1024u, optimizer_->GetReadSize());
}

struct WriteCase {
    unsigned messageSize;
    unsigned writeSize;
};

class BufferOptimizerWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(BufferOptimizerWriteTest, FollowsTheAverageMessage) {
    BufferOptimizer* optimizer = new BufferOptimizer();
    // Equal samples make the average the message size itself, so the table shows just the rounding
    // and the limits: 1025 becomes 2048, 65537 is cut to 65536.
    for (int i = 0; i < 5; ++i) optimizer->OnMsgWritten(GetParam().messageSize);
    EXPECT_EQ(GetParam().writeSize, optimizer->GetWriteSize());
    optimizer->Release();
}

INSTANTIATE_TEST_SUITE_P(Table, BufferOptimizerWriteTest,
                         ::testing::Values(WriteCase{1500, 2048}, WriteCase{100, 1024},
                                           WriteCase{200000, 65536}, WriteCase{0, 1024},
                                           WriteCase{1024, 1024}, WriteCase{1025, 2048},
                                           WriteCase{65537, 65536}));

TEST_F(BufferOptimizerTest, OldestSampleLeavesTheWindow) {
    for (int i = 0; i < 50; ++i) optimizer_->OnMsgWritten(10240);
    EXPECT_EQ(10240u, optimizer_->GetWriteSize());
    // 112640 replaces one of the 50 samples: (49 * 10240 + 112640) / 50 = 12288.
    optimizer_->OnMsgWritten(10240 + 50 * 2048);  // average grows by 2048
    EXPECT_EQ(12288u, optimizer_->GetWriteSize());
    for (int i = 0; i < 49; ++i) optimizer_->OnMsgWritten(1000);
    // window: one big sample and 49 of 1000: (112640 + 49000) / 50 = 3232
    EXPECT_EQ(4096u, optimizer_->GetWriteSize());
    optimizer_->OnMsgWritten(1000);  // the big sample drops out
    EXPECT_EQ(1024u, optimizer_->GetWriteSize());
}

TEST_F(BufferOptimizerTest, ConcurrentReportsKeepSizesInRange) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                // Even threads push the read size up while odd ones pull it down.
                optimizer_->OnReadFill(t % 2 == 0 ? 1.0f : 0.3f);
                // The sizes run up to 99999, beyond the upper limit, so the clamping is exercised
                // too.
                optimizer_->OnMsgWritten(static_cast<unsigned>(i * 37 % 100000));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (unsigned size : {optimizer_->GetReadSize(), optimizer_->GetWriteSize()}) {
        EXPECT_GE(size, 1024u);
        EXPECT_LE(size, 65536u);
        EXPECT_EQ(0u, size % 1024);
    }
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
