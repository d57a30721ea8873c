// The client's entry point: a connection to the terminal of this Windows
// session (or of a named host), registered, handed out through a future.
#ifndef VANTREL_RUK_TERMINALAPI_CREATECONNECTION_H
#define VANTREL_RUK_TERMINALAPI_CREATECONNECTION_H

#include <terminalapi/IMessageBus.h>
#include <terminalapi/ITerminalConnection.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {

// Bit 0 chooses the throttling bus; no other bit has a meaning.
typedef int32_t CreateConnectionFlags;
const CreateConnectionFlags CCF_AUTO_HANDLE_THROTTLING = 1;

typedef std::shared_future<std::shared_ptr<ITerminalConnection>> ConnectionFuture;

// Makes a new session id (a GUID's registry form), a bus (MessageBus2 with
// CCF_AUTO_HANDLE_THROTTLING, else MessageBus) and opens it to the terminal
// (of this session when host is null or names this computer, else of the
// host), registers the client with version 2.0.0.0 and returns the future of
// the TerminalConnectionEx made when the terminal answers registrationComplete.
// onConnected (may be empty) is called with the ready future on the thread
// that completed it; onDisconnected (may be empty) when the connection is lost
// after a completed connect. Throws, with nothing started:
// std::system_error "Failed to create guid." / "Failed to create guid string."
// / "Failed to get local computer name." / "Failed to get session ID.", the
// COM error of ToNarrowString, and the errors of the bus's Connect.
ConnectionFuture CreateConnection(const char* host, const char* appId, CreateConnectionFlags flags,
                                  const std::function<void()>& onDisconnected,
                                  const std::function<void(ConnectionFuture&)>& onConnected);
// The same with flags 0.
ConnectionFuture CreateConnection(const char* host, const char* appId,
                                  const std::function<void()>& onDisconnected,
                                  const std::function<void(ConnectionFuture&)>& onConnected);

// Test seam: CreateConnection to the local terminal, with the bus opening
// the pipe pipeName (as MessageBus::SetLocalPipeNameForTest takes it) in
// place of the session's terminal pipe, so that tests running side by side
// each talk to a terminal of their own. Everything else is CreateConnection.
ConnectionFuture CreateConnectionOnPipeForTest(const std::string& pipeName, const char* appId,
                                               CreateConnectionFlags flags,
                                               const std::function<void()>& onDisconnected,
                                               const std::function<void(ConnectionFuture&)>& onConnected);

// A new registration request (reference count 1): an empty Operation whose
// request is register with client version 2.0.0.0.
RemoteRequest* NewRegistration();

// True for a null host and for the name of this computer, in any letter case.
// Throws std::system_error "Failed to get local computer name.".
bool IsLocalHost(const char* host);

// Converts length UTF-16 characters of source into the ANSI code page. A null
// source or a negative length raises the COM error E_INVALIDARG, a null
// target E_POINTER; a failed conversion the COM error of the last Windows
// error (ThrowLastWin32Error).
void ToNarrowString(const wchar_t* source, int length, std::string* target);

// Raises the COM error of the thread's last Windows error turned into an
// HRESULT (E_FAIL when it is 0).
[[noreturn]] void ThrowLastWin32Error();

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
