// Feeds arbitrary peer bytes through a connection's receive path up to the
// channels: the bytes cut into reads of sizes the input chooses, unframed by
// the default frame parser, each message handed to the channel multiplexer
// as the connection's dispatcher does.
//
// In named mode the multiplexer holds three channels: "a" with its own
// stream listener, "terminal_api" with a message end point, and "b" with no
// end point. For every message the outcome must be the one an independent
// reading of its multiplexing header predicts: the stream's "out of
// boundary" when the header ends early, a logged drop for a wrong version, a
// missing or unknown target or a channel nobody listens to, else the rest of
// the payload delivered to the named channel, once. A delivered message's
// header written again by the multiplexer reads back to the same target and
// rest, and is the same octets when the peer wrote it the canonical way. In
// passthrough mode every payload reaches the one channel whole. The heap held
// stays within a bound of the input, and nothing is left alive at the end.
//
// Input: FuzzStreamSupport's CutInput (the first octet's low four bits count
// the read sizes, bit 5 gives the reads the connection's buffers); bit 4 of
// the first octet chooses passthrough mode.
#include <FuzzStreamSupport.h>
#include <KestrineFuzz.h>

#include <MessagingTestSupport.h>

#include <messaging/ChannelMultiplexer.h>

#include <util/DefaultMsgFrameParser.h>
#include <util/InMsgStream.h>
#include <util/LogHook.h>
#include <util/OutMsgStream.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Vantrel::Messaging;
using namespace Vantrel::Messaging::MessagingTest;
using FuzzSupport::ReadInt32At;
using FuzzSupport::Require;

namespace {

// Small enough that the fuzzer reaches the limit.
const uint32_t kMaxPayload = 4096;

const char kVersionDropped[] = "msg dropped because protocol version not supported";
const char kTargetDropped[] = "msg dropped because target channel can't be found";
const char kNoListenerDropped[] = "msg dropped because MsgStreamEndPointEventListener not set";

std::vector<std::string> gLog;

void VANTREL_STDCALL RecordLine(const char* text) { gLog.push_back(text); }

// What a payload's header says should happen, read independently of the
// multiplexer.
struct Expected {
    enum Kind { kEndsEarly, kBadVersion, kNotFound, kDelivered } kind = kEndsEarly;
    std::string target;
    std::string source;
    bool hasSource = false;
    // Written the way CreateOutMsg writes it: only the flag bits, each name
    // present and not empty, and no NUL octet in the source (the names are C
    // strings there; a target with one names no channel).
    bool canonical = false;
    size_t headerLength = 0;
};

// A length and name as InMsgStream::ReadString reads them; false when the
// payload ends first. A length below 1 gives the empty name.
bool ReadNameAt(const Bytes& payload, size_t& at, std::string& name, int32_t& length) {
    if (!ReadInt32At(payload, at, length)) return false;
    if (length < 1) return true;
    if (payload.size() - at < static_cast<size_t>(length)) return false;
    name.assign(payload.begin() + at, payload.begin() + at + length);
    at += length;
    return true;
}

Expected Predict(const Bytes& payload, const std::vector<std::string>& names) {
    Expected expected;
    size_t at = 0;
    int32_t version = 0;
    if (!ReadInt32At(payload, at, version)) return expected;
    if (version != kMultiplexHeaderVersion) {
        expected.kind = Expected::kBadVersion;
        return expected;
    }
    int32_t flags = 0;
    if (!ReadInt32At(payload, at, flags)) return expected;
    int32_t targetLength = 0;
    int32_t sourceLength = 0;
    if ((flags & kMultiplexTargetFlag) != 0 &&
        !ReadNameAt(payload, at, expected.target, targetLength)) {
        return expected;
    }
    if ((flags & kMultiplexSourceFlag) != 0) {
        if (!ReadNameAt(payload, at, expected.source, sourceLength)) return expected;
        expected.hasSource = true;
    }
    expected.headerLength = at;
    expected.canonical = (flags & ~(kMultiplexTargetFlag | kMultiplexSourceFlag)) == 0 &&
                         (flags & kMultiplexTargetFlag) != 0 && targetLength >= 1 &&
                         ((flags & kMultiplexSourceFlag) == 0 || sourceLength >= 1) &&
                         expected.source.find('\0') == std::string::npos;
    expected.kind = Expected::kNotFound;
    for (const std::string& name : names) {
        if (!expected.target.empty() && expected.target == name) expected.kind = Expected::kDelivered;
    }
    return expected;
}

// The channels of one run and what reached them.
struct Channels {
    RecordingStreamListener* streamListener = nullptr;  // channel "a"
    TextMsgFactory* factory = nullptr;                  // channel "terminal_api"
    RecordingMsgListener* msgListener = nullptr;
    IChannel* passthrough = nullptr;
};

const std::vector<std::string> kNamed = {"a", "terminal_api", "b"};

void Build(ChannelMultiplexer* mux, bool passthrough, Channels& channels) {
    channels.streamListener = new RecordingStreamListener();
    if (passthrough) {
        channels.passthrough = mux->CreateChannel("");
        channels.passthrough->CreateMsgStreamEndPoint()->SetEventListener(channels.streamListener);
        return;
    }
    mux->CreateChannel("a")->CreateMsgStreamEndPoint()->SetEventListener(channels.streamListener);
    channels.factory = new TextMsgFactory();
    channels.msgListener = new RecordingMsgListener();
    IMsgEndPoint* endPoint = mux->CreateChannel("terminal_api")->CreateMsgEndPoint(channels.factory);
    endPoint->SetEventListener(channels.msgListener);
    mux->CreateChannel("b");
}

// The payload with its header written again by a named-mode multiplexer.
Bytes Rewritten(const Expected& expected, const Bytes& rest) {
    FakeConnection* connection = new FakeConnection();
    ChannelMultiplexer* mux = new ChannelMultiplexer();
    mux->SetConnection(connection);
    mux->CreateChannel("x");
    Util::OutMsgStream* out =
        mux->CreateOutMsg(expected.target.c_str(), expected.hasSource ? expected.source.c_str() : nullptr);
    if (!rest.empty()) out->WriteBytes(rest.data(), 0, static_cast<int>(rest.size()));
    mux->Send(out);
    out->Release();
    std::vector<Bytes> payloads = connection->Payloads();
    Require(payloads.size() == 1);
    connection->SetConnectionListener(nullptr);
    mux->Release();
    connection->Release();
    return payloads[0];
}

// Parses a payload written by the multiplexer in named mode and returns the
// rest that reaches channel "a" (the only one made), checking that it does.
Bytes DeliveredAgain(const Bytes& payload, const std::string& target) {
    FakeConnection* connection = new FakeConnection();
    ChannelMultiplexer* mux = new ChannelMultiplexer();
    mux->SetConnection(connection);
    RecordingStreamListener* listener = new RecordingStreamListener();
    mux->CreateChannel(target.c_str())->CreateMsgStreamEndPoint()->SetEventListener(listener);
    {
        InMsgMaker maker;
        FakeLockReleaseToken token;
        MessagingTest::Deliver(maker, mux, connection, payload, &token);
    }
    Require(listener->payloads.size() == 1);
    Bytes rest = listener->payloads[0];
    mux->DetachAll();
    connection->SetConnectionListener(nullptr);
    mux->Release();
    connection->Release();
    listener->Release();
    return rest;
}

void RequireRoundTrip(const Expected& expected, const Bytes& payload) {
    const Bytes rest(payload.begin() + expected.headerLength, payload.end());
    const Bytes again = Rewritten(expected, rest);
    if (expected.canonical) Require(again == payload);
    Require(DeliveredAgain(again, expected.target) == rest);
}

void Run(const FuzzSupport::CutInput& input, bool passthrough) {
    const std::vector<Bytes> payloads = FuzzSupport::ParsedPayloads(input, kMaxPayload);
    size_t index = 0;
    FakeConnection* connection = new FakeConnection();
    ChannelMultiplexer* mux = new ChannelMultiplexer();
    mux->SetConnection(connection);
    Channels channels;
    Build(mux, passthrough, channels);

    FuzzSupport::CountingBufferPool pool;
    FakeLockReleaseToken token;
    size_t delivered = 0;  // messages that reached a listener
    {
        Util::DefaultMsgFrameParser parser(kMaxPayload);
        FuzzSupport::FeedAndParse(
            pool, parser, input,
            [&](Util::InMsgStream& message) {
                Require(index < payloads.size());
                const Bytes& payload = payloads[index++];
                Require(message.GetRemaining() == static_cast<int>(payload.size()));
                const size_t streamed = channels.streamListener->payloads.size();
                const size_t texts = channels.msgListener ? channels.msgListener->texts.size() : 0;
                gLog.clear();
                std::string failure;
                try {
                    MsgStreamArrivedEventArgs args = {&message, &token};
                    mux->OnMsg(connection, &args);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
                const size_t streamedNow = channels.streamListener->payloads.size() - streamed;
                const size_t textsNow =
                    (channels.msgListener ? channels.msgListener->texts.size() : 0) - texts;
                if (passthrough) {
                    Require(failure.empty() && gLog.empty() && streamedNow == 1);
                    Require(channels.streamListener->payloads.back() == payload);
                    ++delivered;
                    return;
                }
                const Expected expected = Predict(payload, kNamed);
                const Bytes rest(payload.begin() + expected.headerLength, payload.end());
                switch (expected.kind) {
                case Expected::kEndsEarly:
                    Require(failure == "out of boundary" && gLog.empty());
                    Require(streamedNow == 0 && textsNow == 0);
                    break;
                case Expected::kBadVersion:
                    Require(failure.empty() && gLog == std::vector<std::string>{kVersionDropped});
                    Require(streamedNow == 0 && textsNow == 0);
                    break;
                case Expected::kNotFound:
                    Require(failure.empty() && gLog == std::vector<std::string>{kTargetDropped});
                    Require(streamedNow == 0 && textsNow == 0);
                    break;
                case Expected::kDelivered:
                    Require(failure.empty());
                    if (expected.target == "a") {
                        Require(gLog.empty() && streamedNow == 1 && textsNow == 0);
                        Require(channels.streamListener->payloads.back() == rest);
                        ++delivered;
                    } else if (expected.target == "terminal_api") {
                        Require(gLog.empty() && streamedNow == 0 && textsNow == 1);
                        Require(channels.msgListener->texts.back() == std::string(rest.begin(), rest.end()));
                        ++delivered;
                    } else {
                        Require(gLog == std::vector<std::string>{kNoListenerDropped});
                        Require(streamedNow == 0 && textsNow == 0);
                    }
                    RequireRoundTrip(expected, payload);
                    break;
                }
            },
            nullptr);
    }
    Require(index == payloads.size());
    Require(channels.streamListener->payloads.size() +
                (channels.msgListener ? channels.msgListener->texts.size() : 0) ==
            delivered);

    mux->DetachAll();
    connection->SetConnectionListener(nullptr);
    mux->Release();
    connection->Release();
    channels.streamListener->Release();
    if (channels.factory) channels.factory->Release();
    if (channels.msgListener) channels.msgListener->Release();
    Require(pool.Alive() == 0);
    Require(TextMsg::Alive() == 0);
    Require(Util::gInMsgStreamPool.GetObjectsInUse() == 0);
    Require(Util::gOutMsgStreamPool.GetObjectsInUse() == 0);
}

}  // namespace

// The pools take their first blocks on first use: a run on a message to
// each channel and one in passthrough mode before the measured runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Util::gLogHook = &RecordLine;
    Bytes named = {0};
    for (const std::string& target : kNamed) {
        Bytes payload = {0x00, 0x00, 0x55, 0x55, 0x01, 0x00, 0x00, 0x00,
                         static_cast<uint8_t>(target.size()), 0x00, 0x00, 0x00};
        payload.insert(payload.end(), target.begin(), target.end());
        payload.push_back('x');
        const Bytes frame = UtilTest::Frame(payload);
        named.insert(named.end(), frame.begin(), frame.end());
    }
    Run(FuzzSupport::CutInput(named.data(), named.size()), false);
    Run(FuzzSupport::CutInput(named.data(), named.size()), true);
    gLog.clear();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Util::gLogHook = &RecordLine;
    const FuzzSupport::CutInput input(data, size);
    KestrineFuzz::MemoryScope memory;
    Run(input, (data[0] & 0x10) != 0);
    gLog.clear();
    gLog.shrink_to_fit();
    // What a run holds at most: the fixed cost of the channels, pools and
    // lists (64 KiB); per octet of input, the parser's queue (one frame and
    // one buffer), the messages and names cut out of it (16); and what the
    // reads cost while queued, per read where the fuzzer's pool gives each
    // read its own buffer (see QueuedReadCost).
    Require(memory.Growth() <=
            64 * 1024 + 16 * static_cast<long long>(size) + FuzzSupport::QueuedReadCost(input));
    return 0;
}
