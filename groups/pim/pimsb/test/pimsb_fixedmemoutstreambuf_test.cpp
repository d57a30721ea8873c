// pimsb_fixedmemoutstreambuf_test.cpp                                -*-C++-*-
#include <pimsb_fixedmemoutstreambuf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

using namespace VantrelLP;

// Checks an output stream buffer over caller-owned memory that cannot grow: what fits is stored,
// the rest is refused, and a seek or a new range changes the written length. The tests write
// through sputn, sputc or an ostream and then compare length() and data() with what should have
// been kept.
TEST(FixedMemOutStreamBuf, StoresWhatFitsAndReportsTheCount)
{
    char guard[80];
    std::memset(guard, '#', sizeof guard);
    pimsb::FixedMemOutStreamBuf buffer(guard, 64);
    std::string                 text(70, 'x');
    EXPECT_EQ(64, buffer.sputn(text.data(), 70));
    EXPECT_EQ(64u, buffer.length());
    // The array extends past the 64 bytes handed over, so a write beyond the limit would replace
    // this '#'.
    EXPECT_EQ('#', guard[64]);
    EXPECT_EQ(std::char_traits<char>::eof(), buffer.sputc('y')) << "a byte at the end fails";
}

TEST(FixedMemOutStreamBuf, OstreamStopsAtTheSizeAndSetsBadbit)
{
    char                        bytes[16];
    pimsb::FixedMemOutStreamBuf buffer(bytes, sizeof bytes);
    std::ostream                stream(&buffer);
    // These take 10 + 5 = 15 of the 16 bytes, leaving room for one more.
    stream << "0123456789" << 12345;
    EXPECT_TRUE(stream.good());
    stream << "ABCDEF";
    // Only 'A' fits, so the short count from the buffer makes the ostream set badbit; the partial
    // write is kept.
    EXPECT_TRUE(stream.bad());
    EXPECT_EQ("012345678912345A", std::string(buffer.data(), buffer.length()));
}

TEST(FixedMemOutStreamBuf, SeekTable)
{
    using std::ios_base;
    // Ten of 32 bytes are written, so target 11 is refused although the memory reaches that far:
    // the limit is the written length.
    const struct {
        std::streamoff     offset;
        ios_base::seekdir  direction;
        ios_base::openmode which;
        std::streamoff     result;
    } k_CASES[] = {
        {-1, ios_base::cur, ios_base::out, 9},  {-10, ios_base::end, ios_base::out, 0},
        {1, ios_base::end, ios_base::out, -1},  {3, ios_base::beg, ios_base::out, 3},
        {11, ios_base::beg, ios_base::out, -1}, {0, ios_base::beg, ios_base::in, -1},
    };
    for (const auto &c : k_CASES) {
        char                        bytes[32];
        pimsb::FixedMemOutStreamBuf buffer(bytes, sizeof bytes);
        buffer.sputn("0123456789", 10);
        EXPECT_EQ(c.result, std::streamoff(buffer.pubseekoff(c.offset, c.direction, c.which)));
        // A successful seek cuts the length to its target, while a failed one leaves 10.
        EXPECT_EQ(c.result < 0 ? 10u : std::size_t(c.result), buffer.length());
    }
}

TEST(FixedMemOutStreamBuf, SetbufRestartsAtTheStart)
{
    char                        first[8];
    char                        second[4];
    pimsb::FixedMemOutStreamBuf buffer(first, sizeof first);
    buffer.sputn("abc", 3);
    EXPECT_EQ(&buffer, buffer.pubsetbuf(second, sizeof second));
    EXPECT_EQ(0u, buffer.length());
    EXPECT_EQ(4, buffer.sputn("wxyz!", 5));
    EXPECT_EQ("wxyz", std::string(buffer.data(), buffer.length()));
}
