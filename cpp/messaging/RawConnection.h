// The byte-level half of a connection.
//
// A raw connection owns one transport stream, keeps a fixed number of reads
// outstanding on it, puts the buffers of finished reads back into the order
// in which the reads were issued, and hands them to its one listener in
// batches of at most 32 on a dispatcher of its own. It forwards writes to the
// stream. It knows nothing of frames or messages: the connection is its
// listener and parses the delivered buffers.
//
// Threads: reads complete on the stream's completion threads, several at
// once; a pump that only one thread runs at a time (the others leave a rerun
// request) moves finished reads on and tops the reads up. Deliveries are
// serial and in stream order on the dispatcher, normally on the thread whose
// read finished, or on a thread-pool worker once the listener gives up the
// delivery's lock-release token.
#ifndef VANTREL_MESSAGING_RAWCONNECTION_H
#define VANTREL_MESSAGING_RAWCONNECTION_H

#include <messaging/ConnectionInfo.h>
#include <messaging/IRawConnectionEventListener.h>
#include <messaging/IStream.h>

#include <util/AsyncResult.h>
#include <util/BufferOptimizer.h>
#include <util/ConcurrentQueue.h>
#include <util/EventSource.h>
#include <util/IBuffer.h>
#include <util/Platform.h>
#include <util/RefCountedObject.h>
#include <util/ThreadNeutralDispatcher.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

namespace Vantrel {
namespace Messaging {

class RawConnection : public Util::RefCountedObject {
public:
    // At most this many buffers go to the listener in one delivery.
    static const int kMaxBuffersPerDelivery = 32;

    // Makes the stream from info with factory (null: StreamFactory::Instance()),
    // the two read queues, the listener holder and the dispatcher; issues no
    // read. Read buffers come from readPool (null: Util::gDefaultBufferPool).
    // What the factory throws reaches the caller.
    RawConnection(const ConnectionInfo& info, int concurrentReads, Util::IBufferPool* readPool,
                  IStreamFactory* factory = nullptr);
    // Runs the delivery work still queued (up to 2000 ms), releases every
    // buffer not delivered, the stream, the optimizer and the listener.
    ~RawConnection() override;

    // The owned stream, without a new reference.
    IStream* GetStream();

    // The one listener (null clears), held with a counted reference: addRef
    // true takes a new one, false takes over the caller's.
    void SetListener(IRawConnectionEventListener* listener, bool addRef);
    // The listener, with a new reference when addRef is true; null when none.
    IRawConnectionEventListener* GetListener(bool addRef);

    // Sizes the reads issued from now on: takes a reference on optimizer,
    // stores it, then releases the old one. Null means default-size reads.
    void SetBufferOptimizer(Util::BufferOptimizer* optimizer);

    // Re-arms the failure report and issues reads up to the number of
    // concurrent reads, on the calling thread. Throws std::runtime_error
    // "EventListener must be set before Start" without a listener, issuing
    // nothing. After the stream ended or a read failed, nothing is issued.
    void Start();

    // Drops the listener (releasing it) and closes the stream. Reads still
    // outstanding complete, and their buffers are released undelivered.
    void Stop();

    // Writes the buffer's held bytes (its data, offset and length).
    Util::IAsyncResult* BeginWrite(Util::IBuffer* buffer, Util::AsyncCallback callback, void* state,
                                   void* context);
    // The stream's BeginWrite with the same arguments, holding a reference on
    // the raw connection until EndWrite. What the stream throws is rethrown,
    // and no reference is left behind.
    Util::IAsyncResult* BeginWrite(const char* data, int offset, int count,
                                   Util::AsyncCallback callback, void* state, void* context);
    // Ends a write begun here: the stream's EndWrite (which waits for it and
    // rethrows its failure), then the write's reference is released, also on
    // failure. Returns 0: the stream reports no count.
    int EndWrite(Util::IAsyncResult* result);

    // Gives up the caller's reference and waits up to timeoutMs for the raw
    // connection to go, then up to timeoutMs for its stream. True only when
    // both went in time.
    bool ReleaseAndWait(int timeoutMs) override;

protected:
    // Calls the listener's OnError with the failure (what it throws is
    // swallowed), once until the next Start. Protected for tests.
    void ReportError(const std::exception& error);

private:
    typedef Util::ConcurrentQueue<Util::IBuffer*> BufferQueue;

    static void OnReadCompleted(Util::IAsyncResult* result);
    static void DeliverBuffers(void* context, Util::CallbackArgs* args);

    void ReadPump();
    bool EnterPump();
    bool LeavePump();
    std::exception_ptr RunPass(bool* moved);
    bool MoveFinishedReads(bool* moved);
    bool IssueReads();
    bool BeginRead(Util::IBuffer* buffer);
    void FailBeginRead(Util::IBuffer* buffer, std::exception_ptr failure);
    Util::IBuffer* AllocateReadBuffer();
    void PostDelivery();
    void Deliver(ReceivedBuffers* received);
    void FinishRead(Util::IBuffer* buffer, Util::IAsyncResult* result);
    void PumpAfterRead();
    void ReportFailure(std::exception_ptr failure);
    void WritePumpErrorLine(std::exception_ptr failure);
    Util::BufferOptimizer* TakeOptimizer();

    IStream* stream_;  // one reference
    const int concurrentReads_;
    // Reads issued and not yet moved on, in issue order; touched by the pump
    // only. Each entry holds one reference to its buffer.
    const std::unique_ptr<BufferQueue> pendingReads_;
    // Finished reads in issue order: filled by the pump, emptied by the
    // delivery. Each entry holds one reference to its buffer.
    const std::unique_ptr<BufferQueue> completedReads_;
    // Bit 0: a thread runs the pump; bit 1: a rerun was requested meanwhile.
    std::atomic<int32_t> pumpState_;
    Util::EventSource listener_;
    Util::ThreadNeutralDispatcher dispatcher_;
    // 1 once OnError was called; Start sets it back to 0.
    std::atomic<int32_t> errorReported_;
    Util::IBufferPool* const readBufferPool_;
    Util::BufferOptimizer* bufferOptimizer_;  // one reference; guarded by optimizerLock_
    Util::CriticalSection optimizerLock_;
    // Set once a read ended the stream, failed, or could not be issued; from
    // then on no read is issued. Never cleared.
    std::atomic<bool> endOfInput_;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
