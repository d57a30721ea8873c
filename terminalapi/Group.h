// A terminal group: its name, type and current value.
#ifndef VANTREL_RUK_TERMINALAPI_GROUP_H
#define VANTREL_RUK_TERMINALAPI_GROUP_H

#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// A plain value, copied member by member.
struct Group {
    std::string name;
    std::string type;
    std::string value;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
