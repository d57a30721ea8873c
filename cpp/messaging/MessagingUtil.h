// Small shared services of the transports: host resolution, the texts of
// system error codes, and the empty-text test of the channel multiplexer.
#ifndef VANTREL_MESSAGING_MESSAGINGUTIL_H
#define VANTREL_MESSAGING_MESSAGINGUTIL_H

#include <cstdint>
#include <string>

struct sockaddr_in;

namespace Vantrel {
namespace Messaging {

// Fills an IPv4 socket address: family AF_INET, the port in network byte
// order, and address 0 (any) for a null or empty host, else the first address
// the host name or dotted address resolves to. A host that does not resolve
// throws std::runtime_error "invalid host name". On Win32 Winsock must have
// been started.
void ResolveAddress(const char* host, uint16_t port, sockaddr_in* address);

// The system's text for a Windows error code, with its closing line break;
// empty when the system has none (always, on the host form).
std::string FormatSystemMessage(uint32_t code);

// lead + codeText + " - " + FormatSystemMessage(code) + " ( " + sourcePath +
// " line:" + line + " )": the layout of every transport error text.
std::string FormatErrorText(const std::string& lead, const std::string& codeText, uint32_t code,
                            const char* sourcePath, int line);

// The code in lower-case hexadecimal with the prefix 0x; 0 prints as 0.
std::string FormatHexCode(uint32_t code);

// The socket classes' error text: message + " ec:" + the code in hexadecimal
// (FormatHexCode), then as FormatErrorText.
std::string FormatSocketError(const std::string& message, uint32_t code, const char* sourcePath,
                              int line);

// True for a null pointer or an empty text.
bool IsNullOrEmpty(const char* text);

}  // namespace Messaging
}  // namespace Vantrel

#endif
