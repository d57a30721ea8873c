/*
 * Builds BER octets by appending to one string, so elements appear in call order and nothing is
 * patched afterwards. A constructed element needs no length in advance: Begin writes 0x80 in its
 * place and End the closing zeros, with open_ counting the elements between. Primitives write
 * identifier, length, then content.
 */
#include <testterminal/BerWriter.h>

#include <stdexcept>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

void BerWriter::Identifier(TagClass tagClass, bool constructed, std::uint32_t tag) {
    if (tag >= 31) throw std::invalid_argument("BerWriter: tag numbers from 31 on are not supported");
    octets_ += static_cast<char>((static_cast<int>(tagClass) << 6) | (constructed ? 0x20 : 0) |
                                 static_cast<int>(tag));
}

void BerWriter::Length(std::size_t length) {
    if (length < 0x80) {
        octets_ += static_cast<char>(length);
        return;
    }
    std::string big;
    // Each octet goes in front, so the most significant ends up first: 300 gives 01 2C, written as
    // 82 01 2C.
    for (; length != 0; length >>= 8) big.insert(big.begin(), static_cast<char>(length & 0xFF));
    octets_ += static_cast<char>(0x80 | big.size());
    octets_ += big;
}

BerWriter& BerWriter::Begin(TagClass tagClass, std::uint32_t tag) {
    Identifier(tagClass, true, tag);
    octets_ += static_cast<char>(0x80);
    ++open_;
    return *this;
}

BerWriter& BerWriter::End() {
    if (open_ == 0) throw std::logic_error("BerWriter: End without Begin");
    octets_.append(2, '\0');
    --open_;
    return *this;
}

BerWriter& BerWriter::Int(std::uint32_t tag, std::int32_t value) {
    // The fewest octets whose sign bit still matches the value's sign.
    int count = 4;
    while (count > 1) {
        // The top nine bits of a count-octet number, all alike when its first octet is redundant:
        // 128 stops at two octets (00 80), -128 shrinks to one (80).
        const std::int32_t top9 = value >> ((count - 1) * 8 - 1);
        if (top9 != 0 && top9 != -1) break;
        --count;
    }
    Identifier(TagClass::Context, false, tag);
    Length(count);
    for (int i = count - 1; i >= 0; --i) {
        octets_ += static_cast<char>((static_cast<std::uint32_t>(value) >> (i * 8)) & 0xFF);
    }
    return *this;
}

BerWriter& BerWriter::Text(std::uint32_t tag, const std::string& text) {
    Identifier(TagClass::Context, false, tag);
    Length(text.size());
    octets_ += text;
    return *this;
}

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
