// schemacommon_types.h                                               -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_TYPES
#define INCLUDED_SCHEMACOMMON_TYPES

// Everything a generated schema header needs: the member kinds, the choice
// storage, the member info tables and the generic member walks.
//
// Every generated type states what it is ('k_TYPE_KIND', 'k_DIRECTIONS',
// 'k_MEMBER_COUNT' or 'k_SELECTION_COUNT', 'k_TYPE_NAME', the info table)
// and offers the visits: 'visitMembers', 'visitMember' and 'memberInfo' on a
// sequence; 'visitSelection', 'selectById' and 'selectionInfo' on a choice.
// A visitor receives each member's value by its C++ kind ('String', 'int',
// 'double', 'bool', 'Octets', 'pimt::DatetimeWithOffset', 'Array<T>',
// 'Nullable<T>', or a generated type; owned values arrive unwrapped) with
// its 'MemberInfo'. Generic code (printing here, and any codec) dispatches
// on those kinds, so it serves every type without per-type code.

#include <schemacommon_allocator.h>
#include <schemacommon_choice.h>
#include <schemacommon_memberinfo.h>
#include <schemacommon_nullable.h>
#include <schemacommon_owned.h>
#include <schemacommon_reset.h>
#include <schemacommon_sequence.h>

#endif
