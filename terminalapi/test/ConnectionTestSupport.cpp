// Helpers shared by the terminal-connection tests.
#include <ConnectionTestSupport.h>

#include <sstream>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

namespace qev = VantrelLP::qevremotecontroller;
namespace qel = VantrelLP::qevlocalcontroller;

namespace {

// A template because the remote and the local failure are separate types with the same accessors.
// A null text leaves its optional element unset, which differs from an empty string.
template <class Failure>
void FillFailure(Failure& failure, const char* message, const char* humanMessage) {
    failure.code() = 7;
    if (message != nullptr) {
        failure.message().makeValue() = message;
    }
    if (humanMessage != nullptr) {
        failure.humanMessage().makeValue() = humanMessage;
    }
}

}  // namespace

// The response is filled in place through a reference into the event, so fill has to select its
// choice on the object it is given.
qev::Event RemoteEvent(const std::function<void(qev::Response&)>& fill) {
    qev::Event event;
    fill(event.response());
    return event;
}

qel::Event LocalEvent(const std::function<void(qel::Response&)>& fill) {
    qel::Event event;
    fill(event.response());
    return event;
}

qev::Event RemoteSuccess() {
    return RemoteEvent([](qev::Response& response) { response.selectSuccess(); });
}

qev::Event RemoteFailure(const char* message, const char* humanMessage) {
    // Capturing by reference is enough, since fill runs before RemoteEvent returns and the
    // parameters are still alive.
    return RemoteEvent([&](qev::Response& response) {
        FillFailure(response.selectFailure(), message, humanMessage);
    });
}

qel::Event LocalSuccess() {
    return LocalEvent([](qel::Response& response) { response.selectSuccess(); });
}

qel::Event LocalFailure(const char* message, const char* humanMessage) {
    return LocalEvent([&](qel::Response& response) {
        FillFailure(response.selectFailure(), message, humanMessage);
    });
}

qev::Event ComponentCreated(int acid, const char* cookie, int hwnd) {
    return RemoteEvent([&](qev::Response& response) {
        qev::Component& component = response.selectComponentCreated().component();
        component.acid() = acid;
        component.cookie() = cookie;
        // Zero counts as a handle and is set; -1, for example, leaves the element out.
        if (hwnd >= 0) {
            component.hwnd().makeValue() = hwnd;
        }
    });
}

qel::Event AcidToHwnd(int acid, int hwnd) {
    return LocalEvent([&](qel::Response& response) {
        qel::AcidToHwndMapping& mapping = response.selectAcidToHwndMapping();
        mapping.acid() = acid;
        mapping.hwnd() = hwnd;
    });
}

std::string PrintedRequest(const SentRequest& sent) {
    std::ostringstream out;
    // The flag decides which of the two operations is read, as a request goes to one controller or
    // the other.
    if (sent.local) {
        // The -1 keeps the output on one line, so a whole request can be compared with a single
        // string.
        sent.localOperation.request().print(out, 0, -1);
    } else {
        sent.operation.request().print(out, 0, -1);
    }
    return out.str();
}

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
