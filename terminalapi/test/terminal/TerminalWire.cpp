/*
 * Builds and takes apart the byte strings that cross the pipe, and converts bytes to and from
 * hexadecimal text. The two little-endian helpers carry the rest: the builders join their output
 * to the raw texts, and the parser moves one offset forward through the payload, checking the room
 * left before each read. No state is kept between calls. Malformed payloads come back as a
 * returned text, while bad hexadecimal text throws.
 */
#include <testterminal/TerminalWire.h>

#include <stdexcept>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

// The caller must make sure that four octets exist from at on. The cast to unsigned char keeps
// octets above 7F from sign-extending into the higher bits: 84 00 00 00 gives 132.
std::uint32_t LittleEndian32(const std::string& octets, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(octets[at + i]);
    return value;
}

std::string LittleEndianBytes(std::uint32_t value) {
    std::string octets(4, '\0');
    for (int i = 0; i < 4; ++i) octets[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return octets;
}

std::string BuildFrame(const std::string& payload) {
    return LittleEndianBytes(static_cast<std::uint32_t>(payload.size())) + payload +
           LittleEndianBytes(kFrameTail);
}

std::string BuildSchemaMessage(const std::string& name, std::int32_t version, const std::string& ber) {
    return std::string(1, '\0') + LittleEndianBytes(static_cast<std::uint32_t>(name.size())) + name +
           LittleEndianBytes(static_cast<std::uint32_t>(version)) +
           LittleEndianBytes(static_cast<std::uint32_t>(ber.size())) + ber;
}

std::string ParseSchemaMessage(const std::string& payload, SchemaMessage* message) {
    const std::size_t size = payload.size();
    const auto endsInside = [&](const char* field) {
        return "payload of " + std::to_string(size) + " bytes ends inside the " + field;
    };
    if (size < 5) return endsInside("schema name length");
    message->marker = static_cast<std::uint8_t>(payload[0]);
    const std::uint32_t nameLength = LittleEndian32(payload, 1);
    // Compared by subtraction, as size is at least 5 here and a huge length cannot wrap the sum. A
    // payload of 7 bytes leaves 2 for the name, so a length of 3 is refused.
    if (nameLength > size - 5) return endsInside("schema name");
    message->schemaName = payload.substr(5, nameLength);
    std::size_t at = 5 + nameLength;
    if (size - at < 4) return endsInside("schema version");
    message->schemaVersion = static_cast<std::int32_t>(LittleEndian32(payload, at));
    at += 4;
    if (size - at < 4) return endsInside("BER length");
    const std::uint32_t berLength = LittleEndian32(payload, at);
    at += 4;
    // Must match exactly, so missing and surplus bytes are both refused. The fields read before a
    // failure stay set in *message.
    if (berLength != size - at) {
        return "BER length " + std::to_string(berLength) + " but " + std::to_string(size - at) +
               " bytes follow";
    }
    message->ber = payload.substr(at);
    return {};
}

std::string ToHex(const std::string& octets) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(octets.size() * 2);
    for (unsigned char octet : octets) {
        text += digits[octet >> 4];
        text += digits[octet & 0x0F];
    }
    return text;
}

std::string FromHex(const std::string& text) {
    const auto digit = [&](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a hexadecimal digit in '" + text + "'");
    };
    std::string octets;
    for (std::size_t i = 0; i < text.size();) {
        // Blanks are skipped only where a pair would begin: "84 00" gives two bytes, "8 4" throws.
        if (text[i] == ' ' || text[i] == '\n') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) throw std::invalid_argument("odd number of digits in '" + text + "'");
        octets += static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1]));
        i += 2;
    }
    return octets;
}

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
