// pimsb_outputseek.h                                                 -*-C++-*-
#ifndef INCLUDED_PIMSB_OUTPUTSEEK
#define INCLUDED_PIMSB_OUTPUTSEEK

// The positioning rule shared by the memory output stream buffers, whose put
// pointer always marks the end of the written bytes.

#include <cstddef>
#include <ios>

namespace VantrelLP {
namespace pimsb {

// Returns the put position that a seek by 'offset' from 'direction' reaches
// over 'length' written bytes: 'offset' from the beginning, length + 'offset'
// from the current position and from the end alike. Returns -1 when 'which'
// lacks the output side, for an unknown direction, or when the target lies
// outside 0..length (only backward moves, or none, succeed).
std::streamoff outputSeekTarget(std::size_t             length,
                                std::streamoff          offset,
                                std::ios_base::seekdir  direction,
                                std::ios_base::openmode which);

}  // close namespace pimsb
}  // close namespace VantrelLP

#endif
