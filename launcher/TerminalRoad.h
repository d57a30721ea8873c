// The launcher's road to the terminal: connect, run the environment's
// function in a panel, let the connection go.
#ifndef VANTREL_LAUNCHER_TERMINALROAD_H
#define VANTREL_LAUNCHER_TERMINALROAD_H

#include <terminalapi/ITerminalConnection.h>

#include <chrono>
#include <functional>
#include <memory>

namespace vantrel {
namespace launcher {

// The launcher's built-in application identifier.
extern const char kApplicationId[];

// How long the launcher waits for the terminal, from the start of the
// connect to the answer of the run request: the client sets no time-out on
// the terminal's answers once the pipe is open.
const std::chrono::milliseconds kTerminalWaitBound(10000);

typedef std::chrono::steady_clock::time_point Deadline;

// Connects to the local terminal without a host, with the launcher's
// application identifier and no flags (the plain bus), and waits for the
// connection until deadline. Rethrows what made the connect fail; a
// terminal that has not registered the client by the deadline throws
// std::runtime_error.
std::shared_ptr<ruk::terminalapi::ITerminalConnection> ConnectToTerminal(
    const std::function<void()>& onDisconnected, Deadline deadline);

// True only when the terminal ran the function (mnemonic, tails, "" for
// none) in the panel within kTerminalWaitBound. Never throws; the connection
// is gone when it returns.
bool OpenFunctionInTerminal(const char* mnemonic, const char* tails, short panel);

}  // namespace launcher
}  // namespace vantrel

#endif
