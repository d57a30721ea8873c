// The plain message bus under load, over an in-memory stream: eight threads
// send requests (plain remote-controller requests and enveloped operations)
// through one bus while an in-memory terminal answers each under its
// correlation id, in a shuffled order, with unsolicited events (correlation
// id -1) between the answers, and drops the connection after a number of
// requests chosen per round, with requests still pending. Every request ends
// exactly once: with its own answer, with the loss, or by its send throwing;
// every event reaches every event handler, in order. Every wait is bounded.
#include <terminalapi/AsyncState.h>
#include <terminalapi/MessageBus.h>
#include <terminalapi/Request.h>
#include <terminalapi/Response.h>

#include <messaging/Connection.h>
#include <messaging/IChannel.h>

#include <LoopbackStream.h>
#include <MsgFramingTestSupport.h>
#include <UtilTestSupport.h>

#include <testterminal/TerminalAnswers.h>
#include <testterminal/TerminalWire.h>
#include <testterminal/TlvWalker.h>

#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace {

namespace wire = vantrel::ruk::terminalapi::testing;
namespace messaging = Vantrel::Messaging;
using messaging::MessagingTest::LoopbackStream;
using messaging::MessagingTest::LoopbackStreamFactory;
using Vantrel::UtilTest::WaitUntil;

typedef Response<VantrelLP::qevremotecontroller::Event, 1, 2> RemoteResponse;

const int kWaitMs = 10000;
const int kSenders = 8;
const int kPerSender = 80;
const int kTotal = kSenders * kPerSender;
const int kRounds = 4;
// The terminal answers its requests in shuffled batches of this many.
const size_t kBatch = 16;
// After every this many answers, the terminal writes an event.
const int kAnswersPerEvent = 3;

const char kAppId[] = "{A7E19B04C2D8F635}";
const char kSessionId[] = "{5B1D7C2E-9A40-4E6F-8C3B-2D7E1F0A9B64}";
const char kTerminatedText[] = "The connection was terminated.";

std::string MnemonicOf(int index) { return "M" + std::to_string(index); }
std::string AnswerText(const std::string& mnemonic) { return "answer to " + mnemonic; }

std::string PayloadOf(messaging::MsgStreamArrivedEventArgs* args) {
    Vantrel::UtilTest::Bytes rest = Vantrel::UtilTest::ReadRest(*args->msgStream);
    return std::string(rest.begin(), rest.end());
}

const wire::Tlv* Child(const wire::Tlv& element, std::uint32_t tag) {
    for (const wire::Tlv& child : element.children) {
        if (child.Is(wire::TagClass::Context, tag)) return &child;
    }
    return nullptr;
}

// The correlation id and the mnemonic of a runFunctionInPanel operation:
// {2 correlationId, 3 request {0 wrapper {0 runFunctionInPanel {0 mnemonic}}}}.
bool ReadOperation(const std::string& ber, std::int32_t* id, std::string* mnemonic) {
    wire::Tlv root;
    if (!wire::TlvWalker::WalkOne(ber, &root).empty()) return false;
    const wire::Tlv* correlation = Child(root, 2);
    const wire::Tlv* request = Child(root, 3);
    if (correlation == nullptr || request == nullptr || !wire::ReadInt32(*correlation, id).empty()) {
        return false;
    }
    const wire::Tlv* inner = Child(*request, 0);
    const wire::Tlv* run = inner == nullptr ? nullptr : Child(*inner, 0);
    const wire::Tlv* name = run == nullptr ? nullptr : Child(*run, 0);
    if (name == nullptr) return false;
    *mnemonic = name->content;
    return true;
}

// The same of a request as it comes: plain, or inside an envelope {2
// correlationId, 6 payload}, whose id must be the operation's.
bool ReadRequest(const std::string& payload, std::int32_t* id, std::string* mnemonic) {
    wire::SchemaMessage message;
    if (!wire::ParseSchemaMessage(payload, &message).empty()) return false;
    if (message.schemaName == wire::kRemoteSchemaName) return ReadOperation(message.ber, id, mnemonic);
    if (message.schemaName != wire::kEnvelopeSchemaName) return false;
    wire::Tlv root;
    if (!wire::TlvWalker::WalkOne(message.ber, &root).empty()) return false;
    const wire::Tlv* correlation = Child(root, 2);
    const wire::Tlv* inner = Child(root, 6);
    std::int32_t envelopeId = 0;
    if (correlation == nullptr || inner == nullptr || !wire::ReadInt32(*correlation, &envelopeId).empty()) {
        return false;
    }
    return ReadOperation(inner->content, id, mnemonic) && *id == envelopeId;
}

// The in-memory terminal: the passthrough channel of a connection of its own.
// It answers every request with a failure whose message names the request's
// mnemonic, kBatch requests at a time in a shuffled order, writes an event
// after every kAnswersPerEvent answers, and closes its stream when the
// dropAt-th request has come (the requests it holds then stay unanswered).
// Everything runs on the connection's delivery, one message at a time.
class Terminal : public Vantrel::Util::RefCountedObject, public messaging::IMsgStreamEndPointEventListener {
public:
    Terminal(messaging::IConnection* connection, LoopbackStream* stream, int dropAt, unsigned seed)
        : connection_(connection), stream_(stream), dropAt_(dropAt), random_(seed) {}

    Vantrel::Util::IRefCountedObject* GetRefCountedObject() override { return this; }

    void OnMsg(messaging::IMsgStreamEndPoint*, messaging::MsgStreamArrivedEventArgs* args) override {
        if (dropped_) return;
        Pending request;
        if (!ReadRequest(PayloadOf(args), &request.id, &request.mnemonic)) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++damaged_;
            return;
        }
        batch_.push_back(request);
        if (++received_ == dropAt_) {
            dropped_ = true;
            stream_->Close();
            return;
        }
        if (batch_.size() < kBatch) return;
        std::shuffle(batch_.begin(), batch_.end(), random_);
        for (const Pending& pending : batch_) Answer(pending);
        batch_.clear();
    }

    // The mnemonics answered, and the cookies of the events written, in order.
    std::vector<std::string> Answered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answered_;
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    int Damaged() {
        std::lock_guard<std::mutex> lock(mutex_);
        return damaged_;
    }
    bool Dropped() const { return dropped_.load(); }

private:
    struct Pending {
        std::int32_t id = 0;
        std::string mnemonic;
    };

    void Answer(const Pending& pending) {
        wire::FailureContent failure;
        failure.code = pending.id;
        failure.hasMessage = true;
        failure.message = AnswerText(pending.mnemonic);
        Write(wire::FailureEventBer(Header(pending.id), failure));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            answered_.push_back(pending.mnemonic);
        }
        if (++answers_ % kAnswersPerEvent != 0) return;
        std::string cookie = "event " + std::to_string(answers_ / kAnswersPerEvent);
        Write(wire::ComponentDestroyedEventBer(Header(-1), cookie));
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(cookie);
    }

    wire::EventHeader Header(std::int32_t id) const {
        wire::EventHeader header;
        header.appId = kAppId;
        header.sessionId = kSessionId;
        header.correlationId = id;
        return header;
    }

    void Write(const std::string& eventBer) {
        std::string payload = wire::BuildSchemaMessage(wire::kRemoteSchemaName, wire::kRemoteSchemaVersion, eventBer);
        Vantrel::Util::OutMsgStream* msg = connection_->CreateOutMsg();
        Vantrel::Util::ScopedRelease release(msg);
        msg->WriteBytes(payload.data(), 0, static_cast<int>(payload.size()));
        connection_->Send(msg);
    }

    messaging::IConnection* const connection_;  // not counted: the round holds it
    LoopbackStream* const stream_;              // not counted: the round holds it
    const int dropAt_;
    std::mt19937 random_;
    // Only on the delivery, which is serial:
    std::vector<Pending> batch_;
    int received_ = 0;
    int answers_ = 0;
    std::atomic<bool> dropped_{false};
    std::mutex mutex_;
    std::vector<std::string> answered_;   // guarded by mutex_
    std::vector<std::string> events_;     // guarded by mutex_
    int damaged_ = 0;                     // guarded by mutex_
};

// One request and what became of it.
struct RequestRecord {
    explicit RequestRecord(int i)
        : index(i),
          mnemonic(MnemonicOf(i)),
          state(std::make_shared<AsyncState<int>>([this](std::shared_future<int>&) { ++callbacks; })),
          future(state->GetFuture()) {}

    const int index;
    const std::string mnemonic;
    std::shared_ptr<AsyncState<int>> state;
    std::shared_future<int> future;
    std::string sendFailure;  // what the send threw; written by its sender only
    std::atomic<int> callbacks{0};
    std::atomic<int> handlerCalls{0};
    std::atomic<int> secondCompletions{0};
};

// The response handler of a request: its own answer gives its index, any
// other answer a failure naming what came.
ResponseHandler HandlerOf(RequestRecord* record) {
    return [record](messaging::IResponse& response) {
        ++record->handlerCalls;
        std::string text = "(not a remote-controller failure)";
        RemoteResponse* remote = dynamic_cast<RemoteResponse*>(&response);
        if (remote != nullptr && remote->message->response().selectionId() == wire::kFailureSelection) {
            const auto& failure = remote->message->response().failure();
            text = failure.message().isNull()
                       ? "(no message)"
                       : std::string(failure.message().value().data(), failure.message().value().size());
        }
        try {
            if (text == AnswerText(record->mnemonic)) {
                record->state->SetValue(record->index);
            } else {
                record->state->SetException(std::make_exception_ptr(std::runtime_error("answered by " + text)));
            }
        } catch (const std::future_error&) {
            ++record->secondCompletions;
        }
        return true;
    };
}

void SendOne(MessageBus& bus, RequestRecord* record) {
    try {
        if (record->index % 2 == 0) {
            Vantrel::Util::RefCountedHolder<RemoteRequest> request(new RemoteRequest());
            auto& run = request->message.request().selectRunFunctionInPanel();
            run.mnemonic() = record->mnemonic;
            run.tails() = "MZTA";
            run.panel() = 1;
            bus.SendRemoteRequest(request.Get(), record->state, HandlerOf(record));
        } else {
            VantrelLP::qevremotecontroller::Operation operation;
            auto& run = operation.request().selectRunFunctionInPanel();
            run.mnemonic() = record->mnemonic;
            run.tails() = "MZTA";
            run.panel() = 1;
            bus.SendOperation(operation, record->state, HandlerOf(record));
        }
    } catch (const std::exception& e) {
        record->sendFailure = e.what();
        if (record->sendFailure.empty()) record->sendFailure = "(empty text)";
    }
}

// What the bus's event handlers saw.
class EventLog {
public:
    std::function<void(messaging::IMsg&)> Handler() {
        return [this](messaging::IMsg& msg) {
            RemoteResponse* remote = dynamic_cast<RemoteResponse*>(&msg);
            std::string cookie = "(not a component event)";
            if (remote != nullptr && remote->message->response().selectionId() == wire::kComponentEventSelection) {
                const auto& destroyed = remote->message->response().componentEvent().componentDestroyed();
                cookie.assign(destroyed.cookie().data(), destroyed.cookie().size());
            }
            std::lock_guard<std::mutex> lock(mutex_);
            cookies_.push_back(cookie);
        };
    }
    std::vector<std::string> Cookies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return cookies_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> cookies_;  // guarded by mutex_
};

// The refusals of a send after the drop: the bus already Terminated, the
// terminal's end closed and, once a broken write has closed the bus's own
// end, that end closed or no longer connected.
bool AllowedSendFailure(bool ownEndCanClose, const std::string& text) {
    if (text == "Invalid operation for current state." || text == LoopbackStream::kPeerClosedText) return true;
    return ownEndCanClose && (text == LoopbackStream::kClosedText || text == "[loop][bus] - is not connected\n");
}

// How the bus's writes complete.
enum Writes {
    // Inside the send: the loss reaches the bus as the end of the stream,
    // after every answer written before the drop.
    kWritesAtOnce,
    // On pool threads: a write the drop breaks reports the loss on its own
    // thread, while answers are still being delivered, and closes the bus's
    // end (answers not yet read are lost with it).
    kWritesOnPool,
};

void RunRound(Writes writes, int dropAt, unsigned seed) {
    SCOPED_TRACE("the terminal drops at request " + std::to_string(dropAt) + ", seed " + std::to_string(seed));
    LoopbackStream* clientStream = nullptr;
    LoopbackStream* terminalStream = nullptr;
    LoopbackStream::CreatePair("[loop][bus]", "[loop][terminal]", &clientStream, &terminalStream);
    if (writes == kWritesOnPool) clientStream->CompleteWritesOnPool();
    LoopbackStreamFactory clientFactory(clientStream);
    LoopbackStreamFactory terminalFactory(terminalStream);

    messaging::ConnectionInfo info;
    messaging::Connection* terminalConnection = new messaging::Connection(info, 3, &terminalFactory);
    Terminal* terminal = new Terminal(terminalConnection, terminalStream, dropAt, seed);
    terminalConnection->GetPassthroughChannel()->CreateMsgStreamEndPoint()->SetEventListener(terminal);
    terminalConnection->EndOpen(terminalConnection->BeginOpen(true, nullptr, nullptr, nullptr));

    std::shared_ptr<MessageBus> bus = std::make_shared<MessageBus>(kAppId, kSessionId);
    bus->SetStreamFactoryForTest(&clientFactory);
    EventLog first;
    EventLog second;
    bus->AddEventHandler(first.Handler());
    bus->AddEventHandler(second.Handler());
    std::shared_ptr<std::atomic<int>> disconnects = std::make_shared<std::atomic<int>>(0);
    std::shared_future<void> opened = bus->Connect(nullptr, nullptr, [disconnects] { ++*disconnects; });
    ASSERT_EQ(std::future_status::ready, opened.wait_for(std::chrono::milliseconds(kWaitMs)));
    opened.get();

    std::deque<RequestRecord> records;
    for (int i = 0; i < kTotal; ++i) records.emplace_back(i);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&bus, &records, s] {
            for (int i = 0; i < kPerSender; ++i) SendOne(*bus, &records[s * kPerSender + i]);
        });
    }
    for (std::thread& sender : senders) sender.join();

    EXPECT_TRUE(WaitUntil([&] { return disconnects->load() >= 1; }, kWaitMs)) << "the loss was not reported";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (RequestRecord& record : records) {
        if (record.sendFailure.empty()) record.future.wait_until(deadline);
    }

    EXPECT_TRUE(terminal->Dropped());
    EXPECT_EQ(0, terminal->Damaged());
    EXPECT_EQ(1, disconnects->load());
    EXPECT_EQ(Terminated, bus->GetState());
    std::vector<std::string> events = terminal->Events();
    if (writes == kWritesAtOnce) {
        EXPECT_EQ(events, first.Cookies());
    } else {
        // The events read before the bus's end closed.
        std::vector<std::string> seen = first.Cookies();
        EXPECT_LE(seen.size(), events.size());
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), events.begin()));
    }
    EXPECT_EQ(first.Cookies(), second.Cookies());

    std::vector<std::string> answeredByTerminal = terminal->Answered();
    std::set<std::string> answeredSet(answeredByTerminal.begin(), answeredByTerminal.end());
    EXPECT_EQ(answeredByTerminal.size(), answeredSet.size()) << "the terminal answered a request twice";
    std::set<std::string> answeredAtClient;
    int answered = 0;
    int lost = 0;
    int refused = 0;
    for (RequestRecord& record : records) {
        SCOPED_TRACE("request " + record.mnemonic);
        EXPECT_EQ(0, record.secondCompletions.load());
        if (!record.sendFailure.empty()) {
            ++refused;
            EXPECT_TRUE(AllowedSendFailure(writes == kWritesOnPool, record.sendFailure)) << record.sendFailure;
            EXPECT_EQ(std::future_status::timeout, record.future.wait_for(std::chrono::seconds(0)));
            EXPECT_EQ(0, record.callbacks.load());
            EXPECT_EQ(0, record.handlerCalls.load());
            continue;
        }
        if (record.future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ADD_FAILURE() << "never completed";
            continue;
        }
        EXPECT_EQ(1, record.callbacks.load());
        try {
            EXPECT_EQ(record.index, record.future.get());
            EXPECT_EQ(1, record.handlerCalls.load());
            answeredAtClient.insert(record.mnemonic);
            ++answered;
        } catch (const std::exception& e) {
            EXPECT_STREQ(kTerminatedText, e.what());
            EXPECT_EQ(0, record.handlerCalls.load());
            ++lost;
        }
    }
    // Each answer the terminal wrote reached its own request (all of them
    // unless the bus's end closed first), and only those.
    if (writes == kWritesAtOnce) {
        EXPECT_EQ(answeredSet, answeredAtClient);
    } else {
        EXPECT_TRUE(std::includes(answeredSet.begin(), answeredSet.end(), answeredAtClient.begin(),
                                  answeredAtClient.end()));
    }
    EXPECT_EQ(kTotal, answered + lost + refused);
    EXPECT_GE(answered + lost, dropAt);
    EXPECT_GE(lost, 1) << "no request was pending at the drop";

    bus.reset();
    terminalConnection->Stop();
    terminalConnection->Release();
    terminal->Release();
    for (LoopbackStream* stream : {clientStream, terminalStream}) {
        EXPECT_TRUE(WaitUntil([stream] { return stream->BusyCount() == 0; }, kWaitMs))
            << stream->GetName() << " still has operations in flight";
    }
    EXPECT_TRUE(WaitUntil([] { return Vantrel::Util::gInMsgStreamPool.GetObjectsInUse() == 0; }, kWaitMs));
    EXPECT_TRUE(WaitUntil([] { return Vantrel::Util::gOutMsgStreamPool.GetObjectsInUse() == 0; }, kWaitMs));
    EXPECT_TRUE(WaitUntil([] { return GetLiveResponseCount() == 0; }, kWaitMs));
    clientStream->Release();
    terminalStream->Release();
}

void RunRounds(Writes writes) {
    // The bus logs every message; the log of a round is dropped with it.
    Vantrel::UtilTest::LogCapture log;
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < kRounds; ++round) {
        int dropAt = std::uniform_int_distribution<int>(kTotal / 4, 3 * kTotal / 4)(random);
        RunRound(writes, dropAt, random());
        log.Clear();
        if (::testing::Test::HasFailure()) break;
    }
}

TEST(MessageBusStressTest, ManySendersWhileTheTerminalAnswersShuffledAndDrops) { RunRounds(kWritesAtOnce); }

TEST(MessageBusStressTest, TheLossCanComeFromABrokenWriteWhileAnswersArrive) { RunRounds(kWritesOnPool); }

}  // namespace
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
