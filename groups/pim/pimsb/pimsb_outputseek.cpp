// pimsb_outputseek.cpp                                               -*-C++-*-
#include <pimsb_outputseek.h>

namespace VantrelLP {
namespace pimsb {

namespace {

// The version texts of the development layer, kept in the image in three
// forms.
[[gnu::used]] const char gPimVersionId[]   = "$Id: QEV_LIB_ORLAM_PIM_3.42.0 $";
[[gnu::used]] const char gPimVersionWhat[] = "@(#)QEV_LIB_ORLAM_PIM_3.42.0";
[[gnu::used]] const char gPimVersion[]     = "QEV_LIB_ORLAM_PIM_3.42.0";

}  // close unnamed namespace

std::streamoff outputSeekTarget(std::size_t             length,
                                std::streamoff          offset,
                                std::ios_base::seekdir  direction,
                                std::ios_base::openmode which)
{
    if (!(which & std::ios_base::out)) {
        return -1;
    }
    const std::streamoff written = static_cast<std::streamoff>(length);
    if (direction == std::ios_base::beg) {
        return offset >= 0 && offset <= written ? offset : -1;
    }
    if (direction == std::ios_base::cur || direction == std::ios_base::end) {
        return offset <= 0 && offset >= -written ? written + offset : -1;
    }
    return -1;
}

}  // close namespace pimsb
}  // close namespace VantrelLP
