// Connecting to the terminal and running one function in a panel.
#include <launcher/TerminalRoad.h>

#include <terminalapi/CreateConnection.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {
namespace launcher {

const char kApplicationId[] = "{A7E19B04C2D8F635}";

namespace {

// Waits for the future until deadline; a terminal that stays silent ends the
// wait as a failure.
template <class T>
void AwaitUntil(const std::shared_future<T>& future, Deadline deadline) {
    if (future.wait_until(deadline) != std::future_status::ready) {
        throw std::runtime_error("The terminal did not answer in time.");
    }
}

}  // namespace

std::shared_ptr<ruk::terminalapi::ITerminalConnection> ConnectToTerminal(
    const std::function<void()>& onDisconnected, Deadline deadline) {
    ruk::terminalapi::ConnectionFuture connecting =
        ruk::terminalapi::CreateConnection(nullptr, kApplicationId, 0, onDisconnected, {});
    AwaitUntil(connecting, deadline);
    return connecting.get();
}

bool OpenFunctionInTerminal(const char* mnemonic, const char* tails, short panel) {
    std::shared_ptr<ruk::terminalapi::ITerminalConnection> connection;
    try {
        const Deadline deadline = std::chrono::steady_clock::now() + kTerminalWaitBound;
        connection = ConnectToTerminal({}, deadline);
        if (!connection) return false;
        std::shared_future<void> run = connection->RunFunctionInPanel(
            panel, mnemonic, tails != nullptr && tails[0] != '\0' ? tails : nullptr,
            std::vector<std::string>(), std::vector<ruk::terminalapi::Property>(), {});
        AwaitUntil(run, deadline);
        run.get();
        connection.reset();
        return true;
    } catch (...) {
        // The connection goes before the browser starts or the pause begins.
        connection.reset();
        return false;
    }
}

}  // namespace launcher
}  // namespace vantrel
