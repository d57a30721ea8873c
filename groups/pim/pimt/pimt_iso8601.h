// pimt_iso8601.h                                                     -*-C++-*-
#ifndef INCLUDED_PIMT_ISO8601
#define INCLUDED_PIMT_ISO8601

// The ISO 8601 text form of a 'DatetimeWithOffset', as the BER codec writes
// and reads it:
//
//   2024-03-05T14:07:09.123+01:00
//
// four-digit year, two-digit month and day, "T", two-digit hours, minutes and
// seconds, a fraction of 0 to 6 digits (cut, not rounded) and the offset
// ("+00:00" for 0). The text is the local date and time as written; nothing
// is converted to UTC. Both functions allocate nothing.

#include <pimt_datetimewithoffset.h>

namespace VantrelLP {
namespace pimt {

// The options of 'generateIso8601': the number of fraction digits.
class Iso8601Options {
  public:
    enum { k_DEFAULT_PRECISION = 3, k_MAX_PRECISION = 6 };

    Iso8601Options() noexcept : d_precision(k_DEFAULT_PRECISION) {}

    // Sets the number of fraction digits; a value outside 0 to 6 is taken
    // as the nearer bound.
    void setPrecision(int precision) noexcept
    {
        d_precision = precision < 0 ? 0 : precision > k_MAX_PRECISION ? k_MAX_PRECISION : precision;
    }

    int precision() const noexcept { return d_precision; }

  private:
    int d_precision;
};

// The longest text 'generateIso8601' writes (precision 6).
const int k_ISO8601_MAX_LENGTH = 32;

// Writes the text of 'value' into 'buffer': the first min('bufferLength',
// text length) characters, and a terminating NUL when the text is shorter
// than 'bufferLength'. Returns the length of the whole text: 25, plus the
// precision + 1 when the precision is above 0. A value that the parser would
// not read back (day number outside 1 to 3,652,061, offset outside -1439 to
// 1439, or 24:00 with a non-zero offset) is refused: nothing but a NUL (when
// 'bufferLength' > 0) is written and -1 returned.
int generateIso8601(char *buffer, int bufferLength, const DatetimeWithOffset &value,
                    const Iso8601Options &options = Iso8601Options());

// Parses the 'length' characters at 'text' (not necessarily terminated) and
// returns 0 with the value in '*result', or -1 with '*result' unchanged.
// Accepts "YYYY-MM-DDThh:mm:ss", "t" for "T", an optional fraction after "."
// or "," (at least one digit; ten significant, rounded half up to
// microseconds), a second of 60 (carried into the next minute), and an
// optional offset: "Z", "z", or a sign with hours below 24 and minutes below
// 60, with or without ":". Hour 24 requires zero minutes, seconds, fraction
// and offset. A carry past 9999-12-31T23:59:59.999999 fails.
int parseIso8601(DatetimeWithOffset *result, const char *text, int length);

}  // close namespace pimt
}  // close namespace VantrelLP

#endif
