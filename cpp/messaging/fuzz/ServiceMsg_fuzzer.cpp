// Feeds arbitrary peer payloads through the receive path of a service end
// point: the channel, the message end point, the service header and the
// request tables. The end point has sent requests 1, 2 and 3 (3 cancelled)
// before the payload arrives, once or several times. No input may crash it,
// throw anything but a standard exception, file more than one incoming
// request or leave anything behind once the connection is detached: every
// result ends with its response, "disconnected" or "Request is cancelled",
// and every pooled object and message goes back.
//
// The first octet chooses: bit 0 the end point (a service end point, else a
// service message end point), bit 1 message logging, bits 2-3 how often the
// payload arrives (1 to 4). The rest is the payload.
#include <FuzzStreamSupport.h>

#include <MessagingTestSupport.h>
#include <ServiceTestSupport.h>

#include <messaging/ChannelMultiplexer.h>
#include <messaging/ServiceEndPoint.h>
#include <messaging/ServiceMsgEndPoint.h>

#include <util/InMsgStream.h>
#include <util/LogHook.h>
#include <util/OutMsgStream.h>

#include <cstdint>
#include <exception>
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

void Deliver(InMsgMaker& maker, ChannelMultiplexer* mux, FakeConnection* connection,
             const Bytes& payload, FakeLockReleaseToken* token) {
    try {
        MessagingTest::Deliver(maker, mux, connection, payload, token);
    } catch (const std::exception&) {
        // Logged by the dispatcher in the product; the message is dropped.
    }
}

// The end of a result after the detach: its response or an expected failure.
void RequireEnded(ServiceEndPoint* endPoint, Util::IAsyncResult* result) {
    try {
        IResponse* response = endPoint->EndRequest(result, 0);
        Require(response != nullptr);
        response->Release();
    } catch (const std::exception& e) {
        std::string text = e.what();
        Require(text == "disconnected" || text == "Request is cancelled");
    }
}

void Run(const uint8_t* data, size_t size) {
    bool serviceEndPoint = (data[0] & 1) != 0;
    bool logging = (data[0] & 2) != 0;
    int arrivals = 1 + ((data[0] >> 2) & 3);
    Bytes payload(data + 1, data + size);

    TextServiceFactory factory;
    RecordingServiceMsgListener msgListener;
    RecordingServiceListener listener;
    FakeLockReleaseToken token;
    InMsgMaker maker;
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

    for (int i = 0; i < arrivals; ++i) Deliver(maker, mux, connection, payload, &token);

    mux->DetachAll();
    for (Util::IAsyncResult* result : results) RequireEnded(service, result);
    if (service != nullptr) Require(service->GetBegunCount() == 0);
    connection->SetConnectionListener(nullptr);
    mux->Release();
    connection->Release();
    for (TextRequest* request : requests) request->Release();

    Require(ServicePoolsInUse() == 0);
    Require(TextRequest::Alive() == 0);
    Require(TextResponse::Alive() == 0);
    Require(Util::gInMsgStreamPool.GetObjectsInUse() == 0);
    Require(Util::gOutMsgStreamPool.GetObjectsInUse() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Util::gLogHook = &DiscardLine;
    Run(data, size);
    return 0;
}
