// The one select thread of the process, which serves every non-blocking
// (BSD-mode) socket and listener.
//
// Operations that cannot finish at once (reads, writes, connects, accepts) are
// queued per socket; the thread waits in select for the sockets to become
// ready, performs the operations under the selector's lock and hands every
// finished operation to a thread-pool work item that completes it, so no user
// code ever runs on the select thread. Made once by StartWinsock and never
// destroyed: its thread runs until the process ends.
#ifndef VANTREL_SOCKET_BSDSOCKETSELECTOR_H
#define VANTREL_SOCKET_BSDSOCKETSELECTOR_H

#include <winsock2.h>
#include <windows.h>

#include <socket/SocketOverlappedPool.h>

#include <util/Platform.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace Vantrel {
namespace Messaging {

class BsdSocketSelector {
public:
    // Sockets that may have entries at one time.
    static const int kMaxSockets = 64;

    // Starts the select thread. Throws the "Failed to create select thread."
    // text when it cannot be started.
    BsdSocketSelector();
    // Never destroyed: sockets of any thread may still use it at exit.
    ~BsdSocketSelector() = delete;
    BsdSocketSelector(const BsdSocketSelector&) = delete;
    BsdSocketSelector& operator=(const BsdSocketSelector&) = delete;

    // Queues operation (kinds read and accept behind the socket's earlier
    // reads, write and connect behind its writes) and wakes the thread. The
    // operation stands for the two references its Begin operation holds on
    // the record (the caller's and the in-flight one); every failure gives
    // both up, so the record is back in its pool, and throws
    // std::runtime_error: "Invalid argument - sock" for INVALID_SOCKET, "Max
    // limit of 64 sockets are allowed." for a new socket while 64 have
    // entries, "Invalid SockIoKind" for any other kind.
    void Add(SOCKET socket, SocketAsyncResult* operation);

    // Takes the socket's entry out and fails every queued operation with
    // "socket removed" (one already failed keeps its own failure), each
    // completed by a work item. Nothing happens without an entry.
    void Remove(SOCKET socket);

    // True when the socket has no entry or no queued write or connect.
    bool IsIdle(SOCKET socket);

    // Test seams: sockets that have entries; the select thread's id; whether
    // the thread is inside select; how many selects ended by their time-out.
    int GetSocketCount();
    uint32_t GetThreadId() const { return threadId_; }
    bool IsSelecting() const { return selecting_.load(); }
    int GetSelectTimeouts() const { return selectTimeouts_.load(); }

private:
    struct Entry {
        SOCKET socket;
        std::deque<SocketAsyncResult*> readQueue;   // kinds read and accept
        std::deque<SocketAsyncResult*> writeQueue;  // kinds write and connect
    };
    // Room for every registered socket and the wake-up socket: Winsock's own
    // fd_set holds only 64, and select reads fd_count entries of any such set.
    struct DescriptorSet {
        u_int fd_count;
        SOCKET fd_array[kMaxSockets + 1];
    };
    enum SetKind { kReadSet, kWriteSet, kExceptionSet };

    static DWORD WINAPI ThreadMain(void* selector);
    void Run();
    // Under lock_: fills the sets from the entries and adds the wake-up
    // socket (made when there is none); false when no operation is queued.
    bool BuildSets(DescriptorSet* readSet, DescriptorSet* writeSet, DescriptorSet* exceptionSet,
                   SOCKET* wakeSocket);
    void OnSelectFailed(int error);
    void WaitForWake(DWORD timeoutMs);
    void Dispatch(const DescriptorSet& set, SetKind kind, SOCKET wakeSocket);
    // Under lock_, one per queue kind: performs the head operations of the
    // ready socket and queues the completion of each one that finished.
    void DispatchRead(Entry* entry);
    void DispatchAccept(Entry* entry);
    void DispatchWrite(Entry* entry);
    void DispatchException(SOCKET socket);
    // Under lock_: ends a select that is under way by closing the wake-up
    // socket it waits on, so that select fails at once with WSAENOTSOCK and
    // the next pass sees the new operation. Add closes it itself: an APC
    // queued to the thread would not do, since Wine's select waits without
    // running APCs.
    void InterruptSelect();
    // Fails every queued operation of entry with text (one already failed
    // keeps its own failure) and queues its completion.
    void FailAll(Entry* entry, const std::string& text);

    bool stop_;  // never set: the thread runs until the process ends
    // Lock order: a TcpSocket's or listener's lock before this one, never
    // the other way.
    Util::CriticalSection lock_;
    std::map<SOCKET, Entry> entries_;  // guarded by lock_
    HANDLE wakeEvent_;                 // manual reset; set by Add and Remove
    HANDLE stoppedEvent_;              // set when the thread ends
    HANDLE thread_;
    DWORD threadId_;
    SOCKET wakeSocket_;                // guarded by lock_; INVALID_SOCKET when none
    std::atomic<bool> selecting_;      // written under lock_; the thread is in select
    std::atomic<int> selectTimeouts_;
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
