// wynber_berencoderoptions.h                                         -*-C++-*-
#ifndef INCLUDED_WYNBER_BERENCODEROPTIONS
#define INCLUDED_WYNBER_BERENCODEROPTIONS

// The option record of the BER encoder: a plain value, only read by the
// encoder and the primitives, so one record may serve encoders on several
// threads.

namespace VantrelLP {
namespace wynber {

// Options of 'BerEncoder'; the defaults are what an encoder without options
// uses.
struct BerEncoderOptions {
    // Fraction digits of a date-time written as ISO 8601 text (0 to 6; a
    // value outside is taken as the nearer bound).
    int DatetimeFractionalSecondPrecision;

    // When false an empty array is left out altogether.
    bool EncodeEmptyArrays;

    // When true date-times are written in the binary millisecond form.
    bool EncodeDateAndTimeTypesAsBinary;

    // When true a choice without a selection fails the encode instead of
    // being written as an empty choice.
    bool DisableUnselectedChoiceEncoding;

    enum { k_DEFAULT_DATETIME_FRACTIONAL_SECOND_PRECISION = 3 };

    // Makes the defaults: precision 3, empty arrays written, text date-times,
    // empty choices written.
    BerEncoderOptions();

    // Returns "wynber::BerEncoderOptions".
    static const char *className();
};

}  // close namespace wynber
}  // close namespace VantrelLP

#endif
