// pimu_blockprinter.cpp                                              -*-C++-*-
#include <pimu_blockprinter.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace VantrelLP {
namespace pimu {

namespace {

// Writes bracketed, indented blocks and quoted values to a stream the caller supplies.
// BlockPrinter's constructor turns level and spacing into fixed fields; a caller then uses
// printOpening, indentMember before a member line, and printClosing, writing the member text
// itself in between. Indentation widths are computed in 64 bits and go out through writeBlanks in
// runs, while endLine decides from the sign of the spacing whether a newline follows.
const char k_PRINTER_BLANKS[] = "                                      ";    // 38
const char k_INDENT_BLANKS[]  = "                                        ";  // 40

// Returns the magnitude of 'value' without overflowing for the minimum.
std::int64_t magnitude(int value)
{
    return value < 0 ? -static_cast<std::int64_t>(value) : value;
}

// Writes 'count' blanks in runs taken from 'blanks' of 'runLength' blanks.
void writeBlanks(std::ostream &stream, std::int64_t count, const char *blanks,
                 std::int64_t runLength)
{
    // A count of zero or less writes nothing. Longer counts go out in pieces: 100 blanks with a
    // run length of 38 become 38, 38 and 24.
    while (count > 0) {
        std::int64_t run = count < runLength ? count : runLength;
        stream.write(blanks, static_cast<std::streamsize>(run));
        count -= run;
    }
}

// Writes 'count' blanks for the block printer.
void printerBlanks(std::ostream &stream, std::int64_t count)
{
    writeBlanks(stream, count, k_PRINTER_BLANKS, sizeof k_PRINTER_BLANKS - 1);
}

// Writes the newline that ends a value unless in single-line mode.
void endLine(std::ostream &stream, int spacesPerLevel)
{
    if (spacesPerLevel >= 0) {
        stream << '\n';
    }
}

}  // close unnamed namespace

// INT32_MIN has no positive int counterpart, so it becomes INT32_MAX, and the member depth stops
// there too instead of overflowing. Level -2 gives depth 2, member depth 3 and no opening
// indentation.
BlockPrinter::BlockPrinter(std::ostream &stream, int level, int spacesPerLevel)
: d_stream(&stream)
, d_level(level < 0 ? (level == INT32_MIN ? INT32_MAX : -level) : level)
, d_levelPlusOne(d_level == INT32_MAX ? d_level : d_level + 1)
, d_suppressInitialIndent(level < 0)
, d_spacesPerLevel(spacesPerLevel)
{
}

void BlockPrinter::printOpening(bool suppressBracket) const
{
    if (!d_suppressInitialIndent) {
        // Taking the magnitude keeps this indentation in single-line mode: level 3 with spacing -2
        // writes 6 blanks before the bracket.
        printerBlanks(*d_stream, magnitude(d_spacesPerLevel) * d_level);
    }
    if (!suppressBracket) {
        *d_stream << '[';
        endLine(*d_stream, d_spacesPerLevel);
    }
}

void BlockPrinter::indentMember() const
{
    if (d_spacesPerLevel < 0) {
        *d_stream << ' ';
        return;
    }
    printerBlanks(*d_stream, static_cast<std::int64_t>(d_spacesPerLevel) * d_levelPlusOne);
}

void BlockPrinter::indentClosing() const
{
    if (d_spacesPerLevel < 0) {
        *d_stream << ' ';
        return;
    }
    printerBlanks(*d_stream, static_cast<std::int64_t>(d_spacesPerLevel) * d_level);
}

void BlockPrinter::printClosing(bool suppressBracket) const
{
    if (!suppressBracket) {
        indentClosing();
        *d_stream << ']';
    }
    endLine(*d_stream, d_spacesPerLevel);
}

std::ostream &writeIndentation(std::ostream &stream, int level, int spacesPerLevel)
{
    writeBlanks(stream, static_cast<std::int64_t>(level) * magnitude(spacesPerLevel),
                k_INDENT_BLANKS, sizeof k_INDENT_BLANKS - 1);
    return stream;
}

std::ostream &printQuotedCString(std::ostream &stream,
                                 const char   *text,
                                 int           level,
                                 int           spacesPerLevel)
{
    (void)level;
    if (!text) {
        stream << "NULL";
    }
    else {
        stream << '"';
        // Quotes and control characters inside the text go out unescaped, up to the terminating
        // null.
        stream.write(text, static_cast<std::streamsize>(std::strlen(text)));
        stream << '"';
    }
    endLine(stream, spacesPerLevel);
    return stream;
}

std::ostream &printQuotedChar(std::ostream &stream,
                              char          character,
                              int           level,
                              int           spacesPerLevel)
{
    (void)level;
    // isprint is defined only for unsigned char values and EOF, so a char that may be negative is
    // converted first.
    const unsigned char byte = static_cast<unsigned char>(character);
    if (std::isprint(byte)) {
        stream << '\'' << character << '\'';
    }
    else if (byte == '\0') {
        stream << "'\\0'";
    }
    else if (byte == '\t') {
        stream << "'\\t'";
    }
    else if (byte == '\n') {
        stream << "'\\n'";
    }
    else {
        const std::ios_base::fmtflags saved = stream.flags();
        // Replacing all the flags also clears uppercase, so the digits come out in lower case
        // whatever the caller had set.
        stream.flags(std::ios_base::hex | std::ios_base::showbase);
        stream << static_cast<unsigned int>(byte);
        stream.flags(saved);
    }
    endLine(stream, spacesPerLevel);
    return stream;
}

}  // close namespace pimu
}  // close namespace VantrelLP
