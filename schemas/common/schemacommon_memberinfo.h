// schemacommon_memberinfo.h                                          -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_MEMBERINFO
#define INCLUDED_SCHEMACOMMON_MEMBERINFO

// The constant description of one member of a sequence or one selection of a
// choice, as every generated terminal schema type lists them in id order, and
// the few constants that the generated types and the generic code share.

#include <array>
#include <cstddef>
#include <cstdint>

namespace VantrelLP {
namespace schemacommon {

// How a member's value is meant to be shown and, for arrays of strings and
// byte vectors, which element tag it takes on the wire.
struct FormattingMode {
    enum Value : std::int32_t {
        e_DEFAULT = 0,  // double, date-time, nested types, owned values
        e_DEC     = 1,  // int and array of int
        e_HEX     = 2,  // octets
        e_TEXT    = 4   // string, bool and array of string
    };
};

// Description of one member or selection. Instances are constants built by
// the generator; 'name' and 'annotation' point at string literals.
struct MemberInfo {
    std::int32_t id;              // member id, also the BER context tag number
    const char  *name;            // member name, e.g. "appId"
    std::int32_t nameLength;      // length of 'name'
    const char  *annotation;      // always the empty text
    std::int32_t formattingMode;  // one of 'FormattingMode::Value'
};

// What a generated type is.
enum class TypeKind { e_SEQUENCE, e_CHOICE };

// Which ways a generated type travels; the codec instantiates its routines
// only for the directions a type has.
struct Direction {
    enum Value : unsigned {
        e_ENCODE = 1,  // written by the client
        e_DECODE = 2   // read by the client
    };
};

// Returns the entry of 'table' whose id is 'id', or null when there is none.
// Tables list ids 0..N-1 in order, so the id is the index.
template <std::size_t N>
constexpr const MemberInfo *lookupInfo(const std::array<MemberInfo, N> &table, int id)
{
    return id >= 0 && static_cast<std::size_t>(id) < N ? &table[static_cast<std::size_t>(id)]
                                                       : nullptr;
}

}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
