// schemacommon_contract.h                                            -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_CONTRACT
#define INCLUDED_SCHEMACOMMON_CONTRACT

// The contract checks of the schema value model: reading a choice's
// selection that is not current, or the value of a null nullable member, is
// a programming error that ends the process through the assertion handler.

namespace VantrelLP {
namespace schemacommon {

// Reports the failed check 'comment' at 'file' and 'line' through the
// installed assertion handler; does not return.
[[noreturn]] void failContract(const char *comment, const char *file, int line);

}  // close namespace schemacommon
}  // close namespace VantrelLP

#define SCHEMACOMMON_CHECK(condition)                                                         \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            ::VantrelLP::schemacommon::failContract(#condition, __FILE__, __LINE__);          \
        }                                                                                     \
    } while (false)

#endif
