// The test terminal's checks of what a client sends on one connection: the
// first frame must be the registration, a remote-controller Operation
// carrying register; every later frame an envelope carrying a
// remote-controller Operation. Each frame gives one report line (the
// formats are documented in TestTerminalProcess.h) and the texts of every
// check that failed.
#ifndef KESTRINE_TESTTERMINAL_REQUESTCHECKER_H
#define KESTRINE_TESTTERMINAL_REQUESTCHECKER_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

// The selection ids of the remote-controller request choice that the
// terminal treats on their own.
constexpr int kRunFunctionInPanelSelection = 0;
constexpr int kRegisterSelection = 12;

// The name of a selection of the remote-controller request choice, or
// "selection<id>" for an id the schema does not have.
std::string RequestSelectionName(int selection);

// Text of a client value for the report: every octet outside ! to ~, and
// the octets " \ , [ ], written as \xHH (upper-case digits).
std::string EscapeReportText(const std::string& text);

// What the terminal learnt from one frame.
struct CheckedRequest {
    bool isRegistration = false;  // the first frame of the connection
    bool answerable = false;      // a correlation id was read
    std::int32_t correlationId = 0;
    int selection = -1;           // of the request choice; -1 when unread
    std::string appId;            // the client's identity, echoed in answers
    std::string sessionId;
    std::string line;             // "registration ..." / "request ..."; empty when unreadable
    std::vector<std::string> failures;  // "registration: ..." / "request: ..."
};

// Checks the frames of one connection in their order.
class RequestChecker {
public:
    // Checks the payload of the connection's next frame.
    CheckedRequest Check(const std::string& payload);

    // Whether a registration frame came on this connection.
    bool Registered() const { return registered_; }

private:
    CheckedRequest CheckRegistration(const std::string& payload);
    CheckedRequest CheckEnvelope(const std::string& payload);
    void CheckPayload(const std::string& payload, bool hasMsgType, std::int32_t msgType, CheckedRequest* request);
    void CheckCorrelationId(CheckedRequest* request);

    bool registered_ = false;
    std::string appId_;      // of the registration
    std::string sessionId_;
    std::set<std::int32_t> usedIds_;
};

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
