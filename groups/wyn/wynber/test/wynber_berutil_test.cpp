// wynber_berutil_test.cpp                                            -*-C++-*-
#include <wynber_berutil.h>

#include <wynber_berdecoderoptions.h>
#include <wynber_berencoderoptions.h>
#include <wynber_testbytes.h>

#include <pimsb_fixedmeminstreambuf.h>
#include <qors_log.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace VantrelLP {
namespace wynber {
namespace {

using testbytes::fromHex;
using testbytes::toHex;

// Compares what the BER writers put on a stream with golden hex text and feeds the same octets to
// the matching readers. The writers run through 'written'; the readers take a memory buffer built
// by 'fromHex', and those that read contents get the length as an argument, so their tests pass
// the first octet as the length and start the buffer one octet later. Output variables are set to
// a marker before a read that may fail, which shows whether a refused read touched them. The
// allocation counter and the log list are globals that outlive a single test.
const int UNV = BerConstants::e_UNIVERSAL;
const int CTX = BerConstants::e_CONTEXT;
const int PRIM = BerConstants::e_PRIMITIVE;
const int CONS = BerConstants::e_CONSTRUCTED;

// Returns what 'write' puts on a fresh buffer, or "FAILED".
std::string written(const std::function<int(std::streambuf *)> &write)
{
    std::stringbuf out;
    // A nonzero return code discards whatever already reached the buffer, so "FAILED" tells
    // nothing of partial output. Hex pairs can never spell that word, so the two results cannot be
    // confused.
    return write(&out) == 0 ? toHex(out.str()) : "FAILED";
}

// Comparing bit patterns tells 0.0 from -0.0, which compare equal as doubles. Copying with memcpy
// avoids the undefined behavior of reading a double through an integer pointer.
std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double fromBits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

pimt::Datetime makeDatetime(int y, int mo, int d, int h, int mi, int s, int ms, int us = 0)
{
    pimt::Datetime value;
    // An EXPECT macro is needed here because an ASSERT macro returns void and would not compile in
    // a function that returns a value. An invalid date marks the test as failed and the function
    // still returns.
    EXPECT_EQ(0, value.assignIfValid(y, mo, d, h, mi, s, ms, us));
    return value;
}

// ---------------------------------------------------------------- identifiers

struct IdentifierRow {
    int tagClass, tagForm, tagNumber;
    const char *hex;
};

// Context class 0x80 plus number 3 gives 83, and the constructed bit 0x20 makes it A3. Number 30
// is the last that fits the low five bits; 31 moves to the long form, 9F 1F. There 200 = 1 * 128 +
// 72 becomes the groups 81 48, with the high bit set on all but the last.
TEST(BerUtilIdentifier, WritesAndReadsBackTheGoldenOctets)
{
    const IdentifierRow rows[] = {
        {CTX, PRIM, 3, "83"},          {CTX, CONS, 3, "A3"},          {UNV, CONS, 16, "30"},
        {CTX, PRIM, 30, "9E"},         {CTX, PRIM, 31, "9F 1F"},      {CTX, PRIM, 200, "9F 81 48"},
        {BerConstants::e_PRIVATE, CONS, 0x7FFFFFFF, "FF 87 FF FF FF 7F"},
        {BerConstants::e_APPLICATION, PRIM, 128, "5F 81 00"},
    };
    for (const IdentifierRow &row : rows) {
        SCOPED_TRACE(row.hex);
        EXPECT_EQ(row.hex, written([&](std::streambuf *sb) {
                      return writeIdentifierOctets(sb, row.tagClass, row.tagForm, row.tagNumber);
                  }));
        const std::string octets = fromHex(row.hex);
        pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
        int klass = -1, form = -1, number = -1, count = 0;
        // A failed read ends the whole test, as the comparisons below would only look at the -1
        // markers.
        ASSERT_EQ(0, readIdentifierOctets(&in, &klass, &form, &number, &count));
        EXPECT_EQ(row.tagClass, klass);
        EXPECT_EQ(row.tagForm, form);
        EXPECT_EQ(row.tagNumber, number);
        // The count must cover the leading octet as well as the long-form groups, for example 3
        // for 9F 81 48.
        EXPECT_EQ(static_cast<int>(octets.size()), count);
    }
    EXPECT_EQ("FAILED", written([](std::streambuf *sb) { return writeIdentifierOctets(sb, CTX, PRIM, -1); }));
}

TEST(BerUtilIdentifier, ReadAcceptsRedundantFormsAndRefusesOverlongOnes)
{
    // The limits sit around five groups of seven bits. A first group of 7 gives 7 * 2^28 + (2^28 -
    // 1) = 0x7FFFFFFF, the largest accepted number, while a first group of 8 gives 8 * 2^28 = 2^31
    // and is refused.
    struct Row {
        const char *hex;
        int rc;
        int number;
    } const rows[] = {
        {"9F 03", 0, 3},                     // long form for a small number
        {"9F 80 05", 0, 5},                  // leading 0x80 group
        {"9F 81 81 81 81 81 01", -1, 0},     // would need a sixth octet
        {"9F 88 80 80 80 00", -1, 0},        // 2^31 overflows the signed tag number
        {"9F FF FF FF FF 7F", -1, 0},        // 2^35 - 1
        {"9F 87 FF FF FF 7F", 0, 0x7FFFFFFF},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.hex);
        const std::string octets = fromHex(row.hex);
        pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
        int klass = 7, form = 7, number = 7, count = 0;
        EXPECT_EQ(row.rc, readIdentifierOctets(&in, &klass, &form, &number, &count));
        // After a refusal the number must still hold its initial 7, so a caller never sees a
        // half-built tag number.
        EXPECT_EQ(row.rc == 0 ? row.number : 7, number);
    }
}

// -------------------------------------------------------------------- lengths

TEST(BerUtilLength, WritesAndReadsBackTheGoldenOctets)
{
    // Lengths up to 127 take one octet. From 128 on, the first octet is 0x80 plus the count of
    // octets that follow, so 300 = 0x012C becomes 82 01 2C.
    struct Row {
        int length;
        const char *hex;
    } const rows[] = {{0, "00"},           {127, "7F"},          {128, "81 80"},
                      {300, "82 01 2C"},   {65536, "83 01 00 00"}, {0x7FFFFFFF, "84 7F FF FF FF"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.hex);
        EXPECT_EQ(row.hex, written([&](std::streambuf *sb) { return writeLengthOctets(sb, row.length); }));
        const std::string octets = fromHex(row.hex);
        pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
        int length = -5, count = 0;
        ASSERT_EQ(0, readLengthOctets(&in, &length, &count));
        EXPECT_EQ(row.length, length);
        EXPECT_EQ(static_cast<int>(octets.size()), count);
    }
    // The reader reports an indefinite length as -1, but the writer of definite lengths refuses
    // that value; the 80 octet comes only from its own function.
    EXPECT_EQ("FAILED", written([](std::streambuf *sb) { return writeLengthOctets(sb, -1); }));
    EXPECT_EQ("80", written([](std::streambuf *sb) { return writeIndefiniteLength(sb); }));
    EXPECT_EQ("00 00", written([](std::streambuf *sb) { return writeEndOfContents(sb); }));
}

TEST(BerUtilLength, ReadsIndefiniteAndRefusesWhatDoesNotFit)
{
    // The count octet decides before the value does: 85 is refused although the number behind it
    // is only 1. A longer form than necessary is accepted, so 81 05 reads as 5.
    struct Row {
        const char *hex;
        int rc;
        int length;
    } const rows[] = {
        {"80", 0, -1},
        {"85 00 00 00 00 01", -1, 0},   // more than four length octets
        {"FF", -1, 0},
        {"84 80 00 00 00", -1, 0},      // 2^31 would read as negative
        {"84 FF FF FF FF", -1, 0},      // would read as -1, the indefinite length
        {"81 05", 0, 5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.hex);
        const std::string octets = fromHex(row.hex);
        pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
        int length = 77, count = 0;
        EXPECT_EQ(row.rc, readLengthOctets(&in, &length, &count));
        // The marker 77 differs from -1 and 5, the lengths that succeed here, so an output changed
        // by a refused read would show up.
        EXPECT_EQ(row.rc == 0 ? row.length : 77, length);
    }
}

TEST(BerUtilLength, EndOfContentsMustBeTwoZeroOctets)
{
    // Covers the right pair, a wrong second octet, a wrong first octet, one octet short and no
    // input at all.
    for (const char *hex : {"00 00", "00 01", "01 00", "00", ""}) {
        SCOPED_TRACE(hex);
        const std::string octets = fromHex(hex);
        pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
        int count = 0;
        // The conversion to std::string makes this a comparison of text; two plain character
        // pointers would be compared by address.
        EXPECT_EQ(std::string(hex) == "00 00" ? 0 : -1, readEndOfContents(&in, &count));
        EXPECT_EQ(2, count);  // counted even when it fails
    }
}

// ------------------------------------------------------------------- integers

TEST(BerUtilInteger, WritesAndReadsBackTheGoldenOctets)
{
    // The first octet is the length and the rest is the shortest two's complement form. 128 needs
    // the leading 00, since 80 alone is -128, and -129 needs FF 7F because one octet ends at -128.
    // The minimum is spelled as a subtraction because 2147483648 does not fit an int.
    struct Row {
        std::int32_t value;
        const char *hex;
    } const rows[] = {{0, "01 00"},          {127, "01 7F"},          {128, "02 00 80"},
                      {-1, "01 FF"},         {-128, "01 80"},         {-129, "02 FF 7F"},
                      {2147483647, "04 7F FF FF FF"}, {-2147483647 - 1, "04 80 00 00 00"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.hex);
        EXPECT_EQ(row.hex, written([&](std::streambuf *sb) { return writeInt32Value(sb, row.value); }));
        const std::string octets = fromHex(row.hex);
        pimsb::FixedMemInStreamBuf in(octets.data() + 1, octets.size() - 1);
        std::int32_t value = 99;
        // The length octet is passed as a plain char, which works because the lengths in this
        // table stay far below 128.
        ASSERT_EQ(0, readInt32Value(&in, &value, octets[0]));
        EXPECT_EQ(row.value, value);
    }
}

TEST(BerUtilInteger, CountsAndWidthLimits)
{
    // 2^31 needs 32 value bits plus a sign bit, hence five octets, while -1 fits in one.
    EXPECT_EQ(5, countIntegerOctets(std::int64_t(1) << 31));
    EXPECT_EQ(8, countIntegerOctets(INT64_MIN));
    EXPECT_EQ(1, countIntegerOctets(std::int64_t(-1)));
    // A width above the size of the type or of zero is refused. A width larger than needed is
    // filled in front, so 256 in four octets is 00 00 01 00.
    EXPECT_EQ("FAILED", written([](std::streambuf *sb) { return writeIntegerOctets(sb, std::int32_t(1), 5); }));
    EXPECT_EQ("FAILED", written([](std::streambuf *sb) { return writeIntegerOctets(sb, std::int64_t(1), 0); }));
    EXPECT_EQ("00 00 01 00", written([](std::streambuf *sb) { return writeIntegerOctets(sb, std::int64_t(256), 4); }));

    const std::string five = fromHex("01 02 03 04 05");
    pimsb::FixedMemInStreamBuf in(five.data(), five.size());
    std::int32_t small = 3;
    // Both refused lengths must leave the stream where it was, because the wide read below expects
    // all five octets from the start.
    EXPECT_EQ(-1, readInt32Value(&in, &small, 5));
    EXPECT_EQ(-1, readInt32Value(&in, &small, 0));  // nothing of what follows is taken
    std::int64_t wide = 0;
    ASSERT_EQ(0, readIntegerValue(&in, &wide, 5));
    EXPECT_EQ(0x0102030405LL, wide);
    EXPECT_EQ(3, small);
}

// ----------------------------------------------------------------------- REAL

struct RealRow {
    double value;
    const char *hex;
};

// A finite value is an odd mantissa times a power of two. -0.75 = -3 * 2^-2 gives C0 for the
// negative sign, FE for the exponent -2 and 03 for the mantissa. 255 gets a leading 00 so that its
// mantissa does not start with a set high bit. The smallest subnormal has exponent FB CE = -1074,
// which needs two octets and turns the first octet into 81.
TEST(BerUtilReal, WritesAndReadsBackTheGoldenOctets)
{
    const RealRow rows[] = {
        {1.0, "03 80 00 01"},
        {0.5, "03 80 FF 01"},
        {-2.0, "03 C0 01 01"},
        {-0.75, "03 C0 FE 03"},
        {255.0, "04 80 00 00 FF"},
        {0.1, "09 80 C9 0C CC CC CC CC CC CD"},
        {fromBits(1), "04 81 FB CE 01"},
        {fromBits(0x7FEFFFFFFFFFFFFFULL), "0A 81 03 CB 1F FF FF FF FF FF FF"},
        {fromBits(0x7FF0000000000000ULL), "01 40"},
        {fromBits(0xFFF0000000000000ULL), "01 41"},
        {0.0, "00"},
    };
    for (const RealRow &row : rows) {
        SCOPED_TRACE(row.hex);
        EXPECT_EQ(row.hex, written([&](std::streambuf *sb) { return writeRealValue(sb, row.value); }));
        const std::string octets = fromHex(row.hex);
        pimsb::FixedMemInStreamBuf in(octets.data() + 1, octets.size() - 1);
        double value = 42.0;
        // Zero has no contents at all, so the last row calls the reader with length 0 on an empty
        // buffer.
        ASSERT_EQ(0, readRealValue(&in, &value, octets[0]));
        // Equality of the bits demands an exact result; a nearby double would not pass.
        EXPECT_EQ(bitsOf(row.value), bitsOf(value));
    }
}

TEST(BerUtilReal, NegativeZeroAndNaNs)
{
    // The sign of minus zero is lost on writing: it takes the same empty contents as plus zero.
    EXPECT_EQ("00", written([](std::streambuf *sb) { return writeRealValue(sb, fromBits(1ULL << 63)); }));
    // A quiet NaN, a signaling NaN and one with all bits set share the single octet 42, so sign
    // and payload do not survive.
    for (std::uint64_t nan : {0x7FF8000000000000ULL, 0x7FF0000000000001ULL, 0xFFFFFFFFFFFFFFFFULL}) {
        EXPECT_EQ("01 42", written([&](std::streambuf *sb) { return writeRealValue(sb, fromBits(nan)); }));
    }
    const std::string octets = fromHex("42");
    pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
    double value = 0;
    ASSERT_EQ(0, readRealValue(&in, &value, 1));
    // NaN compares unequal even to itself, so only isnan can check this result.
    EXPECT_TRUE(std::isnan(value));
}

// These forms are accepted on input but differ from what the writer produces. In AC the base bits
// select 16 and the scale bits hold 3, so with exponent FF = -1 and mantissa 1 the value is 2^3 *
// 16^-1 = 0.5. In 83 01 00 01 the octet after the first says that the exponent takes one octet.
TEST(BerUtilReal, ReadsTheForeignBinaryForms)
{
    const RealRow rows[] = {
        {1.0, "04 83 01 00 01"},       // exponent length in a count octet
        {255.0, "03 80 00 FF"},        // mantissa without a leading zero
        {8.0, "03 90 01 01"},          // base 8
        {16.0, "03 A0 01 01"},         // base 16
        {2.0, "03 84 00 01"},          // scale factor 1
        {0.5, "03 AC FF 01"},          // 2^3 x 16^-1
        {-1024.0, "04 C0 00 04 00"},   // mantissa with trailing zero bits
        {3.0, "05 82 00 00 00 03"},    // three exponent octets
        {fromBits(1), "05 82 FF FB CE 01"},
    };
    for (const RealRow &row : rows) {
        SCOPED_TRACE(row.hex);
        const std::string octets = fromHex(row.hex);
        pimsb::FixedMemInStreamBuf in(octets.data() + 1, octets.size() - 1);
        double value = 42.0;
        ASSERT_EQ(0, readRealValue(&in, &value, octets[0]));
        EXPECT_EQ(bitsOf(row.value), bitsOf(value));
    }
}

// Exponent 04 00 = 1024 lies one above the largest power of two a double holds, and FB CD = -1075
// one below the smallest. Sixty-four set mantissa bits exceed the 53 that a double keeps, so the
// value is refused instead of rounded.
TEST(BerUtilReal, RefusesWhatItCannotHoldExactly)
{
    for (const char *hex : {
             "01 43",                          // minus zero
             "04 01 31 32 33",                 // decimal form NR1
             "02 03 31",                       // decimal form NR3
             "01 45",                          // unknown single-octet value
             "02 40 00",                       // infinity with extra octets
             "03 B0 00 01",                    // reserved base
             "03 80 00 00",                    // mantissa 0
             "0B 80 00 01 02 03 04 05 06 07 08 09",  // mantissa of nine octets
             "0A 80 00 FF FF FF FF FF FF FF FF",     // 64 significant bits
             "04 81 04 00 01",                 // 2^1024
             "04 81 FB CD 01",                 // below the smallest subnormal
             "0B 83 08 7F FF FF FF FF FF FF FF 01",  // huge exponent
             "02 83 09",                       // count octet above 8
             "02 81 00",                       // no mantissa left
         }) {
        SCOPED_TRACE(hex);
        const std::string octets = fromHex(hex);
        pimsb::FixedMemInStreamBuf in(octets.data() + 1, octets.size() - 1);
        double value = 42.0;
        EXPECT_NE(0, readRealValue(&in, &value, octets[0]));
        // The target keeps its 42.0 whichever check refuses the input.
        EXPECT_EQ(42.0, value);
    }
}

TEST(BerUtilReal, RoundTripsRandomBitPatternsExactly)
{
    // The fixed seed gives the same patterns on each run, so a failure can be repeated.
    std::mt19937_64 random(20261219);
    // The edge cases are both zeros, the smallest and largest subnormal, the smallest normal, the
    // largest finite value, both infinities, a NaN and 1.0.
    std::vector<std::uint64_t> patterns = {0, 1ULL << 63, 1, 0x000FFFFFFFFFFFFFULL,
                                           0x0010000000000000ULL, 0x7FEFFFFFFFFFFFFFULL,
                                           0x7FF0000000000000ULL, 0xFFF0000000000000ULL,
                                           0x7FF8000000000000ULL, 0x3FF0000000000000ULL};
    for (int i = 0; i < 200000; ++i) {
        patterns.push_back(random());
    }
    // A random pattern has a zero exponent about once in 2048, so the loop above yields only about
    // a hundred subnormals. The mask clears the eleven exponent bits and keeps the sign and the
    // mantissa.
    for (int i = 0; i < 20000; ++i) {  // subnormals of either sign
        patterns.push_back((random() & 0x800FFFFFFFFFFFFFULL));
    }
    for (std::uint64_t bits : patterns) {
        std::stringbuf out;
        ASSERT_EQ(0, writeRealValue(&out, fromBits(bits)));
        const std::string octets = out.str();
        pimsb::FixedMemInStreamBuf in(octets.data() + 1, octets.size() - 1);
        double value = 0;
        ASSERT_EQ(0, readRealValue(&in, &value, octets[0])) << toHex(octets);
        const double original = fromBits(bits);
        if (std::isnan(original)) {
            EXPECT_TRUE(std::isnan(value));
        }
        else if (original == 0) {
            // Either zero comes back as plus zero, whose bits are all clear; comparing with the
            // original pattern would fail for minus zero.
            EXPECT_EQ(0ULL, bitsOf(value));
        }
        else {
            // Stops at the first mismatch and prints its octets, where a nonfatal check could
            // report thousands of rows.
            ASSERT_EQ(bits, bitsOf(value)) << toHex(octets);
        }
    }
}

// -------------------------------------------------------------------- strings

// Counts the bytes that strings built with it allocate.
std::size_t g_allocatedBytes = 0;

// Holds no state, so all instances share one global counter. Releases are not subtracted: the
// counter shows the total requested since its last reset, not what is still in use.
template <class T>
struct CountingAllocator {
    typedef T value_type;
    // The converting constructor below suppresses the implicit default constructor, which an empty
    // string needs.
    CountingAllocator() = default;
    // Containers may rebind an allocator to another element type, and this conversion is what
    // allows it.
    template <class U>
    CountingAllocator(const CountingAllocator<U> &) noexcept
    {
    }
    T *allocate(std::size_t n)
    {
        g_allocatedBytes += n * sizeof(T);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T *p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
    // Equality promises that memory from one instance can be released through another, which holds
    // as both go to the standard allocator.
    bool operator==(const CountingAllocator &) const { return true; }
    bool operator!=(const CountingAllocator &) const { return false; }
};

// A different type from std::string, so the tests build a std::string from its characters before
// comparing.
typedef std::basic_string<char, std::char_traits<char>, CountingAllocator<char> > CountedString;

TEST(BerUtilString, ReadsTheOctetsUnchanged)
{
    // The zero in the middle and the octet above 127 show that the length alone decides where the
    // string ends. The old text is replaced, not extended.
    const std::string octets = fromHex("61 00 FF 62");
    pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
    std::string value = "old";
    ASSERT_EQ(0, readStringValue(&in, &value, 4, nullptr));
    EXPECT_EQ(octets, value);
}

TEST(BerUtilString, DeclaredLengthBeyondTheInputFailsBeforeAllocating)
{
    const std::string octets = "hello";
    pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
    // The text is too long for the string's internal buffer, so the construction itself allocates.
    // The counter is therefore reset only afterwards.
    CountedString value("kept value that is long enough to live on the heap");
    g_allocatedBytes = 0;
    EXPECT_EQ(-1, readStringValue(&in, &value, 0x7FFFFFFF, nullptr));
    // Six is just one more than the five octets available, so the check has to be exact and not
    // merely catch absurd lengths.
    EXPECT_EQ(-1, readStringValue(&in, &value, 6, nullptr));
    EXPECT_EQ(0u, g_allocatedBytes);
    // Both refusals must leave the old text in place, not cleared or partly overwritten.
    EXPECT_EQ("kept value that is long enough to live on the heap", std::string(value.c_str()));
    EXPECT_EQ(-1, readStringValue(&in, &value, -1, nullptr));
}

TEST(BerUtilString, InputThatCannotTellItsSizeGrowsOnlyWithOctetsRead)
{
    // This buffer hands out single octets, so a declared length of 2^30 cannot be refused up
    // front. The reader finds out after 3000 octets, and the bound of 16384 proves that it did not
    // reserve the declared size.
    testbytes::TrickleInStreamBuf in(std::string(3000, 'x'));
    CountedString value;
    g_allocatedBytes = 0;
    EXPECT_EQ(-1, readStringValue(&in, &value, 0x40000000, nullptr));
    EXPECT_LT(g_allocatedBytes, 16384u);
    EXPECT_TRUE(value.empty());

    // The same path must also succeed when the length is exact, without asking for an octet beyond
    // the last.
    testbytes::TrickleInStreamBuf exact(std::string(2500, 'y'));
    ASSERT_EQ(0, readStringValue(&exact, &value, 2500, nullptr));
    EXPECT_EQ(std::string(2500, 'y'), std::string(value.c_str(), value.size()));
}

// The only test of this program that meets a zero-length string with a
// non-empty target under 'DefaultEmptyStrings': the warning is once per
// process.
std::vector<std::string> g_logged;
// Entries are only appended and never cleared, so the list size is the number of messages since
// the handler was installed.
void recordLog(int severity, const char *file, int line, const char *message)
{
    g_logged.push_back(std::to_string(severity) + " " + file + ":" + std::to_string(line) + " " + message);
}

TEST(BerUtilString, ZeroLengthKeepsOrEmptiesAndWarnsOnce)
{
    // The handler is global to the process. No ASSERT stands between this line and the restoring
    // call, so a failed check cannot return early and leave it installed.
    qors::LogMessageHandler previous = qors::setLogMessageHandler(recordLog);
    std::stringbuf in;
    BerDecoderOptions keep;
    BerDecoderOptions clear;
    clear.DefaultEmptyStrings = false;

    std::string value = "default";
    // With default options the old text survives a zero length, and a null options pointer acts
    // the same way. Only the object with the flag turned off empties the target.
    EXPECT_EQ(0, readStringValue(&in, &value, 0, &keep));
    EXPECT_EQ("default", value);
    EXPECT_EQ(0, readStringValue(&in, &value, 0, &keep));
    EXPECT_EQ(0, readStringValue(&in, &value, 0, nullptr));
    EXPECT_EQ("default", value);
    EXPECT_EQ(0, readStringValue(&in, &value, 0, &clear));
    EXPECT_EQ("", value);
    qors::setLogMessageHandler(previous);

    // Three calls kept the text but only the first may log. The fatal check also protects the
    // access to the first element below.
    ASSERT_EQ(1u, g_logged.size());
    // The expected entry includes the severity, the file name and the source line of the message,
    // so moving that log statement in the codec breaks this test as well.
    EXPECT_EQ("2 groups/wyn/wynber/wynber_berutil:1116 [ORLAM_INTERNAL] The current process will "
              "decode an empty string as the default value for an element in the type currently "
              "being decoded.  This behavior is erroneous and will eventually be deprecated.  The "
              "owners of the current process should be contacted to audit it for dependence on "
              "this behavior.",
              g_logged[0]);
}

// ------------------------------------------------------------------ date-time

struct DatetimeRow {
    // Value and result are separate because the binary form loses detail: microseconds are dropped
    // and 24:00 comes back as 00:00.
    pimt::DatetimeWithOffset value;
    const char *hex;  // length and contents
    pimt::DatetimeWithOffset readBack;
};

// The time is counted in milliseconds from the start of 2020, so one second later is 03 E8 and one
// millisecond earlier is FF. Local time is carried unshifted: the first row still holds 1000
// beside its offset FE D4 = -300. An offset of zero is left out while the time is short, but the
// year 9999 needs seven octets and keeps the two offset octets even when they are zero.
TEST(BerUtilDatetime, BinaryFormGoldenOctetsReadBack)
{
    const pimt::Datetime t1 = makeDatetime(2024, 3, 5, 14, 7, 9, 123);
    const DatetimeRow rows[] = {
        {{makeDatetime(2020, 1, 1, 0, 0, 1, 0), -300}, "07 FE D4 00 00 00 03 E8",
         {makeDatetime(2020, 1, 1, 0, 0, 1, 0), -300}},
        {{makeDatetime(2024, 3, 5, 14, 7, 9, 123, 456), 60}, "07 00 3C 1E B0 89 A3 43", {t1, 60}},
        {{t1, 0}, "05 1E B0 89 A3 43", {t1, 0}},
        {{makeDatetime(2019, 12, 31, 23, 59, 59, 999), 0}, "01 FF",
         {makeDatetime(2019, 12, 31, 23, 59, 59, 999), 0}},
        {{makeDatetime(9999, 12, 31, 23, 59, 59, 999), 0}, "09 00 00 00 E5 08 73 B8 F3 FF",
         {makeDatetime(9999, 12, 31, 23, 59, 59, 999), 0}},
        {{makeDatetime(9999, 12, 31, 23, 59, 59, 999), 1439}, "09 05 9F 00 E5 08 73 B8 F3 FF",
         {makeDatetime(9999, 12, 31, 23, 59, 59, 999), 1439}},
        {pimt::DatetimeWithOffset(), "06 C6 0D 8F 6C 40 00",
         {makeDatetime(1, 1, 1, 0, 0, 0, 0), 0}},
    };
    BerEncoderOptions binary;
    binary.EncodeDateAndTimeTypesAsBinary = true;
    for (const DatetimeRow &row : rows) {
        SCOPED_TRACE(row.hex);
        EXPECT_EQ(row.hex, written([&](std::streambuf *sb) {
                      return writeDatetimeWithOffset(sb, row.value, &binary);
                  }));
        const std::string octets = fromHex(row.hex);
        pimsb::FixedMemInStreamBuf in(octets.data() + 1, octets.size() - 1);
        pimt::DatetimeWithOffset value;
        // The options are null for this binary input and for the text in the next test, so the
        // reader recognizes the form without being told.
        ASSERT_EQ(0, readDatetimeWithOffset(&in, &value, octets[0], nullptr));
        EXPECT_EQ(row.readBack, value);
    }
}

// Default options write three fractional digits, null options six and precision 0 none, not even
// the point. The lengths follow: 19 characters of date and time plus 6 of offset make 25 = 0x19,
// and ".123" raises that to 29 = 0x1D.
TEST(BerUtilDatetime, TextFormUsesTheOptionsPrecision)
{
    const pimt::DatetimeWithOffset value(makeDatetime(2024, 3, 5, 14, 7, 9, 123, 456), 60);
    BerEncoderOptions defaults;
    EXPECT_EQ("1D " + toHex("2024-03-05T14:07:09.123+01:00"),
              written([&](std::streambuf *sb) { return writeDatetimeWithOffset(sb, value, &defaults); }));
    EXPECT_EQ("20 " + toHex("2024-03-05T14:07:09.123456+01:00"),
              written([&](std::streambuf *sb) { return writeDatetimeWithOffset(sb, value, nullptr); }));
    BerEncoderOptions none;
    none.DatetimeFractionalSecondPrecision = 0;
    EXPECT_EQ("19 " + toHex("2024-03-05T14:07:09+01:00"),
              written([&](std::streambuf *sb) { return writeDatetimeWithOffset(sb, value, &none); }));

    const std::string text = "2024-03-05T14:07:09.123+01:00";
    pimsb::FixedMemInStreamBuf in(text.data(), text.size());
    pimt::DatetimeWithOffset read;
    ASSERT_EQ(0, readDatetimeWithOffset(&in, &read, static_cast<int>(text.size()), nullptr));
    EXPECT_EQ(pimt::DatetimeWithOffset(makeDatetime(2024, 3, 5, 14, 7, 9, 123), 60), read);
}

TEST(BerUtilDatetime, LongTextIsReadFromTheHeapAndOverlongDeclarationsFail)
{
    const std::string text = "2024-03-05T14:07:09.12345678901234567890+01:00";
    pimsb::FixedMemInStreamBuf in(text.data(), text.size());
    pimt::DatetimeWithOffset read;
    ASSERT_EQ(0, readDatetimeWithOffsetText(&in, &read, static_cast<int>(text.size())));
    // The twenty digits are rounded to microseconds: .12345678 becomes 123 ms and 457 us, not 456.
    EXPECT_EQ(pimt::DatetimeWithOffset(makeDatetime(2024, 3, 5, 14, 7, 9, 123, 457), 60), read);

    // A fresh buffer is needed because the first read consumed the text. The declared length far
    // exceeds the 46 characters present, and a length of zero is no date either.
    pimsb::FixedMemInStreamBuf again(text.data(), text.size());
    EXPECT_NE(0, readDatetimeWithOffsetText(&again, &read, 0x7FFFFFF0));
    EXPECT_NE(0, readDatetimeWithOffsetText(&again, &read, 0));
}

TEST(BerUtilDatetime, RefusesValuesOutOfRange)
{
    BerEncoderOptions binary;
    binary.EncodeDateAndTimeTypesAsBinary = true;
    const pimt::Datetime noon = makeDatetime(2024, 1, 1, 12, 0, 0, 0);
    // 1440 minutes are a full day, one more than the 1439 that the binary test writes
    // successfully. Both the text and the binary path must refuse it.
    for (int offset : {1440, -1440}) {
        // The casts give both list elements one pointer type, without which the loop's list type
        // could not be deduced.
        for (const BerEncoderOptions *options : {static_cast<const BerEncoderOptions *>(nullptr),
                                                 static_cast<const BerEncoderOptions *>(&binary)}) {
            EXPECT_EQ("FAILED", written([&](std::streambuf *sb) {
                          return writeDatetimeWithOffset(sb, pimt::DatetimeWithOffset(noon, offset), options);
                      }));
        }
    }
    // 24:00 with an offset has no text form the parser reads back.
    EXPECT_EQ("FAILED", written([&](std::streambuf *sb) {
                  return writeDatetimeWithOffset(sb, pimt::DatetimeWithOffset(pimt::Datetime(), 60), nullptr);
              }));

    // A Julian-only leap day has no binary form (the next day would be
    // carried instead); its text form stays. A leap day of both calendars
    // keeps its binary form.
    const pimt::Datetime julianLeapDay = makeDatetime(1700, 2, 29, 12, 0, 0, 0);
    for (int offset : {0, 60}) {
        EXPECT_EQ("FAILED", written([&](std::streambuf *sb) {
                      return writeDatetimeWithOffset(
                          sb, pimt::DatetimeWithOffset(julianLeapDay, offset), &binary);
                  }));
    }
    EXPECT_EQ("FAILED", written([&](std::streambuf *sb) {
                  return writeDatetimeBinary(sb, julianLeapDay);
              }));
    EXPECT_NE("FAILED", written([&](std::streambuf *sb) {
                  return writeDatetimeWithOffset(sb, pimt::DatetimeWithOffset(julianLeapDay, 0), nullptr);
              }));
    EXPECT_NE("FAILED", written([&](std::streambuf *sb) {
                  return writeDatetimeBinary(sb, makeDatetime(1600, 2, 29, 12, 0, 0, 0));
              }));

    // Differs from a default-constructed value, so the rows can tell an untouched output from one
    // that was reset.
    const pimt::DatetimeWithOffset sentinel(noon, 5);
    // An offset out of range, 05 A0 = 1440 or FA 60 = -1440, leaves the output at its default
    // value, while the other refusals leave it alone. C6 0D 8F 6C 3F FF is one millisecond before
    // C6 0D 8F 6C 40 00, the earliest instant in the golden table.
    struct Row {
        const char *hex;
        bool becomesDefault;
    } const rows[] = {
        {"07 05 A0 00 00 00 03 E8", true},   // offset 1440
        {"07 FA 60 00 00 00 03 E8", true},   // offset -1440
        {"06 C6 0D 8F 6C 3F FF", false},     // before 0001-01-01
        {"06 80 00 00 00 00 00", false},     // far before 0001
        {"09 00 00 7F FF FF FF FF FF FF", false},
        {"00", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.hex);
        const std::string octets = fromHex(row.hex);
        pimsb::FixedMemInStreamBuf in(octets.data() + 1, octets.size() - 1);
        pimt::DatetimeWithOffset value = sentinel;
        EXPECT_NE(0, readDatetimeWithOffset(&in, &value, octets[0], nullptr));
        EXPECT_EQ(row.becomesDefault ? pimt::DatetimeWithOffset() : sentinel, value);
    }
}

// ----------------------------------------------------------------- truncation

TEST(BerUtilTruncation, EveryReaderFailsAndLeavesItsOutputUnchanged)
{
    struct Row {
        const char *name;
        const char *hex;  // one octet short of what the reader needs
        std::function<int(std::streambuf *)> read;
    };
    // The lambdas capture these variables by reference, so several rows write to the same outputs.
    // They must be declared before the table and outlive it.
    int klass = 11, form = 11, number = 11, length = 11, count = 0;
    std::int64_t wide = 11;
    std::int32_t narrow = 11;
    std::int16_t two = 11;
    double real = 11.0;
    std::string text = "eleven";
    std::vector<char> bytes;
    const pimt::DatetimeWithOffset sentinel(makeDatetime(2011, 11, 11, 11, 11, 11, 11), 11);
    pimt::DatetimeWithOffset datetime = sentinel;
    pimt::Datetime plain = sentinel.localDatetime();

    // The length passed to a contents reader is larger than the octets supplied: 4 for three
    // integer octets, 19 for eighteen characters of text. The identifier and length readers
    // instead find the shortage from the octets themselves.
    const Row rows[] = {
        {"identifier", "", [&](std::streambuf *sb) { return readIdentifierOctets(sb, &klass, &form, &number, &count); }},
        {"long identifier", "9F 81", [&](std::streambuf *sb) { return readIdentifierOctets(sb, &klass, &form, &number, &count); }},
        {"length", "", [&](std::streambuf *sb) { return readLengthOctets(sb, &length, &count); }},
        {"long length", "82 01", [&](std::streambuf *sb) { return readLengthOctets(sb, &length, &count); }},
        {"integer", "01 02 03", [&](std::streambuf *sb) { return readIntegerValue(sb, &wide, 4); }},
        {"int32", "", [&](std::streambuf *sb) { return readInt32Value(sb, &narrow, 1); }},
        {"two octets", "01", [&](std::streambuf *sb) { return readTwoOctets(sb, &two); }},
        {"real", "80 00", [&](std::streambuf *sb) { return readRealValue(sb, &real, 3); }},
        {"real count", "83", [&](std::streambuf *sb) { return readRealValue(sb, &real, 4); }},
        {"real infinity", "", [&](std::streambuf *sb) { return readRealValue(sb, &real, 1); }},
        {"string", "61 62", [&](std::streambuf *sb) { return readStringValue(sb, &text, 3, nullptr); }},
        {"octets", "61 62", [&](std::streambuf *sb) { return readOctetRun(sb, 3, &bytes); }},
        {"binary date", "1E B0 89 A3", [&](std::streambuf *sb) { return readDatetimeWithOffset(sb, &datetime, 5, nullptr); }},
        {"binary offset", "00", [&](std::streambuf *sb) { return readDatetimeWithOffsetBinary(sb, &datetime, 7); }},
        {"binary plain", "1E B0", [&](std::streambuf *sb) { return readDatetimeBinary(sb, &plain, 3); }},
        {"text date", "32 30 32 34 2D 30 33 2D 30 35 54 31 34 3A 30 37 3A 30",
         [&](std::streambuf *sb) { return readDatetimeWithOffset(sb, &datetime, 19, nullptr); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string octets = fromHex(row.hex);
        pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
        EXPECT_NE(0, row.read(&in));
        testbytes::TrickleInStreamBuf trickle(octets);
        // The second run uses a buffer that hides its size, so the shortage appears in the middle
        // of reading and not in an advance check.
        EXPECT_NE(0, row.read(&trickle));
    }
    // The outputs are compared once after all rows, so a failure here names the variable but not
    // the row that changed it.
    EXPECT_EQ(11, klass);
    EXPECT_EQ(11, form);
    EXPECT_EQ(11, number);
    EXPECT_EQ(11, length);
    EXPECT_EQ(11, wide);
    EXPECT_EQ(11, narrow);
    EXPECT_EQ(11, two);
    EXPECT_EQ(11.0, real);
    EXPECT_EQ("eleven", text);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(sentinel, datetime);
    EXPECT_EQ(sentinel.localDatetime(), plain);
}

// -------------------------------------------------------------------- helpers

TEST(BerUtilHelpers, SmallRoutines)
{
    EXPECT_EQ("FF FF FF", written([](std::streambuf *sb) { return writeFillOctets(sb, '\xFF', 3); }));
    EXPECT_EQ("FAILED", written([](std::streambuf *sb) { return writeFillOctets(sb, 0, 9); }));
    // The high octet goes first. Read back as a signed 16-bit value, FE D4 is 65236 - 65536 =
    // -300.
    EXPECT_EQ("FE D4", written([](std::streambuf *sb) { return writeTwoOctets(sb, 0xFED4); }));
    const std::string octets = fromHex("FE D4");
    pimsb::FixedMemInStreamBuf in(octets.data(), octets.size());
    std::int16_t value = 0;
    ASSERT_EQ(0, readTwoOctets(&in, &value));
    EXPECT_EQ(-300, value);

    const struct {
        int number;
        const char *name;
    } names[] = {{1, "BOOL"},          {2, "INT"},          {4, "OCTET_STRING"}, {9, "REAL"},
                 {10, "ENUMERATION"},  {12, "UTF8_STRING"}, {16, "SEQUENCE"},    {26, "VISIBLE_STRING"},
                 {3, "(* UNKNOWN *)"}, {-1, "(* UNKNOWN *)"}};
    for (const auto &row : names) {
        // Compares the characters, since equal names need not share an address. Numbers without a
        // name, even negative ones, yield the placeholder text and not a null pointer.
        EXPECT_STREQ(row.name, universalTagName(row.number));
    }
    // Zero has no set bit and gives the full width of 64, which no other input can produce. 0x30
    // is binary 110000, hence 4.
    EXPECT_EQ(64, countTrailingZeros64(0));
    EXPECT_EQ(0, countTrailingZeros64(1));
    EXPECT_EQ(63, countTrailingZeros64(1ULL << 63));
    EXPECT_EQ(4, countTrailingZeros64(0x30));
    // A default value shows 24:00 on 0001-01-01 but counts as the midnight that starts that day:
    // 737424 days of 86400000 ms before 2020.
    EXPECT_EQ(-63713433600000LL, millisecondsSinceBerEpoch(pimt::Datetime()));
}

}  // close unnamed namespace
}  // close namespace wynber
}  // close namespace VantrelLP
