// The stream factory, with the transports of each platform.
#include <messaging/StreamFactory.h>

#include <stdexcept>

#ifdef _WIN32
#include <pipe/NamedPipe.h>
#include <socket/TcpSocket.h>
#endif

namespace Vantrel {
namespace Messaging {

namespace {

#ifdef _WIN32

// Byte mode; the pipe itself turns a negative time-out into its default.
IStream* CreatePipeStream(const ConnectionInfo& info) {
    return new NamedPipe(info.pipeName.c_str(), info.role == Server, 0, info.connectTimeoutMs,
                         info.useNullDacl, info.securityDescriptor.c_str());
}

IStream* CreateTcpStream(const ConnectionInfo& info) {
    return new TcpSocket(info.host, info.port, info.role == Server, info.useBsdApi);
}

#else

IStream* CreatePipeStream(const ConnectionInfo&) {
    throw std::runtime_error("named pipes exist in the win32 configuration only");
}

IStream* CreateTcpStream(const ConnectionInfo&) {
    throw std::runtime_error("TCP sockets exist in the win32 configuration only");
}

#endif

}  // namespace

StreamFactory* StreamFactory::Instance() {
    // Built under the language's thread-safe initialisation; never destroyed,
    // since raw connections may still be made while static destructors run.
    static StreamFactory* instance = new StreamFactory;
    return instance;
}

IStream* StreamFactory::CreateStream(const ConnectionInfo& info) {
    switch (info.connectionType) {
    case Pipe:
        return CreatePipeStream(info);
    case Tcp:
        return CreateTcpStream(info);
    default:
        throw std::runtime_error("Invalid connection type");
    }
}

}  // namespace Messaging
}  // namespace Vantrel
