// The identity of the three terminal schemas.
#include <terminalapi/SchemaNameFromId.h>

#include <stdexcept>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// Defined in this order, so they are made in it.
const std::string gLocalControllerSchemaName("qev_local_controller");
const std::string gRemoteControllerSchemaName("qev_remote_controller");
const std::string gDornMsgSchemaName("qev_dorn_msg");

const std::string& SchemaNameFromId(int id) {
    switch (id) {
    case kLocalControllerSchemaId:
        return gLocalControllerSchemaName;
    case kRemoteControllerSchemaId:
        return gRemoteControllerSchemaName;
    case kDornMsgSchemaId:
        return gDornMsgSchemaName;
    default:
        throw std::runtime_error("Invalid Schema ID");
    }
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
