// The process-wide objects of the service layer, built by static
// initialisation in this order (after the composite-result pool) and
// destroyed at exit in the reverse one.
#include <messaging/InternalRequest.h>
#include <messaging/LockReleaseTokenScope.h>
#include <messaging/RequestRecord.h>
#include <messaging/ServiceMsg.h>

namespace Vantrel {
namespace Messaging {

ServiceMsgPool gServiceMsgPool(256, 1, -1, 60000);
RequestRecordPool gRequestRecordPool(256, 1, -1, 60000);
LockReleaseTokenRegistry gLockReleaseTokenRegistry;
InternalRequestPool gInternalRequestPool(256, 1, -1, 60000);

}  // namespace Messaging
}  // namespace Vantrel
