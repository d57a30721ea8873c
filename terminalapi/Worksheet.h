// A worksheet of the terminal's worksheet service.
#ifndef VANTREL_RUK_TERMINALAPI_WORKSHEET_H
#define VANTREL_RUK_TERMINALAPI_WORKSHEET_H

#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// A plain value, copied member by member.
struct Worksheet {
    std::string id;
    // Empty when the terminal sent none.
    std::string name;
    // False when the terminal sent none.
    bool isOpen = false;
    // The securities' parse keys, in the terminal's order.
    std::vector<std::string> securities;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
