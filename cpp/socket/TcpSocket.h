// The TCP transport stream: one TCP connection as a client that connects to a
// host and port, or as a server that listens on them and takes exactly one
// peer.
//
// Two modes, fixed at construction:
//   overlapped: an overlapped socket bound to the system's I/O-completion
//       threads; ConnectEx, WSARecv, WSASend and (for the server) AcceptEx;
//       completions and callbacks run on I/O-completion threads;
//   BSD: a non-blocking socket whose connects, reads, writes and accepts
//       that cannot finish at once are queued on the process's one socket
//       selector; they complete on thread-pool threads. A connect that
//       succeeds at once and a write sent whole at once complete on the
//       caller's thread.
// Every Begin operation returns the result embedded in its operation record;
// the End operation waits for it without limit, rethrows its failure and gives
// the record back. A caller that passes a callback which ends the operation
// must not touch the returned result afterwards: the operation may have ended
// before Begin returns.
#ifndef VANTREL_SOCKET_TCPSOCKET_H
#define VANTREL_SOCKET_TCPSOCKET_H

#include <winsock2.h>
#include <windows.h>

#include <socket/SocketOverlappedPool.h>

#include <messaging/IStream.h>

#include <util/AsyncResult.h>
#include <util/Platform.h>
#include <util/RefCountedObject.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <list>
#include <string>

namespace Vantrel {
namespace Messaging {

class BsdSocketSelector;
class TcpSocket;
class TcpSocketListener;

// Starts Winsock 2.2 and makes the process's socket selector, on the first
// call of the process; every TcpSocket and TcpSocketListener constructor calls
// it. Logs "Start winsock." and "Using BSD API." once. A caller that comes
// while the start runs waits for it; every later caller gets the same outcome:
// the selector, or the first start's failure rethrown (the "WSAStartup
// failed." text, or the selector's). A failed start is not tried again.
BsdSocketSelector* StartWinsock();

// The once-only start behind StartWinsock, with its two steps as functions so
// that a test can watch them and make them fail.
class WinsockStart {
public:
    // 0, or the error code WSAStartup returned.
    typedef int (*StartupFunction)();
    // The process's selector; may throw.
    typedef BsdSocketSelector* (*SelectorFunction)();

    WinsockStart(StartupFunction startup, SelectorFunction makeSelector);
    WinsockStart(const WinsockStart&) = delete;
    WinsockStart& operator=(const WinsockStart&) = delete;

    // The first call runs the start; the others wait for it and get its
    // outcome.
    BsdSocketSelector* Get();

private:
    const StartupFunction startup_;
    const SelectorFunction makeSelector_;
    Util::CriticalSection lock_;
    bool started_;                 // guarded by lock_
    BsdSocketSelector* selector_;  // guarded by lock_
    std::exception_ptr failure_;   // guarded by lock_
};

// Makes the operation records of one socket.
class ISocketOverlappedFactory : public virtual Util::IRefCountedObject {
public:
    // A new record holding a reference on the socket, with one reference for
    // the caller.
    virtual _SOCKETOVERLAPPED* CreateOverlapped() = 0;

protected:
    ~ISocketOverlappedFactory() = default;
};

// The record factory of one TcpSocket; records come from
// gSocketOverlappedPool.
class SocketOverlappedFactory : public ISocketOverlappedFactory, public Util::RefCountedObject {
public:
    // socket is not owned: the socket owns the factory.
    explicit SocketOverlappedFactory(TcpSocket* socket);
    _SOCKETOVERLAPPED* CreateOverlapped() override;

private:
    TcpSocket* const socket_;
};

class TcpSocket : public IStream, public Util::RefCountedObject {
public:
    // host: a name or dotted address (empty: any local address, for a
    // server). Builds the display name "[tcp][host:port][client]" (or
    // "[server]") and starts Winsock (StartWinsock, whose failure it throws).
    // Opens no socket.
    TcpSocket(const std::string& host, int32_t port, bool isServer, bool bsdMode);
    // A socket still open is taken off the selector and closed; a listener
    // still held is closed.
    ~TcpSocket() override;

    // The display name; after connecting, "[tcp][<local address>:<port> -
    // <peer address>:<port>][client]" (or "[server]"). Every text it has
    // handed out stays valid for the socket's life.
    const char* GetName() override;
    bool IsConnected() override;

    // The client connects; the server listens and takes one peer. Only once
    // per socket: a second call, or one after Close, throws "Socket already
    // in use." (client) or "socket is already in use." (server). Failures
    // before the start are thrown here; later ones by EndConnect.
    Util::IAsyncResult* BeginConnect(Util::AsyncCallback callback, void* state,
                                     void* context) override;
    // Waits, rethrows the failure, marks the socket connected (unless it was
    // closed meanwhile) and updates the display name.
    void EndConnect(Util::IAsyncResult* result) override;
    // BeginConnect and its wait, without the display-name update (and, for
    // an overlapped client, without the connect-context update).
    void Connect() override;

    // Closes for good: connected no more, the socket shut down for sending,
    // taken off the selector (BSD: its queued operations fail with "socket
    // removed") and closed (overlapped: its pending operations fail with the
    // "Socket io failed." text), a server's listener closed. From any thread.
    void Close() override;

    // Reads and writes need a connected socket ("socket is not connected."
    // otherwise). A read that completes with 0 bytes (overlapped) or fails
    // with "the socket has been gracefully closed." (BSD) means the peer
    // ended the stream. Writes leave in the order they were begun.
    int32_t Read(char* data, int32_t offset, int32_t count) override;
    Util::IAsyncResult* BeginRead(char* data, int32_t offset, int32_t count,
                                  Util::AsyncCallback callback, void* state,
                                  void* context) override;
    int32_t EndRead(Util::IAsyncResult* result) override;
    void Write(const char* data, int32_t offset, int32_t count) override;
    Util::IAsyncResult* BeginWrite(const char* data, int32_t offset, int32_t count,
                                   Util::AsyncCallback callback, void* state,
                                   void* context) override;
    void EndWrite(Util::IAsyncResult* result) override;

    // A new operation record for this socket (see ISocketOverlappedFactory).
    virtual _SOCKETOVERLAPPED* CreateOverlapped();

    // Names the socket after its two ends; false (the name unchanged) without
    // a socket or when an end cannot be read (logged).
    virtual bool UpdateName();

    // The completion routine bound to overlapped sockets.
    static void CALLBACK OnIoCompleted(DWORD status, DWORD bytes, OVERLAPPED* overlapped);

private:
    // Takes the object into use for good; throws inUseText when it was
    // already taken (by an earlier connect or by Close).
    void ClaimUse(const char* inUseText);
    _SOCKETOVERLAPPED* TakeRecord(SockIoKind kind, Util::AsyncCallback callback, void* state,
                                  void* context);

    // Under lock_: the client's connect in each mode, and the server's.
    Util::IAsyncResult* BeginConnectIocp(const sockaddr_in& peer, Util::AsyncCallback callback,
                                         void* state, void* context);
    Util::IAsyncResult* BeginConnectBsd(const sockaddr_in& peer, Util::AsyncCallback callback,
                                        void* state, void* context, bool* connectedAtOnce);
    Util::IAsyncResult* BeginAcceptPeer(Util::AsyncCallback callback, void* state, void* context);
    // Under lock_: a new client socket, stored in socket_ and bound to
    // 0.0.0.0 port 0, failing with the given lines' texts.
    SOCKET CreateClientSocket(int createLine, int bindLine);
    void SetBufferSizes(int sndbufLine, int rcvbufLine);

    // The accept handler of the server: takes the peer from the listener,
    // closes the listener, then ends the server's connect.
    static void OnPeerAccepted(Util::IAsyncResult* accept);
    std::exception_ptr TakeAcceptedPeer(Util::IAsyncResult* accept);
    // Closes and releases the listener, when this call is the one that takes
    // it (Close and the accept handler both try; exactly one succeeds).
    void ReleaseListener();

    // Under lock_: the stream's reads and writes in each mode.
    Util::IAsyncResult* BeginReadIocp(char* data, int32_t count, Util::AsyncCallback callback,
                                      void* state, void* context);
    Util::IAsyncResult* BeginReadBsd(char* data, int32_t count, Util::AsyncCallback callback,
                                     void* state, void* context);
    Util::IAsyncResult* BeginWriteIocp(const char* data, int32_t count,
                                       Util::AsyncCallback callback, void* state, void* context);
    Util::IAsyncResult* BeginWriteBsd(const char* data, int32_t count,
                                      Util::AsyncCallback callback, void* state, void* context,
                                      bool* sentAtOnce);
    // Under lock_: throws "socket is not connected." unless connected.
    void RequireConnected() const;

    void MarkConnected();
    void UpdateConnectContext();
    void SetName(const std::string& name);

    // One completion function per kind of overlapped operation.
    static void CompleteConnect(_SOCKETOVERLAPPED* record, uint32_t status);
    static void CompleteRead(_SOCKETOVERLAPPED* record, uint32_t status, DWORD bytes);
    static void CompleteWrite(_SOCKETOVERLAPPED* record, uint32_t status, DWORD bytes);

    const std::string host_;
    const int32_t port_;
    const bool isServer_;
    const bool bsdMode_;
    BsdSocketSelector* const selector_;
    std::atomic<int32_t> inUse_;
    std::atomic<bool> connected_;     // written under lock_
    // Guards the members below; also orders BSD-mode writes. Lock order:
    // before the selector's lock.
    Util::CriticalSection lock_;
    bool closed_;                     // guarded by lock_; Close was called
    SOCKET socket_;                   // guarded by lock_
    bool writeQueued_;                // guarded by lock_; a BSD write waits in the selector
    char* addressBuffer_;             // guarded by lock_; the accepted peer's address
    std::list<std::string> names_;    // guarded by lock_; every name given out, kept until death
    std::atomic<const char*> name_;   // the newest of names_
    // Owned while a server waits for its peer; taken by exchange.
    std::atomic<TcpSocketListener*> listener_;
    SocketOverlappedFactory* factory_;  // one reference, owned
};

}  // namespace Messaging
}  // namespace Vantrel

#endif
