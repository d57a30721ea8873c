// The state behind every future the terminal-API client hands out.
//
// An AsyncState joins a standard promise, the one shared future taken from
// it, the caller's optional completion callback and, for operations that need
// one, a temporary state kept until the operation completes. It is completed
// at most once, from whichever thread learns the outcome:
//
//   - SetValue stores a copy of the value, SetException the error; storing
//     makes every copy of the future ready and wakes its waiters;
//   - then, on the same thread and before SetValue / SetException returns,
//     the callback (if any) runs once with a copy of the future, which is
//     ready: get() inside it returns or throws at once;
//   - a second completion throws std::future_error (promise_already_satisfied)
//     to its caller; the first result and its callback call stand;
//   - an exception thrown by the callback is not caught: it reaches the code
//     that completed the state, after the result was stored;
//   - a state destroyed without a result completes its future with
//     std::future_error (broken_promise) and never calls the callback.
//
// States are never copied: they are made with std::make_shared and shared by
// their holders, except a bus's open state, which the open in flight owns and
// deletes when it has completed. The standard library's shared result is the
// only lock: callback and future are written by the constructor alone, so
// concurrent completions touch only the promise. tempState has no lock of its
// own; its owner guards it.
#ifndef VANTREL_RUK_TERMINALAPI_ASYNCSTATE_H
#define VANTREL_RUK_TERMINALAPI_ASYNCSTATE_H

#include <terminalapi/ClassBase.h>
#include <terminalapi/IAsyncState.h>

#include <exception>
#include <functional>
#include <future>

namespace vantrel {
namespace ruk {
namespace terminalapi {

namespace detail {

// The temporary state of an operation, placed after ClassBase and before the
// promise, so that it is built before the promise and destroyed after it.
// Nothing for void.
template <class TempState>
struct AsyncTempState {
    // Default-constructed; read and written by the state's creator only.
    TempState tempState{};
};

template <>
struct AsyncTempState<void> {};

// The callback as stored: it takes the future by value (a copy for the call)
// and hands it to the caller's function by reference. Empty stays empty.
template <class T>
std::function<void(std::shared_future<T>)> AdaptCallback(
    const std::function<void(std::shared_future<T>&)>& completion) {
    if (!completion) {
        return {};
    }
    return [completion](std::shared_future<T> result) { completion(result); };
}

}  // namespace detail

template <class T, class TempState = void>
class AsyncState : public IAsyncState<T>,
                   public ClassBase,
                   public detail::AsyncTempState<TempState> {
public:
    // The callback type every public operation accepts.
    typedef std::function<void(std::shared_future<T>&)> Callback;

    // Makes a pending state; an empty completion means no callback.
    explicit AsyncState(const Callback& completion)
        : promise(), future(promise.get_future().share()),
          callback(detail::AdaptCallback<T>(completion)) {}

    AsyncState(const AsyncState&) = delete;
    AsyncState& operator=(const AsyncState&) = delete;

    void SetValue(const T& value) override {
        promise.set_value(value);
        RunCallback();
    }

    // Stores a copy as well: the argument is left as it was.
    void SetValue(T&& value) override {
        const T& original = value;
        promise.set_value(original);
        RunCallback();
    }

    // error must not be null.
    void SetException(std::exception_ptr error) override {
        promise.set_exception(error);
        RunCallback();
    }

    const std::shared_future<T>& GetFuture() const override { return future; }

private:
    void RunCallback() {
        if (callback) {
            callback(future);
        }
    }

    std::promise<T> promise;
    // Taken once, by the constructor.
    std::shared_future<T> future;
    // Empty when the creator gave none.
    std::function<void(std::shared_future<T>)> callback;
};

template <class TempState>
class AsyncState<void, TempState> : public IAsyncState<void>,
                                    public ClassBase,
                                    public detail::AsyncTempState<TempState> {
public:
    typedef std::function<void(std::shared_future<void>&)> Callback;

    explicit AsyncState(const Callback& completion)
        : promise(), future(promise.get_future().share()),
          callback(detail::AdaptCallback<void>(completion)) {}

    AsyncState(const AsyncState&) = delete;
    AsyncState& operator=(const AsyncState&) = delete;

    void SetValue() override {
        promise.set_value();
        RunCallback();
    }

    // error must not be null.
    void SetException(std::exception_ptr error) override {
        promise.set_exception(error);
        RunCallback();
    }

    const std::shared_future<void>& GetFuture() const override { return future; }

private:
    void RunCallback() {
        if (callback) {
            callback(future);
        }
    }

    std::promise<void> promise;
    std::shared_future<void> future;
    std::function<void(std::shared_future<void>)> callback;
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
