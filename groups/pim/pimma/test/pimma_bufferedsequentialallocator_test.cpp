// pimma_bufferedsequentialallocator_test.cpp                         -*-C++-*-
#include <pimma_bufferedsequentialallocator.h>

#include <pimma_countingallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <new>
#include <vector>

using namespace VantrelLP;
using pimma::test::CountingAllocator;

namespace {

// Each test places a bump allocator on a caller's buffer with a recording allocator behind it,
// then checks two things: where addresses fall relative to the buffer, and which sizes the backing
// was asked for. While requests fit the buffer the log stays empty. The first one that does not
// fit logs the arena object itself, the size held here, and then the arena's first block. Reading
// the log with takeRequests also empties it, so each later check sees only what was requested
// since the previous one.
const std::uint32_t k_ARENA = sizeof(pimma::GrowingArena);

// Returns the offset of 'p' from 'base'.
std::ptrdiff_t offset(const void *p, const void *base)
{
    return static_cast<const char *>(p) - static_cast<const char *>(base);
}

// The buffer is 8-aligned, so an offset from its start has the same alignment as the absolute
// address, and the expected offsets can be worked out from zero. The backing outlives the
// allocator local to each test body, so its destructor check for leftover blocks runs after that
// allocator has cleaned up.
class BufferedSequentialAllocatorTest : public testing::Test {
  protected:
    alignas(8) char   d_buffer[4096];
    CountingAllocator d_backing;
};

}  // close unnamed namespace

TEST_F(BufferedSequentialAllocatorTest, ZeroGivesNullAndDeallocateDoesNothing)
{
    pimma::BufferedSequentialAllocator allocator(d_buffer, sizeof d_buffer, &d_backing);
    EXPECT_EQ(nullptr, allocator.allocate(0));
    allocator.deallocate(nullptr);
    void *p = allocator.allocate(4);
    allocator.deallocate(p);
    EXPECT_EQ(offset(allocator.allocate(4), d_buffer), 4) << "deallocate gives nothing back";
    EXPECT_TRUE(d_backing.d_requests.empty());
}

TEST_F(BufferedSequentialAllocatorTest, OverflowMakesTheArenaAndTheBufferStillServes)
{
    pimma::BufferedSequentialAllocator allocator(d_buffer, sizeof d_buffer, &d_backing);
    EXPECT_EQ(0, offset(allocator.allocate(5), d_buffer));
    EXPECT_EQ(8, offset(allocator.allocate(8), d_buffer)) << "3 bytes of gap";
    // 4000 is a multiple of 8 and the cursor stands at 16, already aligned, so this ends at 4016
    // and leaves 80 bytes.
    EXPECT_EQ(16, offset(allocator.allocate(4000), d_buffer));
    EXPECT_TRUE(d_backing.d_requests.empty()) << "no heap while the buffer holds";

    void *big = allocator.allocate(100);  // 4016 + 100 > 4096
    EXPECT_EQ((std::vector<std::uint32_t>{k_ARENA, 4096}), d_backing.takeRequests());
    EXPECT_NE(nullptr, d_backing.blockOf( big));

    // The failed fit of 100 bytes did not move the buffer's cursor: 4016 + 80 is exactly 4096, so
    // the last byte can still be used.
    EXPECT_EQ(4016, offset(allocator.allocate(80), d_buffer)) << "the remainder still serves";
    EXPECT_TRUE(d_backing.takeRequests().empty());
}

TEST_F(BufferedSequentialAllocatorTest, FirstBlockFitsTheFirstOverflow)
{
    // The first block is the smallest power of two that holds the request, but at least 4096. An
    // exact fit of 4096 stays in that class, and one byte more moves to 8192.
    const struct {
        std::uint32_t request;
        std::uint32_t block;
    } k_CASES[] = {{1, 4096}, {4096, 4096}, {4097, 8192}, {5000, 8192}, {20000, 32768}};
    // A new backing and allocator for each case make the arena and its first block the only
    // entries in the log.
    for (const auto &c : k_CASES) {
        CountingAllocator                  backing;
        pimma::BufferedSequentialAllocator allocator(d_buffer, sizeof d_buffer, &backing);
        allocator.allocate(4096);  // the buffer is full
        allocator.allocate(c.request);
        EXPECT_EQ((std::vector<std::uint32_t>{k_ARENA, c.block}), backing.takeRequests())
            << c.request;
    }
}

TEST_F(BufferedSequentialAllocatorTest, LadderSequenceAndRestartReusesIt)
{
    pimma::BufferedSequentialAllocator allocator(d_buffer, sizeof d_buffer, &d_backing);
    allocator.allocate(4096);  // the buffer is full

    std::vector<void *> blocks;
    for (int i = 0; i < 4; ++i) {
        // The first 3000 bytes take the 4096 block, whose rest of 1096 is too small for the
        // second, so that opens 8192. The third ends at 6000 in the same block; the fourth would
        // end at 9000 and opens 16384.
        blocks.push_back(allocator.allocate(3000));
    }
    void *mega = allocator.allocate(1u << 20);  // jumps to the class that holds it
    EXPECT_EQ((std::vector<std::uint32_t>{k_ARENA, 4096, 8192, 16384, 1u << 20}),
              d_backing.takeRequests());
    EXPECT_EQ(d_backing.blockOf( blocks[1]), d_backing.blockOf( blocks[2]))
        << "the third fits the rest of the 8192-byte block";
    EXPECT_EQ(3000, offset(blocks[2], blocks[1]));

    // Each class serves once per cycle: the same size again takes the next.
    void *next = allocator.allocate(1u << 20);
    std::vector<std::uint32_t> requests = d_backing.takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(1u << 21, requests[0]) << "next free class";

    // The count is compared before and after instead of with zero, so the check does not depend on
    // what was returned earlier.
    const int freedBefore = d_backing.d_deallocations;
    allocator.restartKeepingMemory();
    EXPECT_EQ(freedBefore, d_backing.d_deallocations) << "ladder blocks are kept";

    // The restart rewinds the buffer as well as the arena. It has to be filled again first, or the
    // replay below would start in the buffer and give other addresses.
    EXPECT_EQ(d_buffer, allocator.allocate(4096));
    std::vector<void *> again;
    for (int i = 0; i < 4; ++i) {
        again.push_back(allocator.allocate(3000));
    }
    // Replaying the same sizes in the same order walks the kept blocks in the same order, so the
    // addresses match one for one.
    EXPECT_EQ(blocks, again);
    EXPECT_EQ(mega, allocator.allocate(1u << 20));
    EXPECT_EQ(next, allocator.allocate(1u << 20));
    EXPECT_TRUE(d_backing.takeRequests().empty()) << "a restarted cycle needs no backing calls";

    allocator.releaseAllMemory();
    EXPECT_TRUE(d_backing.d_live.empty()) << "every block and the arena went back";

    EXPECT_EQ(d_buffer, allocator.allocate(10));
    // 10 + 4090 passes 4096, so this overflows. Because the arena object was released too, the log
    // shows it being requested again before the block.
    allocator.allocate(4090);
    EXPECT_EQ((std::vector<std::uint32_t>{k_ARENA, 4096}), d_backing.takeRequests())
        << "the next overflow makes a new arena";
}

TEST_F(BufferedSequentialAllocatorTest, HugeRequestsFailWithoutWrapping)
{
    // A block of its own carries an 8-byte header. 0xFFFFFFF9 + 8 no longer fits 32 bits, so the
    // request must fail before the backing is asked for a block; 0xFFFFFFF0 + 8 = 0xFFFFFFF8 still
    // fits and is passed on. A wrapped sum would show up here as a small request that succeeds.
    const struct {
        std::uint32_t request;
        bool          backingAsked;  // besides the arena itself
        std::uint64_t minimumAsked;
    } k_CASES[] = {
        {0xFFFFFFFF, false, 0},
        {0xFFFFFFF9, false, 0},
        {0xFFFFFFF0, true, 0xFFFFFFF8},
        {0x80000001, true, 0x80000009},
    };
    for (const auto &c : k_CASES) {
        // The limit lets the arena object through but refuses the huge blocks, so no case really
        // reserves gigabytes.
        CountingAllocator                  backing(1u << 20);
        pimma::BufferedSequentialAllocator allocator(d_buffer, sizeof d_buffer, &backing);
        EXPECT_THROW(allocator.allocate(c.request), std::bad_alloc) << std::hex << c.request;
        std::vector<std::uint32_t> requests = backing.takeRequests();
        ASSERT_EQ(c.backingAsked ? 2u : 1u, requests.size()) << std::hex << c.request;
        EXPECT_EQ(k_ARENA, requests[0]);
        if (c.backingAsked) {
            EXPECT_GE(requests[1], c.minimumAsked) << std::hex << c.request;
        }
        // Getting the buffer's first byte shows that the failed request left the cursor at zero.
        EXPECT_EQ(d_buffer, allocator.allocate(8)) << "the allocator still works";
    }
}

TEST(BufferedSequentialAllocatorAlignment, NaturalAlignmentOfTheAbsoluteAddress)
{
    alignas(8) char storage[64 + 1];
    // Starting one past an 8-byte boundary separates alignment of the address from alignment of
    // the offset: a 4-byte request must skip 3 bytes to reach storage + 4, where aligning the
    // offset alone would skip none.
    char *const     base = storage + 1;  // odd address
    const struct {
        std::uint32_t  first;      // request that sets the cursor
        std::uint32_t  size;       // request under test
        std::ptrdiff_t offsetFromBase;
    } k_CASES[] = {
        {0, 1, 0},  // an odd request needs no alignment
        {0, 2, 1},  {0, 4, 3},  {0, 8, 7},  {0, 16, 7}, {0, 6, 1},
        {0, 12, 3}, {1, 1, 1},  {1, 2, 1},  {1, 4, 3},  {3, 8, 7},
        {8, 8, 15}, {9, 3, 9},  {7, 24, 7}, {0, 7, 0},
    };
    for (const auto &c : k_CASES) {
        CountingAllocator                  backing;
        pimma::BufferedSequentialAllocator allocator(base, 64, &backing);
        // A first size of 0 means the request under test is the first one. In {8, 8, 15} the first
        // request skips 7 and ends at offset 15, which is already a multiple of 8 as an address.
        if (c.first) {
            allocator.allocate(c.first);
        }
        void *p = allocator.allocate(c.size);
        EXPECT_EQ(c.offsetFromBase, offset(p, base)) << c.first << " then " << c.size;
        EXPECT_TRUE(backing.d_requests.empty());
    }
}
