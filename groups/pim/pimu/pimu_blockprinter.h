// pimu_blockprinter.h                                                -*-C++-*-
#ifndef INCLUDED_PIMU_BLOCKPRINTER
#define INCLUDED_PIMU_BLOCKPRINTER

// The layout of every readable dump: bracketed, indented blocks driven by two
// numbers that each print operation takes.
//
//   level           the nesting depth. A negative level means the block
//                   starts on a line the caller has already begun (after a
//                   member name), so its first line is not indented; its
//                   magnitude is the depth of the lines that follow.
//   spacesPerLevel  blanks per level. A negative value selects single-line
//                   mode: no newlines, and one blank before each member.
//
// A block with one member x = 5 at level 1 and 4 spaces per level prints as
// "    [\n        x = 5\n    ]\n"; at level 0 in single-line mode as
// "[ x = 5 ]".

#include <ostream>

namespace VantrelLP {
namespace pimu {

// Writes the opening bracket, the member indentation and the closing bracket
// of one bracketed block on a stream it does not own.
class BlockPrinter {
  public:
    // Prepares a block at 'level' with 'spacesPerLevel' on 'stream'.
    BlockPrinter(std::ostream &stream, int level, int spacesPerLevel);

    // Writes the opening indentation (unless the level was negative) and,
    // unless 'suppressBracket', "[" followed by a newline when not in
    // single-line mode.
    void printOpening(bool suppressBracket = false) const;

    // Writes the indentation of one member line: one blank in single-line
    // mode, else spacesPerLevel times (level + 1) blanks.
    void indentMember() const;

    // Writes the indentation of the closing line: one blank in single-line
    // mode, else spacesPerLevel times level blanks.
    void indentClosing() const;

    // Unless 'suppressBracket', writes the closing indentation and "]"; then
    // a newline when not in single-line mode.
    void printClosing(bool suppressBracket = false) const;

  private:
    std::ostream *d_stream;                 // not owned
    int           d_level;                  // magnitude of the level given
    int           d_levelPlusOne;           // depth of the member lines
    bool          d_suppressInitialIndent;  // the level given was negative
    int           d_spacesPerLevel;         // as given; negative: one line
};

// Writes level times |spacesPerLevel| blanks (nothing when that is not
// positive, so a negative level writes nothing) and returns 'stream'.
std::ostream &writeIndentation(std::ostream &stream, int level, int spacesPerLevel);

// Writes 'text' between double quotes, unchanged ("NULL" for a null text),
// then a newline unless in single-line mode. The value always continues the
// current line, so 'level' is not used. Returns 'stream'.
std::ostream &printQuotedCString(std::ostream &stream,
                                 const char   *text,
                                 int           level,
                                 int           spacesPerLevel);

// Writes 'character' between single quotes when printable, as '\0', '\t' or
// '\n' for those bytes, and otherwise as its unsigned value in lower-case
// hexadecimal with the base prefix (for example 0x7f), leaving the stream's
// formatting flags as they were; then a newline unless in single-line mode.
// 'level' is not used. Returns 'stream'.
std::ostream &printQuotedChar(std::ostream &stream,
                              char          character,
                              int           level,
                              int           spacesPerLevel);

}  // close namespace pimu
}  // close namespace VantrelLP

#endif
