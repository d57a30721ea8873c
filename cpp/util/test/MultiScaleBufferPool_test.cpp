/*
 * Exercises a buffer pool that serves requests from power-of-two size classes. A table drives the
 * choice of class and the refusals, each asked for once with a null result and once with an
 * exception. The other tests follow buffers through allocation, use, release and reuse, on one
 * thread and on several. Most build a pool of their own, so its in-use count must be back at 0
 * once the buffers are released; one test uses the global pool.
 */
#include <util/MultiScaleBufferPool.h>

#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {
namespace Util {
namespace {

// One request and its outcome. A capacity of 0 selects the failure path of the test, and error is
// compared only there.
struct SizeCase {
    unsigned size;
    bool exactSize;
    int capacity;       // expected buffer capacity, 0 when it fails
    const char* error;  // the failure's text
};

class MultiScaleSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MultiScaleSizeTest, PicksTheSizeClass) {
    const SizeCase& row = GetParam();
    MultiScaleBufferPool pool(1024, 1024, 65536, 1048576);
    if (row.capacity > 0) {
        IBuffer* buffer = pool.Allocate(row.size, row.exactSize, false);
        ASSERT_NE(nullptr, buffer);
        EXPECT_EQ(row.capacity, buffer->GetCapacity());
        EXPECT_EQ(0, buffer->GetLength());
        EXPECT_EQ(0, buffer->GetOffset());
        buffer->Release();
        EXPECT_EQ(0, pool.GetBuffersInUse());
        return;
    }
    // With noThrow set, the refusal is a null pointer; the same request without it must throw, and
    // neither may change the in-use count.
    EXPECT_EQ(nullptr, pool.Allocate(row.size, row.exactSize, true));
    try {
        pool.Allocate(row.size, row.exactSize, false);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(row.error, e.what());
    }
    EXPECT_EQ(0, pool.GetBuffersInUse());
}

// Inexact requests round up to a power of two, 1025 to 2048 and 3000 to 4096, but stop at 65536: a
// request for 70000 gets less than it asked for, so callers must look at the capacity. Exact
// requests are refused instead. 1000 and 70000 are no powers of two either, yet they expect the
// range texts, which fixes the range checks ahead of the power-of-two check.
INSTANTIATE_TEST_SUITE_P(
    Table, MultiScaleSizeTest,
    ::testing::Values(
        SizeCase{0, false, 1024, ""}, SizeCase{1, false, 1024, ""},
        SizeCase{1024, false, 1024, ""}, SizeCase{1025, false, 2048, ""},
        SizeCase{3000, false, 4096, ""}, SizeCase{65536, false, 65536, ""},
        SizeCase{70000, false, 65536, ""}, SizeCase{0, true, 1024, ""},
        SizeCase{4096, true, 4096, ""}, SizeCase{65536, true, 65536, ""},
        SizeCase{1000, true, 0, "Requested buffer size less than min buffer size"},
        SizeCase{70000, true, 0, "Requested buffer size exceeds max buffer size"},
        SizeCase{3000, true, 0, "Requested buffer size must be power of 2 if exactSize if true"}));

TEST(MultiScaleBufferPoolTest, ReleasedBufferIsHandedOutAgainFresh) {
    MultiScaleBufferPool pool(1024, 1024, 65536, 1048576);
    IBuffer* first = pool.Allocate(2048, true, false);
    IBuffer* second = pool.Allocate(2048, true, false);
    char* firstData = first->GetData();
    // Region, flags, error and completion mark are all changed here, so that any state surviving
    // the release shows up in the second allocation.
    first->SetStart(10);
    first->SetEnd(100);
    first->GetFlags() = kBufferEndOfStream | kBufferError;
    first->GetError() = std::make_exception_ptr(std::runtime_error("read failed"));
    EXPECT_FALSE(first->IsReadCompleted());
    first->PublishReadCompleted();
    EXPECT_TRUE(first->IsReadCompleted());
    EXPECT_EQ(2, pool.GetBuffersInUse());
    EXPECT_EQ(0, first->Release());
    EXPECT_EQ(1, pool.GetBuffersInUse());

    // An inexact 1500 rounds up to 2048, the class of the buffer just released; another class
    // could not return it.
    IBuffer* again = pool.Allocate(1500, false, false);
    EXPECT_EQ(first, again);  // last in, first out
    EXPECT_EQ(firstData, again->GetData());
    EXPECT_EQ(2048, again->GetCapacity());
    EXPECT_EQ(0, again->GetOffset());
    EXPECT_EQ(0, again->GetLength());
    EXPECT_EQ(0u, again->GetFlags());
    EXPECT_FALSE(again->GetError());
    EXPECT_FALSE(again->IsReadCompleted());
    again->Release();
    second->Release();
    EXPECT_EQ(0, pool.GetBuffersInUse());
}

TEST(MultiScaleBufferPoolTest, BuffersOfAClassHaveTheirOwnMemory) {
    MultiScaleBufferPool pool(1024, 1024, 65536, 1048576);
    // One static pool of the 64 KB class holds 16 buffers; take 20.
    std::vector<IBuffer*> buffers;
    // Filling each buffer with its own index and checking only after all 20 are filled exposes
    // overlaps: a later fill would have overwritten an earlier index.
    for (int i = 0; i < 20; ++i) {
        buffers.push_back(pool.Allocate(65536, true, false));
        std::memset(buffers.back()->GetData(), i, 65536);
    }
    // The first two buffers are neighbours in one block, with no gap between them.
    EXPECT_EQ(buffers[0]->GetData() + 65536, buffers[1]->GetData());
    for (int i = 0; i < 20; ++i) {
        const char* data = buffers[i]->GetData();
        EXPECT_EQ(i, data[0]);
        EXPECT_EQ(i, data[65535]);
    }
    for (IBuffer* buffer : buffers) buffer->Release();
    EXPECT_EQ(0, pool.GetBuffersInUse());
}

// Both buffers live on the stack, so Free must neither delete them nor lower the count, which
// would fall below 0.
TEST(MultiScaleBufferPoolTest, FreeIgnoresBuffersOfNoClass) {
    MultiScaleBufferPool pool(1024, 1024, 65536, 1048576);
    UtilTest::ForeignBuffer foreign(1024);
    pool.Free(&foreign);
    Buffer loose;
    // 3000 lies between the 2048 and 4096 classes, so no class matches this capacity.
    loose.SetMemory(nullptr, 0, 3000);
    pool.Free(&loose);
    EXPECT_EQ(0, pool.GetBuffersInUse());
    // Still alive and untouched: its one reference is there (giving it up
    // would delete an object on the stack).
    EXPECT_EQ(2, loose.AddRef());
    // Undoes only the AddRef above; the count stays at 1 and nothing is deleted.
    EXPECT_EQ(1, loose.Release());
}

TEST(MultiScaleBufferPoolTest, GlobalPoolIsTheDefaultReadPool) {
    EXPECT_EQ(&gMultiScaleBufferPool, gDefaultBufferPool);
    // Even with exactSize set, size 0 means the smallest class and is not refused.
    IBuffer* buffer = gDefaultBufferPool->Allocate(0, true, false);
    EXPECT_EQ(1024, buffer->GetCapacity());
    buffer->Release();
}

TEST(MultiScaleBufferPoolTest, ThreadsShareClassesSafely) {
    MultiScaleBufferPool pool(1024, 1024, 65536, 1048576);
    // Workers only count damage in this atomic; the check itself runs on the main thread after the
    // joins.
    std::atomic<int> damaged(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, since the loop goes on changing t while the
        // workers run.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                std::vector<IBuffer*> held;
                // Five classes, 1024 to 16384, are held at once. Had two threads been given the
                // same memory, one would find the other's number in the first or last byte.
                for (unsigned size = 1024; size <= 16384; size *= 2) {
                    IBuffer* buffer = pool.Allocate(size, true, false);
                    std::memset(buffer->GetData(), t, size);
                    held.push_back(buffer);
                }
                for (IBuffer* buffer : held) {
                    const char* data = buffer->GetData();
                    if (data[0] != t || data[buffer->GetCapacity() - 1] != t) ++damaged;
                    buffer->Release();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, damaged.load());
    EXPECT_EQ(0, pool.GetBuffersInUse());
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
