// schemacommon_bertags.h                                             -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_BERTAGS
#define INCLUDED_SCHEMACOMMON_BERTAGS

// The UNIVERSAL tag numbers that the BER encoding and decoding of the schema
// types give the elements of an array member.

#include <schemacommon_allocator.h>
#include <schemacommon_sequence.h>

#include <wynber_berconstants.h>

#include <type_traits>

namespace VantrelLP {
namespace schemacommon {

// Returns the UNIVERSAL tag number of an array element of kind 'T' in an
// array member of formatting mode 'mode': 2 int, 9 double, 16 sequence or
// choice; a string takes OCTET STRING when the mode's low bits are 2 or 3
// (no schema array has such a mode), UTF8String otherwise.
template <class T>
int elementTagNumber(int mode)
{
    using Tag = wynber::BerUniversalTagNumber;
    if constexpr (std::is_same<T, int>::value) {
        return Tag::e_INT;
    }
    else if constexpr (std::is_same<T, double>::value) {
        return Tag::e_REAL;
    }
    else if constexpr (std::is_same<T, String>::value) {
        return (mode & 7) == 2 || (mode & 7) == 3 ? Tag::e_OCTET_STRING : Tag::e_UTF8_STRING;
    }
    else {
        static_assert(isSequence<T>() || isChoice<T>(), "no array element of this kind");
        return Tag::e_SEQUENCE;
    }
}

}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
