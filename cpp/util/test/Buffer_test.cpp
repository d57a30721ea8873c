/*
 * Checks how a buffer describes its part of a memory block and when it can hand that part to the
 * buffer behind it. A sequential pool cuts neighbouring buffers from one chunk. MergeInto moves
 * the memory and bytes of the first into the second, which leaves the first empty but still to be
 * released. The refusal tests break one condition at a time and expect both buffers to stay as
 * they were.
 */
#include <util/Buffer.h>
#include <util/SequentialBufferPool.h>

#include <gtest/gtest.h>

#include <vector>

namespace Vantrel {
namespace Util {
namespace {

// The cast is unchecked and relies on the pool handing out Buffer objects.
Buffer* Take(SequentialBufferPool& pool, unsigned size) {
    return static_cast<Buffer*>(pool.Allocate(size, true, false));
}

TEST(BufferTest, MarksAndOffsets) {
    char memory[64];
    Buffer* buffer = new Buffer();
    buffer->SetMemory(memory, 8, 32);
    buffer->SetStart(4);
    buffer->SetEnd(20);
    EXPECT_EQ(memory, buffer->GetData());
    // Start and end count from the buffer's own part, the offset from the whole block: 8 + 4 = 12,
    // and the length is 20 - 4 = 16.
    EXPECT_EQ(12, buffer->GetOffset());
    EXPECT_EQ(16, buffer->GetLength());
    EXPECT_EQ(32, buffer->GetCapacity());
    EXPECT_EQ(0, buffer->Release());  // without owner it deletes itself
}

TEST(BufferTest, AdjacentFullBuffersMerge) {
    SequentialBufferPool pool(-1);
    Buffer* first = Take(pool, 1024);
    Buffer* second = Take(pool, 2048);
    first->SetEnd(1024);
    second->SetEnd(100);
    EXPECT_TRUE(first->MergeInto(second));
    EXPECT_EQ(first->GetData(), second->GetData());
    EXPECT_EQ(0, second->GetOffset());
    EXPECT_EQ(3072, second->GetCapacity());
    // The 1024 bytes of the first now stand before the 100 of the second.
    EXPECT_EQ(1124, second->GetLength());
    EXPECT_EQ(0, first->GetCapacity());
    EXPECT_EQ(0, first->GetLength());
    first->Release();
    second->Release();
    EXPECT_EQ(0, pool.GetBuffersInUse());
}

TEST(BufferTest, RunOfBuffersCollapsesIntoTheLast) {
    SequentialBufferPool pool(-1);
    std::vector<Buffer*> run;
    for (int i = 0; i < 3; ++i) run.push_back(Take(pool, 1024));
    run[0]->SetEnd(1024);
    run[1]->SetEnd(1024);
    run[2]->SetEnd(952);
    // Merging must run front to back: run[1] then covers 2048 full bytes from offset 0 and can
    // itself merge into run[2], giving 1024 + 1024 + 952 = 3000.
    EXPECT_TRUE(run[0]->MergeInto(run[1]));
    EXPECT_TRUE(run[1]->MergeInto(run[2]));
    EXPECT_EQ(run[0]->GetData(), run[2]->GetData());
    EXPECT_EQ(3000, run[2]->GetLength());
    for (Buffer* buffer : run) buffer->Release();
}

enum class Spoil { NotFull, NotAtStart, NextNotAtStart, OtherChunk, NotSequential, Gap };

class BufferMergeRefusalTest : public ::testing::TestWithParam<Spoil> {};

TEST_P(BufferMergeRefusalTest, LeavesBothUnchanged) {
    SequentialBufferPool pool(-1);
    SequentialBufferPool otherPool(-1);
    Buffer* first = Take(pool, 1024);
    // Taken between the other two, so that first and second come from one chunk but do not touch.
    Buffer* gap = GetParam() == Spoil::Gap ? Take(pool, 1024) : nullptr;
    Buffer* second = GetParam() == Spoil::OtherChunk ? Take(otherPool, 1024) : Take(pool, 1024);
    first->SetEnd(1024);
    second->SetEnd(10);
    switch (GetParam()) {
        case Spoil::NotFull: first->SetEnd(1000); break;
        case Spoil::NotAtStart: first->SetStart(1); break;
        case Spoil::NextNotAtStart: second->SetStart(1); break;
        case Spoil::NotSequential: first->SetSequential(false); break;
        default: break;
    }
    char* secondData = second->GetData();
    // Offset plus length gives the end mark within the chunk, whatever the start mark is.
    int firstEnd = first->GetLength() + first->GetOffset();
    EXPECT_FALSE(first->MergeInto(second));
    EXPECT_EQ(secondData, second->GetData());
    EXPECT_EQ(1024, second->GetCapacity());
    EXPECT_EQ(1024, first->GetCapacity());
    EXPECT_EQ(firstEnd, first->GetLength() + first->GetOffset());
    first->Release();
    second->Release();
    if (gap != nullptr) gap->Release();
}

INSTANTIATE_TEST_SUITE_P(Table, BufferMergeRefusalTest,
                         ::testing::Values(Spoil::NotFull, Spoil::NotAtStart, Spoil::NextNotAtStart,
                                           Spoil::OtherChunk, Spoil::NotSequential, Spoil::Gap));

}  // namespace
}  // namespace Util
}  // namespace Vantrel
