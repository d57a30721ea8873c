// schemacommon_contract.cpp                                          -*-C++-*-
#include <schemacommon_contract.h>

#include <qors_assert.h>

namespace VantrelLP {
namespace schemacommon {

void failContract(const char *comment, const char *file, int line)
{
    qors::dispatchAssertFailureNoReturn(qors::AssertFailure(comment, file, line, "ASSERT"));
}

}  // close namespace schemacommon
}  // close namespace VantrelLP
