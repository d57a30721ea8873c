// A message of one of the three terminal schemas, seen through its schema's
// identity.
#ifndef VANTREL_RUK_TERMINALAPI_ISCHEMAMSG_H
#define VANTREL_RUK_TERMINALAPI_ISCHEMAMSG_H

#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

class ISchemaMsg {
public:
    virtual ~ISchemaMsg() = default;

    // The schema id: 0, 1 or 2 (see SchemaNameFromId.h).
    virtual int GetSchemaId() const = 0;
    // The schema's name, one of the process-wide name texts.
    virtual const std::string& GetSchemaName() const = 0;
    // The schema version the message is written with.
    virtual int GetSchemaVersion() const = 0;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
