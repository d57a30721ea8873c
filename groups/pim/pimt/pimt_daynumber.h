// pimt_daynumber.h                                                   -*-C++-*-
#ifndef INCLUDED_PIMT_DAYNUMBER
#define INCLUDED_PIMT_DAYNUMBER

// A day number of the 'PosixCalendar': 1 (0001-01-01) to 3,652,061
// (9999-12-31).

namespace VantrelLP {
namespace pimt {

// A signed 32-bit day number that only moves within the valid range.
class DayNumber {
  public:
    enum { k_MIN = 1, k_MAX = 3652061 };

    // Makes the day number 'value' (unchecked).
    explicit DayNumber(int value = k_MIN) noexcept : d_value(value) {}

    // Returns true when 'value' lies in 1 to 3,652,061.
    static bool isValid(long long value) noexcept { return value >= k_MIN && value <= k_MAX; }

    // Adds 'days' and returns 0 when the sum lies in 1 to 3,652,061;
    // otherwise returns -1 and leaves the number unchanged. With 0 it checks
    // the number itself.
    int addIfValid(int days) noexcept
    {
        const long long sum = static_cast<long long>(d_value) + days;
        if (!isValid(sum)) {
            return -1;
        }
        d_value = static_cast<int>(sum);
        return 0;
    }

    int value() const noexcept { return d_value; }

  private:
    int d_value;
};

}  // close namespace pimt
}  // close namespace VantrelLP

#endif
