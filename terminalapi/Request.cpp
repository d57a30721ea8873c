// The three requests the client sends, compiled once.
#include <terminalapi/Request.h>

namespace vantrel {
namespace ruk {
namespace terminalapi {

template class Request<VantrelLP::qevlocalcontroller::Operation, 0, 1>;
template class Request<VantrelLP::qevremotecontroller::Operation, 1, 2>;
template class Request<VantrelLP::qevdornmsg::Envelope, 2, 2>;

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
