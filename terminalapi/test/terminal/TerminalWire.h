// The byte layouts the test terminal speaks, written from the wire format
// alone: the frame (4-byte little-endian payload length, the payload, the
// tail 55 55 55 55) and the schema message that fills a frame's payload
// (one byte 0, the schema name as a 32-bit little-endian length and its
// bytes, the schema version, the BER length, the BER octets; integers
// little-endian). Plus the hexadecimal text used in the report and tests.
#ifndef KESTRINE_TESTTERMINAL_TERMINALWIRE_H
#define KESTRINE_TESTTERMINAL_TERMINALWIRE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

constexpr std::size_t kFrameHeaderSize = 4;
constexpr std::size_t kFrameTailSize = 4;
constexpr std::uint32_t kFrameTail = 0x55555555u;
// Largest payload length the terminal accepts from a client: 16 MiB.
constexpr std::uint32_t kMaxPayloadLength = 16u * 1024u * 1024u;

constexpr const char* kRemoteSchemaName = "qev_remote_controller";
constexpr std::int32_t kRemoteSchemaVersion = 2;
constexpr const char* kEnvelopeSchemaName = "qev_dorn_msg";
constexpr std::int32_t kEnvelopeSchemaVersion = 2;

// A schema message taken apart.
struct SchemaMessage {
    std::uint8_t marker = 0;
    std::string schemaName;
    std::int32_t schemaVersion = 0;
    std::string ber;
};

// The frame around payload.
std::string BuildFrame(const std::string& payload);

// The schema message of name, version and BER octets.
std::string BuildSchemaMessage(const std::string& name, std::int32_t version, const std::string& ber);

// Takes a frame's payload apart into *message. Returns an empty text on
// success, else what is wrong ("payload of 7 bytes ends inside the schema
// name", "BER length 90 but 98 bytes follow").
std::string ParseSchemaMessage(const std::string& payload, SchemaMessage* message);

// The 32-bit little-endian value at octets[0, 4).
std::uint32_t LittleEndian32(const std::string& octets, std::size_t at = 0);
std::string LittleEndianBytes(std::uint32_t value);

// Upper-case hexadecimal pairs without separators: "84000000".
std::string ToHex(const std::string& octets);
// Pairs of hexadecimal digits, blanks between them ignored; throws
// std::invalid_argument for anything else.
std::string FromHex(const std::string& text);

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
