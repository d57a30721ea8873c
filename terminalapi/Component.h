// A component hosted by the terminal, as the terminal API reports it.
#ifndef VANTREL_RUK_TERMINALAPI_COMPONENT_H
#define VANTREL_RUK_TERMINALAPI_COMPONENT_H

#include <terminalapi/WindowHandle.h>

#include <cstdint>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// A plain value, copied member by member.
struct Component {
    // The terminal's id of the component.
    std::int32_t acid = 0;
    // The terminal's key of the component.
    std::string cookie;
    // The component's window, from the 32-bit number the terminal sends;
    // null while not yet known.
    WindowHandle hwnd = nullptr;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
