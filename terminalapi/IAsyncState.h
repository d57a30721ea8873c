// A pending result of a known value type, with the shared future its
// callers wait on.
#ifndef VANTREL_RUK_TERMINALAPI_IASYNCSTATE_H
#define VANTREL_RUK_TERMINALAPI_IASYNCSTATE_H

#include <terminalapi/IAsyncExceptionState.h>

#include <future>

namespace vantrel {
namespace ruk {
namespace terminalapi {

template <class T>
class IAsyncState : public IAsyncExceptionState {
public:
    // Complete the result with a copy of value; both forms behave alike and
    // leave the argument as it was. Throw std::future_error
    // (promise_already_satisfied) when the result was already completed.
    virtual void SetValue(const T& value) = 0;
    virtual void SetValue(T&& value) = 0;

    // The future of the result; every copy of it sees the same result.
    virtual const std::shared_future<T>& GetFuture() const = 0;
};

template <>
class IAsyncState<void> : public IAsyncExceptionState {
public:
    // Completes the result. Throws std::future_error
    // (promise_already_satisfied) when it was already completed.
    virtual void SetValue() = 0;

    // The future of the result; every copy of it sees the same result.
    virtual const std::shared_future<void>& GetFuture() const = 0;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
