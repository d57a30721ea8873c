// wynber_berencoderoptions.cpp                                       -*-C++-*-
#include <wynber_berencoderoptions.h>

namespace VantrelLP {
namespace wynber {

// 'EncodeScope' builds this record for each encode without options, so a change here changes the
// octets that such an encoder writes.
BerEncoderOptions::BerEncoderOptions()
: DatetimeFractionalSecondPrecision(k_DEFAULT_DATETIME_FRACTIONAL_SECOND_PRECISION)
, EncodeEmptyArrays(true)
, EncodeDateAndTimeTypesAsBinary(false)
, DisableUnselectedChoiceEncoding(false)
{
}

const char *BerEncoderOptions::className()
{
    return "wynber::BerEncoderOptions";
}

}  // close namespace wynber
}  // close namespace VantrelLP
