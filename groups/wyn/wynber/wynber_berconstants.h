// wynber_berconstants.h                                              -*-C++-*-
#ifndef INCLUDED_WYNBER_BERCONSTANTS
#define INCLUDED_WYNBER_BERCONSTANTS

// The numbers that BER identifier and length octets are made of: tag classes
// and forms in their identifier-octet positions, the indefinite length, and
// the universal tag numbers that this codec names.

namespace VantrelLP {
namespace wynber {

// Tag classes, tag forms and the indefinite length.
struct BerConstants {
    enum TagClass {
        e_UNIVERSAL   = 0x00,
        e_APPLICATION = 0x40,
        e_CONTEXT     = 0x80,
        e_PRIVATE     = 0xC0
    };

    enum TagForm { e_PRIMITIVE = 0x00, e_CONSTRUCTED = 0x20 };

    enum { k_INDEFINITE_LENGTH = -1 };
};

// Universal tag numbers that have a display name ('universalTagName').
struct BerUniversalTagNumber {
    enum Value {
        e_BOOL           = 1,
        e_INT            = 2,
        e_OCTET_STRING   = 4,
        e_REAL           = 9,
        e_ENUMERATION    = 10,
        e_UTF8_STRING    = 12,
        e_SEQUENCE       = 16,
        e_VISIBLE_STRING = 26
    };
};

}  // close namespace wynber
}  // close namespace VantrelLP

#endif
