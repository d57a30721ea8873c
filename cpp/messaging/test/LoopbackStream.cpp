// The in-memory stream pair and its factory.
#include <LoopbackStream.h>

#include <util/Platform.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {

namespace {

// An End call waits this long for its operation before it gives up.
const int kEndWaitMs = 10000;

}  // namespace

const char LoopbackStream::kClosedText[] = "loopback stream closed";
const char LoopbackStream::kPeerClosedText[] = "loopback peer closed";

// One type serves connects, reads and writes. FillParked copies into data, at most count bytes,
// for reads only, and sets byteCount before the completion is queued, so EndRead can return it
// once its wait is over.
struct LoopbackStream::Operation : Util::AsyncResult {
    char* data = nullptr;
    int32_t count = 0;
    int32_t byteCount = 0;
};

// The state of both sides, under one lock.
struct LoopbackStream::Wire {
    // An end holds what its own side receives: a write by side 0 appends to ends[1].inbound, and
    // side 1 reads it from there. The other side is always 1 - side.
    struct End {
        bool connected = false;
        bool closed = false;
        std::deque<char> inbound;                                  // sent by the other side
        std::deque<OperationPtr> parked;                           // reads waiting for bytes
        // Callers get only a raw pointer from the Begin calls; this entry keeps the operation
        // alive until TakeForEnd removes it.
        std::map<Util::IAsyncResult*, OperationPtr> outstanding;  // begun, not ended
        int queued = 0;                                            // completions not yet run
        bool writesOnPool = false;                                 // see CompleteWritesOnPool
    };

    // A completion queued to the system pool. A write's outcome is decided
    // when it runs.
    struct Completion {
        // Shared, so that the mutex and both ends outlive the two streams while a completion is
        // still queued.
        std::shared_ptr<Wire> wire;
        int side;
        OperationPtr op;
        std::exception_ptr failure;
        bool write = false;
    };
    typedef std::vector<Completion*> Completions;

    // Hands the bytes the side has received (or, once the other side is
    // closed and nothing is left, the end of the stream) to its parked
    // reads, oldest first. Under mutex.
    void FillParked(const std::shared_ptr<Wire>& self, int side, Completions* done) {
        End& end = ends[side];
        bool otherClosed = ends[1 - side].closed;
        // With 5 bytes inbound and parked reads of 3 and 4, the first read gets 3 bytes, the
        // second gets 2 and a third stays parked. Once the other side is closed the loop also
        // empties the queue, giving 0 bytes to each read that finds nothing left.
        while (!end.parked.empty() && (!end.inbound.empty() || otherClosed)) {
            OperationPtr op = end.parked.front();
            end.parked.pop_front();
            size_t n = std::min(end.inbound.size(), static_cast<size_t>(op->count));
            std::copy(end.inbound.begin(), end.inbound.begin() + static_cast<long>(n), op->data);
            end.inbound.erase(end.inbound.begin(), end.inbound.begin() + static_cast<long>(n));
            op->byteCount = static_cast<int32_t>(n);
            // RunCompletion takes ownership of this object and deletes it, so each entry of done
            // must reach Schedule exactly once.
            done->push_back(new Completion{self, side, op, nullptr});
            // Raised under the same lock that unparks the read, so BusyCount sees no gap between
            // the two states.
            ++end.queued;
        }
    }

    static unsigned long VANTREL_STDCALL RunCompletion(void* context) {
        std::unique_ptr<Completion> job(static_cast<Completion*>(context));
        if (job->write) {
            // This lock ends before the operation is completed, because a callback that ends the
            // operation takes the same mutex, which is not recursive.
            std::lock_guard<std::mutex> lock(job->wire->mutex);
            if (job->wire->ends[1 - job->side].closed) {
                job->failure = std::make_exception_ptr(std::runtime_error(kPeerClosedText));
            }
        }
        if (job->failure != nullptr) {
            job->op->SetException(job->failure, false);
        } else {
            job->op->Complete(false);
        }
        // The count drops only after the operation has been completed. The lock is declared after
        // job and therefore destroyed first, which matters when job holds the last reference to
        // the wire and its mutex.
        std::lock_guard<std::mutex> lock(job->wire->mutex);
        --job->wire->ends[job->side].queued;
        return 0;
    }

    // Queues the completions to the system pool; outside mutex.
    static void Schedule(const Completions& done) {
        for (Completion* job : done) {
            // If the pool refuses the item, the completion runs on the calling thread, so the
            // operation still finishes. RunCompletion locks the mutex, so a caller holding it
            // would deadlock here.
            if (!Util::QueueWorkItem(&RunCompletion, job, true)) RunCompletion(job);
        }
    }

    std::mutex mutex;
    End ends[2];  // mutex
};

void LoopbackStream::CreatePair(const std::string& nameA, const std::string& nameB,
                                LoopbackStream** a, LoopbackStream** b) {
    std::shared_ptr<Wire> wire = std::make_shared<Wire>();
    *a = new LoopbackStream(wire, 0, nameA);
    *b = new LoopbackStream(wire, 1, nameB);
}

LoopbackStream::LoopbackStream(std::shared_ptr<Wire> wire, int side, const std::string& name)
    : wire_(std::move(wire)), side_(side), name_(name) {}

LoopbackStream::~LoopbackStream() {
    Wire::Completions done;
    {
        std::lock_guard<std::mutex> lock(wire_->mutex);
        // After Close this has already been done and the other side's reads have been served, so
        // it is skipped.
        if (!wire_->ends[side_].closed) {
            wire_->ends[side_].closed = true;
            wire_->ends[side_].connected = false;
            wire_->FillParked(wire_, 1 - side_, &done);
        }
        // Own parked reads are dropped without a completion, unlike in Close, which fails them.
        wire_->ends[side_].parked.clear();
    }
    Wire::Schedule(done);
}

const char* LoopbackStream::GetName() { return name_.c_str(); }

bool LoopbackStream::IsConnected() {
    std::lock_guard<std::mutex> lock(wire_->mutex);
    return wire_->ends[side_].connected;
}

void LoopbackStream::Connect() {
    std::lock_guard<std::mutex> lock(wire_->mutex);
    // Closing is final: a closed side cannot be connected again.
    if (wire_->ends[side_].closed) throw std::runtime_error(kClosedText);
    wire_->ends[side_].connected = true;
}

Util::IAsyncResult* LoopbackStream::BeginConnect(Util::AsyncCallback callback, void* state,
                                                 void* context) {
    // Called before the lock is taken, as Connect locks the mutex itself. When it throws on a
    // closed side, no operation has been registered yet.
    Connect();
    OperationPtr op;
    {
        std::lock_guard<std::mutex> lock(wire_->mutex);
        op = Begin(callback, state, context);
    }
    // Completed outside the lock, so the callback may call EndConnect. That removes the map entry,
    // and the local op then keeps the operation alive until this call is over.
    op->Complete(true);
    return op.get();
}

void LoopbackStream::EndConnect(Util::IAsyncResult* result) { WaitForEnd(TakeForEnd(result)); }

void LoopbackStream::Close() {
    Wire::Completions done;
    {
        std::lock_guard<std::mutex> lock(wire_->mutex);
        Wire::End& me = wire_->ends[side_];
        me.closed = true;
        me.connected = false;
        // Received bytes that were not read are lost. Bytes this side sent earlier lie in the
        // other end's inbound and can still be read there.
        me.inbound.clear();
        for (const OperationPtr& op : me.parked) {
            // The failures go through the pool like ordinary read completions, and the reads stay
            // outstanding until EndRead takes them.
            done.push_back(new Wire::Completion{
                wire_, side_, op, std::make_exception_ptr(std::runtime_error(kClosedText))});
            ++me.queued;
        }
        me.parked.clear();
        // Needs closed to be set above: only then do the other side's waiting reads complete with
        // 0 bytes.
        wire_->FillParked(wire_, 1 - side_, &done);
    }
    Wire::Schedule(done);
}

int32_t LoopbackStream::Read(char*, int32_t, int32_t) {
    throw std::logic_error("LoopbackStream::Read is not offered");
}

Util::IAsyncResult* LoopbackStream::BeginRead(char* data, int32_t offset, int32_t count,
                                              Util::AsyncCallback callback, void* state,
                                              void* context) {
    Wire::Completions done;
    OperationPtr op;
    {
        std::lock_guard<std::mutex> lock(wire_->mutex);
        // Checked before Begin, so a refused read leaves nothing outstanding that nobody would
        // end.
        if (wire_->ends[side_].closed) throw std::runtime_error(kClosedText);
        op = Begin(callback, state, context);
        op->data = data + offset;
        op->count = count;
        // The read is parked even when bytes are already there. It thus waits behind older reads
        // and completes through the same queued path.
        wire_->ends[side_].parked.push_back(op);
        wire_->FillParked(wire_, side_, &done);
    }
    Wire::Schedule(done);
    return op.get();
}

int32_t LoopbackStream::EndRead(Util::IAsyncResult* result) {
    OperationPtr op = TakeForEnd(result);
    WaitForEnd(op);
    // Read only after the wait, when FillParked has long stored the count.
    return op->byteCount;
}

void LoopbackStream::Write(const char*, int32_t, int32_t) {
    throw std::logic_error("LoopbackStream::Write is not offered");
}

Util::IAsyncResult* LoopbackStream::BeginWrite(const char* data, int32_t offset, int32_t count,
                                               Util::AsyncCallback callback, void* state,
                                               void* context) {
    Wire::Completions done;
    OperationPtr op;
    bool onPool = false;
    {
        std::lock_guard<std::mutex> lock(wire_->mutex);
        if (wire_->ends[side_].closed) throw std::runtime_error(kClosedText);
        if (wire_->ends[1 - side_].closed) throw std::runtime_error(kPeerClosedText);
        op = Begin(callback, state, context);
        op->byteCount = count;
        std::deque<char>& inbound = wire_->ends[1 - side_].inbound;
        // The bytes are copied here, so the caller's buffer is not needed after BeginWrite, even
        // when the write completes later on the pool.
        inbound.insert(inbound.end(), data + offset, data + offset + count);
        wire_->FillParked(wire_, 1 - side_, &done);
        // Copied while locked, because the choice is needed again below, after the lock is gone.
        onPool = wire_->ends[side_].writesOnPool;
        if (onPool) {
            Wire::Completion* job = new Wire::Completion{wire_, side_, op, nullptr};
            job->write = true;
            done.push_back(job);
            // The write counts as queued on the writing side, while the reads it served were
            // counted on the other side by FillParked.
            ++wire_->ends[side_].queued;
        }
    }
    Wire::Schedule(done);
    // Runs after the lock is released, so a callback on this thread may call EndWrite or begin
    // another write.
    if (!onPool) op->Complete(false);
    return op.get();
}

void LoopbackStream::EndWrite(Util::IAsyncResult* result) { WaitForEnd(TakeForEnd(result)); }

int LoopbackStream::BusyCount() {
    std::lock_guard<std::mutex> lock(wire_->mutex);
    const Wire::End& me = wire_->ends[side_];
    // An operation can count twice: a served read is 1 as outstanding and 1 as queued, so 2. If
    // its callback calls EndRead the sum falls to 1, and to 0 when RunCompletion finishes.
    return static_cast<int>(me.outstanding.size()) + me.queued;
}

void LoopbackStream::CompleteWritesOnPool() {
    std::lock_guard<std::mutex> lock(wire_->mutex);
    wire_->ends[side_].writesOnPool = true;
}

// The caller must hold the mutex, since the map is changed here without locking. The operation is
// registered before anyone can complete it.
LoopbackStream::OperationPtr LoopbackStream::Begin(Util::AsyncCallback callback, void* state,
                                                   void* context) {
    OperationPtr op = std::make_shared<Operation>();
    op->SetCallback(callback, state, context);
    wire_->ends[side_].outstanding[op.get()] = op;
    return op;
}

LoopbackStream::OperationPtr LoopbackStream::TakeForEnd(Util::IAsyncResult* result) {
    std::lock_guard<std::mutex> lock(wire_->mutex);
    auto& outstanding = wire_->ends[side_].outstanding;
    auto found = outstanding.find(result);
    // Reached for null, for a result of the other side and for one already ended, as each End call
    // removes its entry before it waits. A wait that timed out can therefore not be repeated.
    if (found == outstanding.end()) {
        throw std::logic_error("LoopbackStream: not an outstanding operation");
    }
    OperationPtr op = found->second;
    outstanding.erase(found);
    return op;
}

// Call without the mutex: a pooled write takes it before completing, so waiting with it held would
// run into the time limit.
void LoopbackStream::WaitForEnd(const OperationPtr& op) {
    if (!op->Wait(kEndWaitMs)) {
        throw std::runtime_error("LoopbackStream: the operation did not complete within 10 s");
    }
}

LoopbackStreamFactory::LoopbackStreamFactory(Messaging::IStream* stream) : stream_(stream) {
    stream_->AddRef();
}

LoopbackStreamFactory::~LoopbackStreamFactory() { stream_->Release(); }

// The connection info is ignored, and repeated calls return the same stream, so connections made
// through one factory would share one side of the pair.
Messaging::IStream* LoopbackStreamFactory::CreateStream(const Messaging::ConnectionInfo&) {
    stream_->AddRef();
    return stream_;
}

}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel
