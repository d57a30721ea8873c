// The schema identity of a message type, fixed at compile time: the base of
// every request and response the client exchanges with the terminal.
#ifndef VANTREL_RUK_TERMINALAPI_SCHEMAMSG_H
#define VANTREL_RUK_TERMINALAPI_SCHEMAMSG_H

#include <terminalapi/ClassBase.h>
#include <terminalapi/ISchemaMsg.h>
#include <terminalapi/SchemaNameFromId.h>

#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// A message of schema SchemaIdValue (0, 1 or 2) written with SchemaVersionValue.
// No state: the identity is the type's.
template <int SchemaIdValue, int SchemaVersionValue>
class SchemaMsg : public ISchemaMsg, public ClassBase {
public:
    int GetSchemaId() const override { return SchemaIdValue; }
    // Throws "Invalid Schema ID" for an id other than 0, 1 or 2.
    const std::string& GetSchemaName() const override { return SchemaNameFromId(SchemaIdValue); }
    int GetSchemaVersion() const override { return SchemaVersionValue; }
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
