// pimt_datetimewithoffset.h                                          -*-C++-*-
#ifndef INCLUDED_PIMT_DATETIMEWITHOFFSET
#define INCLUDED_PIMT_DATETIMEWITHOFFSET

// A local date and time with its offset from UTC in minutes (local time =
// UTC + offset). Valid when the offset lies in -1439 to 1439 and, when the
// time of day is 24:00:00.000000, the offset is 0. The default value is the
// default 'Datetime' with offset 0. Nothing converts to UTC.

#include <pimt_datetime.h>

#include <iosfwd>

namespace VantrelLP {
namespace pimt {

// A Datetime with its offset; a plain value.
class DatetimeWithOffset {
  public:
    enum { k_MIN_OFFSET = -1439, k_MAX_OFFSET = 1439 };

    // Makes the default Datetime with offset 0.
    DatetimeWithOffset() noexcept : d_localDatetime(), d_offset(0) {}

    // Makes 'localDatetime' with 'offset' minutes east of UTC (unchecked).
    DatetimeWithOffset(const Datetime &localDatetime, int offset)
    : d_localDatetime(localDatetime), d_offset(offset)
    {
    }

    // Returns true when 'offset' and 'timeOfDay' make a valid value.
    static bool isValid(const Time &timeOfDay, int offset);

    // Returns true when this value is valid.
    bool isValid() const { return isValid(d_localDatetime.timeOfDay(), d_offset); }

    const Datetime &localDatetime() const noexcept { return d_localDatetime; }
    int offset() const noexcept { return d_offset; }

    void setLocalDatetime(const Datetime &value) { d_localDatetime = value; }
    void setOffset(int offset) noexcept { d_offset = offset; }

    // Writes, for example, "05MAR2024_13:45:07.123456-0530" (the offset as
    // sign, hours and minutes, or "XX" for more than 99 hours) with the
    // indentation of 'level' and 'spacesPerLevel' and, unless
    // 'spacesPerLevel' is negative, a newline. Writes nothing to a bad
    // stream. Returns 'stream'.
    std::ostream &print(std::ostream &stream, int level = 0, int spacesPerLevel = 4) const;

  private:
    Datetime d_localDatetime;
    int d_offset;
};

bool operator==(const DatetimeWithOffset &a, const DatetimeWithOffset &b);
bool operator!=(const DatetimeWithOffset &a, const DatetimeWithOffset &b);

// Prints 'value' on one line without indentation or newline.
std::ostream &operator<<(std::ostream &stream, const DatetimeWithOffset &value);

}  // close namespace pimt
}  // close namespace VantrelLP

#endif
