// The convenient face of the request/response layer: sends a request and
// hands back a result that completes when the response arrives, the blocking
// form with a time-out, one-way sends and answers, and the requests that
// arrive passed on to its user.
//
// Ownership of a request's result (an InternalRequest from
// gInternalRequestPool): BeginRequest hands the caller one reference, and
// EndRequest is the one end of it: it gives that reference up on every
// outcome (the response returned, the failure rethrown, "operation timed
// out"). The outgoing table holds a reference of its own until the response
// arrives, the send fails, the wait of EndRequest runs out or the connection
// goes. A time-out takes the request out of the table and completes its
// result with the time-out failure (its callback runs then, once): a response
// that arrives later is ignored as one for an unknown request, and nothing
// of the request stays behind. The end point keeps the results begun and not
// yet ended; EndRequest with
// any other pointer (a second EndRequest for one result, a result of another
// end point) is refused with kEndRequestRefusedText before the pointer is
// used. From the first EndRequest on, the result must not be touched again.
#ifndef VANTREL_MESSAGING_SERVICEENDPOINT_H
#define VANTREL_MESSAGING_SERVICEENDPOINT_H

#include <messaging/IMsg.h>
#include <messaging/IServiceEndPoint.h>

#include <util/AsyncResult.h>
#include <util/EventSource.h>
#include <util/Platform.h>
#include <util/RefCountedObject.h>

#include <atomic>
#include <cstdint>
#include <unordered_set>

namespace Vantrel {
namespace Messaging {

class InternalRequest;
class ServiceMsgEndPoint;

// What EndRequest throws for a result that is not begun here and not yet
// ended.
extern const char kEndRequestRefusedText[];

// Made by a channel (kind 4) over its ServiceMsgEndPoint, whose listener it
// is; the channel holds both. Deliveries (OnRequest, OnResponse) run on the
// connection's dispatcher and record the delivery's lock-release token for
// this end point on the delivering thread, so that EndRequest (or Request)
// called inside a delivery gives the dispatcher up before it waits, and the
// response it waits for can arrive on another thread. Every other operation
// may be called from any thread. Failures are std::runtime_error with the
// texts given below.
class ServiceEndPoint : public Util::RefCountedObject,
                        public IServiceEndPoint,
                        public IServiceMsgEndPointEventListener {
public:
    // No listener, not bound, default time-out -1 (no limit).
    ServiceEndPoint();
    // Gives up the results begun and never ended; the holder releases the
    // listener.
    ~ServiceEndPoint() override;

    // Binds the service message end point (not counted: the channel owns it)
    // and holds the listener (null allowed) with a new reference. A null end
    // point throws "ArgumentNullException".
    void Initialize(ServiceMsgEndPoint* endPoint, IServiceEndPointEventListener* listener);
    // The channel's detach: drops the listener and clears bound.
    void Detach();
    // True from Initialize to Detach.
    bool IsBound();
    // The listener with a new reference, or null (the channel raises status
    // changes on it).
    IServiceEndPointEventListener* GetEventListener();

    // IServiceEndPoint. GetChannel, GetMsgFactory, SetMsgFactory,
    // GetMsgLogging, SetMsgLogging and SendResponse are the service message
    // end point's.
    IChannel* GetChannel() override;
    IServiceMsgFactory* GetMsgFactory() override;
    void SetMsgFactory(IServiceMsgFactory* factory) override;
    void SetEventListener(IServiceEndPointEventListener* listener) override;
    bool GetMsgLogging() override;
    void SetMsgLogging(bool logging) override;
    int32_t GetTimeout() override;
    void SetTimeout(int32_t timeoutMs) override;
    // Sends the request (it gets the next id when it has none) and returns
    // its result with one reference for the caller; the callback (null for
    // none) runs with the result when the response arrives or the request
    // fails, possibly before BeginRequest returns. A one-way request expects
    // no response: its result completes once it is sent, and EndRequest
    // returns null. A failed send is rethrown and leaves no result behind,
    // unless a disconnect (or the response) reached the request first: then
    // the result is returned, with that outcome, and nothing is thrown.
    Util::IAsyncResult* BeginRequest(IRequest* request, Util::AsyncCallback callback, void* state,
                                     void* context) override;
    // Ends a result of BeginRequest: gives up the delivering dispatcher when
    // called inside a delivery of this end point, waits up to timeoutMs (-1:
    // without limit) and returns the response with one reference for the
    // caller. Throws the request's failure ("disconnected", "Request is
    // cancelled", ...), "operation timed out" when the time ran out (the
    // request is withdrawn and its result completed with that failure, unless
    // its response or failure completed it first, which is then returned or
    // thrown), and kEndRequestRefusedText for a result not begun here or
    // already ended.
    IResponse* EndRequest(Util::IAsyncResult* result, int32_t timeoutMs) override;
    IResponse* EndRequest(Util::IAsyncResult* result) override;
    // EndRequest(BeginRequest(request, no callback), timeoutMs).
    IResponse* Request(IRequest* request, int32_t timeoutMs) override;
    IResponse* Request(IRequest* request) override;
    // Makes the request one-way (SetOneWay(true)) and sends it; nothing is
    // filed or awaited.
    void SendOneWay(IRequest* request) override;
    void SendResponse(IResponse* response) override;

    // IServiceMsgEndPointEventListener, on the dispatcher. OnRequest hands
    // the request to the listener with this end point as sender, and without
    // one takes it out of the incoming table, since nobody will answer it;
    // OnResponse stores the response in its InternalRequest and completes it
    // (its callback runs here) and throws "internal error" for a request that
    // is not one.
    void OnRequest(IServiceMsgEndPoint* sender, RequestArrivedEventArgs* args) override;
    void OnResponse(IServiceMsgEndPoint* sender, ResponseArrivedEventArgs* args) override;
    Util::IRefCountedObject* GetRefCountedObject() override { return this; }

    // Test seam: results begun and not yet ended.
    int GetBegunCount();

private:
    void AddBegun(InternalRequest* request);
    // Takes a begun result out of the set; null when it is not there.
    InternalRequest* TakeBegun(Util::IAsyncResult* result);
    // The wait of EndRequest ran out: withdraws the request and fails its
    // result with "operation timed out", which it throws; returns when a
    // response or a failure completed the result first.
    void GiveUp(InternalRequest* internal);

    ServiceMsgEndPoint* endPoint_;      // not counted; set once by Initialize
    Util::EventSource listenerSource_;  // an IServiceEndPointEventListener
    std::atomic<bool> bound_;
    std::atomic<int32_t> timeoutMs_;
    Util::CriticalSection begunLock_;
    // The results begun and not yet ended, each holding the caller's
    // reference; begunLock_.
    std::unordered_set<Util::IAsyncResult*> begun_;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
