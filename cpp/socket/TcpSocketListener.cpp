// The listening socket: its two modes and their accepts.
#include <socket/TcpSocketListener.h>

#include <socket/BsdSocketSelector.h>
#include <socket/TcpSocket.h>

#include <messaging/MessagingUtil.h>

#include <util/CriticalSectionLock.h>
#include <util/LogHook.h>

#include <mswsock.h>

#include <stdexcept>
#include <string>

namespace Vantrel {
namespace Messaging {

namespace {

// Opens a listening socket in one of two modes and turns each accept into an async result on a
// pooled record. Overlapped accepts finish through OnIoCompleted and CompleteAccept, while BSD
// accepts are handed to the selector, which finishes them. EndAccept then takes the accepted
// socket out of the record. A started accept has two references on its record: the caller's, which
// EndAccept drops, and one for the operation. lock_ keeps starting an accept and closing the
// socket apart.
const char kSourcePath[] = "cpp\\socket\\TcpSocketListener";
const int kBufferSize = 1048576;
// AcceptEx needs 16 bytes beyond each address: 16 + 16 = 32, and 2 * 32 = 64 for the local and
// remote address together.
const int kAcceptAddressLength = sizeof(sockaddr_in) + 16;
const int kAcceptBufferSize = 2 * kAcceptAddressLength;

// Reads WSAGetLastError itself, so call it right after the failing call, before another socket
// call can replace the error.
std::runtime_error SocketError(const char* message, int line) {
    return std::runtime_error(
        FormatSocketError(message, static_cast<uint32_t>(WSAGetLastError()), kSourcePath, line));
}

void LogSocketError(const char* message, int line) {
    Util::gLogHook(
        FormatSocketError(message, static_cast<uint32_t>(WSAGetLastError()), kSourcePath, line)
            .c_str());
}

}  // namespace

TcpSocketListener::TcpSocketListener(const std::string& host, int32_t port, int32_t backlog,
                                     bool bsdMode)
    : host_(host),
      port_(port),
      backlog_(backlog),
      bsdMode_(bsdMode),
      selector_(StartWinsock()),
      closed_(false),
      socket_(INVALID_SOCKET) {}

TcpSocketListener::~TcpSocketListener() { Close(); }

void TcpSocketListener::Listen() {
    sockaddr_in address;
    // Resolved before lock_ is taken, so that a slow name lookup does not hold up BeginAccept or
    // Close.
    ResolveAddress(host_.c_str(), static_cast<uint16_t>(port_), &address);
    Util::CriticalSectionLock lock(&lock_);
    if (bsdMode_) {
        ListenBsd(address);
    } else {
        ListenOverlapped(address);
    }
}

void TcpSocketListener::SetSocket(SOCKET socket) {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = socket;
}

void TcpSocketListener::ListenOverlapped(const sockaddr_in& address) {
    SOCKET listening = WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (listening == INVALID_SOCKET) throw SocketError("Failed to create listen socket.", 110);
    // Stored before bind, so that Close can still close the handle when a later step throws.
    SetSocket(listening);
    if (bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        throw SocketError("Failed to bind listen socket.", 113);
    }
    // Must precede the first AcceptEx: completions on this socket reach OnIoCompleted through this
    // binding.
    if (!BindIoCompletionCallback(reinterpret_cast<HANDLE>(listening),
                                  &TcpSocketListener::OnIoCompleted, 0)) {
        throw SocketError("Failed to bind iocp for listen socket.", 116);
    }
    if (listen(listening, backlog_) != 0) throw SocketError("Failed to listen.", 120);
}

void TcpSocketListener::ListenBsd(const sockaddr_in& address) {
    SOCKET listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listening == INVALID_SOCKET) throw SocketError("Failed to create listen socket.", 128);
    SetSocket(listening);
    if (bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        throw SocketError("Failed to bind listen socket.", 131);
    }
    // A connection that select reported can be gone before accept runs; a blocking accept would
    // then stall the selector's thread and its other sockets.
    u_long nonBlocking = 1;
    if (ioctlsocket(listening, FIONBIO, &nonBlocking) != 0) {
        throw SocketError("Failed to set listen socket non-blocking.", 135);
    }
    // Accepted sockets inherit these 1 MiB buffers, so they are set before listen. A refusal is
    // only logged and listening goes on with the sizes in force.
    int size = kBufferSize;
    if (setsockopt(listening, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size),
                   sizeof(size)) != 0) {
        LogSocketError("Failed to set sndbuf size", 139);
    }
    if (setsockopt(listening, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size),
                   sizeof(size)) != 0) {
        LogSocketError("Failed to set rcvbuf size", 143);
    }
    if (listen(listening, backlog_) != 0) throw SocketError("Failed to listen.", 147);
}

Util::IAsyncResult* TcpSocketListener::BeginAccept(Util::AsyncCallback callback, void* state,
                                                   void* context) {
    // Held until the accept is started, so that Close cannot take the socket away between the
    // check and its use.
    Util::CriticalSectionLock lock(&lock_);
    if (closed_ || socket_ == INVALID_SOCKET) {
        throw std::runtime_error("TcpSocketListener is not listening");
    }
    return bsdMode_ ? BeginAcceptBsd(callback, state, context)
                    : BeginAcceptOverlapped(callback, state, context);
}

Util::IAsyncResult* TcpSocketListener::BeginAcceptOverlapped(Util::AsyncCallback callback,
                                                             void* state, void* context) {
    LPFN_ACCEPTEX acceptEx = nullptr;
    GUID id = WSAID_ACCEPTEX;
    DWORD returned = 0;
    if (WSAIoctl(socket_, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof(id), &acceptEx,
                 sizeof(acceptEx), &returned, nullptr, nullptr) != 0) {
        throw SocketError("Failed to get socket func.", 261);
    }
    // AcceptEx does not create the peer's socket; it needs an unconnected one made beforehand.
    SOCKET peer = WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (peer == INVALID_SOCKET) throw SocketError("Failed to create accept socket", 160);
    _SOCKETOVERLAPPED* record = nullptr;
    try {
        record = gSocketOverlappedPool.AllocateFor(this, SockIoAccept, callback, state, context);
    } catch (...) {
        // No record owns the peer yet, so it is closed here.
        closesocket(peer);
        throw;
    }
    // From here the record owns the prepared socket and the address buffer.
    SocketAsyncResult* result = record->GetResult();
    result->socket = peer;
    result->data = new char[kAcceptBufferSize];
    result->size = kAcceptBufferSize;
    record->AddRef();  // the operation in flight
    DWORD received = 0;
    // The 0 asks for no initial data, so the accept completes on connection, not on the peer's
    // first bytes. FALSE with WSA_IO_PENDING is a normal start. An immediate success is also
    // reported to OnIoCompleted, so nothing is completed here.
    if (!acceptEx(socket_, peer, result->data, 0, kAcceptAddressLength, kAcceptAddressLength,
                  &received, &record->overlapped) &&
        WSAGetLastError() != WSA_IO_PENDING) {
        // Built before Abandon, whose clean-up could change the thread's last socket error.
        std::runtime_error failure = SocketError("AcceptEx failed.", 201);
        record->Abandon();
        throw failure;
    }
    return result;
}

Util::IAsyncResult* TcpSocketListener::BeginAcceptBsd(Util::AsyncCallback callback, void* state,
                                                      void* context) {
    _SOCKETOVERLAPPED* record =
        gSocketOverlappedPool.AllocateFor(this, SockIoAccept, callback, state, context);
    record->AddRef();  // the operation in flight
    // When Add refuses the operation it puts the record back in its pool itself, so nothing is
    // undone here.
    selector_->Add(socket_, record->GetResult());
    return record->GetResult();
}

SOCKET TcpSocketListener::EndAccept(Util::IAsyncResult* result, char** addressBuffer) {
    SocketAsyncResult* accept = static_cast<SocketAsyncResult*>(result);
    // Drops the caller's reference on every way out, including a throw from EndSocketIo.
    Util::ScopedRelease release(accept->owner);
    accept->EndSocketIo(Util::kInfiniteWait);
    SOCKET peer = accept->socket;
    // Cleared because the record would otherwise close the socket and free the buffer on its way
    // back to the pool.
    accept->socket = INVALID_SOCKET;
    char* address = accept->data;
    accept->data = nullptr;
    accept->size = 0;
    if (addressBuffer != nullptr) {
        *addressBuffer = address;
    } else {
        delete[] address;
    }
    if (!bsdMode_) {
        SOCKET listening;
        {
            Util::CriticalSectionLock lock(&lock_);
            listening = socket_;
        }
        // Until this is set, getsockname, getpeername and shutdown do not work on a socket from
        // AcceptEx. A failure is logged and the peer is still returned.
        if (setsockopt(peer, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                       reinterpret_cast<const char*>(&listening), sizeof(listening)) != 0) {
            LogSocketError("Failed to set SO_UPDATE_ACCEPT_CONTEXT", 99);
        }
    }
    return peer;
}

void TcpSocketListener::Close() {
    SOCKET listening;
    {
        // The first Close takes the handle; a later one, such as the destructor's, finds
        // INVALID_SOCKET and returns.
        Util::CriticalSectionLock lock(&lock_);
        closed_ = true;
        listening = socket_;
        socket_ = INVALID_SOCKET;
    }
    if (listening == INVALID_SOCKET) return;
    // Done before closesocket, so that the selector lets go of the handle while it still names
    // this socket.
    if (bsdMode_) selector_->Remove(listening);
    closesocket(listening);
}

void CALLBACK TcpSocketListener::OnIoCompleted(DWORD status, DWORD bytes, OVERLAPPED* overlapped) {
    _SOCKETOVERLAPPED* record = _SOCKETOVERLAPPED::FromOverlapped(overlapped);
    if (record == nullptr) {
        Util::gLogHook("Ignore Invalid OVERLAPPED");
        return;
    }
    CompleteAccept(record, status, bytes);  // a listener starts accepts only
}

void TcpSocketListener::CompleteAccept(_SOCKETOVERLAPPED* record, uint32_t status, DWORD bytes) {
    // A failed accept keeps its prepared socket and address buffer in the
    // record, which frees them when it goes back to its pool.
    record->result.bytesTransferred = static_cast<int32_t>(bytes);
    // Comes last: finishing can wake EndAccept and run the callback, so the byte count must
    // already be in place.
    record->FinishWithStatus(status, kSourcePath, 243);
}

}  // namespace Messaging
}  // namespace Vantrel
