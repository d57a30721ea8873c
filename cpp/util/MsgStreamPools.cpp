// The process-wide message-stream pools, made by static initialisation in this
// order (in-streams, then out-streams) and destroyed in the reverse order.
#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>

namespace Vantrel {
namespace Util {

InMsgStreamPool gInMsgStreamPool(256, 1, -1, 60000);
OutMsgStreamPool gOutMsgStreamPool(256, 1, -1, 60000);

}  // namespace Util
}  // namespace Vantrel
