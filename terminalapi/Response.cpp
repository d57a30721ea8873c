// The three responses the client receives, compiled once, and the count of
// live responses.
#include <terminalapi/Response.h>

#include <atomic>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace {

std::atomic<int> gLiveResponses{0};

}  // namespace

int GetLiveResponseCount() {
    return gLiveResponses.load();
}

namespace detail {

void CountResponseMade() {
    ++gLiveResponses;
}

void CountResponseDestroyed() {
    --gLiveResponses;
}

}  // namespace detail

template class Response<VantrelLP::qevlocalcontroller::Event, 0, 1>;
template class Response<VantrelLP::qevremotecontroller::Event, 1, 2>;
template class Response<VantrelLP::qevdornmsg::Envelope, 2, 2>;

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
