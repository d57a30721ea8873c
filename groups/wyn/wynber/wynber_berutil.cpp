// wynber_berutil.cpp                                                 -*-C++-*-
#include <wynber_berutil.h>

#include <wynber_berdecoderoptions.h>
#include <wynber_berencoderoptions.h>

#include <pimt_daynumber.h>
#include <pimt_iso8601.h>
#include <pimt_prolepticcalendar.h>

#include <qorma_allocator.h>
#include <qormt_once.h>
#include <qors_log.h>

#include <cstring>
#include <limits>
#include <vector>

namespace VantrelLP {
namespace wynber {
namespace {

// The version texts of the codec layer, kept in the image in three forms.
[[gnu::used]] const char gWynVersionId[]   = "$Id: QEV_LIB_ORLAM_WYN_3.42.0 $";
// The "@(#)" prefix is the marker that the 'what' utility searches a binary for.
[[gnu::used]] const char gWynVersionWhat[] = "@(#)QEV_LIB_ORLAM_WYN_3.42.0";
[[gnu::used]] const char gWynVersion[]     = "QEV_LIB_ORLAM_WYN_3.42.0";

typedef std::streambuf::traits_type Traits;

// 24 x 60 x 60 x 1000. It is 64 bits wide because 25 days of milliseconds already exceed a 32-bit
// int.
const std::int64_t k_MILLISECONDS_PER_DAY = 86400000;
const int k_EPOCH_DAY_NUMBER = 737425;  // 2020-01-01, proleptic Gregorian
// Inclusive bounds, checked by writers and reader alike; both fit the signed 16-bit field that
// carries the offset.
const int k_MIN_OFFSET = -1439;
const int k_MAX_OFFSET = 1439;

// Puts one octet; fails unless the buffer hands the octet back.
int putOctet(std::streambuf *streamBuf, unsigned char octet)
{
    // Both sides go through 'char' and 'to_int_type', so octet FF compares as 255 and is not
    // mistaken for the end-of-file value.
    const Traits::int_type written = streamBuf->sputc(static_cast<char>(octet));
    return written == Traits::to_int_type(static_cast<char>(octet)) ? 0 : -1;
}

// Puts a run of 'n' octets; fails when fewer are taken.
int putOctets(std::streambuf *streamBuf, const void *octets, int n)
{
    // An empty run succeeds without touching the buffer; 'writeFillOctets' depends on this when no
    // fill is needed.
    if (n == 0) {
        return 0;
    }
    return streamBuf->sputn(static_cast<const char *>(octets), n) == n ? 0 : -1;
}

// Takes one octet into '*octet'; fails at the end of the stream.
int takeOctet(std::streambuf *streamBuf, unsigned char *octet)
{
    const Traits::int_type c = streamBuf->sbumpc();
    if (Traits::eq_int_type(c, Traits::eof())) {
        return -1;
    }
    *octet = static_cast<unsigned char>(Traits::to_char_type(c));
    return 0;
}

// Stores the 'n' low-order octets of 'value' big-endian at 'out'.
void storeBigEndian(unsigned char *out, std::uint64_t value, int n)
{
    // Fills from the last octet backwards: 300 with n = 2 stores 2C, then 01 before it. Octets
    // above the n-th are dropped, so n must be large enough for the value. A negative number cast
    // to unsigned comes out in two's complement.
    for (int i = n - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

// Reads 'n' (1 to 8) octets as an unsigned big-endian number.
int readUnsigned(std::streambuf *streamBuf, std::uint64_t *value, int n)
{
    unsigned char octets[8];
    // The range is tested first because the array has eight places; a bad n therefore consumes
    // nothing.
    if (n < 1 || n > 8 || streamBuf->sgetn(reinterpret_cast<char *>(octets), n) != n) {
        return -1;
    }
    std::uint64_t result = 0;
    for (int i = 0; i < n; ++i) {
        result = (result << 8) | octets[i];
    }
    *value = result;
    return 0;
}

int countLeadingZeros64(std::uint64_t value)
{
    // Zero gives 64, because the probe bit is shifted out after 64 steps. Callers subtract the
    // result from 63 or 64 to get the leading bit's index or the number of significant bits.
    int count = 0;
    for (std::uint64_t bit = 1ULL << 63; bit != 0 && (value & bit) == 0; bit >>= 1) {
        ++count;
    }
    return count;
}

// Stores 'bits' as the double at 'value' without passing through a
// floating-point register.
void storeBits(double *value, std::uint64_t bits)
{
    std::memcpy(value, &bits, sizeof bits);
}

// Puts the length octet and one single-octet REAL contents octet (an infinity or NaN).
int putSingleOctetReal(std::streambuf *streamBuf, unsigned char octet)
{
    const unsigned char octets[2] = {0x01, octet};
    return putOctets(streamBuf, octets, 2);
}

// Builds the double N x 2^exponent (with 'negative' sign) in '*bits' when it
// is exactly representable; otherwise fails.
int composeDouble(std::uint64_t *bits, bool negative, std::uint64_t mantissa, std::int64_t exponent)
{
    // The mantissa must not be zero: the count would be 64, and shifting a 64-bit number by 64 is
    // undefined. 'readBinaryReal' refuses zero beforehand. Dropping trailing zeros makes the
    // mantissa odd, so the tests below see only bits that matter.
    const int trailing = countTrailingZeros64(mantissa);
    mantissa >>= trailing;
    exponent += trailing;
    const int top = 63 - countLeadingZeros64(mantissa);  // bit index of the leading 1
    if (top > 52) {
        return -1;  // more than 53 significant bits
    }
    // The exponent once the number is written as 1.f x 2^e. For 5 x 2^-1, 'top' is 2 and this is
    // 1, that is 1.25 x 2^1 = 2.5.
    const std::int64_t unbiased = top + exponent;
    std::uint64_t result;
    if (unbiased > 1023) {
        return -1;
    }
    if (unbiased >= -1022) {
        // Moves the leading 1 to bit 52 and masks it off, since a normal double implies it. The
        // exponent is stored with 1023 added.
        const std::uint64_t fraction = (mantissa << (52 - top)) & ((1ULL << 52) - 1);
        result = (static_cast<std::uint64_t>(unbiased + 1023) << 52) | fraction;
    }
    else {
        // Subnormals have a fixed scale of 2^-1074. The mantissa is odd, so a negative shift would
        // always lose its lowest bit.
        const std::int64_t shift = exponent + 1074;  // fraction = N x 2^shift
        if (shift < 0) {
            return -1;  // below the smallest subnormal, or bits lost
        }
        // Here the unbiased exponent is at most -1023, so the leading bit lands at bit 51 or lower
        // and the exponent field stays 0.
        result = mantissa << shift;
    }
    *bits = result | (negative ? 1ULL << 63 : 0);
    return 0;
}

// Reads the binary-form REAL whose first contents octet is 'first'.
int readBinaryReal(std::streambuf *streamBuf, double *value, int length, unsigned char first)
{
    // The first octet packs the sign (bit 6), the base code (bits 5-4), the scale (bits 3-2) and
    // the exponent's size code (bits 1-0). Thus C0 means negative, base 2, scale 0 and one
    // exponent octet.
    const bool negative = (first & 0x40) != 0;
    const int base = (first >> 4) & 0x03;
    const int scale = (first >> 2) & 0x03;
    int exponentOctets = (first & 0x03) + 1;
    int used = 1;
    if (base == 3) {
        return -1;  // reserved
    }
    // Size code 3 means that the next octet holds the exponent's octet count, so one more octet is
    // used up before the exponent.
    if (exponentOctets == 4) {
        unsigned char count;
        if (length < 2 || takeOctet(streamBuf, &count) != 0 || count < 1 || count > 8) {
            return -1;
        }
        exponentOctets = count;
        ++used;
    }
    // The mantissa takes whatever the length leaves over. This also catches a length too short for
    // the announced exponent, since the difference then falls below 1.
    const int mantissaOctets = length - used - exponentOctets;
    if (mantissaOctets < 1 || mantissaOctets > 8) {
        return -1;
    }
    std::int64_t exponent;
    std::uint64_t mantissa;
    // The exponent is signed and stands first; the mantissa is unsigned, its sign having come from
    // the first octet.
    if (readIntegerValue(streamBuf, &exponent, exponentOctets) != 0 ||
        readUnsigned(streamBuf, &mantissa, mantissaOctets) != 0 || mantissa == 0) {
        return -1;
    }
    // An exponent of up to eight octets could overflow the multiplication below; after this test
    // it cannot.
    if (exponent > (1 << 20) || exponent < -(1 << 20)) {
        return -1;  // far beyond the range of a double
    }
    // Indexed by base code: a digit of base 2, 8 or 16 is worth 1, 3 or 4 bits. Base 16 with
    // exponent 2 and scale 1 gives 2^(1 + 2 x 4) = 2^9. Code 3 has been refused, so the index
    // stays within the table.
    static const int k_BITS_PER_DIGIT[3] = {1, 3, 4};
    std::uint64_t bits;
    if (composeDouble(&bits, negative, mantissa, scale + exponent * k_BITS_PER_DIGIT[base]) != 0) {
        return -1;
    }
    std::memcpy(value, &bits, sizeof bits);  // no floating-point register on the way
    return 0;
}

// Returns whether 'value' has a day number of 0001-01-01 to 9999-12-31.
bool hasValidDate(const pimt::Datetime &value)
{
    return pimt::DayNumber::isValid(value.dayNumber());
}

// Returns whether 'value' has a binary form: a valid date whose year, month
// and day also name a day of the proleptic calendar. A Julian-only leap day
// (1700-02-29) has none; converting it anyway would carry the next day.
bool hasBinaryDate(const pimt::Datetime &value)
{
    if (!hasValidDate(value)) {
        return false;
    }
    int year, month, day;
    value.getYearMonthDay(&year, &month, &day);
    return pimt::ProlepticCalendar::isValidYearMonthDay(year, month, day);
}

// Writes the binary length and milliseconds with 'offset' already checked.
int writeBinaryWithOffset(std::streambuf *streamBuf, std::int64_t milliseconds, int offset)
{
    // Pads the milliseconds to at least five octets, so that with the two offset octets the length
    // is 7 or more. That length is how 'readDatetimeWithOffsetBinary' knows an offset is present.
    // Example: 1000 ms with offset 60 needs two octets and three of fill, giving 07 00 3C 00 00 00
    // 03 E8.
    const int n = countIntegerOctets(milliseconds);
    const int fill = n < 5 ? 5 - n : 0;
    if (writeLengthOctets(streamBuf, n + fill + 2) != 0 ||
        writeTwoOctets(streamBuf, static_cast<std::uint16_t>(offset)) != 0 ||
        writeFillOctets(streamBuf, milliseconds < 0 ? '\xFF' : '\0', fill) != 0) {
        return -1;
    }
    return writeIntegerOctets(streamBuf, milliseconds, n);
}

// A standard allocator over the process default allocator, for the one
// text buffer that is too long for the stack.
template <class T>
struct DefaultAllocatorAdaptor {
    typedef T value_type;
    DefaultAllocatorAdaptor() = default;
    template <class U>
    DefaultAllocatorAdaptor(const DefaultAllocatorAdaptor<U> &) noexcept
    {
    }
    T *allocate(std::size_t n)
    {
        // The byte count is narrowed to 32 bits, so n x sizeof(T) must fit in that range.
        return static_cast<T *>(
            qorma::processDefaultAllocator()->allocate(static_cast<std::uint32_t>(n * sizeof(T))));
    }
    void deallocate(T *address, std::size_t) noexcept
    {
        // Asks for the process default again instead of remembering it, so the default must still
        // be the allocator that gave out the block.
        qorma::processDefaultAllocator()->deallocate(address);
    }
    // Adaptors hold no state, so a block from one may be released through another.
    bool operator==(const DefaultAllocatorAdaptor &) const { return true; }
    bool operator!=(const DefaultAllocatorAdaptor &) const { return false; }
};

qormt::Once s_emptyStringWarningOnce;

}  // close unnamed namespace

// ---------------------------------------------------------------------------
// Identifier, length and end-of-contents octets

int writeIdentifierOctets(std::streambuf *streamBuf, int tagClass, int tagForm, int tagNumber)
{
    if (tagNumber < 0) {
        return -1;
    }
    // Class and form are masked to their own bits, leaving the low five free for the tag number or
    // the long-form marker 1F.
    const unsigned char head = static_cast<unsigned char>((tagClass & 0xC0) | (tagForm & 0x20));
    if (tagNumber < 31) {
        return putOctet(streamBuf, static_cast<unsigned char>(head | tagNumber));
    }
    // A non-negative int has 31 bits, at most five groups of seven, plus the head octet.
    unsigned char octets[6];
    int n = 0;
    for (unsigned number = static_cast<unsigned>(tagNumber); number != 0; number >>= 7) {
        ++n;
    }
    octets[0] = static_cast<unsigned char>(head | 0x1F);
    unsigned number = static_cast<unsigned>(tagNumber);
    // Groups are stored last to first, and each but the last carries the 80 continuation bit.
    // Number 200 is 1 x 128 + 72, so the head is followed by 81 48.
    for (int i = n; i >= 1; --i) {
        octets[i] = static_cast<unsigned char>((number & 0x7F) | (i == n ? 0x00 : 0x80));
        number >>= 7;
    }
    return putOctets(streamBuf, octets, n + 1);
}

int readIdentifierOctets(std::streambuf *streamBuf,
                         int            *tagClass,
                         int            *tagForm,
                         int            *tagNumber,
                         int            *octetCount)
{
    // 'octetCount' is added to, not set, and grows with each octet taken even when the read then
    // fails. The other three results are stored only on success.
    unsigned char octet;
    if (takeOctet(streamBuf, &octet) != 0) {
        return -1;
    }
    ++*octetCount;
    const int klass = octet & 0xC0;
    const int form = octet & 0x20;
    int number = octet & 0x1F;
    if (number == 31) {
        number = 0;
        for (int i = 0;; ++i) {
            // Five octets of seven bits cover all 31 bits of a tag number; without the limit, a
            // run of continuation octets would be read on and on.
            if (i == 5 || takeOctet(streamBuf, &octet) != 0) {
                return -1;
            }
            ++*octetCount;
            // Tested before the shift, because a number above 16777215 would overflow the int when
            // moved up by seven bits.
            if (number > (std::numeric_limits<int>::max() >> 7)) {
                return -1;  // does not fit a signed 32-bit tag number
            }
            number = (number << 7) | (octet & 0x7F);
            if ((octet & 0x80) == 0) {
                break;
            }
        }
    }
    *tagClass = klass;
    *tagForm = form;
    *tagNumber = number;
    return 0;
}

// Lengths below 128 take one octet. Longer ones take 80 plus the count of length octets, then the
// length in as few octets as it needs: 300 becomes 82 01 2C.
int writeLengthOctets(std::streambuf *streamBuf, int length)
{
    if (length < 0) {
        return -1;
    }
    if (length < 128) {
        return putOctet(streamBuf, static_cast<unsigned char>(length));
    }
    int n = 0;
    for (unsigned rest = static_cast<unsigned>(length); rest != 0; rest >>= 8) {
        ++n;
    }
    unsigned char octets[5];
    octets[0] = static_cast<unsigned char>(0x80 | n);
    storeBigEndian(octets + 1, static_cast<std::uint64_t>(length), n);
    return putOctets(streamBuf, octets, n + 1);
}

int writeIndefiniteLength(std::streambuf *streamBuf)
{
    return putOctet(streamBuf, 0x80);
}

int readLengthOctets(std::streambuf *streamBuf, int *length, int *octetCount)
{
    unsigned char octet;
    if (takeOctet(streamBuf, &octet) != 0) {
        return -1;
    }
    ++*octetCount;
    // Has to come before the long form: 80 would otherwise be read as a length of zero following
    // octets.
    if (octet == 0x80) {
        *length = BerConstants::k_INDEFINITE_LENGTH;
        return 0;
    }
    if (octet < 0x80) {
        *length = octet;
        return 0;
    }
    // At most four octets are accepted, leading zeros included. They are gathered in 64 bits so
    // that a value above the int range can be seen and refused below.
    const int n = octet & 0x7F;
    if (n > 4) {
        return -1;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < n; ++i) {
        if (takeOctet(streamBuf, &octet) != 0) {
            return -1;
        }
        ++*octetCount;
        value = (value << 8) | octet;
    }
    if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        return -1;  // would turn negative and read as indefinite
    }
    *length = static_cast<int>(value);
    return 0;
}

int writeEndOfContents(std::streambuf *streamBuf)
{
    const unsigned char octets[2] = {0x00, 0x00};
    return putOctets(streamBuf, octets, 2);
}

// Adds 2 to the count before reading, whatever the outcome. When the first octet is not 00, the
// second stays in the stream.
int readEndOfContents(std::streambuf *streamBuf, int *octetCount)
{
    *octetCount += 2;
    unsigned char first;
    unsigned char second;
    if (takeOctet(streamBuf, &first) != 0 || first != 0x00) {
        return -1;
    }
    return takeOctet(streamBuf, &second) == 0 && second == 0x00 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// INTEGER contents

int countIntegerOctets(std::int32_t value)
{
    return countIntegerOctets(static_cast<std::int64_t>(value));
}

int countIntegerOctets(std::int64_t value)
{
    // A negative value is complemented, so that its significant bits are those which differ from
    // the sign: -128 becomes 127 and fits in one octet like 127 itself.
    std::uint64_t magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        magnitude = ~magnitude;
    }
    const int significantBits = 64 - countLeadingZeros64(magnitude);
    // 127 has 7 bits and gives 1; 128 has 8 bits and gives 2, because one octet would read back as
    // -128. Zero has no bits and still gives 1.
    return significantBits / 8 + 1;  // one sign bit more, rounded up to octets
}

int writeIntegerOctets(std::streambuf *streamBuf, std::int32_t value, int n)
{
    if (n < 1 || n > 4) {
        return -1;
    }
    return writeIntegerOctets(streamBuf, static_cast<std::int64_t>(value), n);
}

// Stores the low n octets without testing that the value fits. Pass the result of
// 'countIntegerOctets' or more; a larger n simply repeats the sign.
int writeIntegerOctets(std::streambuf *streamBuf, std::int64_t value, int n)
{
    if (n < 1 || n > 8) {
        return -1;
    }
    unsigned char octets[8];
    storeBigEndian(octets, static_cast<std::uint64_t>(value), n);
    return putOctets(streamBuf, octets, n);
}

int writeInt32Value(std::streambuf *streamBuf, std::int32_t value)
{
    // n is 1 to 4 for any 32-bit value, so the length always fits in a single short-form octet.
    const int n = countIntegerOctets(value);
    if (putOctet(streamBuf, static_cast<unsigned char>(n)) != 0) {
        return -1;
    }
    return writeIntegerOctets(streamBuf, value, n);
}

int readIntegerValue(std::streambuf *streamBuf, std::int64_t *value, int n)
{
    // Zero octets are refused: nothing of a following element is consumed.
    if (n < 1 || n > 8) {
        return -1;
    }
    // Peeks at the first octet for its sign without consuming it, since 'sgetn' below takes the
    // whole run.
    const Traits::int_type first = streamBuf->sgetc();
    if (Traits::eq_int_type(first, Traits::eof())) {
        return -1;
    }
    // Starting from all ones extends a negative number: a lone FF becomes -1 instead of 255. With
    // eight octets the starting bits are shifted out completely.
    std::uint64_t result = (Traits::to_char_type(first) & 0x80) != 0 ? ~0ULL : 0ULL;
    unsigned char octets[8];
    if (streamBuf->sgetn(reinterpret_cast<char *>(octets), n) != n) {
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        result = (result << 8) | octets[i];
    }
    *value = static_cast<std::int64_t>(result);
    return 0;
}

int readInt32Value(std::streambuf *streamBuf, std::int32_t *value, int n)
{
    // The tighter limit guarantees that the narrowing below loses nothing.
    if (n < 1 || n > 4) {
        return -1;
    }
    std::int64_t wide;
    if (readIntegerValue(streamBuf, &wide, n) != 0) {
        return -1;
    }
    *value = static_cast<std::int32_t>(wide);
    return 0;
}

// ---------------------------------------------------------------------------
// REAL contents

int writeRealValue(std::streambuf *streamBuf, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((1ULL << 52) - 1);
    // Both zeros are written as length 0 with no contents, which 'readRealValue' turns back into
    // +0.0.
    if (biased == 0 && fraction == 0) {
        return putOctet(streamBuf, 0x00);
    }
    if (biased == 0x7FF) {
        // Every NaN becomes the one octet 42, so its sign and payload are not carried; the reader
        // rebuilds a fixed quiet NaN.
        return putSingleOctetReal(streamBuf, fraction != 0 ? 0x42 : negative ? 0x41 : 0x40);
    }
    // Restates the double as an integer times a power of two. Normals regain their implied leading
    // 1 and subnormals do not. 1075 is the bias 1023 plus the 52 fraction bits.
    std::uint64_t mantissa = biased == 0 ? fraction : fraction | (1ULL << 52);
    std::int32_t exponent = biased == 0 ? -1074 : biased - 1075;
    // The mantissa is not zero here, both zeros having returned above. Removing trailing zeros
    // gives the shortest form: -2.5 becomes 5 x 2^-1, written as 03 C0 FF 05.
    const int trailing = countTrailingZeros64(mantissa);
    mantissa >>= trailing;
    exponent += trailing;

    const int g = countIntegerOctets(exponent);
    const int h = countIntegerOctets(static_cast<std::int64_t>(mantissa));
    // The exponent lies between -1074 and 1023 and takes at most two octets, the 53-bit mantissa
    // at most seven. With the length and the first contents octet that makes 11.
    unsigned char octets[12];
    octets[0] = static_cast<unsigned char>(1 + g + h);
    // 80 marks the binary form with base 2 and scale 0. The low bits hold the exponent's octet
    // count less one, so one bit is enough for the two possible sizes.
    octets[1] = static_cast<unsigned char>(0x80 | (negative ? 0x40 : 0x00) | (g == 2 ? 0x01 : 0x00));
    storeBigEndian(octets + 2, static_cast<std::uint64_t>(static_cast<std::int64_t>(exponent)), g);
    storeBigEndian(octets + 2 + g, mantissa, h);
    return putOctets(streamBuf, octets, 2 + g + h);
}

int readRealValue(std::streambuf *streamBuf, double *value, int length)
{
    if (length < 0) {
        return -1;
    }
    if (length == 0) {
        storeBits(value, 0);
        return 0;
    }
    unsigned char first;
    if (takeOctet(streamBuf, &first) != 0) {
        return -1;
    }
    // The top bit selects the binary form. The octet is already consumed, so it is passed on,
    // while 'length' still includes it.
    if ((first & 0x80) != 0) {
        return readBinaryReal(streamBuf, value, length, first);
    }
    if (length != 1) {
        return -1;  // infinities and NaN take one octet; decimal forms are refused
    }
    switch (first) {
      case 0x40: storeBits(value, 0x7FF0000000000000ULL); return 0;
      case 0x41: storeBits(value, 0xFFF0000000000000ULL); return 0;
      case 0x42: storeBits(value, 0x7FF8000000000000ULL); return 0;
      default: return -1;
    }
}

// ---------------------------------------------------------------------------
// Character strings

long long remainingOctets(std::streambuf *streamBuf)
{
    // Measures by seeking to the end and back, so the read position is restored. A buffer that
    // cannot report its position or its end gives -1, which callers must tell apart from 0 octets
    // left.
    typedef std::streambuf::pos_type Pos;
    const Pos failed = Pos(std::streambuf::off_type(-1));
    const Pos current = streamBuf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (current == failed) {
        return -1;
    }
    const Pos end = streamBuf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (end == failed) {
        return -1;
    }
    streamBuf->pubseekpos(current, std::ios_base::in);
    return static_cast<long long>(end - current);
}

namespace berutil_detail {

// Null options mean the decoder's default here, so a primitive called without a record behaves
// like one given the default record.
bool keepsDefaultForEmptyString(const BerDecoderOptions *options)
{
    return options ? options->DefaultEmptyStrings : BerDecoderOptions::k_DEFAULT_DEFAULT_EMPTY_STRINGS;
}

void warnEmptyStringKeptOnce()
{
    // The body runs only when 'enter' grants it, and 'leave' follows the log call. The text is
    // passed as an argument of "%s", so nothing in it is taken as a format directive.
    for (qormt::OnceScope scope(&s_emptyStringWarningOnce); scope.enter();) {
        qors::logFormatted(
            qors::e_WARN, "groups/wyn/wynber/wynber_berutil", 1116, "%s",
            "[ORLAM_INTERNAL] The current process will decode an empty string as the default "
            "value for an element in the type currently being decoded.  This behavior is "
            "erroneous and will eventually be deprecated.  The owners of the current process "
            "should be contacted to audit it for dependence on this behavior.");
        scope.leave();
    }
}

}  // close namespace berutil_detail

// ---------------------------------------------------------------------------
// Date and time

int writeDatetimeWithOffset(std::streambuf                  *streamBuf,
                            const pimt::DatetimeWithOffset &value,
                            const BerEncoderOptions         *options)
{
    // Checked before the form is chosen, so both forms refuse the same values and nothing has been
    // written yet when they do.
    if (!hasValidDate(value.localDatetime()) || value.offset() < k_MIN_OFFSET ||
        value.offset() > k_MAX_OFFSET) {
        return -1;
    }
    if (options && options->EncodeDateAndTimeTypesAsBinary) {
        return writeDatetimeWithOffsetBinary(streamBuf, value);
    }
    pimt::Iso8601Options isoOptions;
    // Without a record the text gets six fraction digits. An encode in progress passes a record,
    // whose default is 3, so the two cases write different texts for the same value.
    isoOptions.setPrecision(options ? options->DatetimeFractionalSecondPrecision : 6);
    char text[38];
    const int n = pimt::generateIso8601(text, sizeof text, value, isoOptions);
    // The text is built in memory first, so a failure or a result longer than the buffer leaves
    // the stream untouched.
    if (n < 0 || n > static_cast<int>(sizeof text)) {
        return -1;  // a value the text form cannot carry (24:00 with an offset)
    }
    if (writeLengthOctets(streamBuf, n) != 0) {
        return -1;
    }
    return putOctets(streamBuf, text, n);
}

int readDatetimeWithOffset(std::streambuf          *streamBuf,
                           pimt::DatetimeWithOffset *value,
                           int                       length,
                           const BerDecoderOptions  *)
{
    // The length alone tells the forms apart. The binary form needs at most 9 octets, two for the
    // offset and seven for the milliseconds of year 9999. Lengths of zero or less go to the binary
    // reader, which refuses them.
    return length < 10 ? readDatetimeWithOffsetBinary(streamBuf, value, length)
                       : readDatetimeWithOffsetText(streamBuf, value, length);
}

int readDatetimeWithOffsetText(std::streambuf *streamBuf, pimt::DatetimeWithOffset *value, int length)
{
    if (length <= 0) {
        return -1;
    }
    // Up to 31 octets are parsed from the stack; 32 or more go through the vector below. The
    // parser is given the length, so no terminator is added.
    if (length < 32) {
        char text[32];
        if (streamBuf->sgetn(text, length) != length) {
            return -1;
        }
        return pimt::parseIso8601(value, text, length);
    }
    std::vector<char, DefaultAllocatorAdaptor<char> > text;
    if (readOctetRun(streamBuf, length, &text) != 0) {
        return -1;
    }
    return pimt::parseIso8601(value, text.data(), length);
}

int readDatetimeWithOffsetBinary(std::streambuf *streamBuf, pimt::DatetimeWithOffset *value, int length)
{
    if (length <= 0) {
        return -1;
    }
    int offset = 0;
    int millisecondOctets = length;
    // Lengths 1 to 6 are milliseconds alone, with offset 0. From 7 on, the first two octets are
    // the offset, so 7 octets mean five of milliseconds.
    if (length >= 7) {
        std::int16_t stored;
        if (readTwoOctets(streamBuf, &stored) != 0) {
            return -1;
        }
        // An offset out of range also resets '*value' to a default object, whereas the other
        // failures here leave it as it was.
        if (stored < k_MIN_OFFSET || stored > k_MAX_OFFSET) {
            *value = pimt::DatetimeWithOffset();
            return -1;
        }
        offset = stored;
        millisecondOctets = length - 2;
    }
    pimt::Datetime datetime;
    if (readDatetimeBinary(streamBuf, &datetime, millisecondOctets) != 0) {
        return -1;
    }
    *value = pimt::DatetimeWithOffset(datetime, offset);
    return 0;
}

int readDatetimeBinary(std::streambuf *streamBuf, pimt::Datetime *value, int length)
{
    std::int64_t milliseconds;
    if (readIntegerValue(streamBuf, &milliseconds, length) != 0) {
        return -1;
    }
    // Division truncates toward zero, so a moment before the epoch leaves a negative rest.
    // Borrowing one day corrects it: -1 ms gives day -1 and rest 86399999, which is 2019-12-31
    // 23:59:59.999.
    std::int64_t days = milliseconds / k_MILLISECONDS_PER_DAY;
    std::int64_t rest = milliseconds % k_MILLISECONDS_PER_DAY;
    if (rest < 0) {
        rest += k_MILLISECONDS_PER_DAY;
        --days;
    }
    const std::int64_t dayNumber = days + k_EPOCH_DAY_NUMBER;
    // Tested in 64 bits, before the day number is narrowed to int for the calendar conversion.
    if (dayNumber < 1 || dayNumber > pimt::ProlepticCalendar::ymdToDayNumber(9999, 12, 31)) {
        return -1;
    }
    int year, month, day;
    pimt::ProlepticCalendar::dayNumberToYmd(&year, &month, &day, static_cast<int>(dayNumber));
    const int ms = static_cast<int>(rest);
    pimt::Datetime result;
    // Splits the rest of the day into fields: 45296789 ms is 12:34:56.789. Microseconds are 0
    // because the binary form has none. The result is assigned to '*value' only once it proves
    // valid.
    if (result.assignIfValid(year, month, day, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                             ms % 1000, 0) != 0) {
        return -1;
    }
    *value = result;
    return 0;
}

int writeDatetimeWithOffsetBinary(std::streambuf *streamBuf, const pimt::DatetimeWithOffset &value)
{
    const int offset = value.offset();
    // Offset 0 takes the form without an offset, which saves octets and reads back the same, since
    // the reader assumes 0 for short lengths.
    if (offset == 0) {
        return writeDatetimeBinary(streamBuf, value.localDatetime());
    }
    if (!hasBinaryDate(value.localDatetime()) || offset < k_MIN_OFFSET || offset > k_MAX_OFFSET) {
        return -1;
    }
    // The local date-time is stored as it stands, not shifted by the offset; the reader pairs the
    // two again in the same way.
    return writeBinaryWithOffset(streamBuf, millisecondsSinceBerEpoch(value.localDatetime()), offset);
}

int writeDatetimeBinary(std::streambuf *streamBuf, const pimt::Datetime &value)
{
    if (!hasBinaryDate(value)) {
        return -1;
    }
    const std::int64_t milliseconds = millisecondsSinceBerEpoch(value);
    const int n = countIntegerOctets(milliseconds);
    // Seven octets of bare milliseconds would be read as an offset and five octets. Late dates, up
    // to year 9999, need seven, so they are written with an explicit offset of 0 and length 9.
    if (n >= 7) {
        return writeBinaryWithOffset(streamBuf, milliseconds, 0);
    }
    if (writeLengthOctets(streamBuf, n) != 0) {
        return -1;
    }
    return writeIntegerOctets(streamBuf, milliseconds, n);
}

std::int64_t millisecondsSinceBerEpoch(const pimt::Datetime &value)
{
    int year, month, day;
    value.getYearMonthDay(&year, &month, &day);
    // The day number is recomputed from year, month and day in the proleptic calendar, because the
    // epoch is counted in it and 'readDatetimeBinary' converts back through it.
    const std::int64_t days = pimt::ProlepticCalendar::ymdToDayNumber(year, month, day) -
                              static_cast<std::int64_t>(k_EPOCH_DAY_NUMBER);
    std::uint64_t microseconds = value.timeOfDay().microsecondsSinceMidnight();
    // The end-of-day time counts as midnight at the start of the same date, so the date is kept
    // rather than moved to the next day.
    if (microseconds == pimt::Time::k_END_OF_DAY) {
        microseconds = 0;
    }
    // Microseconds below a full millisecond are cut off, not rounded, so the time cannot spill
    // into the next day.
    return days * k_MILLISECONDS_PER_DAY + static_cast<std::int64_t>(microseconds / 1000);
}

// ---------------------------------------------------------------------------
// Small helpers

int writeFillOctets(std::streambuf *streamBuf, char octet, int n)
{
    // The upper limit is the size of the local array; n = 0 is allowed and writes nothing.
    if (n < 0 || n > 8) {
        return -1;
    }
    char octets[8];
    std::memset(octets, octet, sizeof octets);
    return putOctets(streamBuf, octets, n);
}

// High octet first. A negative offset arrives as its two's complement: -300 is FED4 and goes out
// as FE D4.
int writeTwoOctets(std::streambuf *streamBuf, std::uint16_t value)
{
    const unsigned char octets[2] = {static_cast<unsigned char>(value >> 8),
                                     static_cast<unsigned char>(value & 0xFF)};
    return putOctets(streamBuf, octets, 2);
}

// The octets are joined as unsigned and then viewed as signed, so FE D4 gives -300 again. '*value'
// is untouched when either octet is missing.
int readTwoOctets(std::streambuf *streamBuf, std::int16_t *value)
{
    unsigned char high;
    unsigned char low;
    if (takeOctet(streamBuf, &high) != 0 || takeOctet(streamBuf, &low) != 0) {
        return -1;
    }
    *value = static_cast<std::int16_t>(static_cast<std::uint16_t>((high << 8) | low));
    return 0;
}

// Returns static text that is never null. Only the fallback may begin with '(', because the
// encoder's diagnostics use that character to detect an unknown number.
const char *universalTagName(int tagNumber)
{
    switch (tagNumber) {
      case BerUniversalTagNumber::e_BOOL: return "BOOL";
      case BerUniversalTagNumber::e_INT: return "INT";
      case BerUniversalTagNumber::e_OCTET_STRING: return "OCTET_STRING";
      case BerUniversalTagNumber::e_REAL: return "REAL";
      case BerUniversalTagNumber::e_ENUMERATION: return "ENUMERATION";
      case BerUniversalTagNumber::e_UTF8_STRING: return "UTF8_STRING";
      case BerUniversalTagNumber::e_SEQUENCE: return "SEQUENCE";
      case BerUniversalTagNumber::e_VISIBLE_STRING: return "VISIBLE_STRING";
      default: return "(* UNKNOWN *)";
    }
}

int countTrailingZeros64(std::uint64_t value)
{
    // Without this case the loop would never end, as zero has no set bit to stop at.
    if (value == 0) {
        return 64;
    }
    int count = 0;
    while ((value & 1) == 0) {
        value >>= 1;
        ++count;
    }
    return count;
}

}  // close namespace wynber
}  // close namespace VantrelLP
