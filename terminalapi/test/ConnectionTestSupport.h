// Helpers shared by the terminal-connection tests: answers of the terminal,
// the printed request a fake bus received, callbacks that count their calls,
// and the outcome of a future as text.
#ifndef VANTREL_RUK_TERMINALAPI_TEST_CONNECTIONTESTSUPPORT_H
#define VANTREL_RUK_TERMINALAPI_TEST_CONNECTIONTESTSUPPORT_H

#include <FakeMessageBus.h>

#include <terminalapi/ITerminalConnection.h>

#include <qevlocalcontroller_messages.h>
#include <qevremotecontroller_messages.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

// A remote Event whose response fill makes.
VantrelLP::qevremotecontroller::Event RemoteEvent(
    const std::function<void(VantrelLP::qevremotecontroller::Response&)>& fill);
// A local Event whose response fill makes.
VantrelLP::qevlocalcontroller::Event LocalEvent(
    const std::function<void(VantrelLP::qevlocalcontroller::Response&)>& fill);

VantrelLP::qevremotecontroller::Event RemoteSuccess();
// A failure with code 7 and the texts that are not null.
VantrelLP::qevremotecontroller::Event RemoteFailure(const char* message, const char* humanMessage);
VantrelLP::qevlocalcontroller::Event LocalSuccess();
VantrelLP::qevlocalcontroller::Event LocalFailure(const char* message, const char* humanMessage);
// componentCreated with acid, cookie and, when hwnd is not negative, hwnd.
VantrelLP::qevremotecontroller::Event ComponentCreated(int acid, const char* cookie, int hwnd);
// A local acidToHwndMapping.
VantrelLP::qevlocalcontroller::Event AcidToHwnd(int acid, int hwnd);

// The request of sent printed on one line (its request choice only: the
// bus fills the rest).
std::string PrintedRequest(const SentRequest& sent);

// "pending", "value", or "error " followed by what() of the stored
// exception ("error broken_promise" for a dropped state).
template <class R>
std::string Outcome(const std::shared_future<R>& future) {
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return "pending";
    }
    try {
        future.get();
    } catch (const std::future_error& e) {
        return e.code() == std::future_errc::broken_promise ? "error broken_promise"
                                                            : std::string("error ") + e.what();
    } catch (const std::exception& e) {
        return std::string("error ") + e.what();
    }
    return "value";
}

// A completion callback that counts its calls and checks that the future is
// ready when it runs.
template <class R>
class CountedCallback {
public:
    CountedCallback() : calls(std::make_shared<std::atomic<int>>(0)) {}

    CompletionCallback<R> Get() const {
        std::shared_ptr<std::atomic<int>> counter = calls;
        return [counter](std::shared_future<R>& future) {
            if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                ++*counter;
            }
        };
    }
    int Calls() const { return calls->load(); }
    // Whether a state still holds the callback (it dies with its state).
    bool Held() const { return calls.use_count() > 1; }

private:
    std::shared_ptr<std::atomic<int>> calls;
};

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
