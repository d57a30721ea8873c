// Host resolution and error texts, with their Win32 and POSIX forms.
#include <messaging/MessagingUtil.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace Vantrel {
namespace Messaging {

#ifdef _WIN32

// Resolves host names to IPv4 socket addresses and builds the error texts of the transports. The
// platform branches supply ResolveAddress and FormatSystemMessage; the formatters after them are
// shared and layered, FormatSocketError preparing the lead and hexadecimal code that
// FormatErrorText joins to the system text and source position.
void ResolveAddress(const char* host, uint16_t port, sockaddr_in* address) {
    std::memset(address, 0, sizeof(*address));
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    if (IsNullOrEmpty(host)) return;
    hostent* entry = gethostbyname(host);
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
        throw std::runtime_error("invalid host name");
    }
    // The entry belongs to Winsock, which may reuse it on the thread's next call, so the address
    // is copied out and nothing is freed.
    std::memcpy(&address->sin_addr, entry->h_addr_list[0], sizeof(address->sin_addr));
}

std::string FormatSystemMessage(uint32_t code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its pointer through the fifth
    // argument, hence the cast; LocalFree must release it after the copy. On failure the length is
    // 0 and the message stays empty.
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, code, 0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text != nullptr) message.assign(text, length);
    if (text != nullptr) LocalFree(text);
    return message;
}

#else

void ResolveAddress(const char* host, uint16_t port, sockaddr_in* address) {
    std::memset(address, 0, sizeof(*address));
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    if (IsNullOrEmpty(host)) return;
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    // Limits the results to IPv4, which the cast to sockaddr_in below relies on.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        throw std::runtime_error("invalid host name");
    }
    address->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
}

std::string FormatSystemMessage(uint32_t) { return std::string(); }

#endif

std::string FormatHexCode(uint32_t code) {
    if (code == 0) return "0";
    // The longest result, 0xffffffff, takes 11 characters with its terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(code));
    return text;
}

std::string FormatErrorText(const std::string& lead, const std::string& codeText, uint32_t code,
                            const char* sourcePath, int line) {
    return lead + codeText + " - " + FormatSystemMessage(code) + " ( " + sourcePath +
           " line:" + std::to_string(line) + " )";
}

std::string FormatSocketError(const std::string& message, uint32_t code, const char* sourcePath,
                              int line) {
    // For "connect" and code 10061 the text begins "connect ec:0x274d - ".
    return FormatErrorText(message + " ec:", FormatHexCode(code), code, sourcePath, line);
}

bool IsNullOrEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace Messaging
}  // namespace Vantrel
