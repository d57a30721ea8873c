// pimu_blockprinter_test.cpp                                         -*-C++-*-
#include <pimu_blockprinter.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

using namespace VantrelLP;

namespace {

// Prints a block with one member x = 5, as every dump does.
std::string printOneMemberBlock(int level, int spacesPerLevel)
{
    std::ostringstream  out;
    pimu::BlockPrinter printer(out, level, spacesPerLevel);
    printer.printOpening();
    printer.indentMember();
    out << "x = 5";
    // Spacing 0 still counts as multi-line, matching the sign test in the printer.
    if (spacesPerLevel >= 0) {
        out << '\n';
    }
    printer.printClosing();
    return out.str();
}

std::string blanks(std::size_t count)
{
    return std::string(count, ' ');
}

}  // close unnamed namespace

TEST(BlockPrinter, LevelAndSpacesToText)
{
    // Levels 1 and -1 at spacing 4 differ only in the first line: both put the member at 8 blanks
    // and the closing bracket at 4. Level 3 with spacing -2 keeps 6 opening blanks in single-line
    // mode. The 10 by 10 row needs 100 and 110 blanks, more than the printer writes in one run.
    const struct {
        int         level;
        int         spacesPerLevel;
        std::string text;
    } k_CASES[] = {
        {1, 4, blanks(4) + "[\n" + blanks(8) + "x = 5\n" + blanks(4) + "]\n"},
        {-1, 4, "[\n" + blanks(8) + "x = 5\n" + blanks(4) + "]\n"},
        {0, -1, "[ x = 5 ]"},
        {0, 4, "[\n" + blanks(4) + "x = 5\n]\n"},
        {2, 0, "[\nx = 5\n]\n"},
        {-3, -2, "[ x = 5 ]"},
        {3, -2, blanks(6) + "[ x = 5 ]"},
        {0, 2, "[\n  x = 5\n]\n"},
        {-2, 3, "[\n" + blanks(9) + "x = 5\n" + blanks(6) + "]\n"},
        {10, 10, blanks(100) + "[\n" + blanks(110) + "x = 5\n" + blanks(100) + "]\n"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.text, printOneMemberBlock(c.level, c.spacesPerLevel))
            << "level " << c.level << " spaces " << c.spacesPerLevel;
    }
}

TEST(BlockPrinter, SuppressedBracketsLeaveIndentAndFinalNewline)
{
    // With brackets suppressed, printClosing writes no closing indentation, so V is followed at
    // most by a newline. Level 2 at spacing -3 gives 6 blanks, V and no newline.
    const struct {
        int         level;
        int         spacesPerLevel;
        std::string text;
    } k_CASES[] = {
        {2, 4, blanks(8) + "V\n"},
        {-2, 4, "V\n"},
        {2, -3, blanks(6) + "V"},
    };
    for (const auto &c : k_CASES) {
        std::ostringstream  out;
        pimu::BlockPrinter printer(out, c.level, c.spacesPerLevel);
        printer.printOpening(true);
        out << 'V';
        printer.printClosing(true);
        EXPECT_EQ(c.text, out.str()) << c.level << " " << c.spacesPerLevel;
    }
}

TEST(BlockPrinter, OpeningInSingleLineModeIndentsByTheMagnitude)
{
    std::ostringstream out;
    // The opening ends at the bracket; the blank after it in single-line mode comes from
    // indentMember, which is not called here.
    pimu::BlockPrinter(out, 2, -3).printOpening(false);
    EXPECT_EQ(blanks(6) + "[", out.str());
}

TEST(WriteIndentation, LevelTimesSpacesToText)
{
    // A negative spacing counts by its magnitude, so 10 by -4 gives 40 blanks, one full run; 41
    // needs a second run of one. Level -2 gives a count of -8, which writes nothing.
    const struct {
        int         level;
        int         spacesPerLevel;
        std::size_t blanks;
    } k_CASES[] = {
        {1, 4, 4}, {25, 4, 100}, {10, -4, 40}, {-2, 4, 0}, {3, 0, 0}, {0, 4, 0}, {41, 1, 41},
    };
    for (const auto &c : k_CASES) {
        std::ostringstream out;
        EXPECT_EQ(&out, &pimu::writeIndentation(out, c.level, c.spacesPerLevel));
        EXPECT_EQ(blanks(c.blanks), out.str()) << c.level << " " << c.spacesPerLevel;
    }
}

TEST(PrintQuotedCString, Forms)
{
    const struct {
        const char *text;
        int         spacesPerLevel;
        std::string out;
    } k_CASES[] = {
        {nullptr, -1, "NULL"},
        {nullptr, 4, "NULL\n"},
        {"", -1, "\"\""},
        {"a \"b\"\t", 2, "\"a \"b\"\t\"\n"},
    };
    for (const auto &c : k_CASES) {
        std::ostringstream out;
        pimu::printQuotedCString(out, c.text, 7, c.spacesPerLevel);
        EXPECT_EQ(c.out, out.str());
    }
}

TEST(PrintQuotedChar, FormsAndRestoredFlags)
{
    // Where plain char is signed, 0x80 and 0xff are negative, so these rows check that no
    // sign-extended value is printed.
    const struct {
        char        character;
        std::string out;
    } k_CASES[] = {
        {'A', "'A'"},     {' ', "' '"},       {'\'', "'''"},         {'\0', "'\\0'"},
        {'\t', "'\\t'"},  {'\n', "'\\n'"},    {'\x1B', "0x1b"},      {'\x7F', "0x7f"},
        {'\r', "0xd"},    {'\xFF', "0xff"},   {'\x80', "0x80"},
    };
    for (const auto &c : k_CASES) {
        std::ostringstream out;
        // With uppercase set, the lower-case digits expected above show that the function
        // overrides the flag, and the comparison below that it puts it back.
        out << std::dec << std::uppercase;
        const std::ios_base::fmtflags before = out.flags();
        pimu::printQuotedChar(out, c.character, 3, -1);
        EXPECT_EQ(c.out, out.str());
        EXPECT_EQ(before, out.flags());
        // 27 is 0x1b, so hexadecimal left on the stream would change this text.
        out << 27;
        EXPECT_EQ(c.out + "27", out.str()) << "the stream stays decimal";
    }
    std::ostringstream out;
    pimu::printQuotedChar(out, 'z', 0, 0);
    EXPECT_EQ("'z'\n", out.str());
}
