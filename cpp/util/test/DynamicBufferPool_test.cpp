/*
 * Checks that DynamicBufferPool places the data areas of a block behind its slots, and that a pool
 * without primary chunks drops to no static pool when idle and grows again on demand.
 */
#include <util/DynamicBufferPool.h>

#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace Vantrel {
namespace Util {
namespace {

TEST(DynamicBufferPoolTest, DataAreasFollowAllSlotsOfTheBlock) {
    UtilTest::ScopedManualClock clock;
    DynamicBufferPool pool(4, 0, -1, 60000, 1024);
    std::vector<Buffer*> buffers;
    for (int i = 0; i < 4; ++i) buffers.push_back(pool.Allocate(false));
    const size_t slot = sizeof(DynamicBufferPool::PooledObject);
    char* block = reinterpret_cast<char*>(buffers[0]);  // slot 0 starts the block
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(block + i * slot, reinterpret_cast<char*>(buffers[i]));
        // For buffer 2 the data starts 4 * slot + 2048 bytes into the block.
        EXPECT_EQ(block + 4 * slot + i * 1024, buffers[i]->GetData());
        EXPECT_EQ(1024, buffers[i]->GetCapacity());
        EXPECT_EQ(0, buffers[i]->GetOffset());
        std::memset(buffers[i]->GetData(), 'a' + i, 1024);
    }
    // Read only after all four areas were filled to the end, so an overlap would show as a
    // neighbour's letter.
    for (int i = 0; i < 4; ++i) EXPECT_EQ('a' + i, buffers[i]->GetData()[1023]);
    for (Buffer* buffer : buffers) pool.Release(buffer);
}

TEST(DynamicBufferPoolTest, IdleClassPoolIsTrimmedAwayAndMadeAgain) {
    UtilTest::ScopedManualClock clock;
    DynamicBufferPool pool(4, 0, -1, 60000, 2048);
    Buffer* buffer = pool.Allocate(false);
    EXPECT_TRUE(pool.IsTrimTimerArmed());
    pool.Release(buffer);
    // The second argument, 0 primary chunks, is what lets even the first static pool go.
    EXPECT_TRUE(pool.Trim());
    EXPECT_EQ(0, pool.GetStaticPoolCount());
    clock.AdvanceSeconds(31.0);
    buffer = pool.Allocate(false);
    EXPECT_EQ(2048, buffer->GetCapacity());
    EXPECT_EQ(1, pool.GetStaticPoolCount());
    EXPECT_EQ(0, pool.GetReserve());  // more than 30 s after the stop
    pool.Release(buffer);
    EXPECT_TRUE(pool.Trim());
    EXPECT_EQ(0, pool.GetStaticPoolCount());
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
