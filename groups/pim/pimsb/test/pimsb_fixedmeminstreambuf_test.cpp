// pimsb_fixedmeminstreambuf_test.cpp                                 -*-C++-*-
#include <pimsb_fixedmeminstreambuf.h>

#include <gtest/gtest.h>

#include <istream>
#include <string>

using namespace VantrelLP;

namespace {

// Checks a read-only stream buffer laid over a fixed array. Sequential reads, seeks and range
// replacement go through the public std::streambuf calls, which reach the class's virtual
// overrides. The seek cases start from a fresh buffer, so no read position carries over from one
// case to the next.
const char k_BYTES[] = "0123456789";  // ten bytes read

}  // close unnamed namespace

TEST(FixedMemInStreamBuf, ReadsAtMostWhatRemains)
{
    pimsb::FixedMemInStreamBuf buffer(k_BYTES, 10);
    EXPECT_EQ(10, buffer.in_avail());
    char out[20] = {};
    EXPECT_EQ(10, buffer.sgetn(out, 20));
    EXPECT_EQ("0123456789", std::string(out, 10));
    // With nothing left, in_avail falls through to the virtual showmanyc, so -1 here means the
    // class reports a definite end rather than the base class's 0, "unknown".
    EXPECT_EQ(-1, buffer.in_avail());
    EXPECT_EQ(std::char_traits<char>::eof(), buffer.sgetc());
    EXPECT_EQ(0, buffer.sgetn(out, 5));
}

TEST(FixedMemInStreamBuf, SeekTable)
{
    using std::ios_base;
    // A result of -1 marks a refused seek. The last row would overflow if 4 were added to the
    // offset before the range check.
    const struct {
        std::streamoff     start;
        std::streamoff     offset;
        ios_base::seekdir  direction;
        ios_base::openmode which;
        std::streamoff     result;
    } k_CASES[] = {
        {0, 0, ios_base::end, ios_base::in, 10},
        {0, -3, ios_base::end, ios_base::in, 7},
        {0, 1, ios_base::end, ios_base::in, -1},
        {0, -11, ios_base::end, ios_base::in, -1},
        {4, 11, ios_base::beg, ios_base::in, -1},
        {4, 10, ios_base::beg, ios_base::in, 10},
        {4, -1, ios_base::beg, ios_base::in, -1},
        {4, 2, ios_base::cur, ios_base::in, 6},
        {4, -4, ios_base::cur, ios_base::in, 0},
        {4, -5, ios_base::cur, ios_base::in, -1},
        {4, 7, ios_base::cur, ios_base::in, -1},
        {4, 2, ios_base::beg, ios_base::out, -1},
        {4, 2, ios_base::beg, ios_base::in | ios_base::out, 2},
        {4, 0x7FFFFFFFFFFFFFFFLL, ios_base::cur, ios_base::in, -1},
    };
    for (const auto &c : k_CASES) {
        pimsb::FixedMemInStreamBuf buffer(k_BYTES, 10);
        ASSERT_EQ(c.start, std::streamoff(buffer.pubseekpos(c.start, ios_base::in)));
        std::streamoff result = buffer.pubseekoff(c.offset, c.direction, c.which);
        EXPECT_EQ(c.result, result) << c.start << " " << c.offset << " " << c.direction;
        std::streamoff position = c.result < 0 ? c.start : c.result;
        // At the end in_avail gives -1, so it is clamped to 0 to match 10 - 10.
        EXPECT_EQ(10 - position, buffer.in_avail() < 0 ? 0 : buffer.in_avail())
            << "a failed seek leaves the read position where it was";
    }
}

TEST(FixedMemInStreamBuf, SetbufRestartsOverANewRange)
{
    pimsb::FixedMemInStreamBuf buffer;
    EXPECT_EQ(-1, buffer.in_avail());
    // The cast only satisfies pubsetbuf's non-const parameter; the array itself is const and must
    // not be written through it.
    EXPECT_EQ(&buffer, buffer.pubsetbuf(const_cast<char *>(k_BYTES + 5), 3));
    std::istream stream(&buffer);
    std::string  word;
    stream >> word;
    EXPECT_EQ("567", word);
    EXPECT_TRUE(stream.eof());
}
