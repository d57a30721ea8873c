// The process-wide maker of transport streams.
#ifndef VANTREL_MESSAGING_STREAMFACTORY_H
#define VANTREL_MESSAGING_STREAMFACTORY_H

#include <messaging/ConnectionInfo.h>
#include <messaging/IStream.h>

#include <util/RefCountedObject.h>

namespace Vantrel {
namespace Messaging {

// Turns a ConnectionInfo into a stream: a NamedPipe for connection type 0, a
// TcpSocket for type 1 (the transports exist in the win32 configuration
// only). Stateless; one instance, made on first use and never destroyed.
class StreamFactory : public IStreamFactory, public Util::RefCountedObject {
public:
    static StreamFactory* Instance();

    // A new stream with one reference for the caller. Any other connection
    // type throws std::runtime_error "Invalid connection type".
    IStream* CreateStream(const ConnectionInfo& info) override;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
