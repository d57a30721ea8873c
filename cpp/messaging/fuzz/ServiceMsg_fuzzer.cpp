// Feeds arbitrary peer bytes through the receive path of a service end
// point: the bytes cut into reads of sizes the input chooses, unframed by the
// default frame parser, each message handed to the channel multiplexer as the
// connection's dispatcher does, and on through the channel, the message end
// point, the service header and the request tables. The end point has sent
// requests 1, 2 and 3 (3 cancelled) before the bytes arrive. No input may
// crash it, throw anything but a standard exception, file more than one
// incoming request or leave anything behind once the connection is
// detached: every result ends with its response, "disconnected" or "Request
// is cancelled", and every pooled object and message goes back. The same
// payloads delivered each in one buffer give the same requests, responses,
// answers and ends. The heap held stays within a bound of the input.
//
// The first octet chooses: bit 0 the end point (a service end point, else a
// service message end point), bit 1 message logging. The rest is a
// FuzzStreamSupport CutInput: the read sizes and the stream the peer sent.
#include <FuzzStreamSupport.h>
#include <KestrineFuzz.h>

#include <MessagingTestSupport.h>
#include <ServiceTestSupport.h>

#include <messaging/ChannelMultiplexer.h>
#include <messaging/ServiceEndPoint.h>
#include <messaging/ServiceMsgEndPoint.h>

#include <util/DefaultMsgFrameParser.h>
#include <util/InMsgStream.h>
#include <util/LogHook.h>
#include <util/OutMsgStream.h>

#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

using namespace Vantrel;
using namespace Vantrel::Messaging;
using namespace Vantrel::Messaging::MessagingTest;
using FuzzSupport::Require;

namespace {

void VANTREL_STDCALL DiscardLine(const char*) {}

// Answers every request that expects an answer.
template <class Sender>
void Answer(Sender* sender, RequestArrivedEventArgs* args) {
    if (args->request->IsOneWay()) return;
    TextResponse answer("answer", args->request->GetCorrelationId());
    sender->SendResponse(&answer);
}

// Small enough that the fuzzer reaches the limit.
const uint32_t kMaxPayload = 4096;

// What a run gave: what reached the listener, what the end point sent, and
// how each result of the service end point ended.
struct Outcome {
    std::vector<std::string> requests;
    std::vector<int32_t> requestIds;
    std::vector<std::string> responses;
    std::vector<int32_t> responseIds;
    std::vector<int> statuses;
    std::vector<Bytes> sent;
    std::vector<std::string> ends;

    bool operator==(const Outcome& other) const {
        return requests == other.requests && requestIds == other.requestIds &&
               responses == other.responses && responseIds == other.responseIds &&
               statuses == other.statuses && sent == other.sent && ends == other.ends;
    }
};

// Hands one message to the multiplexer as the connection's dispatcher does.
void Dispatch(ChannelMultiplexer* mux, FakeConnection* connection, Util::InMsgStream& message,
              FakeLockReleaseToken* token) {
    try {
        MsgStreamArrivedEventArgs args = {&message, token};
        mux->OnMsg(connection, &args);
    } catch (const std::exception&) {
        // Logged by the dispatcher in the product; the message is dropped.
    }
}

// The end of a result after the detach: its response or an expected failure.
std::string Ended(ServiceEndPoint* endPoint, Util::IAsyncResult* result) {
    try {
        IResponse* response = endPoint->EndRequest(result, 0);
        Require(response != nullptr);
        std::ostringstream printed;
        response->Print(printed);
        response->Release();
        return printed.str();
    } catch (const std::exception& e) {
        std::string text = e.what();
        Require(text == "disconnected" || text == "Request is cancelled");
        return text;
    }
}

// One run: the peer's bytes in the input's cut reads through the frame
// parser when whole is null, else the payloads of whole each in one buffer.
Outcome Run(uint8_t mode, const FuzzSupport::CutInput& input, const std::vector<Bytes>* whole) {
    bool serviceEndPoint = (mode & 1) != 0;
    bool logging = (mode & 2) != 0;

    TextServiceFactory factory;
    RecordingServiceMsgListener msgListener;
    RecordingServiceListener listener;
    FakeLockReleaseToken token;
    msgListener.onRequest = &Answer<IServiceMsgEndPoint>;
    listener.onRequest = &Answer<IServiceEndPoint>;
    FakeConnection* connection = new FakeConnection();
    ChannelMultiplexer* mux = new ChannelMultiplexer();
    mux->SetConnection(connection);
    IChannel* channel = mux->CreateChannel("");
    ServiceEndPoint* service = nullptr;
    ServiceMsgEndPoint* serviceMsg = nullptr;
    if (serviceEndPoint) {
        service = static_cast<ServiceEndPoint*>(channel->CreateServiceEndPoint(&factory));
        service->SetEventListener(&listener);
        service->SetMsgLogging(logging);
    } else {
        serviceMsg = static_cast<ServiceMsgEndPoint*>(channel->CreateServiceMsgEndPoint(&factory));
        serviceMsg->SetEventListener(&msgListener);
        serviceMsg->SetMsgLogging(logging);
    }

    std::vector<TextRequest*> requests;
    std::vector<Util::IAsyncResult*> results;
    for (const char* text : {"a", "b", "c"}) {
        requests.push_back(new TextRequest(text));
        if (service != nullptr) {
            results.push_back(service->BeginRequest(requests.back(), nullptr, nullptr, nullptr));
        } else {
            serviceMsg->SendRequest(requests.back());
        }
    }
    requests.back()->SetCancelled(true);

    if (whole != nullptr) {
        InMsgMaker maker;
        for (const Bytes& payload : *whole) {
            Util::InMsgStream* stream = maker.Make(payload);
            Dispatch(mux, connection, *stream, &token);
            stream->Release();
        }
    } else {
        FuzzSupport::CountingBufferPool pool;
        {
            Util::DefaultMsgFrameParser parser(kMaxPayload);
            FuzzSupport::FeedAndParse(
                pool, parser, input,
                [&](Util::InMsgStream& message) { Dispatch(mux, connection, message, &token); },
                nullptr);
        }
        Require(pool.Alive() == 0);
    }

    Outcome outcome;
    mux->DetachAll();
    for (Util::IAsyncResult* result : results) outcome.ends.push_back(Ended(service, result));
    if (service != nullptr) Require(service->GetBegunCount() == 0);
    const ServiceRecord record = service != nullptr ? listener.Record() : msgListener.Record();
    outcome.requests = record.requests;
    outcome.requestIds = record.requestIds;
    outcome.responses = record.responses;
    outcome.responseIds = record.responseIds;
    outcome.statuses = record.statuses;
    outcome.sent = connection->Payloads();
    Require(outcome.requests.size() == outcome.requestIds.size());
    Require(outcome.responses.size() == outcome.responseIds.size());
    connection->SetConnectionListener(nullptr);
    mux->Release();
    connection->Release();
    for (TextRequest* request : requests) request->Release();

    Require(ServicePoolsInUse() == 0);
    Require(TextRequest::Alive() == 0);
    Require(TextResponse::Alive() == 0);
    Require(Util::gInMsgStreamPool.GetObjectsInUse() == 0);
    Require(Util::gOutMsgStreamPool.GetObjectsInUse() == 0);
    return outcome;
}

void RunBoth(const uint8_t* data, size_t size) {
    const FuzzSupport::CutInput input(data + 1, size - 1);
    const std::vector<Bytes> payloads = FuzzSupport::ParsedPayloads(input, kMaxPayload);
    const Outcome cut = Run(data[0], input, nullptr);
    Require(Run(data[0], input, &payloads) == cut);
}

}  // namespace

// The pools take their first blocks on first use: runs of both end points
// on a response, an answered request and a one-way request before the
// measured runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Util::gLogHook = &DiscardLine;
    const Bytes header = {0x00, 0x00, 0x44, 0x44};
    const std::vector<Bytes> bodies = {
        {0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0, 0, 0, 'r'},  // response to 1
        {0x00, 0, 0, 0, 0x07, 0, 0, 0, 0x00, 0, 0, 0, 'q'},  // request 7
        {0x00, 0, 0, 0, 0x08, 0, 0, 0, 0x01, 0, 0, 0, 'o'},  // one-way request 8
    };
    for (uint8_t mode = 0; mode < 4; ++mode) {
        Bytes input = {mode, 0};
        for (const Bytes& body : bodies) {
            Bytes payload = header;
            payload.insert(payload.end(), body.begin(), body.end());
            const Bytes frame = UtilTest::Frame(payload);
            input.insert(input.end(), frame.begin(), frame.end());
        }
        RunBoth(input.data(), input.size());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Util::gLogHook = &DiscardLine;
    KestrineFuzz::MemoryScope memory;
    RunBoth(data, size);
    // What a run holds at most: the fixed cost of the end points, pools and
    // lists (64 KiB); per octet of input, the parser's queue (one frame and
    // one buffer), the payloads copied out, the requests, responses and
    // answers made of them (16); and what the reads cost while queued, per
    // read where the fuzzer's pool gives each read its own buffer (see
    // QueuedReadCost).
    const FuzzSupport::CutInput input(data + 1, size - 1);
    Require(memory.Growth() <=
            64 * 1024 + 16 * static_cast<long long>(size) + FuzzSupport::QueuedReadCost(input));
    return 0;
}
