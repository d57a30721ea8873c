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
//
// Where a response is made, its header is checked against the client's own
// writer (Request::Serialize): the marker, name length, name and version the
// writer puts before the BER length are the payload's own octets when the
// peer wrote the marker as 0 and the schema's version (the reader examines
// neither). Only the envelope schema has a writer of the received type: the
// envelope decoded and written again reads back to the same value, and when
// its encoding is the body's own octets (the peer encoded it the way the
// encoder does) the written header, BER length included, is the payload's,
// and with nothing after the body the whole payload. The received events
// have no encoder (the client sends operations under those schemas), so
// there the BER length is checked against the octets it covers, which the
// reading of the header already does. The heap held stays within a bound of
// the input.
#include <FuzzStreamSupport.h>
#include <KestrineFuzz.h>

#include <terminalapi/ISchemaMsg.h>
#include <terminalapi/MessageFactory.h>
#include <terminalapi/ReceivedBody.h>
#include <terminalapi/Request.h>
#include <terminalapi/Response.h>
#include <terminalapi/SchemaNameFromId.h>

#include <util/DefaultMsgFrameParser.h>
#include <util/IBuffer.h>
#include <util/DefaultMsgFrameProtocol.h>
#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel::ruk::terminalapi;
using Vantrel::FuzzSupport::ReadInt32At;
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

// The payload the client's writer makes of request (the frame's length and
// tail taken off).
Bytes Written(Vantrel::Messaging::IMsg& request) {
    Util::OutMsgStream* out = Util::gOutMsgStreamPool.Allocate(false);
    out->set_MsgFrameGenerator(Util::GetDefaultMsgFrameProtocol()->GetGenerator());
    try {
        request.Serialize(out);
    } catch (...) {
        out->Release();
        throw;
    }
    out->Finish();
    const Bytes frame = Vantrel::FuzzSupport::WrittenOctets(*out);
    out->Release();
    Require(frame.size() >= 8);
    return Bytes(frame.begin() + 4, frame.end() - 4);
}

int32_t Int32At(const Bytes& bytes, size_t at) {
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = (bits << 8) | bytes[at + i];
    return static_cast<int32_t>(bits);
}

bool SameRange(const Bytes& a, const Bytes& b, size_t from, size_t to) {
    return a.size() >= to && b.size() >= to &&
           std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
}

// Checks the header of payload, from which a response of schema id was made,
// against written, a payload of the client's writer under the same schema.
// Returns the length of the header before the BER length.
size_t RequireHeaderAsWritten(const Bytes& payload, int id, const Bytes& written) {
    const std::string& name = SchemaNameFromId(id);
    const int32_t version = id == 0 ? 1 : 2;
    const size_t prefix = 9 + name.size();
    // What the writer puts before the BER length, read independently.
    Require(written.size() >= prefix + 4 && written[0] == 0);
    Require(Int32At(written, 1) == static_cast<int32_t>(name.size()));
    Require(std::equal(name.begin(), name.end(), written.begin() + 5));
    Require(Int32At(written, 5 + name.size()) == version);
    Require(Int32At(written, prefix) == static_cast<int32_t>(written.size() - prefix - 4));
    // The payload carries the same name; marker and version are the peer's.
    Require(payload.size() >= prefix + 4);
    Require(SameRange(payload, written, 1, 5 + name.size()));
    if (payload[0] == 0 && Int32At(payload, 5 + name.size()) == version) {
        Require(SameRange(payload, written, 0, prefix));
    }
    return prefix;
}

void RequireWriterAgrees(Vantrel::Messaging::IMsg* msg, const Bytes& payload, int id) {
    namespace lc = VantrelLP::qevlocalcontroller;
    namespace rc = VantrelLP::qevremotecontroller;
    namespace dm = VantrelLP::qevdornmsg;
    if (id != 2) {
        // Only the name and version can be compared: an empty operation of
        // the same schema gives the writer's header.
        Vantrel::Messaging::IMsg* request = id == 0
            ? static_cast<Vantrel::Messaging::IMsg*>(new Request<lc::Operation, 0, 1>())
            : static_cast<Vantrel::Messaging::IMsg*>(new Request<rc::Operation, 1, 2>());
        const Bytes written = Written(*request);
        dynamic_cast<Vantrel::Util::IRefCountedObject*>(request)->Release();
        const size_t prefix = RequireHeaderAsWritten(payload, id, written);
        const int32_t length = Int32At(payload, prefix);
        Require(length >= 0 && static_cast<size_t>(length) <= payload.size() - prefix - 4);
        return;
    }
    typedef Response<dm::Envelope, 2, 2> EnvelopeResponse;
    EnvelopeResponse* response = dynamic_cast<EnvelopeResponse*>(msg);
    Require(response != nullptr);
    Request<dm::Envelope, 2, 2>* request = new Request<dm::Envelope, 2, 2>();
    request->message = *response->message;
    const Bytes written = Written(*request);
    request->Release();
    const size_t prefix = RequireHeaderAsWritten(payload, id, written);
    const int32_t length = Int32At(payload, prefix);
    Require(length >= 0 && static_cast<size_t>(length) <= payload.size() - prefix - 4);
    const Bytes body(payload.begin() + prefix + 4, payload.begin() + prefix + 4 + length);
    const Bytes writtenBody(written.begin() + prefix + 4, written.end());
    if (body == writtenBody) {
        Require(SameRange(payload, written, prefix, prefix + 4));
        if (payload[0] == 0 && Int32At(payload, prefix - 4) == 2 &&
            payload.size() == prefix + 4 + body.size()) {
            Require(payload == written);
        }
    }
    // The written envelope reads back to the same value.
    MessageFactory* factory = new MessageFactory();
    Vantrel::FuzzSupport::CountingBufferPool pool;
    {
        Util::IBuffer* buffer = pool.Allocate(static_cast<unsigned>(written.size() + 8), true, false);
        char* data = buffer->GetData();
        const uint32_t size = static_cast<uint32_t>(written.size());
        for (int i = 0; i < 4; ++i) data[i] = static_cast<char>(size >> (8 * i));
        std::memcpy(data + 4, written.data(), written.size());
        std::memset(data + 4 + written.size(), 0x55, 4);
        buffer->SetStart(0);
        buffer->SetEnd(static_cast<int>(written.size() + 8));
        Util::InMsgStream* stream = new Util::InMsgStream();
        stream->Init(std::vector<Util::IBuffer*>{buffer}, 0, static_cast<int>(written.size()) + 7, 4, 4);
        buffer->Release();
        Vantrel::Messaging::IMsg* again = factory->CreateMsg(stream);
        stream->Release();
        EnvelopeResponse* read = dynamic_cast<EnvelopeResponse*>(again);
        Require(read != nullptr);
        std::ostringstream first;
        std::ostringstream second;
        response->message->print(first, 0, 4);
        read->message->print(second, 0, 4);
        Require(first.str() == second.str());
        again->Release();
    }
    factory->Release();
    Require(pool.Alive() == 0);
}

// Reads what the made response offers, checks it against the client's
// writer when payload is given, and releases it.
void Inspect(Vantrel::Messaging::IMsg* msg, Outcome& outcome, const Bytes* payload) {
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
    if (payload != nullptr) RequireWriterAgrees(msg, *payload, outcome.schemaId);
    msg->Release();
}

Outcome Read(MessageFactory& factory, Util::InMsgStream& stream, const Bytes* payload) {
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
        Inspect(msg, outcome, payload);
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
        outcome = Read(factory, *stream, nullptr);
        stream->Release();
    }
    Require(pool.Alive() == 0);
    return outcome;
}

void Run(const Vantrel::FuzzSupport::CutInput& input) {
    const std::vector<Bytes> payloads = Vantrel::FuzzSupport::ParsedPayloads(input, kMaxPayload);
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
                const Outcome outcome = Read(*factory, message, &payload);
                RequireAsPredicted(outcome, Predict(payload));
                Require(ReadWhole(*factory, payload) == outcome);
            },
            nullptr);
    }
    Require(index == payloads.size());
    factory->Release();
    Require(pool.Alive() == 0);
    Require(GetLiveResponseCount() == 0);
}

}  // namespace

// The stream pools and the out-stream's buffer pool take their first blocks
// on first use: a run on an envelope the client writes before the measured
// runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Request<VantrelLP::qevdornmsg::Envelope, 2, 2>* request =
        new Request<VantrelLP::qevdornmsg::Envelope, 2, 2>();
    request->message.correlationId() = 2;
    const Bytes payload = Written(*request);
    request->Release();
    Bytes input = {0};
    const uint32_t length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<uint8_t>(length >> (8 * i)));
    input.insert(input.end(), payload.begin(), payload.end());
    input.insert(input.end(), 4, 0x55);
    Run(Vantrel::FuzzSupport::CutInput(input.data(), input.size()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Vantrel::FuzzSupport::CutInput input(data, size);
    KestrineFuzz::MemoryScope memory;
    Run(input);
    // What a run holds at most: the parser's queue, the payloads copied out,
    // a body buffer, the decoded values and their encodings, all paid for by
    // the octets; and the fixed cost of the pools.
    Require(memory.Growth() <= 256 * 1024 + 512 * static_cast<long long>(size));
    return 0;
}
