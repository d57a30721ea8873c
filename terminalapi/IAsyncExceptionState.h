// A pending result that can be failed without knowing its value type.
//
// A message bus keeps one for every request in flight, so that a lost
// connection can fail every pending request alike.
#ifndef VANTREL_RUK_TERMINALAPI_IASYNCEXCEPTIONSTATE_H
#define VANTREL_RUK_TERMINALAPI_IASYNCEXCEPTIONSTATE_H

#include <exception>

namespace vantrel {
namespace ruk {
namespace terminalapi {

class IAsyncExceptionState {
public:
    virtual ~IAsyncExceptionState() = default;

    // Completes the result with error, which every holder of its future then
    // receives from get(). Throws std::future_error
    // (promise_already_satisfied) when the result was already completed; the
    // first result stands.
    virtual void SetException(std::exception_ptr error) = 0;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
