// schemacommon_valuewalk.h                                           -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_VALUEWALK
#define INCLUDED_SCHEMACOMMON_VALUEWALK

// Test helpers that walk any schema value through its visit operations:
// 'fillValue' gives every member a non-default value (nested choices take
// varying selections, bounded in depth), 'isDefaultValue' tells whether every
// member is at its default, 'expectedFormattingMode' is the mode the member
// kind of a C++ type must have, and 'printed' is the multi-line dump.

#include <schemacommon_print.h>
#include <schemacommon_types.h>

#include <pimt_datetimewithoffset.h>

#include <sstream>
#include <string>
#include <type_traits>

namespace VantrelLP {
namespace schemacommon {
namespace test {

const int k_FILL_DEPTH = 4;

// Returns a date-time that is not the default one.
pimt::DatetimeWithOffset sampleDatetime();

// Returns whether 'value' is the default date-time.
bool isDefaultDatetime(const pimt::DatetimeWithOffset &value);

template <class T>
void fillValue(T &value, int depth);

struct Filler {
    int depth;
    template <class T>
    int operator()(T &value, const MemberInfo &) const
    {
        fillValue(value, depth);
        return 0;
    }
};

template <class T>
void fillValue(T &value, int depth)
{
    if constexpr (std::is_same<T, String>::value) {
        value.assign("some text that does not fit a short string buffer");
    }
    else if constexpr (std::is_same<T, Octets>::value) {
        value.assign({'A', '\0', '\x1b'});
    }
    else if constexpr (IsArray<T>::value) {
        value.emplace_back();
        value.emplace_back();
        fillValue(value.back(), depth + 1);
    }
    else if constexpr (IsNullable<T>::value) {
        fillValue(value.makeValue(), depth);
    }
    else if constexpr (isChoice<T>()) {
        const int n = T::k_SELECTION_COUNT;
        value.selectById(depth < k_FILL_DEPTH ? n - 1 - depth % n : 0);
        value.visitSelection(Filler{depth + 1});
    }
    else if constexpr (isSequence<T>()) {
        value.visitMembers(Filler{depth + 1});
    }
    else if constexpr (std::is_same<T, bool>::value) {
        value = true;
    }
    else if constexpr (std::is_arithmetic<T>::value) {
        value = static_cast<T>(7.5);
    }
    else {
        value = sampleDatetime();
    }
}

template <class T>
bool isDefaultValue(const T &value)
{
    if constexpr (std::is_same<T, String>::value || IsArray<T>::value) {
        return value.empty();
    }
    else if constexpr (IsNullable<T>::value) {
        return value.isNull();
    }
    else if constexpr (isChoice<T>()) {
        return value.selectionId() == -1;
    }
    else if constexpr (isSequence<T>()) {
        bool result = true;
        value.visitMembers([&result](const auto &member, const MemberInfo &) {
            result = result && isDefaultValue(member);
            return 0;
        });
        return result;
    }
    else if constexpr (std::is_arithmetic<T>::value) {
        return value == T();
    }
    else {
        return isDefaultDatetime(value);
    }
}

template <class T>
constexpr int expectedFormattingMode()
{
    if constexpr (std::is_same<T, String>::value || std::is_same<T, bool>::value) {
        return FormattingMode::e_TEXT;
    }
    else if constexpr (std::is_same<T, Octets>::value) {
        return FormattingMode::e_HEX;
    }
    else if constexpr (std::is_same<T, int>::value) {
        return FormattingMode::e_DEC;
    }
    else if constexpr (IsArray<T>::value || IsNullable<T>::value) {
        return expectedFormattingMode<typename T::value_type>();
    }
    else {
        return FormattingMode::e_DEFAULT;
    }
}

template <class T>
std::string printed(const T &value, int spacesPerLevel = 4)
{
    std::ostringstream stream;
    value.print(stream, 0, spacesPerLevel);
    return stream.str();
}

}  // close namespace test
}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
