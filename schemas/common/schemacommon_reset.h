// schemacommon_reset.h                                               -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_RESET
#define INCLUDED_SCHEMACOMMON_RESET

// 'resetValue': puts a value of any member kind back to its default in
// place: strings and arrays emptied, numbers 0, bool false, nullable members
// null, owned and nested values reset, date-times at their default.

#include <type_traits>
#include <utility>

namespace VantrelLP {
namespace schemacommon {

template <class T, class = void>
struct HasResetMember : std::false_type {
};
template <class T>
struct HasResetMember<T, std::void_t<decltype(std::declval<T &>().reset())>> : std::true_type {
};

template <class T, class = void>
struct HasClearMember : std::false_type {
};
template <class T>
struct HasClearMember<T, std::void_t<decltype(std::declval<T &>().clear())>> : std::true_type {
};

// Resets 'value' to the default of its kind without rebuilding it.
template <class T>
void resetValue(T &value)
{
    if constexpr (HasResetMember<T>::value) {
        value.reset();
    }
    else if constexpr (HasClearMember<T>::value) {
        value.clear();
    }
    else {
        value = T();
    }
}

}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
