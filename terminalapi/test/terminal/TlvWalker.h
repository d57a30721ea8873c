// A small reader of BER element trees for the test terminal: identifier
// octets (short and long form), definite and indefinite lengths with their
// end-of-contents octets, primitive and constructed elements. It knows no
// schema; the request checks of the terminal find members by their tags.
//
// Written apart from the product's BER codec on purpose, so that a fault
// shared by an encoder and a decoder of ours cannot hide from the tests.
#ifndef KESTRINE_TESTTERMINAL_TLVWALKER_H
#define KESTRINE_TESTTERMINAL_TLVWALKER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

enum class TagClass { Universal = 0, Application = 1, Context = 2, Private = 3 };

// One element of a walked tree.
struct Tlv {
    TagClass tagClass = TagClass::Universal;
    bool constructed = false;
    std::uint32_t tag = 0;
    bool indefinite = false;     // the length octet was 0x80
    std::size_t offset = 0;      // of the identifier, in the walked octets
    std::size_t size = 0;        // whole element: identifier to last octet
    std::string content;         // the contents octets of a primitive
    std::vector<Tlv> children;   // the elements inside a constructed

    bool Is(TagClass cls, std::uint32_t number) const {
        return tagClass == cls && tag == number;
    }
};

// Walks BER octets into element trees.
class TlvWalker {
public:
    // Deepest nesting accepted; deeper input is refused, not recursed into.
    static constexpr int kMaxDepth = 64;

    // Walks exactly one element that fills octets[0, size) and stores it in
    // *root. Returns an empty text on success, else what is wrong, naming
    // the offset ("element at offset 7: length 9 runs past the end, 4 octets
    // left"); *root is then unspecified.
    static std::string WalkOne(const std::uint8_t* octets, std::size_t size, Tlv* root);
    static std::string WalkOne(const std::string& octets, Tlv* root);
};

// The signed value of a primitive INTEGER-like element: 1 to 4 contents
// octets in the minimal two's-complement form. Returns an empty text on
// success, else what is wrong.
std::string ReadInt32(const Tlv& element, std::int32_t* value);

// A short text naming the element's tag and form, for messages:
// "[3] constructed", "UNIVERSAL 16 primitive".
std::string DescribeTag(const Tlv& element);

// A schema-free rendering of the elements, one item per element separated
// by blanks: a primitive is TAG=VALUE, a constructed TAG{...}. TAG is the
// number for a CONTEXT tag, u<n>, a<n> or p<n> for the other classes.
// VALUE is "text" (between double quotes) when every octet is printable
// ASCII other than the double quote and the backslash, else # and the octets
// in upper-case hexadecimal; no octets give "".
// Example: 0="WUXO" 2=#01 3{u12="S1"}.
std::string RenderElements(const std::vector<Tlv>& elements);

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
