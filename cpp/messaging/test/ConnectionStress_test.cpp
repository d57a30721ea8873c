// The connection under load: eight threads send over one connection on an
// in-memory stream whose writes complete on pool threads, while the peer (a
// connection of its own) reads every message, answers it and, after a number
// of messages chosen per round, drops its end. Every send ends exactly once,
// every message reaches the peer intact and in each sender's order up to the
// drop, the answers arrive in the order the peer wrote them, one at a time,
// and the loss is reported once. Every wait is bounded.
#include <messaging/Connection.h>

#include <messaging/CompositeAsyncResult.h>
#include <messaging/IChannel.h>

#include <LoopbackStream.h>
#include <MessagingTestSupport.h>
#include <MsgFramingTestSupport.h>
#include <UtilTestSupport.h>

#include <util/InMsgStream.h>
#include <util/OutMsgStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace {

using MessagingTest::LoopbackStream;
using MessagingTest::LoopbackStreamFactory;
using MessagingTest::RecordingStatusListener;
using UtilTest::WaitUntil;

const int kWaitMs = 10000;
const int kSenders = 8;
const int kRounds = 5;
// Sends a sender keeps begun before it ends the oldest.
const size_t kWindow = 4;
// A sender that has not met the drop after this long fails the round.
const int kSendingLimitMs = 20000;

// The payload of message seq of sender: a header the peer reads back and a
// filler whose length makes every fifth message span three buffers.
std::string MessagePayload(int sender, int seq) {
    std::string head = "m " + std::to_string(sender) + " " + std::to_string(seq) + " ";
    size_t size = seq % 5 == 0 ? 2500 : 20 + static_cast<size_t>(seq % 40);
    std::string payload = head;
    for (size_t i = head.size(); i < size; ++i) {
        payload += static_cast<char>('a' + (sender * 7 + seq + i) % 26);
    }
    return payload;
}

// The answer to message seq of sender; every seventh spans several buffers.
std::string AnswerPayload(int sender, int seq) {
    std::string answer = "a " + std::to_string(sender) + " " + std::to_string(seq);
    if (seq % 7 == 3) answer += std::string(3000, static_cast<char>('A' + sender));
    return answer;
}

// A message of payload that is written without a buffer optimizer, so that
// its buffers are exactly 1024 bytes.
Util::OutMsgStream* MakeMsg(IConnection* connection, const std::string& payload) {
    Util::OutMsgStream* msg = connection->CreateOutMsg();
    msg->SetBufferOptimizer(nullptr);
    msg->WriteBytes(payload.data(), 0, static_cast<int>(payload.size()));
    return msg;
}

std::string PayloadOf(MsgStreamArrivedEventArgs* args) {
    UtilTest::Bytes rest = UtilTest::ReadRest(*args->msgStream);
    return std::string(rest.begin(), rest.end());
}

// The client's passthrough channel: the answers in arrival order, and
// whether two deliveries ever overlapped.
class AnswerRecorder : public Util::RefCountedObject, public IMsgStreamEndPointEventListener {
public:
    Util::IRefCountedObject* GetRefCountedObject() override { return this; }

    void OnMsg(IMsgStreamEndPoint*, MsgStreamArrivedEventArgs* args) override {
        if (inside_.fetch_add(1) != 0) ++overlaps_;
        std::string payload = PayloadOf(args);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            answers_.push_back(payload);
        }
        inside_.fetch_sub(1);
    }

    void OnEndPointStatusChanged(IMsgStreamEndPoint*, EndPointStatusChangedEventArgs& args) override {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses_.push_back(args.GetStatus());
    }

    std::vector<std::string> Answers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }
    std::vector<int> Statuses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return statuses_;
    }
    int Overlaps() const { return overlaps_.load(); }

private:
    std::atomic<int> inside_{0};
    std::atomic<int> overlaps_{0};
    std::mutex mutex_;
    std::vector<std::string> answers_;  // guarded by mutex_
    std::vector<int> statuses_;         // guarded by mutex_
};

// The peer's passthrough channel: checks and records every message, answers
// it through the peer's connection, and closes the peer's stream when the
// dropAt-th message has come (that message and later ones are not answered).
class Peer : public Util::RefCountedObject, public IMsgStreamEndPointEventListener {
public:
    Peer(IConnection* connection, LoopbackStream* stream, int dropAt)
        : connection_(connection), stream_(stream), dropAt_(dropAt), received_(kSenders) {}

    Util::IRefCountedObject* GetRefCountedObject() override { return this; }

    void OnMsg(IMsgStreamEndPoint*, MsgStreamArrivedEventArgs* args) override {
        if (inside_.fetch_add(1) != 0) ++overlaps_;
        Take(PayloadOf(args));
        inside_.fetch_sub(1);
    }

    void OnEndPointStatusChanged(IMsgStreamEndPoint*, EndPointStatusChangedEventArgs&) override {}

    // The seqs received from each sender, in arrival order.
    std::vector<std::vector<int>> Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    // The answers written, in order.
    std::vector<std::string> Written() {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    std::vector<std::string> Damaged() {
        std::lock_guard<std::mutex> lock(mutex_);
        return damaged_;
    }
    bool Dropped() const { return dropped_.load(); }
    int Overlaps() const { return overlaps_.load(); }

private:
    void Take(const std::string& payload) {
        int sender = -1;
        int seq = -1;
        if (std::sscanf(payload.c_str(), "m %d %d ", &sender, &seq) != 2 || sender < 0 ||
            sender >= kSenders || seq < 0 || payload != MessagePayload(sender, seq)) {
            std::lock_guard<std::mutex> lock(mutex_);
            damaged_.push_back(payload.substr(0, 40));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_[sender].push_back(seq);
        }
        if (dropped_.load()) return;
        if (++count_ == dropAt_) {
            dropped_ = true;
            stream_->Close();
            return;
        }
        std::string answer = AnswerPayload(sender, seq);
        Util::OutMsgStream* msg = MakeMsg(connection_, answer);
        Util::ScopedRelease release(msg);
        connection_->Send(msg);
        std::lock_guard<std::mutex> lock(mutex_);
        written_.push_back(answer);
    }

    IConnection* const connection_;  // not counted: the test holds it
    LoopbackStream* const stream_;   // not counted: the test holds it
    const int dropAt_;
    int count_ = 0;  // only on the peer's delivery, which is serial
    std::atomic<bool> dropped_{false};
    std::atomic<int> inside_{0};
    std::atomic<int> overlaps_{0};
    std::mutex mutex_;
    std::vector<std::vector<int>> received_;  // guarded by mutex_
    std::vector<std::string> written_;        // guarded by mutex_
    std::vector<std::string> damaged_;        // guarded by mutex_
};

// What became of one send.
struct SendRecord {
    bool begun = false;          // BeginSend returned a result
    std::string beginFailure;    // what BeginSend threw
    bool ended = false;          // EndSend returned or threw
    std::string endFailure;      // what EndSend threw ("" for success)
    std::atomic<int> callbacks{0};
};

void CountCallback(Util::IAsyncResult* result) {
    ++static_cast<SendRecord*>(result->GetState())->callbacks;
}

// One sender's sends, in order; it stops at the first send that cannot begin.
struct Sender {
    std::deque<SendRecord> sends;
    bool metTheDrop = false;
};

void EndOldest(IConnection* connection, std::deque<std::pair<SendRecord*, Util::IAsyncResult*>>* window,
               std::deque<Util::OutMsgStream*>* msgs) {
    SendRecord* record = window->front().first;
    Util::IAsyncResult* result = window->front().second;
    window->pop_front();
    try {
        connection->EndSend(result);
    } catch (const std::exception& e) {
        record->endFailure = e.what();
        if (record->endFailure.empty()) record->endFailure = "(empty text)";
    }
    record->ended = true;
    msgs->front()->Release();
    msgs->pop_front();
}

void Send(IConnection* connection, int id, Sender* sender) {
    std::deque<std::pair<SendRecord*, Util::IAsyncResult*>> window;
    std::deque<Util::OutMsgStream*> msgs;
    auto start = std::chrono::steady_clock::now();
    for (int seq = 0;; ++seq) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kSendingLimitMs)) {
            break;
        }
        sender->sends.emplace_back();
        SendRecord* record = &sender->sends.back();
        Util::OutMsgStream* msg = MakeMsg(connection, MessagePayload(id, seq));
        try {
            Util::IAsyncResult* result = connection->BeginSend(msg, &CountCallback, record, nullptr);
            record->begun = true;
            window.emplace_back(record, result);
            msgs.push_back(msg);
        } catch (const std::exception& e) {
            record->beginFailure = e.what();
            msg->Release();
            sender->metTheDrop = true;
            break;
        }
        if (window.size() >= kWindow) EndOldest(connection, &window, &msgs);
    }
    while (!window.empty()) EndOldest(connection, &window, &msgs);
}

// What a send of the client fails with once the peer has dropped: the write
// towards the closed peer; or, once a send whose frame was cut short by that
// has closed the client's own stream, the closed stream or the connection's
// "is not connected".
bool IsLossText(const std::string& text) {
    return text == LoopbackStream::kPeerClosedText || text == LoopbackStream::kClosedText ||
           text == "[loop][client] - is not connected\n";
}

// A connection with its stream's factory.
struct End {
    LoopbackStream* stream = nullptr;
    std::unique_ptr<LoopbackStreamFactory> factory;
    Connection* connection = nullptr;
    RecordingStatusListener* status = nullptr;
};

void Make(End* end) {
    end->factory.reset(new LoopbackStreamFactory(end->stream));
    ConnectionInfo info;
    end->connection = new Connection(info, 3, end->factory.get());
    end->status = new RecordingStatusListener();
    end->connection->SetStatusListener(end->status);
}

void Destroy(End* end) {
    end->connection->Stop();
    end->connection->Release();
    end->status->Release();
    end->factory.reset();
    EXPECT_TRUE(WaitUntil([end] { return end->stream->BusyCount() == 0; }, kWaitMs))
        << end->stream->GetName() << " still has operations in flight";
    end->stream->Release();
}

// Runs one round with the peer dropping at its dropAt-th message.
void RunRound(int dropAt) {
    SCOPED_TRACE("peer drops at message " + std::to_string(dropAt));
    End client;
    End peer;
    LoopbackStream::CreatePair("[loop][client]", "[loop][peer]", &client.stream, &peer.stream);
    client.stream->CompleteWritesOnPool();
    Make(&client);
    Make(&peer);
    AnswerRecorder* answers = new AnswerRecorder();
    client.connection->GetPassthroughChannel()->CreateMsgStreamEndPoint()->SetEventListener(answers);
    Peer* listener = new Peer(peer.connection, peer.stream, dropAt);
    peer.connection->GetPassthroughChannel()->CreateMsgStreamEndPoint()->SetEventListener(listener);
    for (End* end : {&peer, &client}) {
        end->connection->EndOpen(end->connection->BeginOpen(true, nullptr, nullptr, nullptr));
    }

    std::vector<Sender> senders(kSenders);
    std::vector<std::thread> threads;
    for (int id = 0; id < kSenders; ++id) {
        threads.emplace_back(Send, client.connection, id, &senders[id]);
    }
    for (std::thread& thread : threads) thread.join();

    // The loss reaches the client once the answers before it are delivered.
    EXPECT_TRUE(WaitUntil([&] { return answers->Statuses().size() == 2; }, kWaitMs));
    // The peer reports its own drop after the messages it had read before.
    EXPECT_TRUE(WaitUntil([&] { return !peer.status->Errors().empty(); }, kWaitMs));
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (Sender& sender : senders) {
                for (SendRecord& send : sender.sends) {
                    if (send.begun && send.callbacks.load() == 0) return false;
                }
            }
            return true;
        },
        kWaitMs))
        << "a begun send was never called back";

    EXPECT_TRUE(listener->Dropped());
    EXPECT_EQ(std::vector<std::string>{}, listener->Damaged());
    EXPECT_EQ(0, listener->Overlaps());
    EXPECT_EQ(0, answers->Overlaps());
    // Every answer the peer wrote arrived once, in the order written, and the
    // loss is the end of the stream after them. When the drop cut a frame of
    // the client short (a later part could not begin), the client ended the
    // connection there with that failure: the answers still on their way are
    // lost with it, and those that arrived are the first the peer wrote.
    const std::vector<std::string> written = listener->Written();
    const std::vector<std::string> arrived = answers->Answers();
    const std::vector<std::string> errors = client.status->Errors();
    ASSERT_EQ(1u, errors.size());
    if (errors[0] == LoopbackStream::kPeerClosedText) {
        ASSERT_LE(arrived.size(), written.size());
        EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), written.begin()));
    } else {
        EXPECT_EQ(written, arrived);
        EXPECT_EQ("[loop][client] disconnected", errors[0]);
    }
    EXPECT_EQ((std::vector<int>{kEndPointConnected, kEndPointDisconnected}), answers->Statuses());
    EXPECT_EQ(std::vector<std::string>{LoopbackStream::kClosedText}, peer.status->Errors());

    std::vector<std::vector<int>> received = listener->Received();
    int total = 0;
    for (int id = 0; id < kSenders; ++id) {
        SCOPED_TRACE("sender " + std::to_string(id));
        Sender& sender = senders[id];
        EXPECT_TRUE(sender.metTheDrop) << "the drop did not reach the sender within the limit";
        ASSERT_FALSE(sender.sends.empty());
        // The last send could not begin; every earlier one began, was called
        // back once and ended once.
        const SendRecord& last = sender.sends.back();
        EXPECT_FALSE(last.begun);
        EXPECT_TRUE(IsLossText(last.beginFailure)) << last.beginFailure;
        EXPECT_EQ(0, last.callbacks.load());
        int failedEnds = 0;
        for (size_t seq = 0; seq + 1 < sender.sends.size(); ++seq) {
            const SendRecord& send = sender.sends[seq];
            EXPECT_TRUE(send.begun && send.ended) << "send " << seq;
            EXPECT_EQ(1, send.callbacks.load()) << "send " << seq;
            if (!send.endFailure.empty()) {
                EXPECT_TRUE(IsLossText(send.endFailure)) << "send " << seq << ": " << send.endFailure;
                ++failedEnds;
            }
        }
        // What the peer read of this sender is a prefix of its sends, in
        // order, each once.
        const std::vector<int>& seqs = received[id];
        EXPECT_LT(seqs.size(), sender.sends.size());
        for (size_t i = 0; i < seqs.size(); ++i) {
            if (seqs[i] != static_cast<int>(i)) {
                ADD_FAILURE() << "the peer's message " << i << " of this sender is seq " << seqs[i];
                break;
            }
        }
        total += static_cast<int>(seqs.size());
    }
    EXPECT_GE(total, dropAt);

    Destroy(&client);
    Destroy(&peer);
    answers->Release();
    listener->Release();
    EXPECT_TRUE(WaitUntil([] { return Util::gInMsgStreamPool.GetObjectsInUse() == 0; }, kWaitMs));
    EXPECT_TRUE(WaitUntil([] { return Util::gOutMsgStreamPool.GetObjectsInUse() == 0; }, kWaitMs));
    EXPECT_TRUE(WaitUntil([] { return gCompositeAsyncResultPool.GetObjectsInUse() == 0; }, kWaitMs));
}

TEST(ConnectionStressTest, ManySendersWhileThePeerAnswersAndDrops) {
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < kRounds; ++round) {
        int dropAt = std::uniform_int_distribution<int>(100, 1000)(random);
        RunRound(dropAt);
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace Messaging
}  // namespace Vantrel
