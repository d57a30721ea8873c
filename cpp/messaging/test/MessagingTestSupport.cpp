// Helpers of the channel and end-point tests.
#include <MessagingTestSupport.h>

#include <util/DefaultMsgFrameProtocol.h>
#include <util/IBuffer.h>
#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>

#include <stdexcept>
#include <string>

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {

namespace {

[[noreturn]] void NotUsed(const char* operation) {
    throw std::logic_error(std::string("FakeConnection::") + operation + " is not used here");
}

}  // namespace

const char kConnectionName[] = "[pipe][1:terminal_api][client]";

int RefCount(Util::IRefCountedObject* object) {
    int count = object->AddRef() - 1;
    object->Release();
    return count;
}

FakeConnection::FakeConnection() : connected_(true), writeCalls_(0) {}

FakeConnection::~FakeConnection() {
    for (Util::OutMsgStream* stream : written_) stream->Release();
}

int FakeConnection::GetChannelCount() { NotUsed("GetChannelCount"); }
IChannel* FakeConnection::GetPassthroughChannel() { NotUsed("GetPassthroughChannel"); }
IChannel* FakeConnection::CreateChannel(const char*) { NotUsed("CreateChannel"); }
int FakeConnection::RemoveChannel(IChannel*) { NotUsed("RemoveChannel"); }
void FakeConnection::SetMsgFrameProtocol(Util::MsgFrameProtocol*, bool) {
    NotUsed("SetMsgFrameProtocol");
}
Util::MsgFrameProtocol* FakeConnection::GetMsgFrameProtocol() { NotUsed("GetMsgFrameProtocol"); }
Util::BufferOptimizer* FakeConnection::GetBufferOptimizer() { NotUsed("GetBufferOptimizer"); }
void FakeConnection::SetBufferOptimizer(Util::BufferOptimizer*) { NotUsed("SetBufferOptimizer"); }
void FakeConnection::SetStatusListener(IConnectionStatusEventListener*) {
    NotUsed("SetStatusListener");
}
Util::IAsyncResult* FakeConnection::BeginOpen(bool, Util::AsyncCallback, void*, void*) {
    NotUsed("BeginOpen");
}
void FakeConnection::EndOpen(Util::IAsyncResult*) { NotUsed("EndOpen"); }
void FakeConnection::Start() { NotUsed("Start"); }
void FakeConnection::Stop() { NotUsed("Stop"); }
void FakeConnection::Send(Util::OutMsgStream*) { NotUsed("Send"); }
Util::IAsyncResult* FakeConnection::BeginSend(Util::OutMsgStream*, Util::AsyncCallback, void*,
                                              void*) {
    NotUsed("BeginSend");
}
void FakeConnection::EndSend(Util::IAsyncResult*) { NotUsed("EndSend"); }

void FakeConnection::SetConnectionListener(IConnectionEventListener* listener) {
    listener_.SetListener(listener, true);
}

IConnectionEventListener* FakeConnection::GetConnectionListener() {
    return dynamic_cast<IConnectionEventListener*>(listener_.GetListener(false));
}

Util::IAsyncResult* FakeConnection::WriteAsync(Util::OutMsgStream* msg) {
    ++writeCalls_;
    if (!IsConnected()) throw std::runtime_error(std::string(GetName()) + " - is not connected\n");
    msg->Finish();
    msg->AddRef();
    std::lock_guard<std::mutex> lock(mutex_);
    written_.push_back(msg);
    return nullptr;
}

Util::OutMsgStream* FakeConnection::CreateOutMsg() {
    Util::OutMsgStream* stream = Util::gOutMsgStreamPool.Allocate(false);
    stream->set_MsgFrameGenerator(Util::GetDefaultMsgFrameProtocol()->GetGenerator());
    return stream;
}

std::vector<Bytes> FakeConnection::Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Bytes> frames;
    for (Util::OutMsgStream* stream : written_) frames.push_back(UtilTest::BytesOf(*stream));
    return frames;
}

std::vector<Bytes> FakeConnection::Payloads() {
    std::vector<Bytes> payloads;
    for (const Bytes& frame : Frames()) {
        payloads.push_back(frame.size() < 8 ? Bytes()
                                            : UtilTest::Slice(frame, 4, frame.size() - 4));
    }
    return payloads;
}

InMsgMaker::InMsgMaker() : parser_(new Util::DefaultMsgFrameParser()) {}

InMsgMaker::~InMsgMaker() { parser_->Release(); }

Util::InMsgStream* InMsgMaker::Make(const Bytes& payload) {
    Util::IBuffer* buffer = pool_.MakeFilled(UtilTest::Frame(payload));
    parser_->AddBuffers(&buffer, 1);
    buffer->Release();
    Util::InMsgStream* stream = parser_->Parse();
    if (stream == nullptr) throw std::logic_error("InMsgMaker: the frame did not parse");
    return stream;
}

void Deliver(InMsgMaker& maker, IConnectionEventListener* listener, IConnection* connection,
             const Bytes& payload, Util::ILockReleaseToken* token) {
    Util::InMsgStream* stream = maker.Make(payload);
    Util::ScopedRelease release(stream);
    MsgStreamArrivedEventArgs args = {stream, token};
    listener->OnMsg(connection, &args);
}

std::atomic<int> TextMsg::alive_(0);

TextMsg::TextMsg(const std::string& text) : text_(text) { ++alive_; }

TextMsg::~TextMsg() { --alive_; }

void TextMsg::Serialize(Util::OutMsgStream* stream) {
    if (!serializeFailure_.empty()) throw std::runtime_error(serializeFailure_);
    stream->WriteBytes(text_.data(), 0, static_cast<int>(text_.size()));
}

void TextMsg::Deserialize(Util::InMsgStream* stream) {
    Bytes rest = UtilTest::ReadRest(*stream);
    text_.assign(rest.begin(), rest.end());
}

void TextMsg::Print(std::ostream& out) { out << "TextMsg{" << text_ << "}"; }

IMsg* TextMsgFactory::CreateMsg(Util::InMsgStream* stream) {
    ++calls_;
    if (!failure_.empty()) throw std::runtime_error(failure_);
    TextMsg* msg = new TextMsg("");
    msg->Deserialize(stream);
    return msg;
}

void RecordingMsgListener::OnMsgArrived(IMsgEndPoint* sender, MsgArrivedEventArgs& args) {
    texts.push_back(static_cast<TextMsg*>(args.msg)->Text());
    senders.push_back(sender);
    tokens.push_back(args.lockReleaseToken);
    if (onMsg) onMsg();
}

void RecordingMsgListener::OnEndPointStatusChanged(IMsgEndPoint* sender,
                                                   EndPointStatusChangedEventArgs& args) {
    statuses.push_back(args.GetStatus());
    statusSenders.push_back(sender);
    if (onStatus) onStatus(args.GetStatus());
}

void RecordingStreamListener::OnMsg(IMsgStreamEndPoint* sender, MsgStreamArrivedEventArgs* args) {
    payloads.push_back(UtilTest::ReadRest(*args->msgStream));
    senders.push_back(sender);
}

void RecordingStreamListener::OnEndPointStatusChanged(IMsgStreamEndPoint* sender,
                                                      EndPointStatusChangedEventArgs& args) {
    statuses.push_back(args.GetStatus());
    statusSenders.push_back(sender);
    if (onStatus) onStatus(args.GetStatus());
}

}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel
