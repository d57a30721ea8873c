// pimsb_memoutstreambuf_test.cpp                                     -*-C++-*-
#include <pimsb_memoutstreambuf.h>

#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <vector>

using namespace VantrelLP;

namespace {

// Records every request; refuses those above 'd_limit' with std::bad_alloc.
class RecordingAllocator : public qorma::Allocator {
  public:
    // The default limit is the largest 32-bit size, so by default no request is refused here.
    explicit RecordingAllocator(std::uint32_t limit = 0xFFFFFFFF) : d_limit(limit) {}

    void *allocate(std::uint32_t size) override
    {
        // Recorded before the limit check, so that a refused request can still be inspected by the
        // tests.
        d_requests.push_back(size);
        if (size > d_limit) {
            throw std::bad_alloc();
        }
        // Counted only once the request is accepted; a refusal leaves no block to give back.
        ++d_outstanding;
        return qorma::NewDeleteAllocator::instance().allocate(size);
    }

    void deallocate(void *address) override
    {
        // A null address was never counted as a block, so it must not lower the count.
        if (address) {
            --d_outstanding;
        }
        qorma::NewDeleteAllocator::instance().deallocate(address);
    }

    std::vector<std::uint32_t> d_requests;
    // Blocks handed out and not yet returned: 1 while a written buffer lives, 0 after its
    // destruction.
    int                        d_outstanding = 0;
    std::uint32_t              d_limit;
};

}  // close unnamed namespace

TEST(MemOutStreamBuf, StartsEmptyAndTakesNoMemory)
{
    RecordingAllocator allocator;
    {
        // The inner scope destroys the buffer before the requests are examined, so construction,
        // an empty write and destruction are all covered.
        pimsb::MemOutStreamBuf buffer(&allocator);
        EXPECT_EQ(0u, buffer.capacity());
        EXPECT_EQ(0u, buffer.length());
        EXPECT_EQ(0, buffer.sputn("", 0));
    }
    EXPECT_TRUE(allocator.d_requests.empty());
}

TEST(MemOutStreamBuf, GrowthTable)
{
    // Each row writes the given runs in order (1 means a single sputc).
    const struct {
        // The blocks column lists the exact sizes requested, in order. For {256, 1000} the second
        // write needs 1256 bytes, so 256 doubles through 512 and 1024 to 2048 in a single request;
        // the intermediate sizes are not allocated.
        std::vector<std::size_t>   runs;
        std::vector<std::uint32_t> blocks;
    } k_CASES[] = {
        {{1}, {256}},
        {{300}, {512}},
        {std::vector<std::size_t>(257, 1), {256, 512}},
        {{256}, {256}},
        {{256, 1}, {256, 512}},
        {{1000}, {1024}},
        {{10, 1000}, {256, 1024}},
        {{256, 1000}, {256, 2048}},
        {{5000, 5000}, {8192, 16384}},
    };
    for (const auto &c : k_CASES) {
        RecordingAllocator allocator;
        std::string        expected;
        {
            pimsb::MemOutStreamBuf buffer(&allocator);
            for (std::size_t run : c.runs) {
                // The letter depends on the offset already reached, so neighbouring runs differ
                // and misplaced bytes show up: after 10 bytes the next run is made of 'k'.
                std::string bytes(run, static_cast<char>('a' + expected.size() % 26));
                // Single bytes go through sputc, which calls overflow when the block is full;
                // longer runs go through sputn and xsputn. Both growth paths must choose the same
                // sizes.
                if (run == 1) {
                    ASSERT_EQ(static_cast<unsigned char>(bytes[0]), buffer.sputc(bytes[0]));
                }
                else {
                    ASSERT_EQ(static_cast<std::streamsize>(run), buffer.sputn(bytes.data(), run));
                }
                expected += bytes;
            }
            EXPECT_EQ(c.blocks, allocator.d_requests);
            EXPECT_EQ(c.blocks.back(), buffer.capacity());
            ASSERT_EQ(expected.size(), buffer.length());
            EXPECT_EQ(expected, std::string(buffer.data(), buffer.length()));
            // One live block after several growths shows that the outgrown blocks went back to the
            // allocator.
            EXPECT_EQ(1, allocator.d_outstanding);
        }
        EXPECT_EQ(0, allocator.d_outstanding) << "the block goes back at destruction";
    }
}

TEST(MemOutStreamBuf, GrownCapacityNeverFallsShort)
{
    // Up to 0x3FFFFFFF the capacity doubles. Above that, 0x40000000 gives 0x20000000 + 0x3FFFFFFF
    // = 0x5FFFFFFF. For 0x80000002 the formula yields only 0x80000001, one byte short, so the
    // needed size itself is used.
    const struct {
        std::uint64_t current;
        std::uint64_t needed;
        std::uint64_t capacity;
    } k_CASES[] = {
        {0, 1, 256},
        {0, 256, 256},
        {0, 257, 512},
        {512, 100, 512},
        {256, 0x3FFFFFFF, 0x40000000},
        {0, 0x40000000, 0x5FFFFFFF},
        {0, 0x7FFFFFFE, 0x7FFFFFFF},
        {0, 0x80000002, 0x80000002},
        {0, 0xC0000000, 0xC0000000},
        {0x40000000, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.capacity, pimsb::MemOutStreamBuf::grownCapacity(c.current, c.needed))
            << std::hex << c.current << " " << c.needed;
    }
}

TEST(MemOutStreamBuf, HugeWritesAskForEnoughOrFailWithBadAlloc)
{
    // With a 32-bit streamsize the lengths below would not fit the parameter.
    if (sizeof(std::streamsize) <= 4) {
        GTEST_SKIP() << "a single write cannot ask for more than 2 GiB here";
    }
    RecordingAllocator     allocator(1 << 20);
    pimsb::MemOutStreamBuf buffer(&allocator);
    char                   byte = 'x';
    // The source is one byte long, so this relies on the allocator throwing before anything is
    // copied. The limit of 1 MiB ensures that, and no large block is really requested from the
    // heap.
    EXPECT_THROW(buffer.sputn(&byte, 0xC0000000LL), std::bad_alloc);
    ASSERT_EQ(1u, allocator.d_requests.size());
    EXPECT_GE(allocator.d_requests[0], 0xC0000000u) << "the block must hold the write";

    // This length exceeds 32 bits and must be rejected before it is narrowed to the allocator's
    // size type; a truncated request could succeed with too small a block.
    EXPECT_THROW(buffer.sputn(&byte, std::numeric_limits<std::streamsize>::max()),
                 std::bad_alloc);
    EXPECT_EQ(1u, allocator.d_requests.size()) << "beyond 32 bits nothing is asked";
    EXPECT_EQ(0u, buffer.length());
}

TEST(MemOutStreamBuf, SeekTable)
{
    using std::ios_base;
    // The put pointer marks the end of the written bytes, so offsets from cur and end give equal
    // results. Asking for the input side alone fails, but in | out is accepted.
    const struct {
        std::streamoff     offset;
        ios_base::seekdir  direction;
        ios_base::openmode which;
        std::streamoff     result;
    } k_CASES[] = {
        {-1, ios_base::cur, ios_base::out, 9},
        {-1, ios_base::end, ios_base::out, 9},
        {0, ios_base::cur, ios_base::out, 10},
        {-10, ios_base::end, ios_base::out, 0},
        {-11, ios_base::end, ios_base::out, -1},
        {5, ios_base::cur, ios_base::out, -1},
        {3, ios_base::beg, ios_base::out, 3},
        {10, ios_base::beg, ios_base::out, 10},
        {11, ios_base::beg, ios_base::out, -1},
        {-1, ios_base::beg, ios_base::out, -1},
        {3, ios_base::beg, ios_base::in, -1},
        {-1, ios_base::cur, ios_base::in, -1},
        {3, ios_base::beg, ios_base::in | ios_base::out, 3},
    };
    for (const auto &c : k_CASES) {
        // A fresh buffer per row is needed because a successful seek shortens the written length.
        pimsb::MemOutStreamBuf buffer;
        buffer.sputn("0123456789", 10);
        EXPECT_EQ(c.result, std::streamoff(buffer.pubseekoff(c.offset, c.direction, c.which)))
            << c.offset << " " << c.direction << " " << c.which;
        EXPECT_EQ(c.result < 0 ? 10u : std::size_t(c.result), buffer.length());
    }
}

TEST(MemOutStreamBuf, WritesAfterABackwardSeekOverwrite)
{
    pimsb::MemOutStreamBuf buffer;
    std::ostream           stream(&buffer);
    stream << "0123456789";
    EXPECT_EQ(4, std::streamoff(buffer.pubseekpos(4, std::ios_base::out)));
    stream << "AB";
    // The seek dropped "456789" from the length, so two new bytes give 4 + 2 = 6 and the old tail
    // does not reappear.
    EXPECT_EQ("0123AB", std::string(buffer.data(), buffer.length()));
    // Position 7 lay within the first ten bytes, but the written length is now 6, so it is out of
    // range.
    EXPECT_EQ(-1, std::streamoff(buffer.pubseekpos(7, std::ios_base::out)));
    EXPECT_EQ(6u, buffer.length());
}
