// Test support: a pair of in-memory streams, cross-wired, so that two
// connections in one process can talk to each other.
//
// What one side writes the other side reads, in order, cut to the sizes of
// its reads. Writes complete at once, on the writing thread. Reads complete
// on a thread of the system pool (a new work item for each read), never on
// the writing thread and never on a thread that may be blocked in a
// listener: as on Windows, where several I/O-completion threads serve one
// process. A side can be told to complete its writes on the system pool too,
// so that writes are still in flight when the other side goes. Closing one side fails its own pending reads and ends the other
// side's stream (its reads complete with 0 bytes once it has read what was
// sent before); writes towards a closed side throw.
#ifndef VANTREL_MESSAGING_TEST_LOOPBACKSTREAM_H
#define VANTREL_MESSAGING_TEST_LOOPBACKSTREAM_H

#include <messaging/ConnectionInfo.h>
#include <messaging/IStream.h>

#include <util/AsyncResult.h>
#include <util/RefCountedObject.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {

class LoopbackStream : public Messaging::IStream, public Util::RefCountedObject {
public:
    // What the failed operations of a closed side carry, and what Begin
    // operations throw after Close.
    static const char kClosedText[];
    // What a write towards a closed side throws.
    static const char kPeerClosedText[];

    // Two streams wired to each other, not yet connected, each with one
    // reference for the caller.
    static void CreatePair(const std::string& nameA, const std::string& nameB, LoopbackStream** a,
                           LoopbackStream** b);
    // Ends the other side's stream as Close does, failing nothing of its own.
    ~LoopbackStream() override;

    const char* GetName() override;
    // Between Connect (or BeginConnect) and Close.
    bool IsConnected() override;
    void Connect() override;
    // Connects and completes the result inside the call.
    Util::IAsyncResult* BeginConnect(Util::AsyncCallback callback, void* state,
                                     void* context) override;
    void EndConnect(Util::IAsyncResult* result) override;
    void Close() override;
    // Not offered: throws std::logic_error.
    int32_t Read(char* data, int32_t offset, int32_t count) override;
    Util::IAsyncResult* BeginRead(char* data, int32_t offset, int32_t count,
                                  Util::AsyncCallback callback, void* state,
                                  void* context) override;
    // Waits (at most 10 s, then throws) for the read, rethrows its failure,
    // returns its byte count.
    int32_t EndRead(Util::IAsyncResult* result) override;
    // Not offered: throws std::logic_error.
    void Write(const char* data, int32_t offset, int32_t count) override;
    Util::IAsyncResult* BeginWrite(const char* data, int32_t offset, int32_t count,
                                   Util::AsyncCallback callback, void* state,
                                   void* context) override;
    void EndWrite(Util::IAsyncResult* result) override;

    // Operations begun and not yet ended, plus completions queued and not
    // yet run.
    int BusyCount();

    // From now on the writes of this side hand their bytes over at once but
    // complete on a thread of the system pool, as overlapped writes do; a
    // write whose completion finds the other side closed fails with
    // kPeerClosedText (the bytes were handed over all the same, as with a
    // pipe that breaks under a write).
    void CompleteWritesOnPool();

private:
    struct Operation;
    struct Wire;
    typedef std::shared_ptr<Operation> OperationPtr;

    LoopbackStream(std::shared_ptr<Wire> wire, int side, const std::string& name);

    OperationPtr Begin(Util::AsyncCallback callback, void* state, void* context);
    OperationPtr TakeForEnd(Util::IAsyncResult* result);
    static void WaitForEnd(const OperationPtr& op);

    const std::shared_ptr<Wire> wire_;
    const int side_;
    const std::string name_;
};

// Hands out one given stream, with a new reference each time.
class LoopbackStreamFactory final : public Messaging::IStreamFactory {
public:
    // Keeps a reference on stream.
    explicit LoopbackStreamFactory(Messaging::IStream* stream);
    LoopbackStreamFactory(const LoopbackStreamFactory&) = delete;
    LoopbackStreamFactory& operator=(const LoopbackStreamFactory&) = delete;
    ~LoopbackStreamFactory();

    Messaging::IStream* CreateStream(const Messaging::ConnectionInfo& info) override;

private:
    Messaging::IStream* stream_;
};

}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel

#endif
