// pimt_datetimewithoffset.cpp                                        -*-C++-*-
#include <pimt_datetimewithoffset.h>

#include <pimsb_fixedmemoutstreambuf.h>
#include <pimu_blockprinter.h>

#include <cstdio>
#include <cstring>
#include <ostream>

namespace VantrelLP {
namespace pimt {

// Checks, prints and compares local times that carry an offset in minutes. Printing first composes
// date, time and offset into a fixed local buffer, then sends that text to the caller's stream
// between the block printer's opening and closing.
bool DatetimeWithOffset::isValid(const Time &timeOfDay, int offset)
{
    if (offset < k_MIN_OFFSET || offset > k_MAX_OFFSET) {
        return false;
    }
    return offset == 0 || !timeOfDay.isEndOfDay();
}

namespace {

// Composes the Datetime and the offset ("+0530", or "+XX05" beyond 99
// hours) as one terminated text in 'buffer' of 'size' bytes.
void composeText(char *buffer, std::size_t size, const DatetimeWithOffset &value)
{
    pimsb::FixedMemOutStreamBuf streamBuf(buffer, size);
    std::ostream out(&streamBuf);
    out << value.localDatetime();

    // Widened before negation, so even the smallest int has a magnitude; -330 gives 5 hours and 30
    // minutes, printed as "-0530".
    const long long offset = value.offset();
    const long long magnitude = offset < 0 ? -offset : offset;
    const char sign = offset < 0 ? '-' : '+';
    const long long hours = magnitude / 60;
    const int minutes = static_cast<int>(magnitude % 60);
    char text[16];
    if (hours > 99) {
        std::snprintf(text, sizeof text, "%cXX%02d", sign, minutes);
    }
    else {
        std::snprintf(text, sizeof text, "%c%02d%02d", sign, static_cast<int>(hours), minutes);
    }
    out << text;
    out.put('\0');
    // Ends the text inside the buffer whatever the stream wrote, so 'size' must be at least 1.
    buffer[size - 1] = '\0';
}

}  // close unnamed namespace

std::ostream &DatetimeWithOffset::print(std::ostream &stream, int level, int spacesPerLevel) const
{
    if (stream.bad()) {
        return stream;
    }
    char text[64];
    // Composed on a separate stream, so the caller's format flags do not reach the date and time.
    composeText(text, sizeof text, *this);
    pimu::BlockPrinter printer(stream, level, spacesPerLevel);
    printer.printOpening(true);
    stream << text;
    printer.printClosing(true);
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const DatetimeWithOffset &value)
{
    return value.print(stream, 0, -1);
}

bool operator==(const DatetimeWithOffset &a, const DatetimeWithOffset &b)
{
    // Compares the parts, not the instant: 12:00+0000 and 13:00+0100 are unequal.
    return a.localDatetime() == b.localDatetime() && a.offset() == b.offset();
}

bool operator!=(const DatetimeWithOffset &a, const DatetimeWithOffset &b)
{
    return !(a == b);
}

}  // close namespace pimt
}  // close namespace VantrelLP
