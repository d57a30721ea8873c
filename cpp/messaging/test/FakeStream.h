// Test support of the messaging library: a transport stream whose reads and
// writes the test finishes, a stream factory that hands it out, a completion
// thread that stands for the system's I/O-completion thread, and a capture
// of the debugger output.
//
// Completions run the callers' callbacks on whichever thread finishes the
// operation: the test thread that calls FakeStream::CompleteRead and its
// kin, a CompletionThread the test posts the call to, or any std::thread of
// the test's own. Under Wine one thread serves all I/O completions: a test
// must never block one completion waiting for another.
#ifndef VANTREL_MESSAGING_TEST_FAKESTREAM_H
#define VANTREL_MESSAGING_TEST_FAKESTREAM_H

#include <messaging/ConnectionInfo.h>
#include <messaging/IStream.h>

#include <util/AsyncResult.h>
#include <util/RefCountedObject.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {

// Runs posted actions one at a time, in posting order, on one thread of its
// own. The destructor runs what is still queued, then joins the thread.
class CompletionThread {
public:
    CompletionThread();
    CompletionThread(const CompletionThread&) = delete;
    CompletionThread& operator=(const CompletionThread&) = delete;
    ~CompletionThread();

    void Post(std::function<void()> action);
    // Waits up to timeoutMs until every action posted so far has run.
    bool WaitIdle(int timeoutMs);
    // Util::CurrentThreadId of the thread.
    uint32_t ThreadId() const { return threadId_; }

private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> actions_;  // guarded by mutex_
    bool running_;                               // guarded by mutex_; an action runs
    bool stopping_;                              // guarded by mutex_
    uint32_t threadId_;                          // set before the constructor returns
    std::thread thread_;
};

// A stream for tests. Reads are parked until the test completes them (with
// bytes, with 0 bytes for the end of the stream, with a failure); writes
// record their bytes in order and are parked, or completed at once. Close
// fails every parked operation. BeginRead and BeginWrite can be told to throw.
// Operations are numbered per kind from 0 in the order they were begun
// (begins that threw count too).
class FakeStream : public Messaging::IStream, public Util::RefCountedObject {
public:
    // What BeginWrite does with a write that did not throw.
    enum WriteMode {
        kParkWrites,         // parked until CompleteWrite, FailWrite or Close
        kCompleteWritesNow,  // completed inside BeginWrite (synchronously)
    };

    // The text of the failure Close gives to parked operations and of the
    // one Begin operations throw after Close.
    static const char kClosedText[];

    explicit FakeStream(const std::string& name = "[fake][stream]");
    ~FakeStream() override;

    // ---- IStream ----
    const char* GetName() override;
    // False until Connect, BeginConnect or SetConnected; false after Close.
    bool IsConnected() override;
    void Connect() override;
    // Connects and completes the result inside the call, or fails it with
    // the failure FailNextConnect armed.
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
    // Records the bytes as one write, completed.
    void Write(const char* data, int32_t offset, int32_t count) override;
    Util::IAsyncResult* BeginWrite(const char* data, int32_t offset, int32_t count,
                                   Util::AsyncCallback callback, void* state,
                                   void* context) override;
    // Waits (at most 10 s, then throws) for the write and rethrows its failure.
    void EndWrite(Util::IAsyncResult* result) override;

    // ---- control ----
    void SetConnected(bool connected);
    void FailNextConnect(const std::string& text);
    void SetWriteMode(WriteMode mode);
    // When set, Close posts the failures of the parked operations to thread
    // instead of running them on the closing thread. Null: on the closer.
    void SetCloseThread(CompletionThread* thread);

    // The BeginRead calls numbered first to first + calls - 1 (calls < 0: all
    // from first on) throw failure, or std::runtime_error(text).
    void ThrowOnBeginRead(int first, std::exception_ptr failure, int calls = 1);
    void ThrowOnBeginRead(int first, const std::string& text, int calls = 1);
    // The same for BeginWrite.
    void ThrowOnBeginWrite(int first, std::exception_ptr failure, int calls = 1);
    void ThrowOnBeginWrite(int first, const std::string& text, int calls = 1);

    // Completes the parked read number id (the caller's callback runs on the
    // calling thread). Each returns false when no such read is parked.
    // With bytes, which must fit into the read's count:
    bool CompleteRead(int id, const std::string& bytes);
    // Copying nothing, the read reports byteCount bytes (a misbehaving
    // transport, for counts beyond the offered one):
    bool CompleteReadReporting(int id, int32_t byteCount);
    // With 0 bytes, the end of the stream:
    bool CompleteReadEnd(int id);
    // With a failure that EndRead rethrows:
    bool FailRead(int id, std::exception_ptr failure);
    bool FailRead(int id, const std::string& text);

    // Completes the parked write number id, or fails it. False when no such
    // write is parked.
    bool CompleteWrite(int id);
    bool FailWrite(int id, std::exception_ptr failure);
    bool FailWrite(int id, const std::string& text);
    // Completes every parked write, oldest first; returns how many.
    int CompleteAllWrites();

    // ---- observation ----
    // BeginRead calls so far (those that threw included).
    int BeginReadCount();
    int BeginWriteCount();
    // Reads begun and not yet ended with EndRead; of them, not yet completed.
    int OutstandingReadCount();
    int ParkedReadCount();
    int OutstandingWriteCount();
    int ParkedWriteCount();
    // Numbers of the parked reads (writes), in issue order.
    std::vector<int> ParkedReads();
    std::vector<int> ParkedWrites();
    // The count offered by read number id (0 when unknown).
    int32_t ReadCountOffered(int id);
    // Waits up to timeoutMs until read (write) number id is parked.
    bool WaitForParkedRead(int id, int timeoutMs);
    bool WaitForParkedWrite(int id, int timeoutMs);
    // Waits up to timeoutMs until condition holds (checked under the stream's
    // lock after every change; the condition must not call the stream).
    bool WaitFor(const std::function<bool()>& condition, int timeoutMs);
    // Every byte written so far, in order, and each write's bytes.
    std::string WrittenBytes();
    std::vector<std::string> Writes();
    int CloseCount();

private:
    enum Kind { kRead, kWrite, kConnect };

    // One operation; its result is what the Begin call returned.
    struct Operation : Util::AsyncResult {
        Kind kind = kRead;
        int id = 0;
        char* data = nullptr;
        int32_t count = 0;
        int32_t byteCount = 0;
    };
    typedef std::shared_ptr<Operation> OperationPtr;

    struct ThrowRange {
        int first;
        int calls;
        std::exception_ptr failure;
    };

    std::shared_ptr<Operation> Begin(Kind kind, int id, Util::AsyncCallback callback, void* state,
                                     void* context);
    void ThrowIfArmed(const std::vector<ThrowRange>& ranges, int call);
    // Takes parked operation id of its kind out of the parked set; null when
    // none.
    OperationPtr Unpark(std::map<int, OperationPtr>* parked, int id);
    // Runs the completion of op outside the lock.
    static void Finish(const OperationPtr& op, std::exception_ptr failure);
    bool FinishRead(int id, const std::function<void(Operation*)>& fill,
                    std::exception_ptr failure);
    bool FinishWrite(int id, std::exception_ptr failure);
    OperationPtr TakeForEnd(Util::IAsyncResult* result, Kind kind);
    void WaitForEnd(const OperationPtr& op);
    void Changed();

    const std::string name_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // All guarded by mutex_:
    bool connected_;
    bool closed_;
    int closeCount_;
    WriteMode writeMode_;
    CompletionThread* closeThread_;
    std::exception_ptr connectFailure_;
    std::vector<ThrowRange> readThrows_;
    std::vector<ThrowRange> writeThrows_;
    int readCalls_;
    int writeCalls_;
    std::map<Util::IAsyncResult*, OperationPtr> outstanding_;  // begun, not ended
    std::map<int, OperationPtr> parkedReads_;
    std::map<int, OperationPtr> parkedWrites_;
    std::map<int, int32_t> readCounts_;
    std::vector<std::string> writes_;
};

// Hands out one given stream, with a new reference each time.
class FakeStreamFactory final : public Messaging::IStreamFactory {
public:
    // Keeps a reference on stream.
    explicit FakeStreamFactory(FakeStream* stream);
    FakeStreamFactory(const FakeStreamFactory&) = delete;
    FakeStreamFactory& operator=(const FakeStreamFactory&) = delete;
    ~FakeStreamFactory();

    Messaging::IStream* CreateStream(const Messaging::ConnectionInfo& info) override;

    int CreateCount();
    // ConnectionInfo::ToString of the last description asked for.
    std::string LastInfo();

private:
    FakeStream* stream_;
    std::mutex mutex_;
    int creates_;            // guarded by mutex_
    std::string lastInfo_;   // guarded by mutex_
};

// While alive, every Util::WriteDebugOutput text is recorded here. One
// capture at a time; the previous sink comes back on destruction.
class DebugOutputCapture {
public:
    DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;
    ~DebugOutputCapture();

    std::vector<std::string> Lines() const;

private:
    void (*previous_)(const char*);
};

// The text of a stored failure ("" for none).
std::string FailureText(std::exception_ptr failure);

}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel

#endif
