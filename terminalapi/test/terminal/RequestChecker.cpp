/*
 * Checks the payloads of one connection against the expected message shape and sums each up in a
 * report line, collecting failures as texts. Check sends a payload to CheckRegistration until that
 * has run once, and to CheckEnvelope from then on. The registration leaves appId_ and sessionId_
 * behind for the envelopes to be compared with, and usedIds_ spans both kinds. Either path parses
 * the schema message, walks its BER into a Tlv tree and reads the members through SequenceReader.
 * The readers hold pointers into that tree, so it has to outlive them.
 */
#include <testterminal/RequestChecker.h>

#include <testterminal/TerminalWire.h>
#include <testterminal/TlvWalker.h>

#include <algorithm>
#include <cstdio>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

namespace {

using Failures = std::vector<std::string>;

std::string Quoted(const std::string& text) { return "\"" + EscapeReportText(text) + "\""; }

// The members of one sequence element, checked against the member names of
// its type (index = member id): CONTEXT tags only, each member at most
// once, in ascending order, no unknown ids.
class SequenceReader {
public:
    // Keeps pointers to the children of element, not copies, so element must outlive the reader.
    // members_ is sized from names_, which works because names_ is declared before it and so
    // initialised first.
    SequenceReader(const Tlv& element, std::string type, std::vector<const char*> names, Failures* failures)
        : type_(std::move(type)), names_(std::move(names)), failures_(failures),
          members_(names_.size(), nullptr) {
        // members_ stays all null in this case, so each required member read later is reported as
        // missing too.
        if (!element.constructed) {
            Fail(type_ + " is primitive, expected a sequence");
            return;
        }
        long last = -1;
        for (const Tlv& child : element.children) Take(child, &last);
    }

    // id must be below the number of names; neither this nor Get checks it.
    std::string Name(std::uint32_t id) const { return type_ + "." + names_[id]; }
    const Tlv* Get(std::uint32_t id) const { return members_[id]; }

    // A required primitive member, its octets in *text.
    bool Text(std::uint32_t id, std::string* text) {
        // On failure *text keeps its old value, so callers go on with whatever they had set.
        const Tlv* member = Required(id);
        if (member == nullptr) return false;
        if (member->constructed) {
            Fail(Name(id) + " is constructed, expected a text");
            return false;
        }
        *text = member->content;
        return true;
    }

    // An integer member; a missing optional one returns false silently.
    bool Int(std::uint32_t id, std::int32_t* value, bool required = true) {
        const Tlv* member = required ? Required(id) : members_[id];
        if (member == nullptr) return false;
        const std::string error = ReadInt32(*member, value);
        if (error.empty()) return true;
        Fail(Name(id) + ": " + error);
        return false;
    }

    // A required constructed member.
    const Tlv* Constructed(std::uint32_t id) {
        const Tlv* member = Required(id);
        // A null member was already reported by Required, so only the wrong form adds a failure
        // here.
        if (member != nullptr && !member->constructed) {
            Fail(Name(id) + " is primitive, expected a constructed element");
            return nullptr;
        }
        return member;
    }

private:
    // A child with a foreign class, an unknown id or an id already taken is reported and dropped,
    // so of two duplicates the first counts. One that is merely out of order is reported but still
    // kept, and its value can be read.
    void Take(const Tlv& child, long* last) {
        if (child.tagClass != TagClass::Context) {
            Fail(type_ + " holds " + DescribeTag(child) + ", expected CONTEXT-tagged members");
            return;
        }
        // Has to come before the lookups below, which index members_ and names_ by the tag.
        if (child.tag >= names_.size()) {
            Fail(type_ + " holds [" + std::to_string(child.tag) + "], which is no member");
            return;
        }
        if (members_[child.tag] != nullptr) {
            Fail(Name(child.tag) + " comes twice");
            return;
        }
        // *last is the highest id so far, not the previous one: for the ids 0, 2, 1, 3 only 1 is
        // reported, as coming after 2.
        if (static_cast<long>(child.tag) < *last) {
            Fail(Name(child.tag) + " comes after " + Name(static_cast<std::uint32_t>(*last)));
        }
        *last = std::max(*last, static_cast<long>(child.tag));
        members_[child.tag] = &child;
    }

    // Each call for an absent member adds another failure, so ask only once per member.
    const Tlv* Required(std::uint32_t id) {
        if (members_[id] == nullptr) Fail(Name(id) + " is missing");
        return members_[id];
    }

    void Fail(const std::string& text) { failures_->push_back(text); }

    std::string type_;
    std::vector<const char*> names_;
    Failures* failures_;
    // One slot per member id; null means absent or not accepted by Take.
    std::vector<const Tlv*> members_;
};

// The selection inside a choice member: the member holds the inner wrapper
// [0] alone, and the wrapper one CONTEXT-tagged selection.
const Tlv* Selection(const Tlv& member, const std::string& name, Failures* failures) {
    // The size test comes first, so children[0] exists when it is examined.
    if (member.children.size() != 1 || !member.children[0].Is(TagClass::Context, 0) ||
        !member.children[0].constructed) {
        failures->push_back(name + " does not hold the inner wrapper [0] alone");
        return nullptr;
    }
    const Tlv& wrapper = member.children[0];
    if (wrapper.children.size() != 1) {
        failures->push_back(name + " holds " + std::to_string(wrapper.children.size()) +
                            " selections, expected 1");
        return nullptr;
    }
    const Tlv& selection = wrapper.children[0];
    // The tag number is not limited here; it becomes the selection id, which the callers judge.
    if (selection.tagClass != TagClass::Context || !selection.constructed) {
        failures->push_back(name + " holds the selection " + DescribeTag(selection) +
                            ", expected a CONTEXT-tagged constructed element");
        return nullptr;
    }
    return &selection;
}

// Wants upper-case hex groups of 8-4-4-4-12 in braces: 36 characters plus the 2 braces make 38,
// and with the opening brace at index 0 the hyphens fall on 9, 14, 19 and 24. Lower-case digits
// fail. The size test runs first, so front and back are not called on an empty text.
bool IsGuidText(const std::string& text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const char c = text[i];
        const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// The members of a remote-controller Operation.
struct OperationFields {
    bool valid = false;  // the root was a sequence
    std::string appId;
    std::string sessionId;
    bool hasCorrelationId = false;
    std::int32_t correlationId = 0;
    // -1 means that no selection could be read; otherwise this is the tag of selection.
    int selectionId = -1;
    // Points into the Tlv tree given to ReadOperation, which must still exist when this is used.
    const Tlv* selection = nullptr;
    bool hasSchemaVersion = false;
    std::int32_t schemaVersion = 0;
};

// Walks ber as a root sequence into *root; false with a failure otherwise.
bool WalkRoot(const std::string& ber, const std::string& what, Tlv* root, Failures* failures) {
    const std::string error = TlvWalker::WalkOne(ber, root);
    if (!error.empty()) {
        failures->push_back(what + " BER: " + error);
        return false;
    }
    // 16 is the universal tag number of a BER SEQUENCE. The callers stop on false, since there
    // would be no members to read.
    if (!root->Is(TagClass::Universal, 16) || !root->constructed) {
        failures->push_back(what + " is " + DescribeTag(*root) + ", expected UNIVERSAL 16 constructed");
        return false;
    }
    return true;
}

// Reads as much as it can, so one bad member does not hide the others. The has flags tell a real 0
// from a number that could not be read.
OperationFields ReadOperation(const Tlv& root, Failures* failures) {
    OperationFields op;
    op.valid = true;
    SequenceReader members(root, "Operation",
                           {"appId", "sessionId", "correlationId", "request", "schemaVersion"}, failures);
    members.Text(0, &op.appId);
    members.Text(1, &op.sessionId);
    op.hasCorrelationId = members.Int(2, &op.correlationId);
    if (const Tlv* request = members.Constructed(3)) {
        op.selection = Selection(*request, "Operation.request", failures);
        if (op.selection != nullptr) op.selectionId = static_cast<int>(op.selection->tag);
    }
    // Read as optional so that absence gets the message below, which names the expected version,
    // instead of the plain one from Required. A member that is present but unreadable is reported
    // by Int and takes neither branch.
    op.hasSchemaVersion = members.Int(4, &op.schemaVersion, false);
    if (members.Get(4) == nullptr) {
        // The 2 is spelled out in both messages, so it has to follow any change of
        // kRemoteSchemaVersion.
        failures->push_back("Operation.schemaVersion is absent, expected 2");
    } else if (op.hasSchemaVersion && op.schemaVersion != kRemoteSchemaVersion) {
        failures->push_back("Operation.schemaVersion is " + std::to_string(op.schemaVersion) +
                            ", expected 2");
    }
    return op;
}

// Only reports: the three fields are compared independently and the callers go on to the BER
// whatever the outcome, so one message can yield up to three failures here.
void CheckHeader(const SchemaMessage& message, const char* name, std::int32_t version, Failures* failures) {
    if (message.marker != 0) {
        failures->push_back("marker " + std::to_string(message.marker) + ", expected 0");
    }
    if (message.schemaName != name) {
        failures->push_back("schema name " + Quoted(message.schemaName) + ", expected \"" + name + "\"");
    }
    if (message.schemaVersion != version) {
        failures->push_back("schema version " + std::to_string(message.schemaVersion) + ", expected " +
                            std::to_string(version));
    }
}

// "2.0.0.0" from a Version sequence; "?" with failures when unreadable.
std::string ReadVersion(const Tlv& element, Failures* failures) {
    SequenceReader version(element, "Version", {"major", "minor", "build", "revision"}, failures);
    std::string text;
    for (std::uint32_t id = 0; id < 4; ++id) {
        std::int32_t number = 0;
        // Gives up at the first unreadable part, so further missing parts are not reported.
        if (!version.Int(id, &number)) return "?";
        text += (id ? "." : "") + std::to_string(number);
    }
    return text;
}

// Returns what the report line shows: "absent", "?" for an unreadable version, or the dotted text
// as sent, even when it is not the expected one.
std::string ReadRegister(const Tlv& selection, Failures* failures) {
    SequenceReader members(selection, "Register", {"clientVersion"}, failures);
    // Tested before Constructed, which would add a second failure for the same absent member.
    if (members.Get(0) == nullptr) {
        failures->push_back("Register.clientVersion is absent, expected 2.0.0.0");
        return "absent";
    }
    const Tlv* version = members.Constructed(0);
    if (version == nullptr) return "?";
    const std::string text = ReadVersion(*version, failures);
    // "?" is left out because ReadVersion has already reported the reason.
    if (text != "?" && text != "2.0.0.0") {
        failures->push_back("Register.clientVersion is " + text + ", expected 2.0.0.0");
    }
    return text;
}

// The leading space lets the pieces simply be joined. Callers compute value even when known is
// false, so the expression they pass must be valid in that case too.
std::string Field(const char* name, bool known, const std::string& value) {
    return std::string(" ") + name + "=" + (known ? value : "?");
}

// The fields of runFunctionInPanel for the report line.
std::string ReadRunFunctionInPanel(const Tlv& selection, Failures* failures) {
    SequenceReader members(selection, "RunFunctionInPanel",
                           {"mnemonic", "tails", "panel", "securities", "applicationProperties"}, failures);
    std::string mnemonic, tails;
    std::int32_t panel = 0;
    const bool hasMnemonic = members.Text(0, &mnemonic);
    const bool hasTails = members.Text(1, &tails);
    const bool hasPanel = members.Int(2, &panel);
    std::string line = Field("mnemonic", hasMnemonic, EscapeReportText(mnemonic)) +
                       Field("tails", hasTails, EscapeReportText(tails)) +
                       Field("panel", hasPanel, std::to_string(panel));

    std::string securities;
    const Tlv* array = members.Constructed(3);
    if (array != nullptr) {
        for (std::size_t i = 0; i < array->children.size(); ++i) {
            const Tlv& element = array->children[i];
            // Tag 12 is UTF8String in BER. A wrong element is reported yet still listed below, so
            // the line shows as many entries as the array holds.
            if (!element.Is(TagClass::Universal, 12) || element.constructed) {
                failures->push_back("RunFunctionInPanel.securities element " + std::to_string(i) + " is " +
                                    DescribeTag(element) + ", expected UNIVERSAL 12 primitive");
            }
            // Commas and brackets inside a value are escaped, so a bare comma can only be a
            // separator: the value A,B appears as A\x2CB.
            securities += (i ? "," : "") + EscapeReportText(element.content);
        }
    }
    // An empty array is accepted and shows as [], while a missing or primitive member shows as ?.
    line += Field("securities", array != nullptr, "[" + securities + "]");

    array = members.Constructed(4);
    if (array != nullptr) {
        for (std::size_t i = 0; i < array->children.size(); ++i) {
            const Tlv& element = array->children[i];
            // Only the outer form of a property is checked; its contents reach the line through
            // RenderElements without being judged.
            if (!element.Is(TagClass::Universal, 16) || !element.constructed) {
                failures->push_back("RunFunctionInPanel.applicationProperties element " + std::to_string(i) +
                                    " is " + DescribeTag(element) + ", expected UNIVERSAL 16 constructed");
            }
        }
    }
    // array is tested again for the value because that is computed before Field looks at known; a
    // null array would otherwise be dereferenced.
    line += Field("applicationProperties", array != nullptr,
                  array ? "[" + RenderElements(array->children) + "]" : "");
    return line;
}

// Rewrites the collected texts in place, so a second call would put a second prefix in front.
void Prefix(const char* context, Failures* failures) {
    for (std::string& failure : *failures) failure = std::string(context) + ": " + failure;
}

}  // namespace

std::string RequestSelectionName(int selection) {
    // The position in the table is the selection id (12 is register), so entries must not be
    // reordered and a new one belongs at its own id.
    static const char* const names[] = {
        "runFunctionInPanel", "createComponent",       "getComponent",
        "destroyComponent",   "getAllComponents",      "destroyAllComponents",
        "getComponentHotspot", "setComponentHotspot",  "getProperty",
        "setProperty",        "introspectAvailableComponents", "introspectComponent",
        "register",           "getAllGroups",          "setGroupValue",
        "getGroupValue",      "subscribeGroupEvents",  "unsubscribeGroupEvents",
        "worksheetConnect"};
    // Ids outside the table still get a name: 19 becomes selection19 and -1 becomes selection-1.
    if (selection >= 0 && selection < static_cast<int>(sizeof names / sizeof names[0])) return names[selection];
    return "selection" + std::to_string(selection);
}

// Turns a value into one unbroken run of printable ASCII: blanks, control octets, octets above
// 0x7E and the listed delimiters become \xHH. The backslash is escaped as well, so an escape
// cannot be confused with literal text.
std::string EscapeReportText(const std::string& text) {
    std::string escaped;
    // unsigned matters: as a negative char, 0xE9 would be widened to FFFFFFE9 by the format and no
    // longer fit the buffer.
    for (unsigned char c : text) {
        if (c < 0x21 || c > 0x7E || c == '"' || c == '\\' || c == ',' || c == '[' || c == ']') {
            char buffer[5];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            escaped += buffer;
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

CheckedRequest RequestChecker::Check(const std::string& payload) {
    // registered_ alone picks the path, whatever the payload holds.
    CheckedRequest request = registered_ ? CheckEnvelope(payload) : CheckRegistration(payload);
    CheckCorrelationId(&request);
    // Comes last so that a failure added by CheckCorrelationId gets the prefix as well.
    Prefix(request.isRegistration ? "registration" : "request", &request.failures);
    return request;
}

void RequestChecker::CheckCorrelationId(CheckedRequest* request) {
    // Without this, requests whose id could not be read would be entered under a number that was
    // never sent and look like repeats.
    if (!request->answerable) return;
    // insert returns false in second when the id is already in the set. The registration's id
    // counts too, so an envelope with id 1 after a registration with id 1 is a repeat.
    if (!usedIds_.insert(request->correlationId).second) {
        request->failures.push_back("correlationId " + std::to_string(request->correlationId) +
                                    " was used before on this connection");
    }
}

CheckedRequest RequestChecker::CheckRegistration(const std::string& payload) {
    CheckedRequest request;
    request.isRegistration = true;
    // Set before anything can fail: even an unreadable registration uses up its turn, and the next
    // payload is checked as an envelope.
    registered_ = true;
    Failures& failures = request.failures;

    SchemaMessage message;
    const std::string error = ParseSchemaMessage(payload, &message);
    if (!error.empty()) {
        failures.push_back(error);
        return request;
    }
    CheckHeader(message, kRemoteSchemaName, kRemoteSchemaVersion, &failures);
    Tlv root;
    if (!WalkRoot(message.ber, "Operation", &root, &failures)) return request;

    const OperationFields op = ReadOperation(root, &failures);
    // Kept as sent, even when faulty, because the envelopes are compared with what was registered.
    appId_ = request.appId = op.appId;
    sessionId_ = request.sessionId = op.sessionId;
    // Depends on the correlation id alone, so a registration with other failures can still be
    // answerable.
    request.answerable = op.hasCorrelationId;
    request.correlationId = op.correlationId;
    request.selection = op.selectionId;
    if (op.hasCorrelationId && op.correlationId != 1) {
        failures.push_back("Operation.correlationId is " + std::to_string(op.correlationId) + ", expected 1");
    }
    if (!IsGuidText(op.sessionId)) {
        failures.push_back("Operation.sessionId " + Quoted(op.sessionId) + " is not a GUID text of 38 characters");
    }
    std::string clientVersion = "absent";
    // When there is no selection, ReadOperation has already reported why and neither branch runs.
    // The line then shows clientVersion=absent, as it does for a wrong selection.
    if (op.selection != nullptr && op.selectionId != kRegisterSelection) {
        failures.push_back("Operation.request is selection " + std::to_string(op.selectionId) + " " +
                           RequestSelectionName(op.selectionId) + ", expected 12 register");
    } else if (op.selection != nullptr) {
        clientVersion = ReadRegister(*op.selection, &failures);
    }
    request.line = "registration" + Field("correlationId", op.hasCorrelationId, std::to_string(op.correlationId)) +
                   " appId=" + EscapeReportText(op.appId) + " sessionId=" + EscapeReportText(op.sessionId) +
                   " schemaVersion=" +
                   (op.hasSchemaVersion ? std::to_string(op.schemaVersion) : std::string("absent")) +
                   " clientVersion=" + clientVersion;
    return request;
}

CheckedRequest RequestChecker::CheckEnvelope(const std::string& payload) {
    CheckedRequest request;
    Failures& failures = request.failures;

    SchemaMessage message;
    const std::string error = ParseSchemaMessage(payload, &message);
    if (!error.empty()) {
        failures.push_back(error);
        return request;
    }
    CheckHeader(message, kEnvelopeSchemaName, kEnvelopeSchemaVersion, &failures);
    Tlv root;
    if (!WalkRoot(message.ber, "Envelope", &root, &failures)) return request;

    SequenceReader envelope(root, "Envelope",
                            {"appId", "sessionId", "correlationId", "payloadSchemaName", "payloadSchemaVersion",
                             "payloadMsgType", "payload"},
                            &failures);
    envelope.Text(0, &request.appId);
    envelope.Text(1, &request.sessionId);
    // Compared even when the member could not be read, so one missing appId can give two failures;
    // the same holds for sessionId.
    if (request.appId != appId_) {
        failures.push_back("Envelope.appId " + Quoted(request.appId) + " differs from the registration's " +
                           Quoted(appId_));
    }
    if (request.sessionId != sessionId_) {
        failures.push_back("Envelope.sessionId " + Quoted(request.sessionId) +
                           " differs from the registration's " + Quoted(sessionId_));
    }
    // Taken from the envelope and not from the Operation inside, so a request with a broken
    // payload can still be answerable.
    request.answerable = envelope.Int(2, &request.correlationId);
    std::string payloadSchema;
    std::int32_t payloadVersion = 0, msgType = 0;
    const bool hasPayloadSchema = envelope.Text(3, &payloadSchema);
    const bool hasPayloadVersion = envelope.Int(4, &payloadVersion);
    const bool hasMsgType = envelope.Int(5, &msgType);
    // Compared only when read, since an unreadable member already has its failure.
    if (hasPayloadSchema && payloadSchema != kRemoteSchemaName) {
        failures.push_back("Envelope.payloadSchemaName " + Quoted(payloadSchema) +
                           ", expected \"qev_remote_controller\"");
    }
    if (hasPayloadVersion && payloadVersion != kRemoteSchemaVersion) {
        failures.push_back("Envelope.payloadSchemaVersion is " + std::to_string(payloadVersion) + ", expected 2");
    }

    // Composed before the payload is opened, so a broken payload still leaves the envelope's
    // fields in the report; what follows is appended.
    request.line = "request" + Field("correlationId", request.answerable, std::to_string(request.correlationId)) +
                   " schema=" + EscapeReportText(message.schemaName) +
                   " version=" + std::to_string(message.schemaVersion) +
                   Field("payloadSchema", hasPayloadSchema, EscapeReportText(payloadSchema)) +
                   Field("payloadVersion", hasPayloadVersion, std::to_string(payloadVersion)) +
                   Field("msgType", hasMsgType, std::to_string(msgType));

    std::string inner;
    if (!envelope.Text(6, &inner)) {
        request.line += " payload=unreadable";
        return request;
    }
    // CheckPayload compares against the identity, correlationId and answerable in request and
    // appends to its line, so these must be set by now.
    CheckPayload(inner, hasMsgType, msgType, &request);
    return request;
}

// The Operation inside an envelope: it must repeat the envelope's identity
// and correlation id, and its selection must be the envelope's message type.
void RequestChecker::CheckPayload(const std::string& payload, bool hasMsgType, std::int32_t msgType,
                                  CheckedRequest* request) {
    Failures& failures = request->failures;
    // op.selection will point into root, so all that is drawn from the selection has to be
    // rendered before this function returns.
    Tlv root;
    if (!WalkRoot(payload, "Envelope.payload", &root, &failures)) {
        request->line += " payload=unreadable";
        return;
    }
    const OperationFields op = ReadOperation(root, &failures);
    if (op.appId != request->appId) {
        failures.push_back("Operation.appId " + Quoted(op.appId) + " differs from Envelope.appId " +
                           Quoted(request->appId));
    }
    if (op.sessionId != request->sessionId) {
        failures.push_back("Operation.sessionId " + Quoted(op.sessionId) + " differs from Envelope.sessionId " +
                           Quoted(request->sessionId));
    }
    // Both ids must have been read; otherwise the difference would only echo a failure already
    // reported.
    if (op.hasCorrelationId && request->answerable && op.correlationId != request->correlationId) {
        failures.push_back("Operation.correlationId " + std::to_string(op.correlationId) +
                           " differs from Envelope.correlationId " + std::to_string(request->correlationId));
    }
    request->selection = op.selectionId;
    // ReadOperation has already recorded the reason, so only the line is completed.
    if (op.selection == nullptr) {
        request->line += " request=unreadable";
        return;
    }
    // With message type 0 and selection 9 this reports the difference, and the line then names
    // setProperty, following the Operation and not the envelope.
    if (hasMsgType && msgType != op.selectionId) {
        failures.push_back("Envelope.payloadMsgType " + std::to_string(msgType) +
                           " differs from the request's selection " + std::to_string(op.selectionId));
    }
    request->line += " " + RequestSelectionName(op.selectionId);
    // Only this selection is checked member by member; others are shown as their rendered
    // children, without a check of their contents.
    if (op.selectionId == kRunFunctionInPanelSelection) {
        request->line += ReadRunFunctionInPanel(*op.selection, &failures);
    } else {
        request->line += " {" + RenderElements(op.selection->children) + "}";
    }
}

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
