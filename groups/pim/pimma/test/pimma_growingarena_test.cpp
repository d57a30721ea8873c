// pimma_growingarena_test.cpp                                        -*-C++-*-
#include <pimma_growingarena.h>

#include <pimma_countingallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

using namespace VantrelLP;
using pimma::test::CountingAllocator;

namespace {

// Hands out the blocks of a counting allocator 4 bytes in, so that no block
// is 8-byte aligned; records the sizes asked of it.
class MisalignedAllocator : public qorma::Allocator {
  public:
    void *allocate(std::uint32_t size) override
    {
        d_requests.push_back(size);
        return static_cast<char *>(d_blocks.allocate(size + 4)) + 4;
    }

    void deallocate(void *address) override
    {
        d_blocks.deallocate(address ? static_cast<char *>(address) - 4 : nullptr);
    }

    CountingAllocator          d_blocks;
    std::vector<std::uint32_t> d_requests;
};

}  // close unnamed namespace

// These tests drive the arena directly, with a recording allocator behind it that shows which
// block sizes it asks for and which it gives back. They cover ladder classes against blocks of
// their own, reuse after a restart, the order of release, recovery from a failed block, and the
// alignment arithmetic. The inner scope in this first test destroys the arena before the last
// check, so that check sees what the destructor returned.
TEST(GrowingArena, ClassesOutsideTheRangeGiveLargeBlocksThatARestartReturns)
{
    CountingAllocator backing;
    {
        // Ladder classes 12..14 only: 4096, 8192 and 16384 bytes.
        pimma::GrowingArena arena(4096, 16384, pimma::k_NATURAL_ALIGNMENT, &backing);
        EXPECT_EQ(nullptr, arena.allocate(0));
        EXPECT_TRUE(backing.d_requests.empty()) << "no memory at construction";

        void *small = arena.allocate(100);
        // 20000 is above the 16384 maximum, so it gets its own block of 20000 + 8 bytes. The next
        // request, 9000, skips the unused 8192 class and takes 16384.
        void *large = arena.allocate(20000);
        void *mid   = arena.allocate(9000);
        EXPECT_EQ((std::vector<std::uint32_t>{4096, 20008, 16384}), backing.takeRequests());
        EXPECT_EQ(8, static_cast<char *>(large) - static_cast<char *>(backing.blockOf(large)))
            << "usable memory follows the 8-byte header";
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(large) % 8);

        // The large block's size is exactly the request: nothing else is cut from it.
        void *after = arena.allocate(8);
        EXPECT_NE(backing.blockOf(large), backing.blockOf(after));
        // Drops whatever the last request logged, so the empty log after the restart speaks for
        // the replay alone.
        backing.takeRequests();

        arena.restartKeepingMemory();
        EXPECT_EQ(nullptr, backing.blockOf(large)) << "large blocks go back at a restart";
        EXPECT_NE(nullptr, backing.blockOf(small)) << "ladder blocks stay";
        EXPECT_NE(nullptr, backing.blockOf(mid));

        EXPECT_EQ(small, arena.allocate(100));
        EXPECT_TRUE(backing.takeRequests().empty());

        arena.releaseAllMemory();
        EXPECT_TRUE(backing.d_live.empty());
        EXPECT_NE(nullptr, arena.allocate(1)) << "usable after a release";
        EXPECT_EQ((std::vector<std::uint32_t>{4096}), backing.takeRequests());
    }
    EXPECT_TRUE(backing.d_live.empty()) << "the destructor releases everything";
}

TEST(GrowingArena, ReleaseReturnsLadderBlocksLowestClassFirst)
{
    // Records the order in which blocks come back.
    struct OrderAllocator : CountingAllocator {
        void deallocate(void *address) override
        {
            // The size is read before the base class erases the entry. Testing with count first
            // keeps operator[] from adding an entry for an unknown address, which is recorded as 0
            // instead.
            d_order.push_back(d_live.count(address) ? d_live[address] : 0);
            CountingAllocator::deallocate(address);
        }
        std::vector<std::uint32_t> d_order;
    } backing;
    pimma::GrowingArena arena(4096, 0xFFFFFFFF, pimma::k_NATURAL_ALIGNMENT, &backing);
    arena.allocate(40000);  // class 16
    // The 65536 block has 25536 bytes left, too few for 30000, so the smaller class 15 is opened
    // after class 16. This makes the request order differ from the release order checked below.
    arena.allocate(30000);  // class 15
    arena.allocate(20000);  // class 17: 15 and 16 are used in this cycle
    EXPECT_EQ((std::vector<std::uint32_t>{65536, 32768, 131072}), backing.takeRequests());
    arena.releaseAllMemory();
    EXPECT_EQ((std::vector<std::uint32_t>{32768, 65536, 131072}), backing.d_order);
}

TEST(GrowingArena, FailedBlockLeavesTheArenaUsable)
{
    CountingAllocator   backing(1u << 16);
    pimma::GrowingArena arena(4096, 0xFFFFFFFF, pimma::k_NATURAL_ALIGNMENT, &backing);
    // 100000 bytes need the 131072 class, above the backing's limit of 65536, so the backing
    // refuses. The next request fails because its block would pass 32 bits.
    EXPECT_THROW(arena.allocate(100000), std::bad_alloc);
    EXPECT_THROW(arena.allocate(0xFFFFFFFF), std::bad_alloc);
    void *p = arena.allocate(64);
    EXPECT_NE(nullptr, backing.blockOf(p));
}

TEST(GrowingArena, AlignmentTable)
{
    // The last rows leave natural alignment: {0, 4} gives 4 for any size, {3, 4} masks 8 down to 0
    // and falls back to 4, and {0, 0} has no bit set at all and counts as 1.
    const struct {
        pimma::Alignment alignment;
        std::uint32_t    size;
        std::uintptr_t   expected;
    } k_CASES[] = {
        {pimma::k_NATURAL_ALIGNMENT, 1, 1},  {pimma::k_NATURAL_ALIGNMENT, 2, 2},
        {pimma::k_NATURAL_ALIGNMENT, 6, 2},  {pimma::k_NATURAL_ALIGNMENT, 12, 4},
        {pimma::k_NATURAL_ALIGNMENT, 24, 8}, {pimma::k_NATURAL_ALIGNMENT, 4096, 8},
        {{0, 4}, 1, 4},                      {{3, 4}, 8, 4},
        {{0, 0}, 8, 1},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.expected, c.alignment.of(c.size)) << c.size;
        EXPECT_EQ(0u, c.alignment.gap(reinterpret_cast<void *>(64), c.size));
        // 67 is 3 past a multiple of 8, so the gap is (alignment - 3) modulo the alignment: 5 for
        // 8, 1 for 4, 1 for 2 and 0 for 1. The addresses are plain numbers and are not read.
        EXPECT_EQ((c.expected - 3) & (c.expected - 1),
                  c.alignment.gap(reinterpret_cast<void *>(67), c.size));
    }
}

TEST(GrowingArena, BlocksThatAreNotEightByteAlignedStillHoldTheirRequests)
{
    const struct {
        std::uint32_t              maximumBlockSize;
        std::uint32_t              size;
        std::vector<std::uint32_t> requests;  // asked of the backing allocator
    } k_CASES[] = {
        // The block of the request's own class cannot take its gap too: the
        // next class does.
        {0xFFFFFFFF, 4096, {4096, 8192}},
        {0xFFFFFFFF, 8192, {8192, 16384}},
        {0xFFFFFFFF, 4000, {4096}},
        // No larger class in the ladder: a large block, grown for the gap;
        // the link in its header is not aligned for a pointer either.
        {4096, 4096, {4096, 4104, 4112}},
        {16384, 32768, {32776, 32784}},
    };
    for (const auto &c : k_CASES) {
        SCOPED_TRACE(c.size);
        MisalignedAllocator backing;
        {
            pimma::GrowingArena arena(4096, c.maximumBlockSize, pimma::k_NATURAL_ALIGNMENT,
                                      &backing);
            char *p = static_cast<char *>(arena.allocate(c.size));
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) %
                              pimma::k_NATURAL_ALIGNMENT.of(c.size));
            EXPECT_NE(nullptr, backing.d_blocks.blockOf(p));
            EXPECT_EQ(backing.d_blocks.blockOf(p), backing.d_blocks.blockOf(p + c.size - 1))
                << "the request lies within one block";
            EXPECT_EQ(c.requests, backing.d_requests);
        }
        EXPECT_TRUE(backing.d_blocks.d_live.empty());
    }
}
