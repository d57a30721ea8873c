// The fake stream, its factory, the completion thread and the debugger-output
// capture.
#include <FakeStream.h>

#include <util/Platform.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {

namespace {

// An End call waits this long for its operation before it gives up.
const int kEndWaitMs = 10000;

// Wraps text in an exception_ptr without throwing it, so it can be stored, posted to another
// thread and rethrown later.
std::exception_ptr TextFailure(const std::string& text) {
    return std::make_exception_ptr(std::runtime_error(text));
}

}  // namespace

std::string FailureText(std::exception_ptr failure) {
    // std::rethrow_exception needs a non-null pointer, so no failure is answered before the try.
    if (failure == nullptr) return "";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// ---- CompletionThread ----

CompletionThread::CompletionThread() : running_(false), stopping_(false), threadId_(0) {
    // Held while the thread starts: Loop needs the same mutex and cannot store its id until the
    // wait below releases it. The id 0 stands for "not started yet", so once the constructor
    // returns ThreadId can read the field without a lock.
    std::unique_lock<std::mutex> lock(mutex_);
    thread_ = std::thread([this] { Loop(); });
    changed_.wait(lock, [this] { return threadId_ != 0; });
}

// Must not run on the completion thread itself, for instance from a posted action, because a
// thread cannot join itself.
CompletionThread::~CompletionThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void CompletionThread::Post(std::function<void()> action) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        actions_.push_back(std::move(action));
    }
    // Loop and WaitIdle callers wait on the same condition variable. Waking just one waiter could
    // pick a WaitIdle caller and leave Loop asleep with work queued.
    changed_.notify_all();
}

// Returns false on timeout. Actions posted during the wait extend it, since the queue must be
// empty at the moment of the check. Called from inside an action it can only time out, because
// running_ stays true until that action returns.
bool CompletionThread::WaitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return actions_.empty() && !running_; });
}

void CompletionThread::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    threadId_ = Util::CurrentThreadId();
    changed_.notify_all();
    for (;;) {
        changed_.wait(lock, [this] { return !actions_.empty() || stopping_; });
        // The wait ends with an empty queue only when stopping_ is set, so stopping takes effect
        // after the queued actions have run, including those they post themselves.
        if (actions_.empty()) return;
        std::function<void()> action = std::move(actions_.front());
        actions_.pop_front();
        // Set under the same lock as the pop. Otherwise WaitIdle could see an empty queue and
        // report idle before the action has run.
        running_ = true;
        // The action runs unlocked so that it can call Post, and so that other threads can post
        // while it runs.
        lock.unlock();
        action();
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

// ---- FakeStream ----

const char FakeStream::kClosedText[] = "fake stream closed";

FakeStream::FakeStream(const std::string& name)
    : name_(name),
      connected_(false),
      closed_(false),
      closeCount_(0),
      writeMode_(kParkWrites),
      closeThread_(nullptr),
      readCalls_(0),
      writeCalls_(0) {}

FakeStream::~FakeStream() = default;

const char* FakeStream::GetName() { return name_.c_str(); }

bool FakeStream::IsConnected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

void FakeStream::Connect() {
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap takes the armed failure and leaves null behind, so one FailNextConnect affects
        // one connect and the next one succeeds.
        std::swap(failure, connectFailure_);
        connected_ = failure == nullptr;
        Changed();
    }
    if (failure != nullptr) std::rethrow_exception(failure);
}

Util::IAsyncResult* FakeStream::BeginConnect(Util::AsyncCallback callback, void* state,
                                             void* context) {
    std::exception_ptr failure;
    OperationPtr op;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(failure, connectFailure_);
        connected_ = failure == nullptr;
        op = Begin(kConnect, 0, callback, state, context);
    }
    // Runs after the lock is released, because the callback may call EndConnect or another method
    // that takes mutex_, which is not recursive.
    Finish(op, failure);
    return op.get();
}

void FakeStream::EndConnect(Util::IAsyncResult* result) {
    WaitForEnd(TakeForEnd(result, kConnect));
}

// Collects the parked operations under the lock and fails them after releasing it, reads first and
// then writes, each in number order. They stay in outstanding_, so their End calls still find
// them. A second Close raises the count but finds nothing left from the first.
void FakeStream::Close() {
    std::vector<OperationPtr> failed;
    CompletionThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Nothing resets closed_, so ThrowIfArmed refuses every later BeginRead and BeginWrite,
        // even after a new Connect.
        closed_ = true;
        connected_ = false;
        ++closeCount_;
        for (auto& entry : parkedReads_) failed.push_back(entry.second);
        for (auto& entry : parkedWrites_) failed.push_back(entry.second);
        parkedReads_.clear();
        parkedWrites_.clear();
        thread = closeThread_;
        Changed();
    }
    for (const OperationPtr& op : failed) {
        std::exception_ptr failure = TextFailure(kClosedText);
        if (thread != nullptr) {
            // The lambda holds its own reference to op, which keeps it alive until the thread gets
            // to it. Close may return before these failures have been delivered.
            thread->Post([op, failure] { Finish(op, failure); });
        } else {
            Finish(op, failure);
        }
    }
}

int32_t FakeStream::Read(char*, int32_t, int32_t) {
    throw std::logic_error("FakeStream::Read is not offered");
}

Util::IAsyncResult* FakeStream::BeginRead(char* data, int32_t offset, int32_t count,
                                          Util::AsyncCallback callback, void* state,
                                          void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The number is used up before the throw check. With ThrowOnBeginRead(1, "x"), the first call
    // parks read 0, the second throws, and the third parks read 2.
    int id = readCalls_++;
    // Waiters cannot recheck their condition until this method releases the lock, so this
    // notification also covers the parking below.
    Changed();
    ThrowIfArmed(readThrows_, id);
    OperationPtr op = Begin(kRead, id, callback, state, context);
    // Only the pointer is kept. CompleteRead copies into it later, so the caller's buffer must
    // stay valid until the read finishes.
    op->data = data + offset;
    op->count = count;
    // Entries are never removed, so ReadCountOffered still answers after the read has completed
    // and ended.
    readCounts_[id] = count;
    parkedReads_[id] = op;
    return op.get();
}

int32_t FakeStream::EndRead(Util::IAsyncResult* result) {
    OperationPtr op = TakeForEnd(result, kRead);
    WaitForEnd(op);
    return op->byteCount;
}

// Takes no operation number and ignores armed throws and the write mode. When a test mixes it with
// BeginWrite, positions in Writes no longer match write numbers.
void FakeStream::Write(const char* data, int32_t offset, int32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.emplace_back(data + offset, static_cast<size_t>(count));
    Changed();
}

Util::IAsyncResult* FakeStream::BeginWrite(const char* data, int32_t offset, int32_t count,
                                           Util::AsyncCallback callback, void* state,
                                           void* context) {
    OperationPtr op;
    bool completeNow = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int id = writeCalls_++;
        Changed();
        ThrowIfArmed(writeThrows_, id);
        op = Begin(kWrite, id, callback, state, context);
        op->count = count;
        op->byteCount = count;
        // The bytes are copied at begin time. Recorded order is therefore the order of the calls,
        // not of the completions, and a write that fails later stays recorded, while one that
        // throws here is not.
        writes_.emplace_back(data + offset, static_cast<size_t>(count));
        // Decided under the lock and acted on after it, so that the callback can call EndWrite. A
        // later SetWriteMode does not affect writes already parked.
        completeNow = writeMode_ == kCompleteWritesNow;
        if (!completeNow) parkedWrites_[id] = op;
    }
    if (completeNow) Finish(op, nullptr);
    return op.get();
}

void FakeStream::EndWrite(Util::IAsyncResult* result) { WaitForEnd(TakeForEnd(result, kWrite)); }

// The caller must hold mutex_.
FakeStream::OperationPtr FakeStream::Begin(Kind kind, int id, Util::AsyncCallback callback,
                                           void* state, void* context) {
    OperationPtr op = std::make_shared<Operation>();
    op->kind = kind;
    op->id = id;
    op->SetCallback(callback, state, context);
    // The Begin caller gets just a raw pointer, so this entry keeps the operation alive until
    // TakeForEnd removes it.
    outstanding_[op.get()] = op;
    return op;
}

// Called with mutex_ held. Ranges are not used up by matching: first 2 with calls 3 hits calls 2,
// 3 and 4. Where ranges overlap, the one armed last wins, and an armed failure takes precedence
// over the closed text.
void FakeStream::ThrowIfArmed(const std::vector<ThrowRange>& ranges, int call) {
    std::exception_ptr failure;
    for (const ThrowRange& range : ranges) {
        if (call >= range.first && (range.calls < 0 || call < range.first + range.calls)) {
            failure = range.failure;
        }
    }
    if (failure == nullptr && closed_) failure = TextFailure(kClosedText);
    if (failure != nullptr) std::rethrow_exception(failure);
}

// Called with mutex_ held. Removal decides who finishes an operation: whichever of completion,
// failure or Close takes it out first does so, and the others find nothing.
FakeStream::OperationPtr FakeStream::Unpark(std::map<int, OperationPtr>* parked, int id) {
    auto found = parked->find(id);
    if (found == parked->end()) return nullptr;
    OperationPtr op = found->second;
    parked->erase(found);
    Changed();
    return op;
}

// Touches no stream state, so Close can hand it to another thread. Callers must not hold mutex_,
// since the callback may call back into the stream.
void FakeStream::Finish(const OperationPtr& op, std::exception_ptr failure) {
    if (failure != nullptr) {
        op->SetException(failure, false);
    } else {
        op->Complete(false);
    }
}

bool FakeStream::FinishRead(int id, const std::function<void(Operation*)>& fill,
                            std::exception_ptr failure) {
    OperationPtr op;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        op = Unpark(&parkedReads_, id);
        if (op == nullptr) return false;
        // The data and byte count must be in place before Finish, because the callback may call
        // EndRead at once. FailRead passes no fill, which leaves the count at 0.
        if (fill) fill(op.get());
    }
    Finish(op, failure);
    return true;
}

bool FakeStream::CompleteRead(int id, const std::string& bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = parkedReads_.find(id);
        if (found == parkedReads_.end()) return false;
        // Checked before unparking, so bytes that do not fit leave the read parked: "abcde"
        // against a count of 4 returns false and the read can still be completed. If another
        // thread finishes the read between the two locked sections, FinishRead returns false.
        if (bytes.size() > static_cast<size_t>(found->second->count)) return false;
    }
    return FinishRead(id,
                      [&bytes](Operation* op) {
                          // Empty bytes report a count of 0, the same result as CompleteReadEnd.
                          if (!bytes.empty()) std::memcpy(op->data, bytes.data(), bytes.size());
                          op->byteCount = static_cast<int32_t>(bytes.size());
                      },
                      nullptr);
}

bool FakeStream::CompleteReadReporting(int id, int32_t byteCount) {
    return FinishRead(id, [byteCount](Operation* op) { op->byteCount = byteCount; }, nullptr);
}

bool FakeStream::CompleteReadEnd(int id) {
    return FinishRead(id, [](Operation* op) { op->byteCount = 0; }, nullptr);
}

bool FakeStream::FailRead(int id, std::exception_ptr failure) {
    return FinishRead(id, nullptr, failure);
}

bool FakeStream::FailRead(int id, const std::string& text) {
    return FailRead(id, TextFailure(text));
}

bool FakeStream::FinishWrite(int id, std::exception_ptr failure) {
    OperationPtr op;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        op = Unpark(&parkedWrites_, id);
    }
    if (op == nullptr) return false;
    Finish(op, failure);
    return true;
}

bool FakeStream::CompleteWrite(int id) { return FinishWrite(id, nullptr); }

bool FakeStream::FailWrite(int id, std::exception_ptr failure) {
    return FinishWrite(id, failure);
}

bool FakeStream::FailWrite(int id, const std::string& text) {
    return FailWrite(id, TextFailure(text));
}

int FakeStream::CompleteAllWrites() {
    int done = 0;
    // Walks a snapshot of the numbers, so no lock is held while callbacks run. Writes begun by
    // those callbacks stay parked, and a write finished elsewhere in the meantime is not counted.
    for (int id : ParkedWrites()) {
        if (CompleteWrite(id)) ++done;
    }
    return done;
}

// Removes the operation, so a second End call for the same result throws. A result of the wrong
// kind also throws but stays outstanding for its proper End call.
FakeStream::OperationPtr FakeStream::TakeForEnd(Util::IAsyncResult* result, Kind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The pointer serves only as a lookup key and is not dereferenced, so an unknown one leads to
    // the exception.
    auto found = outstanding_.find(result);
    if (found == outstanding_.end() || found->second->kind != kind) {
        throw std::logic_error("FakeStream: not an outstanding operation of this kind");
    }
    OperationPtr op = found->second;
    outstanding_.erase(found);
    Changed();
    return op;
}

// Must be called without mutex_, or no other thread could complete the operation being waited for.
// After a timeout the operation is already out of outstanding_, so End cannot be retried.
void FakeStream::WaitForEnd(const OperationPtr& op) {
    if (!op->Wait(kEndWaitMs)) {
        throw std::runtime_error("FakeStream: the operation did not complete within 10 s");
    }
}

void FakeStream::Changed() { changed_.notify_all(); }

void FakeStream::SetConnected(bool connected) {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = connected;
    Changed();
}

void FakeStream::FailNextConnect(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Arming again before the next connect replaces the earlier failure.
    connectFailure_ = TextFailure(text);
}

void FakeStream::SetWriteMode(WriteMode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeMode_ = mode;
}

void FakeStream::SetCloseThread(CompletionThread* thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    closeThread_ = thread;
}

void FakeStream::ThrowOnBeginRead(int first, std::exception_ptr failure, int calls) {
    std::lock_guard<std::mutex> lock(mutex_);
    readThrows_.push_back(ThrowRange{first, calls, failure});
}

void FakeStream::ThrowOnBeginRead(int first, const std::string& text, int calls) {
    ThrowOnBeginRead(first, TextFailure(text), calls);
}

void FakeStream::ThrowOnBeginWrite(int first, std::exception_ptr failure, int calls) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeThrows_.push_back(ThrowRange{first, calls, failure});
}

void FakeStream::ThrowOnBeginWrite(int first, const std::string& text, int calls) {
    ThrowOnBeginWrite(first, TextFailure(text), calls);
}

int FakeStream::BeginReadCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return readCalls_;
}

int FakeStream::BeginWriteCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeCalls_;
}

int FakeStream::OutstandingReadCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    // outstanding_ holds all kinds, so reads are picked out by kind. With two reads begun and one
    // completed, this gives 2 and ParkedReadCount 1; after EndRead on the completed one, both give
    // 1.
    return static_cast<int>(std::count_if(outstanding_.begin(), outstanding_.end(),
                                          [](const std::pair<Util::IAsyncResult* const,
                                                             OperationPtr>& entry) {
                                              return entry.second->kind == kRead;
                                          }));
}

int FakeStream::ParkedReadCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(parkedReads_.size());
}

int FakeStream::OutstandingWriteCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(outstanding_.begin(), outstanding_.end(),
                                          [](const std::pair<Util::IAsyncResult* const,
                                                             OperationPtr>& entry) {
                                              return entry.second->kind == kWrite;
                                          }));
}

int FakeStream::ParkedWriteCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(parkedWrites_.size());
}

std::vector<int> FakeStream::ParkedReads() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> ids;
    for (auto& entry : parkedReads_) ids.push_back(entry.first);
    return ids;
}

std::vector<int> FakeStream::ParkedWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> ids;
    for (auto& entry : parkedWrites_) ids.push_back(entry.first);
    return ids;
}

int32_t FakeStream::ReadCountOffered(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = readCounts_.find(id);
    return found != readCounts_.end() ? found->second : 0;
}

bool FakeStream::WaitForParkedRead(int id, int timeoutMs) {
    // Looks at the map directly, because the condition runs with mutex_ held and ParkedReads would
    // lock it again. A read that was already completed no longer counts as parked, so waiting for
    // it runs into the timeout.
    return WaitFor([this, id] { return parkedReads_.count(id) != 0; }, timeoutMs);
}

bool FakeStream::WaitForParkedWrite(int id, int timeoutMs) {
    return WaitFor([this, id] { return parkedWrites_.count(id) != 0; }, timeoutMs);
}

bool FakeStream::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before the first wait and once more at the timeout, so a state
    // already reached returns true at once, even with a timeout of 0.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), condition);
}

std::string FakeStream::WrittenBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& write : writes_) all += write;
    return all;
}

std::vector<std::string> FakeStream::Writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

int FakeStream::CloseCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closeCount_;
}

// ---- FakeStreamFactory ----

FakeStreamFactory::FakeStreamFactory(FakeStream* stream) : stream_(stream), creates_(0) {
    // The stream must not be null. This reference belongs to the factory and is released in its
    // destructor.
    stream_->AddRef();
}

FakeStreamFactory::~FakeStreamFactory() { stream_->Release(); }

Messaging::IStream* FakeStreamFactory::CreateStream(const Messaging::ConnectionInfo& info) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++creates_;
        lastInfo_ = info.ToString();
    }
    // This reference goes to the caller, who has to release it. Every call returns the same
    // stream, so its state and operation numbers carry over between creations.
    stream_->AddRef();
    return stream_;
}

int FakeStreamFactory::CreateCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return creates_;
}

std::string FakeStreamFactory::LastInfo() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastInfo_;
}

// ---- DebugOutputCapture ----

namespace {

// The sink is a plain function pointer without a context argument, so the captured lines live in
// globals instead of in the capture object.
std::mutex gDebugMutex;
std::vector<std::string> gDebugLines;  // guarded by gDebugMutex

void CaptureDebugLine(const char* text) {
    std::lock_guard<std::mutex> lock(gDebugMutex);
    // A std::string cannot be built from a null pointer, so null is recorded as an empty line.
    gDebugLines.push_back(text != nullptr ? text : "");
}

}  // namespace

DebugOutputCapture::DebugOutputCapture() {
    {
        std::lock_guard<std::mutex> lock(gDebugMutex);
        // Cleared before the sink is installed: lines of an earlier capture are dropped, and none
        // that arrive through the new sink are lost.
        gDebugLines.clear();
    }
    previous_ = Util::SetDebugOutputSink(&CaptureDebugLine);
}

DebugOutputCapture::~DebugOutputCapture() { Util::SetDebugOutputSink(previous_); }

std::vector<std::string> DebugOutputCapture::Lines() const {
    std::lock_guard<std::mutex> lock(gDebugMutex);
    return gDebugLines;
}

}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel
