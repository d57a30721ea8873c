// The client's operating-system services: the Win32 form, then the POSIX one.
#include <terminalapi/ClientPlatform.h>

#ifdef _WIN32

#include <pipe/PipeOverlappedPool.h>
#include <util/Platform.h>

#include <windows.h>

#include <system_error>

namespace vantrel {
namespace ruk {
namespace terminalapi {

int CurrentSessionId() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "Failed to get session ID.");
    }
    return static_cast<int>(session);
}

void WaitForTransportOperations(int timeoutMs) {
    uint32_t start = Vantrel::Util::MillisecondClock();
    while (Vantrel::Messaging::gPipeOverlappedPool.GetObjectsInUse() > 0 &&
           static_cast<int>(Vantrel::Util::MillisecondClock() - start) < timeoutMs) {
        Vantrel::Util::SleepMilliseconds(1);
    }
}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#else

namespace vantrel {
namespace ruk {
namespace terminalapi {

int CurrentSessionId() { return 0; }

void WaitForTransportOperations(int) {}

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
