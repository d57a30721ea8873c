// What the status of a finished overlapped operation means. Windows hands
// the completion routines NTSTATUS values; Wine hands them Win32 codes for
// the same events. This is the one place where both spellings meet.
#ifndef VANTREL_MESSAGING_COMPLETIONSTATUS_H
#define VANTREL_MESSAGING_COMPLETIONSTATUS_H

#include <cstdint>

namespace Vantrel {
namespace Messaging {

enum class CompletionOutcome {
    // 0; more data, 234 (ERROR_MORE_DATA) or 0x80000005
    // (STATUS_BUFFER_OVERFLOW): the bytes transferred are good.
    kSuccess,
    // The peer closed its end: 109 (ERROR_BROKEN_PIPE) or 0xC000014B
    // (STATUS_PIPE_BROKEN).
    kPeerClosed,
    // Anything else fails the operation with the status in its text, among
    // them 0xC0000010 (STATUS_INVALID_DEVICE_REQUEST), so that no
    // operation is left without an end.
    kFailure,
};

CompletionOutcome ClassifyCompletionStatus(uint32_t status);

}  // namespace Messaging
}  // namespace Vantrel

#endif
