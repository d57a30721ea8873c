// One framed-message connection over one transport stream.
//
// The connection owns a raw connection that keeps reads outstanding on the
// stream, cuts the delivered bytes into frames, and hands every complete
// message, in stream order and one at a time, to its connection listener (its
// channel multiplexer) on a dispatcher of its own. Outgoing messages are
// written into streams the connection provides, closed with the frame
// generator and written to the stream under a send lock, so that the buffers
// of two messages never interleave. The end of the stream, a transport
// failure or a write that fails after it was handed over become one
// disconnect report: the status listener's OnError, then status 2 on every
// channel and the channels detached.
#ifndef VANTREL_MESSAGING_CONNECTION_H
#define VANTREL_MESSAGING_CONNECTION_H

#include <messaging/ChannelMultiplexer.h>
#include <messaging/ConnectionInfo.h>
#include <messaging/IConnection.h>
#include <messaging/IStream.h>
#include <messaging/RawConnection.h>

#include <util/BufferOptimizer.h>
#include <util/DispatcherPerformanceMonitor.h>
#include <util/EventSource.h>
#include <util/MsgFrameParser.h>
#include <util/MsgFrameProtocol.h>
#include <util/Platform.h>
#include <util/RefCountedObject.h>
#include <util/ThreadNeutralDispatcher.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <stdexcept>

namespace Vantrel {
namespace Messaging {

class Connection : public Util::RefCountedObject,
                   public IConnection,
                   public IRawConnectionEventListener {
public:
    // Makes the raw connection (and with it the stream, from streamFactory or,
    // when null, the process-wide StreamFactory), the listener holders, the
    // monitor, the dispatcher, the multiplexer and the optimizer. Nothing is
    // opened or read.
    Connection(const ConnectionInfo& info, int concurrentReads,
               IStreamFactory* streamFactory = nullptr);
    ~Connection() override;

    // IChannelContainer, forwarded to the multiplexer.
    int GetChannelCount() override;
    IChannel* GetPassthroughChannel() override;
    IChannel* CreateChannel(const char* name) override;
    int RemoveChannel(IChannel* channel) override;

    // IConnection.
    const char* GetName() override;
    bool IsConnected() override;
    // Null throws "argument exception: prococol is null"; a protocol already
    // held (also the default one, once taken) throws "Msg frame protocol can't
    // be changed" unless force, which forgets the parser.
    void SetMsgFrameProtocol(Util::MsgFrameProtocol* protocol, bool force) override;
    Util::MsgFrameProtocol* GetMsgFrameProtocol() override;
    Util::BufferOptimizer* GetBufferOptimizer() override;
    void SetBufferOptimizer(Util::BufferOptimizer* optimizer) override;
    void SetConnectionListener(IConnectionEventListener* listener) override;
    void SetStatusListener(IConnectionStatusEventListener* listener) override;
    Util::IAsyncResult* BeginOpen(bool autoStart, Util::AsyncCallback callback, void* state,
                                  void* context) override;
    void EndOpen(Util::IAsyncResult* result) override;
    // Throws "EventListener must be set before Start" without a connection
    // listener.
    void Start() override;
    // Drops both listeners, stops the raw connection (closing the stream) and
    // detaches every channel; no status is raised afterwards.
    void Stop() override;
    void Send(Util::OutMsgStream* msg) override;
    Util::IAsyncResult* WriteAsync(Util::OutMsgStream* msg) override;
    Util::IAsyncResult* BeginSend(Util::OutMsgStream* msg, Util::AsyncCallback callback,
                                  void* state, void* context) override;
    void EndSend(Util::IAsyncResult* result) override;
    Util::OutMsgStream* CreateOutMsg() override;

    // IEventListener.
    Util::IRefCountedObject* GetRefCountedObject() override;

    // IRawConnectionEventListener: the receive path.
    void OnError(RawConnection* sender, const std::exception& error) override;
    void OnBuffersReceived(RawConnection* sender, ReceivedBuffers* buffers) override;

    // Waits for this connection's last reference, then for the raw
    // connection's and the stream's; true when every wait succeeded.
    bool ReleaseAndWait(int timeoutMs) override;

    // Test seams: the limits of the partial-message and dead-receiver rules.
    void SetMsgTimeoutSec(int seconds) { msgTimeoutSec_ = seconds; }
    void SetReceiverDeadSec(int seconds) { receiverDeadSec_ = seconds; }

protected:
    // Ends the connection at once, or on a pool thread when the last
    // reference goes inside one of its own dispatcher's callbacks (whose stop
    // could not complete there).
    void OnFinalRelease() override;

private:
    static void DispatchMsgCallback(void* context, Util::CallbackArgs* args);
    static void HandleDisconnectCallback(void* context, Util::CallbackArgs* args);
    static void DiscardItem(Util::CallbackWorkItemInternal* item);
    static void WriteAsyncCompleted(Util::IAsyncResult* result);
    static unsigned long VANTREL_STDCALL DeleteOnPool(void* connection);

    void DispatchMsg(Util::InMsgStream* msg, Util::ILockReleaseToken* token);
    void HandleDisconnect(Util::IBuffer* buffer);
    // The one disconnect report of the connection: the status listener,
    // status 2 on every channel, the channels detached. Later calls do
    // nothing.
    void ReportDisconnect(const std::exception& error);
    // The two halves of ReportDisconnect: true for the one caller that is to
    // make the report (never after Stop), which RaiseDisconnect then makes.
    bool ClaimDisconnect();
    void RaiseDisconnect(const std::exception& error);
    // Reports or raises (how) the failure a pointer holds.
    void Disconnect(void (Connection::*how)(const std::exception&), std::exception_ptr failure);

    Util::MsgFrameParser* GetParser();
    // Parses what the parser holds and posts every complete message, setting
    // *posted when something was posted. A failure other than a bad format
    // (the parser's own, or a message that cannot be queued) is thrown, with
    // what was posted before it still queued.
    void ProcessFrames(bool* posted);
    // Queues callback with argument on the dispatcher; false when it cannot.
    bool TryPost(Util::DispatchCallback callback, void* argument);
    static void ReceiveFailedCallback(void* context, Util::CallbackArgs* args);
    void EndReceiving(Util::IBuffer* buffer);
    // Drops what a stale or damaged frame left; false when nothing went.
    bool Resync(const char* reason, const std::string& detail);

    void CheckReceiverAlive();
    void OnSendBegun();
    void OnSendEnded();
    Util::IAsyncResult* BeginMultiPartSend(Util::OutMsgStream* msg, Util::AsyncCallback callback,
                                           void* state, void* context);
    // Closes the stream and reports the disconnect after a frame was cut
    // short on the wire.
    void EndAfterPartialFrame(std::exception_ptr failure);

    RawConnection* rawConnection_;                    // one reference
    // "<name> disconnected", made with the connection: the end of the stream is
    // reported even when the heap has run out.
    const std::runtime_error disconnectedError_;
    Util::CriticalSection sendLock_;                  // held while one message's buffers go out
    Util::EventSource connectionListener_;            // IConnectionEventListener
    Util::EventSource statusListener_;                // IConnectionStatusEventListener
    Util::DispatcherPerformanceMonitor* monitor_;     // owned
    Util::ThreadNeutralDispatcher dispatcher_;        // DispatchMsg and HandleDisconnect
    ChannelMultiplexer* multiplexer_;                 // one reference
    bool autoStart_;                                  // from BeginOpen for EndOpen
    int msgTimeoutSec_;
    int receiverDeadSec_;
    Util::BufferOptimizer* bufferOptimizer_;          // one reference
    std::atomic<Util::MsgFrameProtocol*> frameProtocol_;  // not counted; set once unless forced
    std::atomic<Util::MsgFrameParser*> frameParser_;      // one reference; made on first need
    std::atomic<int> disconnectHandled_;              // the one disconnect report is made
    // Why the receive path ended, or null: written once in the raw
    // connection's serial delivery, before the work item that reports it.
    std::exception_ptr receiveFailure_;
    std::atomic<bool> stopped_;                       // Stop was called: no report from then on
    std::atomic<int> pendingSends_;
    std::atomic<int> sendStampArmed_;
    int64_t sendStamp_;                               // guarded by stampBusy_
    std::atomic<int> stampBusy_;
    std::atomic<int> receiverDeadLogged_;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
