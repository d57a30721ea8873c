// The answers of the test terminal: remote-controller Event messages, each a
// sequence {0 appId, 1 sessionId, 2 correlationId, 3 response} whose
// response choice holds one selection, written with the terminal's own BER
// writer and sent as plain "qev_remote_controller" version 2 schema
// messages (never inside an envelope).
#ifndef KESTRINE_TESTTERMINAL_TERMINALANSWERS_H
#define KESTRINE_TESTTERMINAL_TERMINALANSWERS_H

#include <cstdint>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

// Selection ids of the remote-controller response choice.
constexpr int kSuccessSelection = 0;
constexpr int kFailureSelection = 1;
constexpr int kComponentEventSelection = 9;
constexpr int kRegistrationCompleteSelection = 10;

// The identity and correlation id an Event carries.
struct EventHeader {
    std::string appId;
    std::string sessionId;
    std::int32_t correlationId = 0;
};

// The members of a Failure {0 code, 1 message, 2 humanMessage}; the two
// texts are nullable and left out when absent.
struct FailureContent {
    std::int32_t code = 1;
    bool hasMessage = false;
    std::string message;
    bool hasHumanMessage = false;
    std::string humanMessage;
};

// The BER of an Event whose response is success {} (selection 0).
std::string SuccessEventBer(const EventHeader& header);
// ... registrationComplete {} without pravikVersion (selection 10).
std::string RegistrationCompleteEventBer(const EventHeader& header);
// ... failure (selection 1).
std::string FailureEventBer(const EventHeader& header, const FailureContent& failure);
// ... componentEvent (selection 9) holding componentDestroyed (selection 2)
// {0 cookie}; the terminal's unsolicited event.
std::string ComponentDestroyedEventBer(const EventHeader& header, const std::string& cookie);

// The whole frame of a remote-controller schema message around an Event's BER.
std::string EventFrame(const std::string& eventBer);

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
