/*
 * Parses the command line into TerminalOptions and plans, request by request, what the terminal
 * writes back. PlanAnswer works in two steps: ScenarioActs decides whether the scenario touches a
 * request of this phase, giving either PlanScenario's output or the normal success answer, and
 * then the drop and stall knobs may replace the plan's cut and ending. Nothing is written here and
 * no state is kept between requests, so a plan depends on the options and the checked request
 * alone.
 */
#include <testterminal/TerminalScenario.h>

#include <testterminal/TerminalAnswers.h>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

namespace {

struct ScenarioEntry {
    Scenario scenario;
    const char* name;
};

// Searched in both directions: by name when parsing and by value in ScenarioName. A Scenario
// missing here cannot be chosen on the command line and is named "?".
const ScenarioEntry kScenarios[] = {
    {Scenario::Answer, "answer"},         {Scenario::Refuse, "refuse"},
    {Scenario::Fail, "fail"},             {Scenario::WrongKind, "wrong-kind"},
    {Scenario::WrongId, "wrong-id"},      {Scenario::EventFirst, "event-first"},
    {Scenario::Silent, "silent"},         {Scenario::Close, "close"},
    {Scenario::CloseMidFrame, "close-mid-frame"}, {Scenario::Garbage, "garbage"},
    {Scenario::HugeLength, "huge-length"}, {Scenario::Late, "late"},
    {Scenario::Echo, "echo"},
};

// A decimal number of 0 to 2^31 - 1.
bool ParseCount(const std::string& text, long long* value) {
    // Ten digits keep the sum well inside a long long, so the range check after the loop sees the
    // true number: 2147483647 passes, 2147483648 does not. Signs and blanks are refused.
    if (text.empty() || text.size() > 10) return false;
    long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    if (number > 0x7FFFFFFF) return false;
    *value = number;
    return true;
}

// Whether the scenario changes the answers of requests of this phase.
bool ScenarioActs(const TerminalOptions& options, Phase phase) {
    // Refuse and Fail have their phase built in and ignore --phase; EventFirst acts in both. The
    // scenarios left to the default follow --phase, so silent with --phase run still completes the
    // registration and goes quiet at the first later request.
    switch (options.scenario) {
    case Scenario::Answer:
    case Scenario::Late:
    case Scenario::Echo:
        return false;
    case Scenario::EventFirst:
        return true;
    case Scenario::Refuse:
        return phase == Phase::Registration;
    case Scenario::Fail:
        return phase == Phase::Run;
    default:
        return phase == options.phase;
    }
}

Piece AnswerPiece(const EventHeader& header, const char* selection, const std::string& ber) {
    return {EventFrame(ber), "answer correlationId=" + std::to_string(header.correlationId) + " " + selection};
}

Piece NormalAnswer(const EventHeader& header, bool registration) {
    return registration ? AnswerPiece(header, "registrationComplete", RegistrationCompleteEventBer(header))
                        : AnswerPiece(header, "success", SuccessEventBer(header));
}

FailureContent FailureOf(const TerminalOptions& options) {
    FailureContent failure;
    failure.hasMessage = options.hasPlainMessage;
    failure.message = options.plainMessage;
    failure.hasHumanMessage = !options.noMessage;
    // An explicit --message wins over the scenario's default text. With --no-message a text is
    // still chosen, but FailureEventBer leaves it out because the flag is false.
    failure.humanMessage = options.hasMessage ? options.message
                           : options.scenario == Scenario::Refuse ? kRefuseMessage
                                                                   : kFailMessage;
    return failure;
}

void PlanScenario(const TerminalOptions& options, const CheckedRequest& request, AnswerPlan* plan) {
    const EventHeader header{request.appId, request.sessionId, request.correlationId};
    const bool registration = request.isRegistration;
    switch (options.scenario) {
    case Scenario::Refuse:
    case Scenario::Fail:
        plan->pieces.push_back(AnswerPiece(header, "failure", FailureEventBer(header, FailureOf(options))));
        break;
    case Scenario::WrongKind:
        plan->pieces.push_back(registration
                                   ? AnswerPiece(header, "success", SuccessEventBer(header))
                                   : AnswerPiece(header, "registrationComplete", RegistrationCompleteEventBer(header)));
        break;
    case Scenario::WrongId: {
        EventHeader other = header;
        // Only the id differs from a normal answer: request 7 is answered as 1007.
        other.correlationId += kWrongIdOffset;
        plan->pieces.push_back(NormalAnswer(other, registration));
        break;
    }
    case Scenario::EventFirst: {
        EventHeader unsolicited = header;
        unsolicited.correlationId = -1;
        plan->pieces.push_back({EventFrame(ComponentDestroyedEventBer(unsolicited, kEventCookie)),
                                "event correlationId=-1 componentEvent"});
        // The request's own answer follows as a second piece, so a client has to pass over the
        // event to find it.
        plan->pieces.push_back(NormalAnswer(header, registration));
        break;
    }
    case Scenario::Silent:
        plan->after = After::Stall;
        break;
    case Scenario::Close:
        plan->after = After::Close;
        break;
    case Scenario::CloseMidFrame:
        plan->pieces.push_back(NormalAnswer(header, registration));
        // Half the frame, rounded down: an answer of 61 bytes is cut after 30.
        plan->limit = static_cast<long long>(plan->pieces.back().octets.size() / 2);
        plan->after = After::Close;
        break;
    case Scenario::Garbage:
        // The explicit size is needed because the bytes hold zeros; built from the pointer alone,
        // the string would end after its first octet.
        plan->pieces.push_back({std::string(kGarbage, kGarbageSize), "garbage"});
        plan->after = After::Stall;
        break;
    case Scenario::HugeLength:
        plan->pieces.push_back({std::string(kHugeLengthHeader, 4), "huge-length"});
        plan->after = After::Stall;
        break;
    case Scenario::Answer:
    case Scenario::Late:
    case Scenario::Echo:
        break;
    }
}

}  // namespace

const char* ScenarioName(Scenario scenario) {
    for (const ScenarioEntry& entry : kScenarios) {
        if (entry.scenario == scenario) return entry.name;
    }
    return "?";
}

std::string FullPipeName(const std::string& name) {
    if (name.size() > 2 && name[0] == '\\' && name[1] == '\\') return name;
    return "\\\\.\\pipe\\" + name;
}

std::string ParseTerminalOptions(const std::vector<std::string>& arguments, TerminalOptions* options) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // The one option without a value, so it is handled before the check that another argument
        // follows.
        if (option == "--no-message") {
            options->noMessage = true;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            if (option.rfind("--", 0) != 0) return "unexpected argument " + option;
            return "option " + option + " needs a value";
        }
        // Whatever follows is taken as the value, even text beginning with two dashes: --message
        // --no-message sets the message to that text.
        const std::string& value = arguments[++i];
        long long number = 0;
        // Writes the target only when the number is good; the error text is acted on at the end of
        // the loop body.
        const auto count = [&](long long* target) -> std::string {
            if (!ParseCount(value, &number)) return "option " + option + " needs a number, got " + value;
            *target = number;
            return {};
        };
        std::string error;
        if (option == "--pipe") {
            options->pipeName = value;
        } else if (option == "--ready-event") {
            options->readyEvent = value;
        } else if (option == "--report") {
            options->reportPath = value;
        } else if (option == "--scenario") {
            bool known = false;
            for (const ScenarioEntry& entry : kScenarios) {
                if (value == entry.name) {
                    options->scenario = entry.scenario;
                    known = true;
                }
            }
            if (!known) return "unknown scenario " + value;
        } else if (option == "--phase") {
            if (value == "registration") {
                options->phase = Phase::Registration;
            } else if (value == "run") {
                options->phase = Phase::Run;
            } else {
                return "unknown phase " + value;
            }
        } else if (option == "--message") {
            options->hasMessage = true;
            options->message = value;
        } else if (option == "--plain-message") {
            options->hasPlainMessage = true;
            options->plainMessage = value;
        } else if (option == "--connections") {
            long long n = 0;
            error = count(&n);
            // ParseCount's upper bound makes this cast fit an int. After a bad number n is 0 here,
            // but the error check below ends the parse.
            options->connections = static_cast<int>(n);
        } else if (option == "--delay-ms") {
            long long n = 0;
            error = count(&n);
            options->delayMs = static_cast<unsigned>(n);
            options->hasDelay = true;
        } else if (option == "--drop-after") {
            error = count(&options->dropAfter);
        } else if (option == "--stall-at") {
            error = count(&options->stallAt);
        } else {
            return "unknown option " + option;
        }
        if (!error.empty()) return error;
    }
    // Checked after the loop so that the order of the options does not matter.
    if (options->dropAfter >= 0 && options->stallAt >= 0) return "--drop-after and --stall-at exclude each other";
    if (options->hasMessage && options->noMessage) return "--message and --no-message exclude each other";
    // hasDelay keeps an explicit --delay-ms 0 from being replaced by the default.
    if (options->scenario == Scenario::Late && !options->hasDelay) options->delayMs = kLateDefaultDelayMs;
    return {};
}

AnswerPlan PlanAnswer(const TerminalOptions& options, const CheckedRequest& request) {
    AnswerPlan plan;
    if (!request.answerable) return plan;
    const Phase phase = request.isRegistration ? Phase::Registration : Phase::Run;
    if (ScenarioActs(options, phase)) {
        PlanScenario(options, request, &plan);
    } else {
        plan.pieces.push_back(
            NormalAnswer({request.appId, request.sessionId, request.correlationId}, request.isRegistration));
    }
    // The knobs come last and override the scenario's own limit and ending: close-mid-frame with
    // --drop-after 3 stops after 3 bytes instead of half the frame. Zero counts as set, since -1
    // is off, and gives a close or a stall without any answer bytes.
    if (phase == options.phase && options.dropAfter >= 0) {
        plan.limit = options.dropAfter;
        plan.after = After::Close;
    } else if (phase == options.phase && options.stallAt >= 0) {
        plan.limit = options.stallAt;
        plan.after = After::Stall;
    }
    return plan;
}

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
