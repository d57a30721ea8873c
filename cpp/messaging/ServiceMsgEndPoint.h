// The request/response layer over a message end point: numbers the requests
// it sends, files those that wait for an answer, matches every arriving
// response to its request, and fails what is left when the connection goes.
//
// Every message it sends or receives is a ServiceMsg (the service header and
// the user's request or response). The outgoing table holds the requests
// sent that expect a response, the incoming table the requests received
// that still owe one; one-way requests are never filed.
//
// Lines written through the log hook (the bare texts):
//   "Response is ignored because Request not found"  a response whose id is
//                                                    not filed; dropped
//   "Request is cancelled"      a response to a request whose IsCancelled is
//                               true; dropped, the request leaves the table
//                               and, when it is an InternalRequest, fails
//                               with std::runtime_error "Request is cancelled"
//   "Invalid MsgType"           a message type other than 0 and 1; dropped
//   "Invalid CorrelationId"     a request that expects a response but carries
//                               an id below 1 (it could never be answered);
//                               dropped, nothing filed
#ifndef VANTREL_MESSAGING_SERVICEMSGENDPOINT_H
#define VANTREL_MESSAGING_SERVICEMSGENDPOINT_H

#include <messaging/IMsg.h>
#include <messaging/IMsgEndPoint.h>
#include <messaging/IServiceEndPoint.h>
#include <messaging/RequestTable.h>

#include <util/EventSource.h>
#include <util/RefCountedObject.h>

#include <atomic>
#include <cstdint>

namespace Vantrel {
namespace Messaging {

class MsgEndPoint;
class MsgFactoryInternal;
class ServiceMsg;

// Made by a channel (kinds 3 and 4), which holds it, attaches its MsgEndPoint
// with the internal factory and this end point as listener, and initializes
// it once. Arrivals run on the connection's dispatcher, one at a time; sends
// run on any thread, also during an arrival. Neither table's lock is held
// while a listener, a callback or the message end point's send runs.
// Failures are std::runtime_error with the texts given below.
class ServiceMsgEndPoint : public Util::RefCountedObject,
                           public IServiceMsgEndPoint,
                           public IMsgEndPointEventListener {
public:
    // Empty holders and tables, counter 0, a new internal factory.
    ServiceMsgEndPoint();
    // Fails what is left in both tables (as OnDisconnected), makes the
    // internal factory forget this end point and releases it; the holders
    // release the factory and the listener.
    ~ServiceMsgEndPoint() override;

    // The factory the channel gives the MsgEndPoint; no new reference.
    IMsgFactory* GetInternalMsgFactory();
    // Stores the message end point (not counted: the channel owns it) and
    // holds the factory and the listener (null allowed) with new references.
    // A null end point or factory throws "ArgumentNullException".
    void Initialize(MsgEndPoint* endPoint, IServiceMsgFactory* factory,
                    IServiceMsgEndPointEventListener* listener);
    // The channel's detach on stop or loss of the connection: fails every
    // request filed in the outgoing table, then in the incoming table (an
    // InternalRequest with "disconnected"), closes both tables, so that a
    // request that expects a response is refused with "disconnected" from
    // now on, drops the listener and clears attached.
    void OnDisconnected();
    // True from Initialize to OnDisconnected.
    bool IsAttached();
    // The listener with a new reference, or null (the channel raises status
    // changes on it).
    IServiceMsgEndPointEventListener* GetEventListener();

    // IServiceMsgEndPoint. GetChannel, GetMsgLogging and SetMsgLogging are
    // the message end point's.
    IChannel* GetChannel() override;
    IServiceMsgFactory* GetMsgFactory() override;
    void SetMsgFactory(IServiceMsgFactory* factory) override;
    void SetEventListener(IServiceMsgEndPointEventListener* listener) override;
    bool GetMsgLogging() override;
    void SetMsgLogging(bool logging) override;
    // Gives a request whose id is below 1 the next id (SetCorrelationId);
    // files it in the outgoing table unless it is one-way (before it is
    // sent, so that an early response finds it); sends it as a service
    // message. A duplicate id throws "Cannot insert duplicated key in
    // RequestTable" and a closed table "disconnected", sending nothing; a
    // failed send removes the entry and rethrows. A request that is an
    // asynchronous result (an InternalRequest) has one outcome: when a
    // disconnect or its response took its entry before the send failed,
    // their failure or response is that outcome, and nothing is thrown.
    void SendRequest(IRequest* request) override;
    // Takes the request of the response's id out of the incoming table and
    // sends the response. Throws "Invalid CorrelationId" for an id below 1,
    // "Incoming request not found" for an id not filed (a one-way request, a
    // second answer). The entry is gone also when the send throws.
    void SendResponse(IResponse* response) override;

    // IMsgEndPointEventListener: one arrived ServiceMsg. A request is filed
    // (unless one-way) and handed to the listener's OnRequest; without a
    // listener it is dropped and nothing is filed. A response is matched and
    // handed with its request to the listener's OnResponse.
    // Throws "internal error" for a message that is not a ServiceMsg or that
    // lacks its request or response, and "Cannot insert duplicated key in
    // RequestTable" for a request id already filed (not delivered).
    void OnMsgArrived(IMsgEndPoint* sender, MsgArrivedEventArgs& args) override;
    Util::IRefCountedObject* GetRefCountedObject() override { return this; }

    // The next correlation id: 1, 2, ..., 0x7FFFFFFF, then 1 again; never 0
    // or negative, distinct for concurrent callers.
    int32_t NextCorrelationId();
    // Takes a request sent out of the outgoing table when it is still filed
    // there (its waiter gave up on it): a response that comes later is
    // ignored as one for an unknown request.
    void WithdrawRequest(IRequest* request);
    // Takes an arrived request out of the incoming table when it is still
    // filed there: its listener passed it on to nobody, so nobody answers it.
    void DiscardRequest(IRequest* request);

    // Test seam: the requests filed in the outgoing and the incoming table.
    int GetOutgoingCount() { return outgoing_.GetCount(); }
    int GetIncomingCount() { return incoming_.GetCount(); }
    // Test seam: sets the correlation counter (the last id handed out).
    void SetCorrelationCounter(int32_t value) { counter_.store(value); }

private:
    int32_t IncrementCounter();
    void OnRequestArrived(ServiceMsg* msg, IServiceMsgEndPointEventListener* listener,
                          Util::ILockReleaseToken* token);
    void OnResponseArrived(ServiceMsg* msg, IServiceMsgEndPointEventListener* listener,
                           Util::ILockReleaseToken* token);
    void SendServiceMsg(ServiceMsg* msg);
    // Takes the request's entry out of the outgoing table and releases it;
    // false when it is no longer there.
    bool Withdraw(int32_t id, IRequest* request);

    std::atomic<bool> attached_;
    MsgEndPoint* endPoint_;            // not counted; set once by Initialize
    Util::EventSource factorySource_;  // an IServiceMsgFactory
    Util::EventSource listenerSource_; // an IServiceMsgEndPointEventListener
    RequestTable outgoing_;            // requests sent that expect a response
    RequestTable incoming_;            // requests received that owe one
    std::atomic<int32_t> counter_;     // the last id handed out
    MsgFactoryInternal* internalFactory_;  // one reference
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
