// The display name of a connection description.
#include <messaging/ConnectionInfo.h>

namespace Vantrel {
namespace Messaging {

std::string ConnectionInfo::ToString() const {
    std::string name;
    if (connectionType == Pipe) {
        name = "[pipe][" + pipeName + "]";
    } else {
        name = "[tcp][" + host + ":" + std::to_string(port) + "]";
    }
    name += role == Server ? "[server]" : "[client]";
    return name;
}

}  // namespace Messaging
}  // namespace Vantrel
