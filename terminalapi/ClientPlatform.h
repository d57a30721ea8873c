// The few operating-system services of the client's plain part, one whole
// function per platform (ClientPlatform.cpp): the Windows session of the
// process, and the wait for the transports' operations at exit. The POSIX
// forms serve the sanitizer builds, which run the buses over in-memory
// streams.
#ifndef VANTREL_RUK_TERMINALAPI_CLIENTPLATFORM_H
#define VANTREL_RUK_TERMINALAPI_CLIENTPLATFORM_H

namespace vantrel {
namespace ruk {
namespace terminalapi {

// The decimal Windows session id of this process (ProcessIdToSessionId).
// Throws std::system_error "Failed to get session ID." when it cannot be
// read. The POSIX form answers 0.
int CurrentSessionId();

// Waits at most timeoutMs until no operation of a transport (a pipe's
// read, write or connect) is in flight. The POSIX form has no transport.
void WaitForTransportOperations(int timeoutMs);

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
