// pimt_datetimespan.cpp                                              -*-C++-*-
#include <pimt_datetimespan.h>

namespace VantrelLP {
namespace pimt {

// Builds and adjusts a span by passing each change through assignNormalized, which folds excess
// microseconds into days and makes both signs agree.
DatetimeSpan::DatetimeSpan(std::int64_t days, std::int64_t microseconds) noexcept
: d_days(0), d_microseconds(0)
{
    assignNormalized(days, microseconds);
}

void DatetimeSpan::assignNormalized(std::int64_t days, std::int64_t microseconds) noexcept
{
    const std::int64_t perDay = k_MICROSECONDS_PER_DAY;
    std::int64_t d = days + microseconds / perDay;
    std::int64_t r = microseconds % perDay;
    // Borrows a day when the signs differ: 1 day and -1 microsecond become 0 days and
    // 86,399,999,999.
    if (d > 0 && r < 0) {
        --d;
        r += perDay;
    }
    else if (d < 0 && r > 0) {
        ++d;
        r -= perDay;
    }
    d_days = static_cast<int>(d);
    d_microseconds = r;
}

void DatetimeSpan::addSeconds(std::int64_t seconds) noexcept
{
    // Whole days go first, which keeps the microsecond product below one day.
    const std::int64_t d = seconds / 86400;
    const std::int64_t r = seconds - d * 86400;
    assignNormalized(d_days + d, d_microseconds + r * 1000000);
}

}  // close namespace pimt
}  // close namespace VantrelLP
