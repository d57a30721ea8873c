// pimt_datetimespan.h                                                -*-C++-*-
#ifndef INCLUDED_PIMT_DATETIMESPAN
#define INCLUDED_PIMT_DATETIMESPAN

// A signed span of days and microseconds, used for carries between date and
// time values. Kept normalised: the magnitude of the microseconds is below
// one day, and when the days are not 0 the microseconds are 0 or have the
// sign of the days.

#include <cstdint>

namespace VantrelLP {
namespace pimt {

// A normalised span of days and microseconds.
class DatetimeSpan {
  public:
    enum : std::int64_t { k_MICROSECONDS_PER_DAY = 86400000000LL };

    // Makes the zero span.
    DatetimeSpan() noexcept : d_days(0), d_microseconds(0) {}

    // Makes the span of 'days' plus 'microseconds', normalised.
    DatetimeSpan(std::int64_t days, std::int64_t microseconds) noexcept;

    // Sets the span to 'days' plus 'microseconds', normalised; the days are
    // kept in 32 bits.
    void assignNormalized(std::int64_t days, std::int64_t microseconds) noexcept;

    // Adds 'seconds' to the span, normalised.
    void addSeconds(std::int64_t seconds) noexcept;

    int days() const noexcept { return d_days; }
    std::int64_t microseconds() const noexcept { return d_microseconds; }

    // Returns the whole span in microseconds.
    std::int64_t totalMicroseconds() const noexcept
    {
        return d_days * static_cast<std::int64_t>(k_MICROSECONDS_PER_DAY) + d_microseconds;
    }

    bool isZero() const noexcept { return d_days == 0 && d_microseconds == 0; }

  private:
    int d_days;
    std::int64_t d_microseconds;
};

inline bool operator==(const DatetimeSpan &a, const DatetimeSpan &b) noexcept
{
    return a.days() == b.days() && a.microseconds() == b.microseconds();
}

inline bool operator!=(const DatetimeSpan &a, const DatetimeSpan &b) noexcept
{
    return !(a == b);
}

}  // close namespace pimt
}  // close namespace VantrelLP

#endif
