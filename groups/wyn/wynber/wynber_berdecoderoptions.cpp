// wynber_berdecoderoptions.cpp                                       -*-C++-*-
#include <wynber_berdecoderoptions.h>

namespace VantrelLP {
namespace wynber {

// The in-class initialisers only declare these constants; the definitions here give them storage,
// which a use by reference or address needs.
const bool BerDecoderOptions::k_DEFAULT_SKIP_UNKNOWN_ELEMENTS;
const bool BerDecoderOptions::k_DEFAULT_DEFAULT_EMPTY_STRINGS;

// A decoder given no options behaves by these values, so changing one changes what such a decoder
// accepts.
BerDecoderOptions::BerDecoderOptions()
: MaxDepth(k_DEFAULT_MAX_DEPTH)
, TraceLevel(k_DEFAULT_TRACE_LEVEL)
, MaxSequenceSize(k_DEFAULT_MAX_SEQUENCE_SIZE)
, SkipUnknownElements(k_DEFAULT_SKIP_UNKNOWN_ELEMENTS)
, DefaultEmptyStrings(k_DEFAULT_DEFAULT_EMPTY_STRINGS)
{
}

const char *BerDecoderOptions::className()
{
    return "wynber::BerDecoderOptions";
}

// The texts stand in the order in which the fields are declared, since the index is the field's
// position.
const char *BerDecoderOptions::fieldDescription(int index)
{
    static const char *const k_DESCRIPTIONS[] = {
        "maximum recursion depth",
        "trace (verbosity) level",
        "maximum sequence size",
        "Option to skip unknown elements",
        "Option to decode empty strings as their default values"};
    // The literal 5 must equal the number of texts; index 5 or -1 gives null.
    return index >= 0 && index < 5 ? k_DESCRIPTIONS[index] : nullptr;
}

}  // close namespace wynber
}  // close namespace VantrelLP
