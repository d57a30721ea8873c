// A named, typed property of a component or of an application.
#ifndef VANTREL_RUK_TERMINALAPI_PROPERTY_H
#define VANTREL_RUK_TERMINALAPI_PROPERTY_H

#include <terminalapi/PropertyValue.h>

#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// A plain value, copied member by member (the value deeply).
struct Property {
    std::string name;
    PropertyValue value;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
