// The test terminal's own small BER writer, for its answers: constructed
// elements with the indefinite length closed by 00 00, primitive integers in
// the minimal two's-complement form and texts with definite lengths (the long
// form above 127 octets). The same forms the client's encoder writes.
#ifndef KESTRINE_TESTTERMINAL_BERWRITER_H
#define KESTRINE_TESTTERMINAL_BERWRITER_H

#include <testterminal/TlvWalker.h>

#include <cstdint>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

// Appends elements to a growing octet string. Tag numbers must be below 31
// (one identifier octet), which is all the answers need.
class BerWriter {
public:
    // Opens a constructed element of the indefinite length: its identifier
    // and 0x80. Every Begin needs one End.
    BerWriter& Begin(TagClass tagClass, std::uint32_t tag);
    BerWriter& BeginContext(std::uint32_t tag) { return Begin(TagClass::Context, tag); }
    // Closes the innermost open element with 00 00.
    BerWriter& End();
    // A CONTEXT primitive holding value in the minimal number of octets.
    BerWriter& Int(std::uint32_t tag, std::int32_t value);
    // A CONTEXT primitive holding the octets of text unchanged.
    BerWriter& Text(std::uint32_t tag, const std::string& text);

    // The octets written; all elements must be closed.
    const std::string& Octets() const { return octets_; }
    int OpenElements() const { return open_; }

private:
    void Identifier(TagClass tagClass, bool constructed, std::uint32_t tag);
    void Length(std::size_t length);

    std::string octets_;
    int open_ = 0;
};

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
