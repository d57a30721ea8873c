// schemacommon_sequence.h                                            -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_SEQUENCE
#define INCLUDED_SCHEMACOMMON_SEQUENCE

// The generic walks over a sequence's members. A generated sequence lists
// its members once, in id order, in 'applyMembers'; everything else (visit
// all, visit one, reset) is done here for every sequence alike. A visitor is
// called as 'visitor(value, info)' with the member's value (an owned value
// unwrapped) and its 'MemberInfo', and returns an int.

#include <schemacommon_choice.h>
#include <schemacommon_memberinfo.h>
#include <schemacommon_reset.h>

#include <type_traits>
#include <utility>

namespace VantrelLP {
namespace schemacommon {

template <class T, class = void>
struct IsSchemaType : std::false_type {
};
template <class T>
struct IsSchemaType<T, std::void_t<decltype(T::k_TYPE_KIND)>> : std::true_type {
};

// Whether 'T' is a generated sequence type.
template <class T>
constexpr bool isSequence()
{
    if constexpr (IsSchemaType<T>::value) {
        return T::k_TYPE_KIND == TypeKind::e_SEQUENCE;
    }
    else {
        return false;
    }
}

// Whether 'T' is a generated choice type.
template <class T>
constexpr bool isChoice()
{
    if constexpr (IsSchemaType<T>::value) {
        return T::k_TYPE_KIND == TypeKind::e_CHOICE;
    }
    else {
        return false;
    }
}

// Whether 'T' is a generated sequence without members.
template <class T>
constexpr bool isEmptySequence()
{
    if constexpr (isSequence<T>()) {
        return T::k_MEMBER_COUNT == 0;
    }
    else {
        return false;
    }
}

// Calls 'visitor' with each of 'members' and its entry of 'infos' in order,
// stops at the first non-zero result and returns it; 0 when all gave 0.
template <class Visitor, class... Members>
int visitEach(Visitor &visitor, const MemberInfo *infos, Members &...members)
{
    int result = 0;
    int index  = 0;
    (void)(((result = visitor(visibleValue(members), infos[index++])) == 0) && ...);
    return result;
}

// Calls 'visitor' with the member whose id is 'id' and returns its result;
// -1 when no member has that id.
template <class Visitor, class... Members>
int visitOne(Visitor &visitor, int id, const MemberInfo *infos, Members &...members)
{
    int result = -1;
    int index  = 0;
    (void)(((index++ == id) ? (result = visitor(visibleValue(members), infos[id]), true)
                            : false) ||
           ...);
    return result;
}

// Visits every member of the sequence 'self' (see 'visitEach').
template <class Sequence, class Visitor>
int visitSequenceMembers(Sequence &self, Visitor &visitor)
{
    return self.applyMembers([&visitor](auto &...members) {
        return visitEach(visitor, std::remove_const_t<Sequence>::k_MEMBER_INFO.data(), members...);
    });
}

// Visits the member 'id' of the sequence 'self' (see 'visitOne').
template <class Sequence, class Visitor>
int visitSequenceMember(Sequence &self, Visitor &visitor, int id)
{
    return self.applyMembers([&visitor, id](auto &...members) {
        return visitOne(visitor, id, std::remove_const_t<Sequence>::k_MEMBER_INFO.data(),
                        members...);
    });
}

// Resets every member of the sequence 'self' to its default.
template <class Sequence>
void resetSequence(Sequence &self)
{
    self.applyMembers([](auto &...members) {
        (resetValue(members), ...);
        return 0;
    });
}

}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
