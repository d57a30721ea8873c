// wynber_berdecoderoptions.h                                         -*-C++-*-
#ifndef INCLUDED_WYNBER_BERDECODEROPTIONS
#define INCLUDED_WYNBER_BERDECODEROPTIONS

// The option record of the BER decoder: a plain value, only read by the
// decoder and the primitives, so one record may be shared read-only.

namespace VantrelLP {
namespace wynber {

// Options of 'BerDecoder'; the defaults are what a decoder without options
// uses.
struct BerDecoderOptions {
    enum {
        k_DEFAULT_MAX_DEPTH         = 32,
        k_DEFAULT_TRACE_LEVEL       = 0,
        k_DEFAULT_MAX_SEQUENCE_SIZE = 0x40000000
    };
    static const bool k_DEFAULT_SKIP_UNKNOWN_ELEMENTS = true;
    static const bool k_DEFAULT_DEFAULT_EMPTY_STRINGS = true;

    int  MaxDepth;             // "maximum recursion depth"
    int  TraceLevel;           // "trace (verbosity) level"
    int  MaxSequenceSize;      // "maximum sequence size"
    bool SkipUnknownElements;  // "Option to skip unknown elements"
    bool DefaultEmptyStrings;  // "Option to decode empty strings as their default values"

    // Makes the defaults: depth 32, no trace, 0x40000000 elements, unknown
    // elements skipped, empty strings as defaults.
    BerDecoderOptions();

    // Returns "wynber::BerDecoderOptions".
    static const char *className();

    // Returns the annotation text of field 'index' (0 to 4, in declaration
    // order), or null for any other index.
    static const char *fieldDescription(int index);
};

}  // close namespace wynber
}  // close namespace VantrelLP

#endif
