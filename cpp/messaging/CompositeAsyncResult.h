// The one result of a send that is written with several stream writes.
//
// A message whose frame spans several buffers is written with one stream
// write per buffer (a part). The composite result completes once every part
// has completed and the send has been started; it ends every part on the
// raw connection, keeps the first failure, and runs the caller's callback
// once. Composite results come from a process-wide pool and go back to it
// with their last reference.
//
// How a sender uses it (n buffers):
//   1. c = gCompositeAsyncResultPool.Allocate(false): one reference (the
//      allocation's); AddRef twice more: one is released by the completion,
//      one by the sender's end of the send (after AsyncResult::Wait).
//   2. c->Prepare(n).
//   3. Begin every part in order with RawConnection::BeginWrite(buffer,
//      &CompositeAsyncResult::PartCallback, rawConnection, c): the state is
//      the RawConnection*, the context the CompositeAsyncResult*.
//   4. c->SetCallback(callback, state, context) (the caller's) and
//      c->HoldWhileWriting(the owner of the buffers the parts write).
//   5. c->StartArray(parts, n, rawConnection) for n up to 32, else
//      c->StartList(parts, rawConnection).
//   6. Release the allocation's reference; hand c to the caller.
// When part k > 0 fails to begin: c->SetFirstError(the failure) inside the
// catch, c->SetCallback(nullptr, nullptr, nullptr), hold the buffers' owner
// all the same (the k parts begun still read them), start with the k parts
// already begun (so that they are still ended), release the allocation's
// reference and the one of the sender's end (two references: the caller
// never ends this send), and throw the failure to the caller. When already
// the first part fails, release all three references.
#ifndef VANTREL_MESSAGING_COMPOSITEASYNCRESULT_H
#define VANTREL_MESSAGING_COMPOSITEASYNCRESULT_H

#include <util/AsyncResult.h>
#include <util/DynamicObjectPool.h>
#include <util/RefCountedObject.h>

#include <atomic>
#include <exception>
#include <vector>

namespace Vantrel {
namespace Messaging {

class CompositeAsyncResultPool;
class RawConnection;

class CompositeAsyncResult : public Util::AsyncResult, public Util::RefCountedObject {
public:
    // The most parts StartArray takes.
    static const int kMaxArrayParts = 32;

    // Not prepared, no parts, no failure, no owner.
    CompositeAsyncResult();
    ~CompositeAsyncResult() override;

    // Expects parts part completions plus the start; nothing counted yet.
    void Prepare(int parts);

    // Records the failure the composite completes with (a part that failed
    // to begin). The pointer form keeps the failure as it is. The reference
    // form, called with the exception being handled, keeps that exception
    // (type and text); with any other exception it keeps a copy of the text.
    void SetFirstError(std::exception_ptr error);
    void SetFirstError(const std::exception& error);

    // Takes a reference on owner, which holds the bytes the parts write, and
    // gives it up once every part has been ended: a part's bytes are read
    // until its write completes, also when the sender has let go of them.
    // Before the start; at most once per use.
    void HoldWhileWriting(Util::IRefCountedObject* owner);

    // Starts the composite with count parts (1 to 32, else std::runtime_error
    // "internal error"): stores them, expects count + 1 completions and
    // counts the start. Completes here, synchronously, when every part had
    // completed already.
    void StartArray(Util::IAsyncResult** parts, int count, RawConnection* rawConnection);
    // The same for any number of parts.
    void StartList(const std::vector<Util::IAsyncResult*>& parts, RawConnection* rawConnection);

    // Counts one completion (a part's, or the start's). The last one ends
    // every part with RawConnection::EndWrite, in order, and completes the
    // composite with the first failure (the one recorded before the start,
    // else the first a part rethrows), or normally; then it releases the
    // completion's reference.
    void OnPartCompleted(RawConnection* rawConnection, bool completedSynchronously);

    // The callback of every part write: the part's state is the raw
    // connection, its context the composite.
    static void PartCallback(Util::IAsyncResult* part);

protected:
    // Back to the pool the composite came from; without one it deletes itself.
    void OnFinalRelease() override;

private:
    friend class CompositeAsyncResultPool;

    void Start(RawConnection* rawConnection);
    std::exception_ptr EndParts(RawConnection* rawConnection);

    CompositeAsyncResultPool* owner_;
    Util::IAsyncResult* partArray_[kMaxArrayParts];
    int arrayCount_;
    std::vector<Util::IAsyncResult*> partList_;
    bool usesArray_;
    // Written before the start is counted; read by the last count.
    std::exception_ptr firstError_;
    bool hasError_;
    // One reference, from HoldWhileWriting until the parts are ended.
    Util::IRefCountedObject* bytesOwner_;
    // Parts + 1; rewritten by the start while part callbacks read it.
    std::atomic<int> expected_;
    std::atomic<int> completedCount_;
};

// The pool of composite results; it records itself as the owner of every
// composite it hands out.
class CompositeAsyncResultPool : public Util::DynamicObjectPool<CompositeAsyncResult> {
public:
    CompositeAsyncResultPool(int objectsPerChunk, int primaryChunks, int maxChunks,
                             int trimPeriodMs);

    // A new composite with one reference, owned by this pool.
    CompositeAsyncResult* Allocate(bool noThrow) override;
};

// The process-wide pool (512, 1, -1, 60000).
extern CompositeAsyncResultPool gCompositeAsyncResultPool;

}  // namespace Messaging
}  // namespace Vantrel

#endif
