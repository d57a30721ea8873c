// The frame of the default protocol, on the wire:
//
//   offset 0      4 octets  payload length N, unsigned, little-endian
//   offset 4      N octets  payload
//   offset 4 + N  4 octets  tail 0x55 0x55 0x55 0x55
//
// Frames follow each other without gaps. A payload length of 0 is refused, and
// so is one above kMaxMsgFramePayloadLength: the length is the peer's word,
// and a parser must not hold memory for a frame no sender of ours would make.
#ifndef VANTREL_UTIL_MSGFRAMEFORMAT_H
#define VANTREL_UTIL_MSGFRAMEFORMAT_H

#include <cstdint>

namespace Vantrel {
namespace Util {

const int kMsgFrameHeaderSize = 4;
const int kMsgFrameTailSize = 4;
const uint32_t kMsgFrameTail = 0x55555555u;

// The largest payload a parser accepts: 16 MiB, far above any message of the
// terminal protocols (a few kilobytes), small enough that a damaged or hostile
// length cannot make the process hold much memory.
const uint32_t kMaxMsgFramePayloadLength = 16u * 1024u * 1024u;

}  // namespace Util
}  // namespace Vantrel

#endif
