// pimt_time.cpp                                                      -*-C++-*-
#include <pimt_time.h>

#include <qors_review.h>

#include <atomic>

namespace VantrelLP {
namespace pimt {
namespace {

// Implements a time of day held in one word, where reading goes through one function that
// recognises both stored forms. The field accessor, the difference and the comparisons take their
// microseconds from it, so a legacy operand raises the review each time it is read and its word
// stays as it was. Only 'shiftMinutes' rewrites the word, and it leaves the current form behind.
const std::int64_t k_PER_DAY = DatetimeSpan::k_MICROSECONDS_PER_DAY;

std::atomic<int> gInvalidTimeCount{0};  // the invalid-Time review site

// C++ division truncates toward zero, so a negative remainder means the quotient is one too high:
// -600,000,000 over one day has q = 0 and returns -1. Expects a positive 'd'.
std::int64_t floorDivide(std::int64_t n, std::int64_t d)
{
    const std::int64_t q = n / d;
    return n % d < 0 ? q - 1 : q;
}

// Microseconds of the day with 24:00 taken as 00:00.
std::int64_t reducedMicroseconds(const Time &time)
{
    return static_cast<std::int64_t>(time.microsecondsSinceMidnight() % k_PER_DAY);
}

}  // close unnamed namespace

Time Time::fromMicrosecondsSinceMidnight(std::uint64_t microseconds) noexcept
{
    return Time(k_CURRENT_FORM | (microseconds & k_MICROSECONDS_MASK));
}

Time Time::fromStoredWord(std::uint64_t word) noexcept
{
    return Time(word);
}

std::uint64_t Time::microsecondsSinceMidnight() const
{
    if (d_value < k_CURRENT_FORM) {
        return legacyMicroseconds();
    }
    return d_value & k_MICROSECONDS_MASK;
}

std::uint64_t Time::legacyMicroseconds() const
{
    qors::invokeReviewHandler(
        qors::ReviewFailure("detected invalid 'pimt::Time'; see TEAM 579660115",
                            "pimt_time",
                            203,
                            "R-INV",
                            qors::countReviewOccurrence(&gInvalidTimeCount)));
    return (d_value * 1000) & k_MICROSECONDS_MASK;
}

void Time::getTime(int *hour, int *minute, int *second, int *millisecond, int *microsecond) const
{
    const std::uint64_t t = microsecondsSinceMidnight();
    *hour = static_cast<int>(t / 3600000000ULL);
    *minute = static_cast<int>(t / 60000000ULL % 60);
    *second = static_cast<int>(t / 1000000ULL % 60);
    *millisecond = static_cast<int>(t / 1000 % 1000);
    *microsecond = static_cast<int>(t % 1000);
}

int Time::shiftMinutes(int minutes)
{
    std::int64_t t = reducedMicroseconds(*this);
    std::int64_t days = minutes / 1440;
    // Whole days were split off above, so this adds less than one day either way and the carry
    // below is -1, 0 or 1. From 00:10, -20 minutes gives t = -600,000,000, a carry of -1 and then
    // 23:50.
    t += static_cast<std::int64_t>(minutes % 1440) * 60000000;
    const std::int64_t carry = floorDivide(t, k_PER_DAY);
    t -= carry * k_PER_DAY;
    days += carry;
    d_value = k_CURRENT_FORM | static_cast<std::uint64_t>(t);
    return static_cast<int>(days);
}

DatetimeSpan operator-(const Time &a, const Time &b)
{
    return DatetimeSpan(0, reducedMicroseconds(a) - reducedMicroseconds(b));
}

// Unlike 'operator-', this keeps 24:00 and 00:00 apart: their difference is zero, yet they compare
// unequal.
bool operator==(const Time &a, const Time &b)
{
    return a.microsecondsSinceMidnight() == b.microsecondsSinceMidnight();
}

bool operator!=(const Time &a, const Time &b)
{
    return !(a == b);
}

}  // close namespace pimt
}  // close namespace VantrelLP
