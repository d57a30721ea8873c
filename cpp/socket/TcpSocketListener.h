// A listening TCP socket that hands out accepted peers.
//
// In overlapped mode the listening socket is bound to the system's
// I/O-completion threads and every accept is an AcceptEx; in BSD mode it is
// non-blocking and every accept is queued on the socket selector, which
// accepts when the socket is readable. The server role of TcpSocket makes one
// with backlog 1, takes one peer from it and closes it.
#ifndef VANTREL_SOCKET_TCPSOCKETLISTENER_H
#define VANTREL_SOCKET_TCPSOCKETLISTENER_H

#include <winsock2.h>
#include <windows.h>

#include <socket/SocketOverlappedPool.h>

#include <util/AsyncResult.h>
#include <util/Platform.h>
#include <util/RefCountedObject.h>

#include <cstdint>
#include <string>

namespace Vantrel {
namespace Messaging {

class BsdSocketSelector;

class TcpSocketListener : public Util::RefCountedObject {
public:
    // Stores the arguments (an empty host means every local address) and
    // starts Winsock (StartWinsock, whose failure it throws). Opens no socket.
    TcpSocketListener(const std::string& host, int32_t port, int32_t backlog, bool bsdMode);
    // Closes the listener.
    ~TcpSocketListener() override;

    // Resolves the host and opens the listening socket for the mode. Throws
    // the resolver's failure or the socket error text of the step that
    // failed; a socket made so far stays in the listener until Close.
    void Listen();

    // Starts one accept. Throws "TcpSocketListener is not listening" before
    // Listen and after Close, or the error text of a step that failed (the
    // record is then back in its pool). The accept completes on an
    // I/O-completion thread (overlapped) or a thread-pool thread (BSD), where
    // callback runs.
    Util::IAsyncResult* BeginAccept(Util::AsyncCallback callback, void* state, void* context);

    // Waits for the accept, rethrowing its failure, and returns the accepted
    // socket, which the caller then owns; the peer's address buffer (64 bytes
    // in overlapped mode, 16 in BSD mode, freed with delete[]) goes to
    // *addressBuffer when it is not null, else it is freed. Gives up the
    // caller's reference on the record, also when it throws.
    SOCKET EndAccept(Util::IAsyncResult* result, char** addressBuffer);

    // Closes for good: BeginAccept fails from now on; a queued BSD accept
    // fails with "socket removed", a pending overlapped accept with the
    // "Socket io failed." text.
    void Close();

    // The completion routine bound to overlapped listening sockets.
    static void CALLBACK OnIoCompleted(DWORD status, DWORD bytes, OVERLAPPED* overlapped);

private:
    void ListenOverlapped(const sockaddr_in& address);
    void ListenBsd(const sockaddr_in& address);
    // Under lock_: a new socket replaces any earlier one.
    void SetSocket(SOCKET socket);
    // Under lock_.
    Util::IAsyncResult* BeginAcceptOverlapped(Util::AsyncCallback callback, void* state,
                                              void* context);
    Util::IAsyncResult* BeginAcceptBsd(Util::AsyncCallback callback, void* state, void* context);
    // The accept kind's completion.
    static void CompleteAccept(_SOCKETOVERLAPPED* record, uint32_t status, DWORD bytes);

    const std::string host_;
    const int32_t port_;
    const int32_t backlog_;
    const bool bsdMode_;
    BsdSocketSelector* const selector_;
    // Lock order: before the selector's lock.
    Util::CriticalSection lock_;
    bool closed_;    // guarded by lock_
    SOCKET socket_;  // guarded by lock_; INVALID_SOCKET until Listen and after Close
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
