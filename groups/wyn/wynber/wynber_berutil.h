// wynber_berutil.h                                                   -*-C++-*-
#ifndef INCLUDED_WYNBER_BERUTIL
#define INCLUDED_WYNBER_BERUTIL

// The free routines that write and read the octets of BER elements on a
// stream buffer: identifier, length and end-of-contents octets, INTEGER and
// REAL contents, character strings, and date-times either as ISO 8601 text
// or in this system's binary millisecond form (milliseconds since
// 2020-01-01T00:00:00.000 in the proleptic Gregorian calendar, with an
// optional 16-bit offset in minutes). The routines keep no state.
//
// Every routine returns 0 on success and -1 on failure (the date-time
// readers return the parser's non-zero result) and throws nothing of its
// own; a failed allocation surfaces as 'std::bad_alloc'. A writer that fails
// part-way leaves what it wrote; a reader that fails part-way has consumed
// what it took. Readers write their outputs only on success; the readers of
// identifier, length and end-of-contents octets add every octet they take to
// the caller's octet count.
//
// Readers never let the input choose how much memory they take: a string, a
// text date-time or an octet string whose declared length exceeds the octets
// left in the stream buffer fails before anything is allocated (when the
// buffer can tell; when it cannot, the target grows only with octets
// actually read).

#include <wynber_berconstants.h>

#include <pimt_datetime.h>
#include <pimt_datetimewithoffset.h>

#include <cstddef>
#include <cstdint>
#include <streambuf>

namespace VantrelLP {
namespace wynber {

struct BerDecoderOptions;
struct BerEncoderOptions;

// ---------------------------------------------------------------------------
// Identifier, length and end-of-contents octets

// Writes the identifier octets of ('tagClass', 'tagForm', 'tagNumber'):
// one octet for numbers 0 to 30, else 0x1F and the number in base 128. A
// negative number fails with nothing written.
int writeIdentifierOctets(std::streambuf *streamBuf, int tagClass, int tagForm, int tagNumber);

// Reads identifier octets. Accepts redundant long forms; fails at the end of
// the stream, after five continuation octets, and for a tag number above
// 2^31 - 1.
int readIdentifierOctets(std::streambuf *streamBuf,
                         int            *tagClass,
                         int            *tagForm,
                         int            *tagNumber,
                         int            *octetCount);

// Writes the definite 'length' (0 to 127 in one octet, else 0x80 | n and n
// big-endian octets); a negative length fails.
int writeLengthOctets(std::streambuf *streamBuf, int length);

// Writes the indefinite length octet 0x80.
int writeIndefiniteLength(std::streambuf *streamBuf);

// Reads a length: -1 for the indefinite form. Fails for more than four
// length octets and for a four-octet length of 2^31 or more.
int readLengthOctets(std::streambuf *streamBuf, int *length, int *octetCount);

// Writes the end-of-contents octets 00 00.
int writeEndOfContents(std::streambuf *streamBuf);

// Adds 2 to 'octetCount' and reads two octets that must both be 0x00.
int readEndOfContents(std::streambuf *streamBuf, int *octetCount);

// ---------------------------------------------------------------------------
// INTEGER contents

// Returns the minimal number of two's-complement octets of 'value' (1 to 4,
// or 1 to 8 for the 64-bit form).
int countIntegerOctets(std::int32_t value);
int countIntegerOctets(std::int64_t value);

// Writes the 'n' low-order octets of 'value', most significant first; 'n'
// outside 1 to 4 (1 to 8 for the 64-bit form) fails with nothing written.
int writeIntegerOctets(std::streambuf *streamBuf, std::int32_t value, int n);
int writeIntegerOctets(std::streambuf *streamBuf, std::int64_t value, int n);

// Writes the length octet and the minimal contents of 'value'.
int writeInt32Value(std::streambuf *streamBuf, std::int32_t value);

// Reads a signed big-endian integer of 'n' octets (1 to 8; 1 to 4 for the
// 32-bit form); any other 'n' fails with nothing read.
int readIntegerValue(std::streambuf *streamBuf, std::int64_t *value, int n);
int readInt32Value(std::streambuf *streamBuf, std::int32_t *value, int n);

// ---------------------------------------------------------------------------
// REAL contents, computed on the bits of the double

// Writes the length octet and the REAL contents of 'value': zero (of either
// sign) as 00, the infinities as 01 40 and 01 41, every NaN as 01 42, any
// other value in binary form, base 2, with an odd mantissa.
int writeRealValue(std::streambuf *streamBuf, double value);

// Reads REAL contents of 'length' octets: +0.0 for none, the single octets
// 0x40, 0x41, 0x42 (alone), and the binary form in bases 2, 8 and 16 with
// any scale factor and exponent format. Decimal forms, minus zero, values
// that a double cannot hold exactly and the reserved base fail.
int readRealValue(std::streambuf *streamBuf, double *value, int length);

// ---------------------------------------------------------------------------
// Character strings and octet runs

// Returns the number of octets left in 'streamBuf', or -1 when the buffer
// cannot tell.
long long remainingOctets(std::streambuf *streamBuf);

// Reads exactly 'length' octets into the empty 'container' (a string or a
// vector of char): fails without allocating when fewer octets are known to
// remain, and otherwise grows the container only with octets read.
template <class Container>
int readOctetRun(std::streambuf *streamBuf, int length, Container *container);

// Reads character-string contents of 'length' octets into 'value' (any
// 'std::basic_string' of char). A zero length empties the string, or, with
// 'DefaultEmptyStrings' set (also when 'options' is null), keeps its value
// and logs a warning once per process if that value is not empty. A negative
// length, or fewer octets than declared, fails with 'value' unchanged.
template <class String>
int readStringValue(std::streambuf          *streamBuf,
                    String                  *value,
                    int                      length,
                    const BerDecoderOptions *options);

// ---------------------------------------------------------------------------
// Date and time

// Checks 'value' (date 0001-01-01 to 9999-12-31, offset -1439 to 1439) and
// writes its length and contents: binary when 'options' asks for it, else
// ISO 8601 text with the options' fraction precision (6 without options).
int writeDatetimeWithOffset(std::streambuf                  *streamBuf,
                            const pimt::DatetimeWithOffset &value,
                            const BerEncoderOptions         *options = nullptr);

// Reads 'length' contents octets: binary below 10, ISO 8601 text otherwise.
int readDatetimeWithOffset(std::streambuf          *streamBuf,
                           pimt::DatetimeWithOffset *value,
                           int                       length,
                           const BerDecoderOptions  *options);

// Reads and parses 'length' octets of ISO 8601 text.
int readDatetimeWithOffsetText(std::streambuf *streamBuf, pimt::DatetimeWithOffset *value, int length);

// Reads the binary form: from 7 octets on, the offset in the first two
// (out of -1439 to 1439: 'value' becomes the default and the read fails),
// then the milliseconds.
int readDatetimeWithOffsetBinary(std::streambuf *streamBuf, pimt::DatetimeWithOffset *value, int length);

// Reads 'length' octets of milliseconds since the epoch into 'value'.
int readDatetimeBinary(std::streambuf *streamBuf, pimt::Datetime *value, int length);

// Writes the length and the binary contents of 'value' with its offset.
int writeDatetimeWithOffsetBinary(std::streambuf *streamBuf, const pimt::DatetimeWithOffset &value);

// Writes the length and the binary contents of 'value' without offset.
int writeDatetimeBinary(std::streambuf *streamBuf, const pimt::Datetime &value);

// Returns the milliseconds from the epoch to 'value' (24:00 counts as the
// start of its day); 'value' must have a valid date.
std::int64_t millisecondsSinceBerEpoch(const pimt::Datetime &value);

// ---------------------------------------------------------------------------
// Small helpers

// Writes 'n' (0 to 8) copies of 'octet' as one run.
int writeFillOctets(std::streambuf *streamBuf, char octet, int n);

// Writes the high octet of 'value', then its low octet.
int writeTwoOctets(std::streambuf *streamBuf, std::uint16_t value);

// Reads two octets, high octet first.
int readTwoOctets(std::streambuf *streamBuf, std::int16_t *value);

// Returns the display name of universal tag 'tagNumber', "(* UNKNOWN *)" for
// numbers without one.
const char *universalTagName(int tagNumber);

// Returns the number of trailing zero bits of 'value', 64 for zero.
int countTrailingZeros64(std::uint64_t value);

// ---------------------------------------------------------------------------
// Implementation details

namespace berutil_detail {

// Logs the empty-string warning the first time it is called in the process.
void warnEmptyStringKeptOnce();

// Returns whether a zero-length string keeps its value under 'options'.
bool keepsDefaultForEmptyString(const BerDecoderOptions *options);

}  // close namespace berutil_detail

template <class Container>
int readOctetRun(std::streambuf *streamBuf, int length, Container *container)
{
    if (length < 0) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    const long long available = streamBuf->in_avail();
    if (available < length) {
        const long long remaining = remainingOctets(streamBuf);
        if (remaining >= 0 && remaining < length) {
            return -1;
        }
        if (remaining < 0) {
            // The buffer cannot tell: grow only with what actually arrives.
            char chunk[1024];
            for (int left = length; left > 0;) {
                const int n = left < 1024 ? left : 1024;
                if (streamBuf->sgetn(chunk, n) != n) {
                    return -1;
                }
                container->insert(container->end(), chunk, chunk + n);
                left -= n;
            }
            return 0;
        }
    }
    container->resize(static_cast<std::size_t>(length));
    return streamBuf->sgetn(&(*container)[0], length) == length ? 0 : -1;
}

template <class String>
int readStringValue(std::streambuf          *streamBuf,
                    String                  *value,
                    int                      length,
                    const BerDecoderOptions *options)
{
    if (length < 0) {
        return -1;
    }
    if (length == 0) {
        if (!berutil_detail::keepsDefaultForEmptyString(options)) {
            value->clear();
        }
        else if (!value->empty()) {
            berutil_detail::warnEmptyStringKeptOnce();
        }
        return 0;
    }
    String text(value->get_allocator());
    if (readOctetRun(streamBuf, length, &text) != 0) {
        return -1;
    }
    value->swap(text);
    return 0;
}

}  // close namespace wynber
}  // close namespace VantrelLP

#endif
