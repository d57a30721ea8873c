// Helpers of the service-layer tests: counted text requests and responses,
// their factory, and listeners that record what reaches them.
#ifndef VANTREL_MESSAGING_TEST_SERVICETESTSUPPORT_H
#define VANTREL_MESSAGING_TEST_SERVICETESTSUPPORT_H

#include <messaging/IMsg.h>
#include <messaging/IServiceEndPoint.h>

#include <util/RefCountedObject.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {

// A request whose payload is its text; prints as "TextRequest{" text "}".
// Counts the requests alive.
class TextRequest : public Util::RefCountedObject, public IRequest {
public:
    explicit TextRequest(const std::string& text, int32_t id = 0, bool oneWay = false);
    ~TextRequest() override;

    void Serialize(Util::OutMsgStream* stream) override;
    void Deserialize(Util::InMsgStream* stream) override;
    void Print(std::ostream& out) override;
    int32_t GetCorrelationId() override { return id_.load(); }
    void SetCorrelationId(int32_t id) override { id_.store(id); }
    bool IsCancelled() override { return cancelled_.load(); }
    void SetCancelled(bool cancelled) override { cancelled_.store(cancelled); }
    bool IsOneWay() override { return oneWay_.load(); }
    void SetOneWay(bool oneWay) override { oneWay_.store(oneWay); }

    const std::string& Text() const { return text_; }
    // Serialize throws std::runtime_error with this text when it is not empty.
    void FailSerialize(const std::string& text) { serializeFailure_ = text; }

    static int Alive() { return alive_.load(); }

private:
    static std::atomic<int> alive_;
    std::string text_;
    std::string serializeFailure_;
    std::atomic<int32_t> id_;
    std::atomic<bool> cancelled_;
    std::atomic<bool> oneWay_;
};

// A response whose payload is its text; prints as "TextResponse{" text "}".
// Counts the responses alive.
class TextResponse : public Util::RefCountedObject, public IResponse {
public:
    TextResponse(const std::string& text, int32_t id);
    ~TextResponse() override;

    void Serialize(Util::OutMsgStream* stream) override;
    void Deserialize(Util::InMsgStream* stream) override;
    void Print(std::ostream& out) override;
    int32_t GetCorrelationId() override { return id_.load(); }
    void SetCorrelationId(int32_t id) override { id_.store(id); }

    const std::string& Text() const { return text_; }

    static int Alive() { return alive_.load(); }

private:
    static std::atomic<int> alive_;
    std::string text_;
    std::atomic<int32_t> id_;
};

// Makes text requests and responses of the rest of the stream, with the id
// (and one-way flag) given; counts its calls.
class TextServiceFactory : public Util::RefCountedObject, public IServiceMsgFactory {
public:
    Util::IRefCountedObject* GetRefCountedObject() override { return this; }
    IRequest* CreateRequest(int32_t correlationId, bool oneWay, Util::InMsgStream* stream) override;
    IResponse* CreateResponse(int32_t correlationId, Util::InMsgStream* stream) override;

    int Calls() const { return calls_.load(); }

private:
    std::atomic<int> calls_{0};
};

// What reached a service listener: the text and id of every request and
// response (responses also with the request they answer), the tokens, and
// the statuses. Guarded for use from several threads; the hooks run inside
// the calls, outside the recorder's lock.
struct ServiceRecord {
    std::vector<std::string> requests;
    std::vector<int32_t> requestIds;
    std::vector<std::string> responses;
    std::vector<int32_t> responseIds;
    std::vector<IRequest*> answered;
    std::vector<Util::ILockReleaseToken*> tokens;
    std::vector<int> statuses;
};

class RecordingServiceMsgListener : public Util::RefCountedObject,
                                    public IServiceMsgEndPointEventListener {
public:
    Util::IRefCountedObject* GetRefCountedObject() override { return this; }
    void OnRequest(IServiceMsgEndPoint* sender, RequestArrivedEventArgs* args) override;
    void OnResponse(IServiceMsgEndPoint* sender, ResponseArrivedEventArgs* args) override;
    void OnEndPointStatusChanged(IServiceMsgEndPoint* sender,
                                 EndPointStatusChangedEventArgs& args) override;

    ServiceRecord Record();
    std::vector<IServiceMsgEndPoint*> Senders();

    std::function<void(IServiceMsgEndPoint*, RequestArrivedEventArgs*)> onRequest;
    std::function<void(IServiceMsgEndPoint*, ResponseArrivedEventArgs*)> onResponse;

private:
    std::mutex mutex_;
    ServiceRecord record_;                  // mutex_
    std::vector<IServiceMsgEndPoint*> senders_;  // mutex_
};

class RecordingServiceListener : public Util::RefCountedObject,
                                 public IServiceEndPointEventListener {
public:
    Util::IRefCountedObject* GetRefCountedObject() override { return this; }
    void OnRequest(IServiceEndPoint* sender, RequestArrivedEventArgs* args) override;
    void OnEndPointStatusChanged(IServiceEndPoint* sender,
                                 EndPointStatusChangedEventArgs& args) override;

    ServiceRecord Record();
    std::vector<IServiceEndPoint*> Senders();
    // Waits up to timeoutMs until count requests have arrived.
    bool WaitForRequests(size_t count, int timeoutMs);

    std::function<void(IServiceEndPoint*, RequestArrivedEventArgs*)> onRequest;

private:
    std::mutex mutex_;
    ServiceRecord record_;                    // mutex_
    std::vector<IServiceEndPoint*> senders_;  // mutex_
};

// Objects out of the service layer's pools (messages, records, internal
// requests), summed.
int ServicePoolsInUse();

// The text of a response (null gives "(null)"), releasing it.
std::string TakeText(IResponse* response);

}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel

#endif
