// The raw connection: read pump, read completion, delivery, failure report,
// writes and teardown.
//
// A read's buffer carries its outcome: the end mark (bytes read), flags bit 0
// (end of stream) or bit 1 (error, with the failure stored in the buffer).
// The completing thread writes them and then publishes the buffer
// (IBuffer::PublishReadCompleted); the pump takes a read as finished only
// once it is published, so it never sees an outcome half written.
#include <messaging/RawConnection.h>

#include <messaging/StreamFactory.h>

#include <util/CriticalSectionLock.h>
#include <util/LogHook.h>
#include <util/MultiScaleBufferPool.h>

#include <stdexcept>
#include <string>

namespace Vantrel {
namespace Messaging {

namespace {

const int32_t kPumpRunning = 1;
const int32_t kPumpRerun = 2;

// The source named in the raw connection's error lines, with the line
// numbers those lines have always carried.
const char kSourcePath[] = "cpp\\messaging\\RawConnection";
const char kPumpErrorLine[] = "216";
const char kCompletionErrorLine[] = "308";

// The delivery running on this thread, innermost first: lets a raw
// connection destroyed from inside its own delivery give the dispatcher up
// before it stops it, instead of waiting for itself.
struct DeliveryScope {
    const RawConnection* connection;
    Util::ILockReleaseToken* token;
    DeliveryScope* outer;
};

thread_local DeliveryScope* tDelivery = nullptr;

class DeliveryMark {
public:
    DeliveryMark(const RawConnection* connection, Util::ILockReleaseToken* token)
        : scope_{connection, token, tDelivery} {
        tDelivery = &scope_;
    }
    DeliveryMark(const DeliveryMark&) = delete;
    DeliveryMark& operator=(const DeliveryMark&) = delete;
    ~DeliveryMark() { tDelivery = scope_.outer; }

    // Releases the token of every delivery of connection on this thread.
    static void ReleaseTokensOf(const RawConnection* connection) {
        for (DeliveryScope* scope = tDelivery; scope != nullptr; scope = scope->outer) {
            if (scope->connection == connection && scope->token != nullptr) scope->token->Release();
        }
    }

private:
    DeliveryScope scope_;
};

// A failure as a pointer: the exception being handled when it is a standard
// one, else a standard exception "unknown exception".
std::exception_ptr CurrentFailure() {
    try {
        throw;
    } catch (const std::exception&) {
        return std::current_exception();
    } catch (...) {
        return std::make_exception_ptr(std::runtime_error("unknown exception"));
    }
}

std::string FailureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void ReleaseListener(IRawConnectionEventListener* listener) {
    Util::IRefCountedObject* counted = listener->GetRefCountedObject();
    if (counted != nullptr) counted->Release();
}

// Releases one listener reference at the end of a scope.
class ListenerReference {
public:
    explicit ListenerReference(IRawConnectionEventListener* listener) : listener_(listener) {}
    ListenerReference(const ListenerReference&) = delete;
    ListenerReference& operator=(const ListenerReference&) = delete;
    ~ListenerReference() {
        if (listener_ != nullptr) ReleaseListener(listener_);
    }

private:
    IRawConnectionEventListener* listener_;
};

// The buffers of one delivery, released at the end of the delivery whatever
// the listener does.
class DeliveryBatch {
public:
    DeliveryBatch() : count_(0) {}
    DeliveryBatch(const DeliveryBatch&) = delete;
    DeliveryBatch& operator=(const DeliveryBatch&) = delete;
    ~DeliveryBatch() {
        for (int i = 0; i < count_; ++i) buffers_[i]->Release();
    }

    // Dequeues up to a full batch from queue.
    void Fill(Util::ConcurrentQueue<Util::IBuffer*>* queue) {
        while (count_ < RawConnection::kMaxBuffersPerDelivery &&
               queue->TryDequeue(&buffers_[count_])) {
            ++count_;
        }
    }
    Util::IBuffer** Buffers() { return buffers_; }
    int Count() const { return count_; }

private:
    Util::IBuffer* buffers_[RawConnection::kMaxBuffersPerDelivery];
    int count_;
};

}  // namespace

RawConnection::RawConnection(const ConnectionInfo& info, int concurrentReads,
                             Util::IBufferPool* readPool, IStreamFactory* factory)
    : stream_(nullptr),
      concurrentReads_(concurrentReads),
      pendingReads_(new BufferQueue(false, false)),
      completedReads_(new BufferQueue(false, false)),
      pumpState_(0),
      dispatcher_(true, nullptr, nullptr),
      errorReported_(0),
      readBufferPool_(readPool != nullptr ? readPool : Util::gDefaultBufferPool),
      bufferOptimizer_(nullptr),
      endOfInput_(false) {
    IStreamFactory* streams = factory != nullptr ? factory : StreamFactory::Instance();
    stream_ = streams->CreateStream(info);
}

RawConnection::~RawConnection() {
    DeliveryMark::ReleaseTokensOf(this);
    dispatcher_.Stop(true);
    pendingReads_->ReleaseAll();
    completedReads_->ReleaseAll();
    stream_->Release();
    if (bufferOptimizer_ != nullptr) bufferOptimizer_->Release();
}

IStream* RawConnection::GetStream() { return stream_; }

void RawConnection::SetListener(IRawConnectionEventListener* listener, bool addRef) {
    listener_.SetListener(listener, addRef);
}

IRawConnectionEventListener* RawConnection::GetListener(bool addRef) {
    Util::IEventListener* held = listener_.GetListener(addRef);
    return held != nullptr ? dynamic_cast<IRawConnectionEventListener*>(held) : nullptr;
}

void RawConnection::SetBufferOptimizer(Util::BufferOptimizer* optimizer) {
    if (optimizer != nullptr) optimizer->AddRef();
    Util::BufferOptimizer* old = nullptr;
    {
        Util::CriticalSectionLock lock(&optimizerLock_);
        old = bufferOptimizer_;
        bufferOptimizer_ = optimizer;
    }
    if (old != nullptr) old->Release();
}

Util::BufferOptimizer* RawConnection::TakeOptimizer() {
    Util::CriticalSectionLock lock(&optimizerLock_);
    if (bufferOptimizer_ != nullptr) bufferOptimizer_->AddRef();
    return bufferOptimizer_;
}

void RawConnection::Start() {
    if (listener_.GetListener(false) == nullptr) {
        throw std::runtime_error("EventListener must be set before Start");
    }
    errorReported_.store(0);
    ReadPump();
}

void RawConnection::Stop() {
    listener_.SetListener(nullptr, false);
    stream_->Close();
}

Util::IAsyncResult* RawConnection::BeginWrite(Util::IBuffer* buffer, Util::AsyncCallback callback,
                                              void* state, void* context) {
    return BeginWrite(buffer->GetData(), buffer->GetOffset(), buffer->GetLength(), callback, state,
                      context);
}

Util::IAsyncResult* RawConnection::BeginWrite(const char* data, int offset, int count,
                                              Util::AsyncCallback callback, void* state,
                                              void* context) {
    AddRef();
    try {
        return stream_->BeginWrite(data, offset, count, callback, state, context);
    } catch (...) {
        Release();
        throw;
    }
}

int RawConnection::EndWrite(Util::IAsyncResult* result) {
    Util::ScopedRelease writeReference(this);
    stream_->EndWrite(result);
    return 0;
}

bool RawConnection::ReleaseAndWait(int timeoutMs) {
    IStream* stream = stream_;
    stream->AddRef();
    bool connectionGone = RefCountedObject::ReleaseAndWait(timeoutMs);
    bool streamGone = stream->ReleaseAndWait(timeoutMs);
    return connectionGone && streamGone;
}

void RawConnection::ReportError(const std::exception& error) {
    int32_t notYet = 0;
    if (!errorReported_.compare_exchange_strong(notYet, 1)) return;
    IRawConnectionEventListener* listener = GetListener(true);
    if (listener == nullptr) return;
    ListenerReference reference(listener);
    try {
        listener->OnError(this, error);
    } catch (...) {
    }
}

void RawConnection::ReportFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        ReportError(e);
    } catch (...) {
    }
}

// ---- the read pump ----

// Runs passes while this thread holds the pump; a caller that finds it held
// only asks the holder for one more pass. Allocation failures that leave no
// read outstanding (so no completion will run the pump again) are reported
// to the listener once the pump has been let go.
void RawConnection::ReadPump() {
    AddRef();
    Util::ScopedRelease self(this);
    if (!EnterPump()) return;
    bool moved = false;
    std::exception_ptr stalled;
    do {
        stalled = RunPass(&moved);
    } while (LeavePump());
    if (moved) PostDelivery();
    if (stalled) ReportFailure(stalled);
}

bool RawConnection::EnterPump() {
    for (;;) {
        int32_t state = 0;
        if (pumpState_.compare_exchange_strong(state, kPumpRunning)) return true;
        if (state == kPumpRerun) {
            pumpState_.compare_exchange_strong(state, 0);
            continue;
        }
        if (pumpState_.compare_exchange_strong(state, state | kPumpRerun)) return false;
    }
}

// Lets the pump go; true (still holding it) when a rerun was requested.
bool RawConnection::LeavePump() {
    int32_t state = kPumpRunning;
    if (pumpState_.compare_exchange_strong(state, 0)) return false;
    if (state != (kPumpRunning | kPumpRerun)) return false;
    if (!pumpState_.compare_exchange_strong(state, kPumpRunning)) {
        throw std::runtime_error("internal error");
    }
    return true;
}

// One pass: move the finished reads on, then top the reads up; a read that
// cannot be issued becomes an error buffer and the pass starts over. Returns
// the failure that leaves the pump with nothing to run it again, if any.
std::exception_ptr RawConnection::RunPass(bool* moved) {
    for (;;) {
        bool ended = false;
        try {
            ended = MoveFinishedReads(moved);
        } catch (...) {
            // A finished read stays at the head; it will not complete again.
            std::exception_ptr failure = CurrentFailure();
            WritePumpErrorLine(failure);
            return failure;
        }
        if (ended || endOfInput_.load()) return nullptr;
        try {
            if (!IssueReads()) return nullptr;
        } catch (...) {
            std::exception_ptr failure = CurrentFailure();
            WritePumpErrorLine(failure);
            // Every read still queued is unfinished, or finished after the
            // move above: its completion runs the pump again.
            return pendingReads_->GetCount() == 0 ? failure : nullptr;
        }
    }
}

// Moves finished reads from the head of the pending queue to the completed
// queue; the first unfinished read stops the move, so buffers leave in issue
// order. Returns whether an end-of-stream or error buffer was moved.
bool RawConnection::MoveFinishedReads(bool* moved) {
    bool ended = false;
    Util::IBuffer* head = nullptr;
    while (pendingReads_->TryPeek(&head) && head->IsReadCompleted()) {
        // Read before the move: once queued on, a delivery running on another
        // thread may release the buffer at any moment.
        bool endsInput = (head->GetFlags() & (Util::kBufferEndOfStream | Util::kBufferError)) != 0;
        // Queued on before it is taken off, so a failing enqueue loses nothing.
        completedReads_->Enqueue(head);
        pendingReads_->TryDequeue(&head);
        *moved = true;
        if (endsInput) ended = true;
    }
    return ended;
}

// Issues reads until concurrentReads_ are pending. Returns true when a read
// could not be issued (its error buffer is queued); throws when a buffer or
// a queue node cannot be had.
bool RawConnection::IssueReads() {
    while (pendingReads_->GetCount() < concurrentReads_) {
        Util::IBuffer* buffer = AllocateReadBuffer();
        try {
            pendingReads_->Enqueue(buffer);
        } catch (...) {
            buffer->Release();
            throw;
        }
        // The queue entry holds the allocation's reference from here on; the
        // buffer is queued before the read is issued, so a read that
        // completes at once is already in its place.
        if (!BeginRead(buffer)) return true;
    }
    return false;
}

Util::IBuffer* RawConnection::AllocateReadBuffer() {
    Util::RefCountedHolder<Util::BufferOptimizer> optimizer(TakeOptimizer());
    unsigned size = 0;
    bool exactSize = true;
    if (optimizer) {
        size = optimizer->GetReadSize();
        exactSize = !optimizer->IsEnabled();
    }
    return readBufferPool_->Allocate(size, exactSize, false);
}

// Offers the buffer's whole capacity to a read. The read holds a reference
// on the raw connection and one on the buffer until it completes. False when
// the stream refused the read.
bool RawConnection::BeginRead(Util::IBuffer* buffer) {
    AddRef();
    buffer->AddRef();
    try {
        stream_->BeginRead(buffer->GetData(), buffer->GetOffset(), buffer->GetCapacity(),
                           &RawConnection::OnReadCompleted, this, buffer);
        return true;
    } catch (...) {
        FailBeginRead(buffer, CurrentFailure());
        return false;
    }
}

void RawConnection::FailBeginRead(Util::IBuffer* buffer, std::exception_ptr failure) {
    endOfInput_.store(true);
    buffer->GetError() = failure;
    buffer->GetFlags() |= Util::kBufferError;
    buffer->PublishReadCompleted();
    buffer->Release();
    Release();
    WritePumpErrorLine(failure);
}

// The pump's error line, straight to the debugger output.
void RawConnection::WritePumpErrorLine(std::exception_ptr failure) {
    std::string line = stream_->GetName();
    line += " - ";
    line += FailureText(failure);
    line += "(";
    line += kSourcePath;
    line += "(";
    line += kPumpErrorLine;
    line += ")) ";
    Util::WriteDebugOutput(line.c_str());
}

// ---- read completion ----

void RawConnection::OnReadCompleted(Util::IAsyncResult* result) {
    RawConnection* self = static_cast<RawConnection*>(result->GetState());
    Util::IBuffer* buffer = static_cast<Util::IBuffer*>(result->GetContext());
    self->FinishRead(buffer, result);
    self->PumpAfterRead();
    buffer->Release();
    self->Release();
}

// Stores the read's outcome in its buffer, then publishes it.
void RawConnection::FinishRead(Util::IBuffer* buffer, Util::IAsyncResult* result) {
    try {
        int32_t bytes = stream_->EndRead(result);
        int capacity = buffer->GetCapacity();
        if (bytes <= 0) {
            endOfInput_.store(true);
            buffer->GetFlags() |= Util::kBufferEndOfStream;
        } else if (bytes > capacity) {
            throw std::runtime_error("invalid data size");
        } else {
            buffer->SetEnd(bytes);
            Util::RefCountedHolder<Util::BufferOptimizer> optimizer(TakeOptimizer());
            if (optimizer) {
                optimizer->OnReadFill(static_cast<float>(bytes) / static_cast<float>(capacity));
            }
        }
    } catch (...) {
        endOfInput_.store(true);
        buffer->GetError() = CurrentFailure();
        buffer->GetFlags() |= Util::kBufferError;
    }
    buffer->PublishReadCompleted();
}

void RawConnection::PumpAfterRead() {
    try {
        ReadPump();
    } catch (const std::exception& e) {
        std::string line = stream_->GetName();
        line += " unexpected error - ";
        line += e.what();
        line += "(";
        line += kSourcePath;
        line += "(";
        line += kCompletionErrorLine;
        line += ")) ";
        Util::gLogHook(line.c_str());
        ReportError(e);
    }
}

// ---- delivery ----

void RawConnection::PostDelivery() {
    Util::CallbackWorkItem item = {&RawConnection::DeliverBuffers, this, nullptr};
    dispatcher_.PostAndRun(item);
}

// A dispatcher callback: hands up to a batch of finished reads to the
// listener, after posting itself again when more are waiting. The buffers
// are released after the call, also when the listener throws.
void RawConnection::DeliverBuffers(void* context, Util::CallbackArgs* args) {
    RawConnection* self = static_cast<RawConnection*>(context);
    DeliveryMark mark(self, args->token);
    DeliveryBatch batch;
    batch.Fill(self->completedReads_.get());
    if (batch.Count() == 0) return;
    if (batch.Count() == kMaxBuffersPerDelivery && self->completedReads_->GetCount() > 0) {
        self->PostDelivery();
    }
    ReceivedBuffers received = {batch.Buffers(), batch.Count(), args->token};
    self->Deliver(&received);
    // The listener reference is gone: self may be too.
}

void RawConnection::Deliver(ReceivedBuffers* received) {
    IRawConnectionEventListener* listener = GetListener(true);
    if (listener == nullptr) return;
    ListenerReference reference(listener);
    listener->OnBuffersReceived(this, received);
}

}  // namespace Messaging
}  // namespace Vantrel
