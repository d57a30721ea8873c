// The description of one transport end from which a connection is made.
#ifndef VANTREL_MESSAGING_CONNECTIONINFO_H
#define VANTREL_MESSAGING_CONNECTIONINFO_H

#include <cstdint>
#include <string>

namespace Vantrel {
namespace Messaging {

enum ConnectionType {
    Pipe = 0,
    Tcp = 1,
};

// Only Server (1) means server; any other value is a client.
enum ConnectionRole {
    Client = 0,
    Server = 1,
};

// Which transport, which role, and the transport's parameters. Only the
// stream factory reads it: connectionType and role for both transports;
// pipeName, connectTimeoutMs, useNullDacl and securityDescriptor for a pipe;
// host, port and useBsdApi for TCP. The connection passes it on and keeps no
// copy.
class ConnectionInfo {
public:
    ConnectionInfo() = default;
    virtual ~ConnectionInfo() = default;

    // The display name: "[pipe][" + pipeName + "]" for a pipe, else
    // "[tcp][" + host + ":" + port + "]"; then "[server]" or "[client]".
    virtual std::string ToString() const;

    int connectionType = Pipe;
    int role = Client;
    // A client pipe's connect time-out; negative: the pipe's default.
    int connectTimeoutMs = -1;
    std::string pipeName;
    // A server pipe without a security-descriptor text that every
    // authenticated local user may open for reading and writing; full
    // control stays with the system and the administrators (see NamedPipe).
    bool useNullDacl = false;
    std::string securityDescriptor;
    // Empty: any address.
    std::string host;
    uint16_t port = 0;
    // Non-blocking sockets served by the socket selector's thread instead of
    // overlapped I/O.
    bool useBsdApi = true;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
