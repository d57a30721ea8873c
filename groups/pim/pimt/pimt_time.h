// pimt_time.h                                                        -*-C++-*-
#ifndef INCLUDED_PIMT_TIME
#define INCLUDED_PIMT_TIME

// A time of day to the microsecond in one 64-bit word: bit 38 set in the
// current form, bits 0 to 36 the microseconds since midnight, 0 to
// 86,400,000,000 (the last is 24:00:00.000000, the default). A word below
// 2 to the power 38 is the legacy form, milliseconds since midnight; reading
// it raises the invalid-Time review and uses the converted value.

#include <pimt_datetimespan.h>

#include <cstdint>

namespace VantrelLP {
namespace pimt {

// A time of day; a plain value.
class Time {
  public:
    enum : std::uint64_t {
        k_CURRENT_FORM = 1ULL << 38,
        k_MICROSECONDS_MASK = (1ULL << 37) - 1,
        k_END_OF_DAY = 86400000000ULL  // 24:00:00.000000
    };

    // Makes 24:00:00.000000.
    Time() noexcept : d_value(k_CURRENT_FORM | k_END_OF_DAY) {}

    // Returns the time 'microseconds' after midnight; expects 0 to
    // 86,400,000,000.
    static Time fromMicrosecondsSinceMidnight(std::uint64_t microseconds) noexcept;

    // Returns a Time holding 'word' exactly as stored, in either form.
    static Time fromStoredWord(std::uint64_t word) noexcept;

    // Returns the microseconds since midnight (86,400,000,000 for 24:00); a
    // legacy word goes through 'legacyMicroseconds'.
    std::uint64_t microsecondsSinceMidnight() const;

    // Raises the invalid-Time review and returns the legacy word's
    // milliseconds times 1000.
    std::uint64_t legacyMicroseconds() const;

    // Loads the fields of the time (hour 24 for 24:00).
    void getTime(int *hour, int *minute, int *second, int *millisecond, int *microsecond) const;

    // Returns true for 24:00:00.000000.
    bool isEndOfDay() const { return microsecondsSinceMidnight() == k_END_OF_DAY; }

    // Adds 'minutes', wrapping within the day (24:00 counts as 00:00 and never
    // results), and returns the signed number of day boundaries crossed.
    int shiftMinutes(int minutes);

  private:
    explicit Time(std::uint64_t word) noexcept : d_value(word) {}

    std::uint64_t d_value;
};

// Returns 'a' minus 'b' as a normalised span; 24:00 counts as 00:00.
DatetimeSpan operator-(const Time &a, const Time &b);

bool operator==(const Time &a, const Time &b);
bool operator!=(const Time &a, const Time &b);

}  // close namespace pimt
}  // close namespace VantrelLP

#endif
