// Reads schema messages out of arbitrary peer bytes the way a connection
// does: the bytes cut into reads of sizes the input chooses, unframed by the
// default frame parser, each payload handed to the client's message factory.
//
// For every message the outcome must be the one an independent reading of
// its header predicts: a stream error when it ends inside the header, "Invalid
// schema name" for a name other than the three, the length refusal for a BER
// length the message cannot hold (with no body buffer taken), else a decoded
// response or "Failed to decode message - ..."; a body buffer comes from the
// heap exactly when its length is above 2048. A response prints as its
// schema's name and the message; a remote-controller Event gives its
// correlation id and response selection. The same payload read from one
// buffer gives the same outcome. Nothing is left alive afterwards.
#include <FuzzStreamSupport.h>

#include <terminalapi/ISchemaMsg.h>
#include <terminalapi/MessageFactory.h>
#include <terminalapi/ReceivedBody.h>
#include <terminalapi/Response.h>
#include <terminalapi/SchemaNameFromId.h>

#include <util/DefaultMsgFrameParser.h>
#include <util/IBuffer.h>
#include <util/InMsgStream.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel::ruk::terminalapi;
using Vantrel::FuzzSupport::Require;
namespace Util = Vantrel::Util;

namespace {

// Large enough for bodies on both sides of 2048, small enough that garbage
// costs the parser little.
const uint32_t kMaxPayload = 8192;

typedef std::vector<uint8_t> Bytes;

// What reading a message gave.
struct Outcome {
    bool made = false;
    std::string text;          // the error, or the printed response
    int schemaId = -1;
    int32_t correlationId = 0;
    int selection = -2;        // a remote-controller Event's response selection
    int heapBlocks = 0;        // body heap blocks taken by the read

    bool operator==(const Outcome& other) const {
        return made == other.made && text == other.text && schemaId == other.schemaId &&
               correlationId == other.correlationId && selection == other.selection &&
               heapBlocks == other.heapBlocks;
    }
};

// What the header of a payload says should happen, read independently of the
// factory.
struct Expected {
    enum Kind { kEndsEarly, kBadName, kBadLength, kBody } kind = kEndsEarly;
    int schemaId = -1;
    int32_t berLength = 0;
    int left = 0;  // octets after the BER length
};

bool ReadInt32At(const Bytes& payload, size_t& at, int32_t& value) {
    if (payload.size() - at < 4) return false;
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = (bits << 8) | payload[at + i];
    value = static_cast<int32_t>(bits);
    at += 4;
    return true;
}

Expected Predict(const Bytes& payload) {
    Expected expected;
    size_t at = 1;  // the marker
    int32_t nameLength = 0;
    if (!ReadInt32At(payload, at, nameLength)) return expected;
    std::string name;
    if (nameLength > 0) {
        if (payload.size() - at < static_cast<size_t>(nameLength)) return expected;
        name.assign(payload.begin() + at, payload.begin() + at + nameLength);
        at += nameLength;
    }
    int32_t version = 0;
    if (!ReadInt32At(payload, at, version)) return expected;
    expected.kind = Expected::kBadName;
    for (int id = 0; id < 3; ++id) {
        if (name == SchemaNameFromId(id)) expected.schemaId = id;
    }
    if (expected.schemaId < 0) return expected;
    expected.kind = Expected::kEndsEarly;
    if (!ReadInt32At(payload, at, expected.berLength)) return expected;
    expected.left = static_cast<int>(payload.size() - at);
    expected.kind = expected.berLength < 0 || expected.berLength > expected.left
                        ? Expected::kBadLength
                        : Expected::kBody;
    return expected;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Reads what the made response offers and releases it.
void Inspect(Vantrel::Messaging::IMsg* msg, Outcome& outcome) {
    const ISchemaMsg* schema = dynamic_cast<const ISchemaMsg*>(msg);
    Vantrel::Messaging::IResponse* response = dynamic_cast<Vantrel::Messaging::IResponse*>(msg);
    Require(schema != nullptr && response != nullptr);
    outcome.schemaId = schema->GetSchemaId();
    outcome.correlationId = response->GetCorrelationId();
    typedef Response<VantrelLP::qevremotecontroller::Event, 1, 2> RemoteEvent;
    if (RemoteEvent* event = dynamic_cast<RemoteEvent*>(msg)) {
        Require(event->message->correlationId() == outcome.correlationId);
        outcome.selection = event->message->response().selectionId();
    }
    std::ostringstream printed;
    msg->Print(printed);
    outcome.text = printed.str();
    Require(StartsWith(outcome.text, "[" + schema->GetSchemaName() + "] "));
    Require(GetLiveResponseCount() == 1);
    msg->Release();
}

Outcome Read(MessageFactory& factory, Util::InMsgStream& stream) {
    Outcome outcome;
    const int heapBefore = ReceivedBody::GetHeapBlocksTaken();
    Vantrel::Messaging::IMsg* msg = nullptr;
    try {
        msg = factory.CreateMsg(&stream);
    } catch (const std::exception& error) {
        outcome.text = error.what();
        Require(!outcome.text.empty());
    }
    outcome.heapBlocks = ReceivedBody::GetHeapBlocksTaken() - heapBefore;
    if (msg != nullptr) {
        outcome.made = true;
        Inspect(msg, outcome);
    }
    Require(GetLiveResponseCount() == 0);
    return outcome;
}

void RequireAsPredicted(const Outcome& outcome, const Expected& expected) {
    switch (expected.kind) {
    case Expected::kEndsEarly:
        Require(!outcome.made && outcome.text == "out of boundary");
        break;
    case Expected::kBadName:
        Require(!outcome.made && outcome.text == "Invalid schema name");
        break;
    case Expected::kBadLength:
        Require(!outcome.made && outcome.text == "Bad message format - BER length " +
                                                     std::to_string(expected.berLength) +
                                                     " (bytes left in the message: " +
                                                     std::to_string(expected.left) + ")");
        break;
    case Expected::kBody:
        Require(outcome.made ? outcome.schemaId == expected.schemaId
                             : StartsWith(outcome.text, "Failed to decode message - "));
        break;
    }
    const bool heapBody = expected.kind == Expected::kBody && expected.berLength > 2048;
    Require(outcome.heapBlocks == (heapBody ? 1 : 0));
}

// The same payload, framed, in one buffer.
Outcome ReadWhole(MessageFactory& factory, const Bytes& payload) {
    Vantrel::FuzzSupport::CountingBufferPool pool;
    Outcome outcome;
    {
        const size_t size = payload.size() + 8;
        Util::IBuffer* buffer = pool.Allocate(static_cast<unsigned>(size), true, false);
        char* data = buffer->GetData();
        const uint32_t length = static_cast<uint32_t>(payload.size());
        for (int i = 0; i < 4; ++i) data[i] = static_cast<char>(length >> (8 * i));
        std::memcpy(data + 4, payload.data(), payload.size());
        std::memset(data + 4 + payload.size(), 0x55, 4);
        buffer->SetStart(0);
        buffer->SetEnd(static_cast<int>(size));
        Util::InMsgStream* stream = new Util::InMsgStream();
        stream->Init(std::vector<Util::IBuffer*>{buffer}, 0, static_cast<int>(size) - 1, 4, 4);
        buffer->Release();
        outcome = Read(factory, *stream);
        stream->Release();
    }
    Require(pool.Alive() == 0);
    return outcome;
}

// The payloads the parser hands out for input, in order.
std::vector<Bytes> Payloads(const Vantrel::FuzzSupport::CutInput& input) {
    std::vector<Bytes> payloads;
    Vantrel::FuzzSupport::CountingBufferPool pool;
    {
        Util::DefaultMsgFrameParser parser(kMaxPayload);
        Vantrel::FuzzSupport::FeedAndParse(
            pool, parser, input,
            [&](Util::InMsgStream& message) {
                payloads.push_back(Vantrel::FuzzSupport::RestOf(message));
            },
            nullptr);
    }
    Require(pool.Alive() == 0);
    return payloads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Vantrel::FuzzSupport::CutInput input(data, size);
    const std::vector<Bytes> payloads = Payloads(input);
    MessageFactory* factory = new MessageFactory();
    Vantrel::FuzzSupport::CountingBufferPool pool;
    size_t index = 0;
    {
        Util::DefaultMsgFrameParser parser(kMaxPayload);
        Vantrel::FuzzSupport::FeedAndParse(
            pool, parser, input,
            [&](Util::InMsgStream& message) {
                Require(index < payloads.size());
                const Bytes& payload = payloads[index++];
                const Outcome outcome = Read(*factory, message);
                RequireAsPredicted(outcome, Predict(payload));
                Require(ReadWhole(*factory, payload) == outcome);
            },
            nullptr);
    }
    Require(index == payloads.size());
    factory->Release();
    Require(pool.Alive() == 0);
    Require(GetLiveResponseCount() == 0);
    return 0;
}
