// schemacommon_print.h                                               -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_PRINT
#define INCLUDED_SCHEMACOMMON_PRINT

// The readable dump of every schema value. A sequence is a bracketed block
// with one "name = value" line per member; a choice is a block with the line
// of its current selection, or "SELECTION UNDEFINED"; an array is a block
// with one value per line; a sequence without members prints nothing at all.
// Strings are quoted, except as the value of a nullable member; a null
// member prints NULL; octets print byte by byte as quoted characters. level
// and spacesPerLevel follow the block convention of 'pimu::BlockPrinter': a
// negative level continues a begun line, a negative spacesPerLevel gives a
// single line.

#include <schemacommon_allocator.h>
#include <schemacommon_nullable.h>
#include <schemacommon_sequence.h>

#include <pimu_blockprinter.h>

#include <ostream>
#include <type_traits>

namespace VantrelLP {
namespace schemacommon {

// The level of the values inside a block printed at 'level': the line is
// already begun, one level deeper.
inline int innerValueLevel(int level)
{
    return -((level < 0 ? -level : level) + 1);
}

// Ends the line of a value that is not a block.
inline void endValueLine(std::ostream &stream, int spacesPerLevel)
{
    if (spacesPerLevel >= 0) {
        stream << '\n';
    }
}

template <class T>
void printValue(std::ostream &stream, const T &value, int level, int spacesPerLevel);

// Prints 'array' as a block of its elements, one per line; each element is
// printed by 'printElement(element, level)'.
template <class Elements, class PrintElement>
void printArrayBlock(std::ostream &stream, const Elements &array, int level, int spacesPerLevel,
                     PrintElement printElement)
{
    pimu::BlockPrinter printer(stream, level, spacesPerLevel);
    printer.printOpening(false);
    for (const auto &element : array) {
        printer.indentMember();
        printElement(element, innerValueLevel(level));
    }
    printer.printClosing(false);
}

// Prints the value of a nullable member: NULL, or a string's text without
// quotes, or the value as any member of its kind.
template <class T>
void printNullable(std::ostream &stream, const Nullable<T> &value, int level, int spacesPerLevel)
{
    if (value.isNull()) {
        stream << "NULL";
        endValueLine(stream, spacesPerLevel);
    }
    else if constexpr (std::is_same<T, String>::value) {
        stream << value.value();
        endValueLine(stream, spacesPerLevel);
    }
    else {
        printValue(stream, value.value(), level, spacesPerLevel);
    }
}

// Prints 'value', of any member kind, at 'level' (negative: the line is
// begun) with 'spacesPerLevel'.
template <class T>
void printValue(std::ostream &stream, const T &value, int level, int spacesPerLevel)
{
    if constexpr (std::is_same<T, String>::value) {
        pimu::printQuotedCString(stream, value.c_str(), level, spacesPerLevel);
    }
    else if constexpr (std::is_same<T, Octets>::value) {
        printArrayBlock(stream, value, level, spacesPerLevel, [&](char byte, int elementLevel) {
            pimu::printQuotedChar(stream, byte, elementLevel, spacesPerLevel);
        });
    }
    else if constexpr (IsArray<T>::value) {
        printArrayBlock(stream, value, level, spacesPerLevel,
                        [&](const auto &element, int elementLevel) {
                            printValue(stream, element, elementLevel, spacesPerLevel);
                        });
    }
    else if constexpr (IsNullable<T>::value) {
        printNullable(stream, value, level, spacesPerLevel);
    }
    else if constexpr (IsSchemaType<T>::value) {
        value.print(stream, level, spacesPerLevel);
    }
    else if constexpr (std::is_arithmetic<T>::value) {
        stream << value;
        endValueLine(stream, spacesPerLevel);
    }
    else {
        value.print(stream, level, spacesPerLevel);  // a date-time
    }
}

// Prints the line of one member or selection: indentation, name, " = " and
// the value, continuing the line.
template <class T>
void printMemberLine(std::ostream &stream, pimu::BlockPrinter &printer, const char *name,
                     const T &value, int level, int spacesPerLevel)
{
    printer.indentMember();
    stream << name << " = ";
    printValue(stream, value, innerValueLevel(level), spacesPerLevel);
}

// Prints the sequence 'value' as a block of its members; nothing when it has
// no members. Returns 'stream'.
template <class Sequence>
std::ostream &printSequence(std::ostream &stream, const Sequence &value, int level,
                            int spacesPerLevel)
{
    if (stream.bad() || Sequence::k_MEMBER_COUNT == 0) {
        return stream;
    }
    pimu::BlockPrinter printer(stream, level, spacesPerLevel);
    printer.printOpening(false);
    value.visitMembers([&](const auto &member, const MemberInfo &info) {
        printMemberLine(stream, printer, Sequence::k_PRINTED_NAMES[info.id], member, level,
                        spacesPerLevel);
        return 0;
    });
    printer.printClosing(false);
    return stream;
}

// Prints the choice 'value' as a block holding the line of its selection, or
// "SELECTION UNDEFINED" and a newline. Returns 'stream'.
template <class Choice>
std::ostream &printChoice(std::ostream &stream, const Choice &value, int level,
                          int spacesPerLevel)
{
    if (stream.bad()) {
        return stream;
    }
    pimu::BlockPrinter printer(stream, level, spacesPerLevel);
    printer.printOpening(false);
    if (value.selectionId() < 0) {
        stream << "SELECTION UNDEFINED\n";
    }
    else {
        value.visitSelection([&](const auto &selection, const MemberInfo &info) {
            printMemberLine(stream, printer, Choice::k_PRINTED_NAMES[info.id], selection, level,
                            spacesPerLevel);
            return 0;
        });
    }
    printer.printClosing(false);
    return stream;
}

}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
