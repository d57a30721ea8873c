// The identity of the three terminal schemas: their names and versions.
//
//   id 0  "qev_local_controller"   version 1
//   id 1  "qev_remote_controller"  version 2
//   id 2  "qev_dorn_msg"           version 2
//
// The names are process-wide texts made before the program's entry (in the
// order local controller, remote controller, envelope) and destroyed at
// exit; they are never changed, so any thread may read them.
#ifndef VANTREL_RUK_TERMINALAPI_SCHEMANAMEFROMID_H
#define VANTREL_RUK_TERMINALAPI_SCHEMANAMEFROMID_H

#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// The schema ids and versions of the three schemas.
const int kLocalControllerSchemaId = 0;
const int kRemoteControllerSchemaId = 1;
const int kDornMsgSchemaId = 2;
const int kLocalControllerSchemaVersion = 1;
const int kRemoteControllerSchemaVersion = 2;
const int kDornMsgSchemaVersion = 2;

// The three schema names.
extern const std::string gLocalControllerSchemaName;
extern const std::string gRemoteControllerSchemaName;
extern const std::string gDornMsgSchemaName;

// Returns the name of schema id 0, 1 or 2 (one of the texts above). Any other
// id throws std::runtime_error "Invalid Schema ID".
const std::string& SchemaNameFromId(int id);

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
