// The meaning of a completion status, in both spellings.
#include <messaging/CompletionStatus.h>

namespace Vantrel {
namespace Messaging {

namespace {

const uint32_t kErrorMoreData = 234;
const uint32_t kStatusBufferOverflow = 0x80000005u;
const uint32_t kErrorBrokenPipe = 109;
const uint32_t kStatusPipeBroken = 0xC000014Bu;

}  // namespace

CompletionOutcome ClassifyCompletionStatus(uint32_t status) {
    switch (status) {
    case 0:
    case kErrorMoreData:
    case kStatusBufferOverflow:
        return CompletionOutcome::kSuccess;
    case kErrorBrokenPipe:
    case kStatusPipeBroken:
        return CompletionOutcome::kPeerClosed;
    default:
        return CompletionOutcome::kFailure;
    }
}

}  // namespace Messaging
}  // namespace Vantrel
