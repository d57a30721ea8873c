// The common base of the terminal-API client's classes.
#include <terminalapi/ClassBase.h>

namespace vantrel {
namespace ruk {
namespace terminalapi {

ClassBase::~ClassBase() = default;

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
