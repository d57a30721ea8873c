/*
 * Checks that HybridBufferPool serves requests from sequential chunks while its chunk budget lasts
 * and from a multi-scale pool once a request finds no room. That switch holds for 300 seconds of
 * the manual clock, even if chunks become free earlier. Buffers go back through Release, and the
 * tests tell the two sources apart by IsSequential and by the capacity they get.
 */
#include <util/HybridBufferPool.h>

#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {
namespace Util {
namespace {

// A buffer of this size takes a whole chunk, so the tests use up the budget simply by counting
// buffers.
const int kChunk = 1048576;

// An unchecked cast, valid only for buffers whose real type is Buffer.
Buffer* AsBuffer(IBuffer* buffer) { return static_cast<Buffer*>(buffer); }

TEST(HybridBufferPoolTest, ServesSequentiallyWhileTheBudgetLasts) {
    HybridBufferPool pool(100);
    IBuffer* buffer = pool.Allocate(3000, false, false);
    // A sequential buffer has exactly the size asked for, even with exactSize false and no power
    // of two.
    EXPECT_EQ(3000, buffer->GetCapacity());
    EXPECT_TRUE(AsBuffer(buffer)->IsSequential());
    EXPECT_EQ(&pool, AsBuffer(buffer)->GetOwnerPool());
    EXPECT_NE(nullptr, AsBuffer(buffer)->GetPool2());
    EXPECT_FALSE(pool.IsInFallback());
    buffer->Release();
    EXPECT_EQ(0, pool.GetBuffersInUse());
}

TEST(HybridBufferPoolTest, BudgetOfHundredHoldsHundredChunks) {
    UtilTest::ScopedManualClock clock;
    HybridBufferPool pool(100);
    std::vector<IBuffer*> held;
    for (int i = 0; i < 100; ++i) {
        held.push_back(pool.Allocate(kChunk, false, false));
        ASSERT_TRUE(AsBuffer(held.back())->IsSequential()) << i;
    }
    // Using the last chunk does not switch over; it takes the 101st request, which finds none.
    EXPECT_FALSE(pool.IsInFallback());
    IBuffer* overflow = pool.Allocate(kChunk, false, false);
    EXPECT_TRUE(pool.IsInFallback());
    EXPECT_FALSE(AsBuffer(overflow)->IsSequential());
    // With exactSize false the caller may get less than it asked for, here 65536 of 1048576 bytes,
    // and must go by GetCapacity.
    EXPECT_EQ(65536, overflow->GetCapacity());  // the multi-scale maximum
    overflow->Release();
    for (IBuffer* buffer : held) buffer->Release();
    EXPECT_EQ(0, pool.GetBuffersInUse());
}

TEST(HybridBufferPoolTest, FallbackLastsThreeHundredSeconds) {
    UtilTest::ScopedManualClock clock;
    HybridBufferPool pool(2);  // one static pool of two chunks
    IBuffer* first = pool.Allocate(kChunk, true, false);
    IBuffer* second = pool.Allocate(kChunk, true, false);
    // Both chunks are full, so even this small request starts the fallback, at the clock's present
    // time.
    IBuffer* third = pool.Allocate(4096, true, false);
    EXPECT_FALSE(AsBuffer(third)->IsSequential());
    EXPECT_EQ(4096, third->GetCapacity());
    first->Release();
    second->Release();
    third->Release();

    clock.AdvanceSeconds(299.0);
    IBuffer* still = pool.Allocate(1024, true, false);  // chunks are free again
    EXPECT_FALSE(AsBuffer(still)->IsSequential());
    EXPECT_TRUE(pool.IsInFallback());
    still->Release();

    // 299 + 2 = 301 s since the fallback began. The request at 299 s must not have restarted the
    // period, or only 2 s would have passed.
    clock.AdvanceSeconds(2.0);
    IBuffer* back = pool.Allocate(1024, true, false);
    EXPECT_TRUE(AsBuffer(back)->IsSequential());
    EXPECT_FALSE(pool.IsInFallback());
    back->Release();
    EXPECT_EQ(0, pool.GetBuffersInUse());
}

TEST(HybridBufferPoolTest, FallbackFailureFollowsNoThrow) {
    UtilTest::ScopedManualClock clock;
    HybridBufferPool pool(2);
    IBuffer* first = pool.Allocate(kChunk, true, false);
    IBuffer* second = pool.Allocate(kChunk, true, false);
    // 3000 is no power of two: the multi-scale pool refuses it exactly.
    EXPECT_EQ(nullptr, pool.Allocate(3000, true, true));
    // The switch to fallback stays in force although the request that caused it got no buffer.
    EXPECT_TRUE(pool.IsInFallback());
    try {
        pool.Allocate(3000, true, false);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Requested buffer size must be power of 2 if exactSize if true", e.what());
    }
    first->Release();
    second->Release();
}

TEST(HybridBufferPoolTest, FreeRefusesBuffersItDidNotHandOut) {
    HybridBufferPool pool(2);
    MultiScaleBufferPool other(1024, 1024, 65536, 1048576);
    IBuffer* foreign = other.Allocate(1024, true, false);
    try {
        pool.Free(foreign);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("buffer was not allocated from this wbuffer pool", e.what());
    }
    // The refused Free left the buffer alone, so it can still go back to its own pool, whose count
    // then drops to 0.
    foreign->Release();
    EXPECT_EQ(0, other.GetBuffersInUse());
}

TEST(HybridBufferPoolTest, ProcessPoolIsMadeOnce) {
    HybridBufferPool* seen[4] = {nullptr, nullptr, nullptr, nullptr};
    std::vector<std::thread> threads;
    // Each thread stores into its own element, so a second instance made in a race would show as a
    // different pointer.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { seen[t] = GetHybridBufferPool(); });
    for (auto& thread : threads) thread.join();
    for (HybridBufferPool* pool : seen) EXPECT_EQ(seen[0], pool);
    EXPECT_EQ(seen[0], GetHybridBufferPool());
    // A size of 0 is no error, even with exactSize true: it gets 1024 bytes.
    IBuffer* buffer = GetHybridBufferPool()->Allocate(0, true, false);
    EXPECT_EQ(1024, buffer->GetCapacity());
    buffer->Release();
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
