/*
 * Exercises a pool that cuts buffers one after another from large chunks. Allocate takes a size, a
 * flag that insists on that exact size, and a flag that turns failure into null instead of an
 * exception. A chunk that the pool has moved on from goes back when its last buffer is released,
 * while the current one stays in use; the tests follow this through the counts of chunks and
 * buffers and through the data addresses.
 */
#include <util/SequentialBufferPool.h>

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

// The size of one chunk: 1024 * 1024 bytes, so exactly 1024 buffers of 1024 fit.
const int kChunk = 1048576;

// An unchecked downcast to reach the chunk and the owner, valid here because the tests pass it
// only buffers that came from the pool.
Buffer* AsBuffer(IBuffer* buffer) { return static_cast<Buffer*>(buffer); }

TEST(SequentialBufferPoolTest, FillsOneChunkExactlyThenStartsAnother) {
    SequentialBufferPool pool(-1);
    std::vector<IBuffer*> buffers;
    for (int i = 0; i < 1024; ++i) buffers.push_back(pool.Allocate(1024, true, false));
    for (int i = 1; i < 1024; ++i) {
        // Neighbours touch: nothing lies between two buffers of a chunk.
        ASSERT_EQ(buffers[i - 1]->GetData() + 1024, buffers[i]->GetData());
        ASSERT_EQ(AsBuffer(buffers[0])->GetChunk(), AsBuffer(buffers[i])->GetChunk());
    }
    // The chunk is used up to the last byte, so this request has to open a second one.
    IBuffer* next = pool.Allocate(1024, true, false);
    EXPECT_NE(AsBuffer(buffers[0])->GetChunk(), AsBuffer(next)->GetChunk());
    EXPECT_EQ(2, pool.GetChunksInUse());
    EXPECT_TRUE(AsBuffer(next)->IsSequential());
    EXPECT_EQ(&pool, AsBuffer(next)->GetOwnerPool());
    for (IBuffer* buffer : buffers) buffer->Release();
    EXPECT_EQ(1, pool.GetChunksInUse());  // the full chunk went back
    next->Release();
    EXPECT_EQ(1, pool.GetChunksInUse());  // the current chunk stays
    EXPECT_EQ(0, pool.GetBuffersInUse());
}

TEST(SequentialBufferPoolTest, ShortRestGivesShorterBufferUnlessExact) {
    SequentialBufferPool pool(-1);
    IBuffer* big = pool.Allocate(kChunk - 500, true, false);
    // Only 500 bytes are left, and without the exact flag the request for 1000 is met with those
    // 500.
    IBuffer* rest = pool.Allocate(1000, false, false);
    EXPECT_EQ(500, rest->GetCapacity());
    EXPECT_EQ(big->GetData() + kChunk - 500, rest->GetData());
    IBuffer* exact = pool.Allocate(1000, true, false);
    EXPECT_EQ(1000, exact->GetCapacity());
    EXPECT_NE(AsBuffer(big)->GetChunk(), AsBuffer(exact)->GetChunk());
    big->Release();
    rest->Release();
    exact->Release();
}

TEST(SequentialBufferPoolTest, ExactRequestSkipsTheTooFullChunk) {
    SequentialBufferPool pool(-1);
    IBuffer* big = pool.Allocate(kChunk - 500, true, false);
    IBuffer* exact = pool.Allocate(1000, true, false);
    EXPECT_NE(AsBuffer(big)->GetChunk(), AsBuffer(exact)->GetChunk());
    EXPECT_EQ(2, pool.GetChunksInUse());
    big->Release();
    // The pool left big's chunk when the exact request did not fit, so the chunk goes back with
    // big, its last 500 bytes never handed out.
    EXPECT_EQ(1, pool.GetChunksInUse());
    exact->Release();
}

TEST(SequentialBufferPoolTest, SizeRules) {
    SequentialBufferPool pool(-1);
    // A size of 0 asks for the default of 1024.
    IBuffer* byDefault = pool.Allocate(0, true, false);
    EXPECT_EQ(1024, byDefault->GetCapacity());
    IBuffer* rest = pool.Allocate(kChunk + 1, false, false);
    EXPECT_EQ(kChunk - 1024, rest->GetCapacity());  // capped, then shortened to the rest
    rest->Release();
    byDefault->Release();
    // The two buffers above used up a whole chunk, so this request starts at the beginning of one
    // and gets its full capped size.
    IBuffer* capped = pool.Allocate(kChunk + 1, false, false);
    EXPECT_EQ(kChunk, capped->GetCapacity());
    capped->Release();
    EXPECT_EQ("Requested buffer size exceeds max buffer size",
              UtilTest::ThrownText([&] { pool.Allocate(kChunk + 1, true, false); }));
    EXPECT_EQ(nullptr, pool.Allocate(kChunk + 1, true, true));
}

// Two chunks in all: one static pool of two.
TEST(SequentialBufferPoolTest, ChunkLimitLeavesNoReleasedChunkBehind) {
    SequentialBufferPool pool(1);
    IBuffer* first = pool.Allocate(kChunk, true, false);
    IBuffer* second = pool.Allocate(kChunk, true, false);
    std::memset(first->GetData(), 'A', kChunk);
    // Both chunks are full and still held, so there is nothing to cut from and no third chunk to
    // take.
    EXPECT_EQ("Reached pool limit", UtilTest::ThrownText([&] { pool.Allocate(1024, true, false); }));
    EXPECT_EQ(nullptr, pool.Allocate(1024, true, true));
    EXPECT_EQ(2, pool.GetChunksInUse());

    second->Release();  // its chunk goes back to the chunk pool
    EXPECT_EQ(1, pool.GetChunksInUse());
    // Works only if the failed requests above left the pool without a hold on second's chunk; that
    // chunk is free again and serves this buffer and the next.
    IBuffer* third = pool.Allocate(1024, true, false);
    IBuffer* fourth = pool.Allocate(1024, true, false);
    EXPECT_EQ(AsBuffer(third)->GetChunk(), AsBuffer(fourth)->GetChunk());
    EXPECT_NE(AsBuffer(first)->GetChunk(), AsBuffer(third)->GetChunk());
    std::memset(third->GetData(), 'C', 1024);
    std::memset(fourth->GetData(), 'D', 1024);
    third->Release();
    fourth->Release();
    // Both small buffers are gone, but their chunk is the current one and still counts.
    EXPECT_EQ(2, pool.GetChunksInUse());  // the new current chunk and first's

    // Samples one byte in 4096: the writes of C and D must not have reached first's chunk.
    for (int i = 0; i < kChunk; i += 4096) ASSERT_EQ('A', first->GetData()[i]) << i;
    first->Release();
    EXPECT_EQ(1, pool.GetChunksInUse());
    EXPECT_EQ(0, pool.GetBuffersInUse());
}

TEST(SequentialBufferPoolTest, FreeRefusesForeignBuffers) {
    SequentialBufferPool pool(-1);
    UtilTest::ForeignBuffer foreign;
    EXPECT_EQ("buffer was not allocated from this buffer pool",
              UtilTest::ThrownText([&] { pool.Free(&foreign); }));
}

TEST(SequentialBufferPoolTest, ConcurrentClaimsNeverOverlap) {
    SequentialBufferPool pool(-1);
    std::atomic<int> damaged(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 100; ++round) {
                std::vector<IBuffer*> held;
                for (int i = 0; i < 40; ++i) {
                    // Sizes run from 1024 to 4096. One round asks for 99840 bytes and all 400
                    // rounds together for about 38 chunks' worth, so the threads often meet at a
                    // change of chunk.
                    IBuffer* buffer = pool.Allocate(1024 + 512 * (i % 7), false, false);
                    // Fills by capacity, not by the size asked for, since an inexact request may
                    // get less.
                    std::memset(buffer->GetData(), 'a' + t, buffer->GetCapacity());
                    held.push_back(buffer);
                }
                for (IBuffer* buffer : held) {
                    const char* data = buffer->GetData();
                    for (int i = 0; i < buffer->GetCapacity(); i += 256) {
                        // Each thread writes its own letter, so another letter here means that two
                        // live buffers overlapped.
                        if (data[i] != 'a' + t) ++damaged;
                    }
                    buffer->Release();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, damaged.load());
    EXPECT_EQ(0, pool.GetBuffersInUse());
    EXPECT_EQ(1, pool.GetChunksInUse());
}

}  // namespace
}  // namespace Util
}  // namespace Vantrel
