// The test terminal's command line and how its scenario turns each checked
// request into the bytes it writes back. The command line, the scenario
// names and the report lines are documented for users of the terminal in
// TestTerminalProcess.h; this header holds the parsed form.
#ifndef KESTRINE_TESTTERMINAL_TERMINALSCENARIO_H
#define KESTRINE_TESTTERMINAL_TERMINALSCENARIO_H

#include <testterminal/RequestChecker.h>

#include <string>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

enum class Scenario {
    Answer,         // "answer"
    Refuse,         // "refuse"
    Fail,           // "fail"
    WrongKind,      // "wrong-kind"
    WrongId,        // "wrong-id"
    EventFirst,     // "event-first"
    Silent,         // "silent"
    Close,          // "close"
    CloseMidFrame,  // "close-mid-frame"
    Garbage,        // "garbage"
    HugeLength,     // "huge-length"
    Late,           // "late"
    Echo,           // "echo"
};

// Which answers a scenario or fault knob acts on: the registration's, or
// those of every later request.
enum class Phase { Registration, Run };

// The default human messages of the two failure scenarios.
constexpr const char* kRefuseMessage = "The test terminal refuses the registration.";
constexpr const char* kFailMessage = "The test terminal could not run the function.";
// How much a late terminal waits without --delay-ms.
constexpr unsigned kLateDefaultDelayMs = 500;
// What a wrong-id answer adds to the request's correlation id.
constexpr int kWrongIdOffset = 1000;
// The cookie of the unsolicited componentDestroyed event.
constexpr const char* kEventCookie = "test-terminal-event";
// The bytes of the garbage scenario: a length of 4, "GARB", then "AGE!" where
// the tail 55 55 55 55 belongs.
constexpr const char kGarbage[] = "\x04\x00\x00\x00GARBAGE!";
constexpr std::size_t kGarbageSize = 12;
// The frame header of the huge-length scenario: a payload of 0x7FFFFFFF bytes.
constexpr const char kHugeLengthHeader[] = "\xFF\xFF\xFF\x7F";

struct TerminalOptions {
    std::string pipeName;       // --pipe; empty: "<session id>:terminal_api"
    std::string readyEvent;     // --ready-event; empty: none
    std::string reportPath;     // --report; empty: no report
    Scenario scenario = Scenario::Answer;
    Phase phase = Phase::Registration;  // --phase
    bool hasMessage = false;    // --message TEXT: the failure's humanMessage
    std::string message;
    bool noMessage = false;     // --no-message: the failure has no humanMessage
    bool hasPlainMessage = false;  // --plain-message TEXT: the failure's message
    std::string plainMessage;
    int connections = 1;        // --connections; 0: until killed
    unsigned delayMs = 0;       // --delay-ms
    bool hasDelay = false;
    long long dropAfter = -1;   // --drop-after; -1: off
    long long stallAt = -1;     // --stall-at; -1: off
};

// Parses the arguments after the program name into *options. Returns an
// empty text on success, else the usage error ("unknown option --foo").
std::string ParseTerminalOptions(const std::vector<std::string>& arguments, TerminalOptions* options);

// The scenario's name on the command line.
const char* ScenarioName(Scenario scenario);

// The full pipe name: a name beginning with two backslashes unchanged,
// any other with "\\.\pipe\" in front.
std::string FullPipeName(const std::string& name);

// One piece of output and the report text that names it.
struct Piece {
    std::string octets;
    std::string description;  // "answer correlationId=1 registrationComplete"
};

enum class After { Continue, Stall, Close };

// What the terminal writes for one request: the pieces in order, cut after
// limit bytes in all (-1: no cut), then what it does next.
struct AnswerPlan {
    std::vector<Piece> pieces;
    long long limit = -1;
    After after = After::Continue;
};

// The plan for a checked request under the options' scenario and knobs. A
// request without a correlation id gets no answer.
AnswerPlan PlanAnswer(const TerminalOptions& options, const CheckedRequest& request);

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
