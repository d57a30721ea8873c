// pimt_datetime.h                                                    -*-C++-*-
#ifndef INCLUDED_PIMT_DATETIME
#define INCLUDED_PIMT_DATETIME

// A date and a time of day to the microsecond in one unsigned 64-bit word,
// in the 'PosixCalendar' (Julian through 1752-09-02, Gregorian from
// 1752-09-14):
//
//   bit 63        representation flag, set in every value made here
//   bits 37..62   day number minus 1 (0 is 0001-01-01)
//   bits 0..36    microseconds since midnight, 0 to 86,400,000,000; the
//                 last value is 24:00:00.000000, valid on every date
//
// The default value is 0001-01-01 at 24:00:00.000000. A word whose bit 63 is
// clear is the legacy form (low 32 bits the 1-based day number, high 32 bits
// the milliseconds since midnight): every read goes through 'checkedValue',
// which raises the invalid-Datetime review for it and returns the current
// form. A read does not rewrite the word; a copy stores the converted word.

#include <pimt_time.h>

#include <cstdint>
#include <iosfwd>

namespace VantrelLP {
namespace pimt {

// A date and time of day; a plain value.
class Datetime {
  public:
    enum : std::uint64_t {
        k_CURRENT_FORM = 1ULL << 63,
        k_DAY_SHIFT = 37,
        k_DAY_MASK = (1ULL << 26) - 1,
        k_TIME_MASK = (1ULL << 37) - 1
    };

    // Makes 0001-01-01T24:00:00.000000.
    Datetime() noexcept : d_value(k_CURRENT_FORM | Time::k_END_OF_DAY) {}

    // Copies 'other', storing its word in the current form.
    Datetime(const Datetime &other) : d_value(other.checkedValue()) {}
    Datetime &operator=(const Datetime &other)
    {
        d_value = other.checkedValue();
        return *this;
    }

    // Returns a Datetime holding 'word' exactly as stored, in either form.
    static Datetime fromStoredWord(std::uint64_t word) noexcept;

    // Returns true when the fields make a valid Datetime: a date valid in the
    // 'PosixCalendar' and either hour 0-23, minute 0-59, second 0-59,
    // millisecond 0-999 and microsecond 0-999, or hour 24 with all other
    // time fields 0.
    static bool isValid(int year, int month, int day, int hour, int minute, int second,
                        int millisecond, int microsecond);

    // Sets the value from valid fields and returns 0; otherwise returns -1
    // and leaves the value unchanged.
    int assignIfValid(int year, int month, int day, int hour = 0, int minute = 0,
                      int second = 0, int millisecond = 0, int microsecond = 0);

    // Returns the word in the current form (see the banner).
    std::uint64_t checkedValue() const;

    // Returns the day number (1 is 0001-01-01).
    int dayNumber() const;

    // Loads the calendar date.
    void getYearMonthDay(int *year, int *month, int *day) const;

    // Return one part of the calendar date.
    int year() const;
    int month() const;
    int day() const;

    // Returns the time of day; 24:00 stays 24:00.
    Time timeOfDay() const;

    // Loads the fields of the time of day (hour 24 for 24:00).
    void getTime(int *hour, int *minute, int *second, int *millisecond, int *microsecond) const;

    // Returns (day number - 1) x 86,400,000,000 + the microseconds of the
    // day, where 24:00 counts as the start of the same day.
    std::int64_t microsecondsSinceEpoch() const;

    // Writes the value as, for example, "05MAR2024_13:45:07.123456" with
    // 'precision' (0 to 6) fraction digits, cut to 'size' - 1 characters and
    // terminated, and returns the length of the whole text.
    int format(char *buffer, int size, int precision) const;

    // Writes the value at precision 6 with the indentation of 'level' and
    // 'spacesPerLevel' and, unless 'spacesPerLevel' is negative, a newline.
    // Returns 'stream'.
    std::ostream &print(std::ostream &stream, int level = 0, int spacesPerLevel = 4) const;

  private:
    explicit Datetime(std::uint64_t word) noexcept : d_value(word) {}

    std::uint64_t d_value;
};

// Values are equal when their current-form words are.
bool operator==(const Datetime &a, const Datetime &b);
bool operator!=(const Datetime &a, const Datetime &b);

// Prints 'value' on one line without indentation or newline.
std::ostream &operator<<(std::ostream &stream, const Datetime &value);

}  // close namespace pimt
}  // close namespace VantrelLP

#endif
