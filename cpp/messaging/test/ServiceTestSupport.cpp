// Helpers of the service-layer tests.
#include <ServiceTestSupport.h>

#include <MsgFramingTestSupport.h>
#include <UtilTestSupport.h>

#include <messaging/InternalRequest.h>
#include <messaging/RequestRecord.h>
#include <messaging/ServiceMsg.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {

namespace {

// Supplies the text messages, factory and recording listeners that service-layer tests plug into
// the messaging code. A message's payload is its bare text, so decoding takes everything left in
// the stream, and the factory passes on the id and one-way flag it is given. Listeners copy what
// arrives into a record under a mutex, then run the test's request or response hook with the mutex
// released, so a hook may itself call Record or Senders. Tests read those results as copies.
std::string RestText(Util::InMsgStream* stream) {
    UtilTest::Bytes rest = UtilTest::ReadRest(*stream);
    return std::string(rest.begin(), rest.end());
}

}  // namespace

// Shared by all tests in the process, so a request leaked by one test also shows in the counts of
// later ones.
std::atomic<int> TextRequest::alive_(0);

// The atomic members rule out implicit copying, so each request is counted here and uncounted in
// the destructor.
TextRequest::TextRequest(const std::string& text, int32_t id, bool oneWay)
    : text_(text), id_(id), cancelled_(false), oneWay_(oneWay) {
    ++alive_;
}

TextRequest::~TextRequest() { --alive_; }

void TextRequest::Serialize(Util::OutMsgStream* stream) {
    // Throws before anything is written, so a failing request leaves none of its text in the
    // stream.
    if (!serializeFailure_.empty()) throw std::runtime_error(serializeFailure_);
    // No length or terminator is written: the end of the payload ends the text, and an empty text
    // adds no bytes.
    stream->WriteBytes(text_.data(), 0, static_cast<int>(text_.size()));
}

// Replaces only the text; the id and flags stay as the constructor or setters left them.
void TextRequest::Deserialize(Util::InMsgStream* stream) { text_ = RestText(stream); }

void TextRequest::Print(std::ostream& out) { out << "TextRequest{" << text_ << "}"; }

std::atomic<int> TextResponse::alive_(0);

TextResponse::TextResponse(const std::string& text, int32_t id) : text_(text), id_(id) {
    ++alive_;
}

TextResponse::~TextResponse() { --alive_; }

void TextResponse::Serialize(Util::OutMsgStream* stream) {
    stream->WriteBytes(text_.data(), 0, static_cast<int>(text_.size()));
}

void TextResponse::Deserialize(Util::InMsgStream* stream) { text_ = RestText(stream); }

void TextResponse::Print(std::ostream& out) { out << "TextResponse{" << text_ << "}"; }

IRequest* TextServiceFactory::CreateRequest(int32_t correlationId, bool oneWay,
                                            Util::InMsgStream* stream) {
    // Counted before decoding, so a call that throws is counted too.
    ++calls_;
    TextRequest* request = new TextRequest("", correlationId, oneWay);
    request->Deserialize(stream);
    // The caller receives the new object's first reference and must release it.
    return request;
}

IResponse* TextServiceFactory::CreateResponse(int32_t correlationId, Util::InMsgStream* stream) {
    ++calls_;
    TextResponse* response = new TextResponse("", correlationId);
    response->Deserialize(stream);
    return response;
}

void RecordingServiceMsgListener::OnRequest(IServiceMsgEndPoint* sender,
                                            RequestArrivedEventArgs* args) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.requests.push_back(static_cast<TextRequest*>(args->request)->Text());
        record_.requestIds.push_back(args->request->GetCorrelationId());
        // Only the pointer is stored, with no reference taken: use it for comparison, not for
        // calls.
        record_.tokens.push_back(args->lockReleaseToken);
        // Senders are kept across all kinds of event: a request followed by a status gives two
        // senders but one entry in each of those lists.
        senders_.push_back(sender);
    }
    // The hook is read without the lock, so set it before events can arrive.
    if (onRequest) onRequest(sender, args);
}

void RecordingServiceMsgListener::OnResponse(IServiceMsgEndPoint* sender,
                                             ResponseArrivedEventArgs* args) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.responses.push_back(static_cast<TextResponse*>(args->response)->Text());
        record_.responseIds.push_back(args->response->GetCorrelationId());
        // Shares its index with responses and responseIds, so answered[i] is the request that
        // response i belongs to.
        record_.answered.push_back(args->request);
        record_.tokens.push_back(args->lockReleaseToken);
        senders_.push_back(sender);
    }
    if (onResponse) onResponse(sender, args);
}

void RecordingServiceMsgListener::OnEndPointStatusChanged(IServiceMsgEndPoint* sender,
                                                          EndPointStatusChangedEventArgs& args) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps the status value alone; status changes have no hook.
    record_.statuses.push_back(args.GetStatus());
    senders_.push_back(sender);
}

ServiceRecord RecordingServiceMsgListener::Record() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made before the lock is released, so its lists agree with each other.
    return record_;
}

std::vector<IServiceMsgEndPoint*> RecordingServiceMsgListener::Senders() {
    std::lock_guard<std::mutex> lock(mutex_);
    return senders_;
}

void RecordingServiceListener::OnRequest(IServiceEndPoint* sender, RequestArrivedEventArgs* args) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.requests.push_back(static_cast<TextRequest*>(args->request)->Text());
        record_.requestIds.push_back(args->request->GetCorrelationId());
        record_.tokens.push_back(args->lockReleaseToken);
        senders_.push_back(sender);
    }
    if (onRequest) onRequest(sender, args);
}

void RecordingServiceListener::OnEndPointStatusChanged(IServiceEndPoint* sender,
                                                       EndPointStatusChangedEventArgs& args) {
    std::lock_guard<std::mutex> lock(mutex_);
    record_.statuses.push_back(args.GetStatus());
    senders_.push_back(sender);
}

ServiceRecord RecordingServiceListener::Record() {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

std::vector<IServiceEndPoint*> RecordingServiceListener::Senders() {
    std::lock_guard<std::mutex> lock(mutex_);
    return senders_;
}

bool RecordingServiceListener::WaitForRequests(size_t count, int timeoutMs) {
    // Each check copies the whole record under the lock. Extra requests also satisfy the wait,
    // because the test is "at least count".
    return UtilTest::WaitUntil([&] { return Record().requests.size() >= count; }, timeoutMs);
}

int ServicePoolsInUse() {
    // The pools are read one after another, so the sum is exact only while no other thread is
    // using them.
    return gServiceMsgPool.GetObjectsInUse() + gRequestRecordPool.GetObjectsInUse() +
           gInternalRequestPool.GetObjectsInUse();
}

std::string TakeText(IResponse* response) {
    if (response == nullptr) return "(null)";
    // The text is copied first because Release may destroy the response.
    std::string text = static_cast<TextResponse*>(response)->Text();
    response->Release();
    return text;
}

}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel
