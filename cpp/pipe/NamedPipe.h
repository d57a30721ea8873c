// The byte stream over one Windows named pipe, as a client or as a server.
//
// All I/O is overlapped: every operation returns its result at once and
// completes later. Reads, writes and a server's wait for its client complete
// on the system's I/O-completion threads, to which the pipe handle is bound
// with BindIoCompletionCallback; a client's connect runs as a work item of the
// system thread pool that waits for the pipe to appear within the connect
// time-out. The transport starts no thread of its own.
//
// Each Begin operation's result is ended exactly once, by its End operation,
// called from the callback or by the caller; the End operation gives the
// result up, so nothing may touch it afterwards. (A server connect that
// completes at once runs its callback before BeginConnect returns.)
//
// A NamedPipe serves one connection. Closing is a state: Close closes the
// handle (outstanding operations then fail through their completions) and
// aborts a running client connect, but the object lives on while any
// operation is outstanding, since each operation's record holds a reference
// on it.
//
// Failures carry the texts of this transport: five plain messages ("Pipe
// already in use.", "pipe is already open", "Pipe is not connected.", "exit
// event signaled", "Pipe is closed by other end"), and for system failures a
// lead text, the Windows error code (in decimal; in hexadecimal for "Pipe io
// failed. ec:"), " - ", the system's text for the code, " ( cpp\pipe\NamedPipe
// line:" and a fixed number naming the place, " )".
#ifndef VANTREL_PIPE_NAMEDPIPE_H
#define VANTREL_PIPE_NAMEDPIPE_H

#include <messaging/IStream.h>
#include <pipe/PipeOverlappedPool.h>

#include <util/AsyncResult.h>
#include <util/Platform.h>
#include <util/RefCountedObject.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Vantrel {
namespace Messaging {

// One end of a named pipe. Client names that start with a backslash are used
// as they are, others get the prefix "\\.\pipe\"; server names of more than
// two characters that start with two backslashes are used as they are, others
// get the prefix.
//
// A server creates one pipe instance that accepts local clients only and
// fails with "Failed to create pipe. ec:5 ..." when an instance of its name
// exists already (whoever made it). Its access: the security-descriptor text
// when one is given; else, with useNullDacl, full control for SYSTEM and
// administrators and read/write for every authenticated user (the flag never
// lets everyone change the pipe's access); else the system's default. A client
// opens the pipe for identification only: the server cannot act as the
// client.
class NamedPipe : public IStream, public Util::RefCountedObject {
public:
    // The connect time-out that a negative one given becomes.
    static const int kDefaultConnectTimeoutMs = 120000;

    // Stores the arguments (a null security text counts as empty) and touches
    // no system object. messageMode non-zero: message type and read mode.
    NamedPipe(const char* pipeName, bool isServer, int messageMode, int connectTimeoutMs,
              bool useNullDacl, const char* securityDescriptor);
    // Closes the handle when one is left.
    ~NamedPipe() override;

    // "[pipe][" + the name given + "]" + "[server]" or "[client]".
    const char* GetName() override;
    bool IsConnected() override;

    // BeginConnect, then EndConnect.
    void Connect() override;
    // Starts the server's wait for its client or the client's connect. Throws
    // "pipe is already open" while the handle is open, "Pipe already in use."
    // when a connect was started before (also after Close), and the text of a
    // server setup or work-item queuing failure; nothing is left outstanding
    // then. A server whose client came before it listened completes at once
    // (synchronously, on the calling thread).
    Util::IAsyncResult* BeginConnect(Util::AsyncCallback callback, void* state,
                                     void* context) override;
    // Waits for the connect, gives up the caller's reference on its record
    // (also when it failed) and rethrows its failure; a client connect fails
    // with "exit event signaled" when Close came first.
    void EndConnect(Util::IAsyncResult* result) override;

    // Aborts a running client connect, closes the handle and clears the
    // connected flag; a later BeginConnect fails with "Pipe already in use.".
    // Any thread, any time.
    void Close() override;

    // BeginRead, then EndRead.
    int32_t Read(char* data, int32_t offset, int32_t count) override;
    // Starts one overlapped read of count bytes into data + offset. Throws
    // "Pipe is not connected." before the connect or after Close, "ReadFile
    // failed. ec:..." when the read cannot start, and std::invalid_argument
    // for a negative offset or count.
    Util::IAsyncResult* BeginRead(char* data, int32_t offset, int32_t count,
                                  Util::AsyncCallback callback, void* state,
                                  void* context) override;
    // Waits for the read, gives up the caller's reference on its record (also
    // when it failed), rethrows its failure ("Pipe is closed by other end"
    // when the peer closed its end), and returns the bytes read.
    int32_t EndRead(Util::IAsyncResult* result) override;

    // BeginWrite, then EndWrite.
    void Write(const char* data, int32_t offset, int32_t count) override;
    // As BeginRead, with WriteFile ("WriteFile failed. ec:...").
    Util::IAsyncResult* BeginWrite(const char* data, int32_t offset, int32_t count,
                                   Util::AsyncCallback callback, void* state,
                                   void* context) override;
    // As EndRead, without a count.
    void EndWrite(Util::IAsyncResult* result) override;

    // The client's connect time-out in milliseconds.
    int GetConnectTimeout() const { return connectTimeoutMs_; }

    // The completion routine bound to every pipe handle: finds the record of
    // the finished operation and ends it with its kind's completion function.
    // Lets no exception escape.
    static void WINAPI OnIoCompleted(DWORD status, DWORD bytes, LPOVERLAPPED overlapped);

    // Test seams: the calls through which a client's connect waits for the
    // pipe and a server's connect waits for its client (null: the system's
    // WaitNamedPipeA and ConnectNamedPipe). Each returns the one it replaces.
    typedef BOOL(WINAPI* WaitNamedPipeFunction)(LPCSTR name, DWORD timeoutMs);
    typedef BOOL(WINAPI* ConnectNamedPipeFunction)(HANDLE pipe, LPOVERLAPPED overlapped);
    static WaitNamedPipeFunction SetWaitNamedPipeForTest(WaitNamedPipeFunction function);
    static ConnectNamedPipeFunction SetConnectNamedPipeForTest(ConnectNamedPipeFunction function);

private:
    struct ConnectContext;

    Util::IAsyncResult* BeginOpen(Util::AsyncCallback callback, void* state, void* context,
                                  int timeoutMs);
    Util::IAsyncResult* BeginListen(Util::AsyncCallback callback, void* state, void* context);
    void ClaimUse();

    // The client's connect worker and its phases.
    static DWORD WINAPI ConnectWorker(void* context);
    void RunConnect(const ConnectContext& context);
    HANDLE OpenWithin(const std::string& fullName, const ConnectContext& context, HANDLE abort);
    void SetUpClientHandle(HANDLE handle);
    void PublishClientHandle(HANDLE handle, HANDLE abort);
    void RetireAbortEvent();

    // The server's phases.
    HANDLE CreateServerInstance(const std::string& fullName);
    DWORD PublishAndListen(HANDLE handle, _PIPEOVERLAPPED* record, bool* connectedAtOnce);

    // Reads and writes.
    _PIPEOVERLAPPED* StartTransfer(PipeOperation operation, char* buffer, int32_t offset,
                                   int32_t count, Util::AsyncCallback callback, void* state,
                                   void* context);
    void ReplaceHandle(HANDLE handle);

    // The completion functions, one per operation kind.
    static void OnListenCompleted(_PIPEOVERLAPPED* record, DWORD status);
    static void OnReadCompleted(_PIPEOVERLAPPED* record, DWORD status, DWORD bytes);
    static void OnWriteCompleted(_PIPEOVERLAPPED* record, DWORD status, DWORD bytes);
    static void FinishOperation(_PIPEOVERLAPPED* record, DWORD status);

    const std::string displayName_;
    const std::string pipeName_;
    const int32_t messageMode_;
    const bool isServer_;
    const bool useNullDacl_;
    const std::string securityDescriptor_;
    // 0 until the first BeginConnect, then 1 for good; set by compare-and-swap.
    std::atomic<int32_t> inUse_;
    // Written under lock_; read without it.
    std::atomic<bool> connected_;
    // Guarded by lock_ (reads and writes start under it, so that Close cannot
    // close the handle under them). INVALID_HANDLE_VALUE when none.
    HANDLE pipeHandle_;
    // Guarded by lock_: made by BeginOpen, signalled only by Close, taken out
    // and closed only by the connect worker. INVALID_HANDLE_VALUE when no
    // client connect runs.
    HANDLE abortEvent_;
    const int32_t connectTimeoutMs_;
    // Guards pipeHandle_, abortEvent_ and the writes of connected_. Never held
    // while user code runs or while a call blocks.
    Util::CriticalSection lock_;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
