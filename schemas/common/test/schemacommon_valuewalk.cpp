// schemacommon_valuewalk.cpp                                         -*-C++-*-
#include <schemacommon_valuewalk.h>

namespace VantrelLP {
namespace schemacommon {
namespace test {

pimt::DatetimeWithOffset sampleDatetime()
{
    pimt::Datetime datetime;
    datetime.assignIfValid(2024, 3, 5, 13, 45, 7, 123, 456);
    return pimt::DatetimeWithOffset(datetime, -330);
}

bool isDefaultDatetime(const pimt::DatetimeWithOffset &value)
{
    return value == pimt::DatetimeWithOffset();
}

}  // close namespace test
}  // close namespace schemacommon
}  // close namespace VantrelLP
