// The TCP stream: Winsock start, connects, the server's one accept, reads,
// writes, names and the overlapped completions.
#include <socket/TcpSocket.h>

#include <socket/BsdSocketSelector.h>
#include <socket/TcpSocketListener.h>

#include <messaging/MessagingUtil.h>

#include <util/CriticalSectionLock.h>
#include <util/LogHook.h>

#include <mswsock.h>

#include <stdexcept>
#include <string>

namespace Vantrel {
namespace Messaging {

namespace {

// Passed to FormatSocketError as the source path of each error text built in the helpers below,
// and to FinishWithStatus by the completion functions.
const char kSourcePath[] = "cpp\\socket\\TcpSocket";
// 1 MiB (1024 * 1024), asked for both the send and the receive buffer of a client socket.
const int kBufferSize = 1048576;

// Takes the code as an argument because failures report it in different ways: WSAStartup returns
// it, Winsock calls leave it in WSAGetLastError, and system calls leave it in GetLastError.
std::runtime_error ErrorText(const char* message, uint32_t code, int line) {
    return std::runtime_error(FormatSocketError(message, code, kSourcePath, line));
}

// The text of a failed Winsock call.
std::runtime_error SocketError(const char* message, int line) {
    // Call this straight after the failed call, since another API call in between may replace the
    // thread's last error.
    return ErrorText(message, static_cast<uint32_t>(WSAGetLastError()), line);
}

// The text of a failed system call outside Winsock.
std::runtime_error SystemError(const char* message, int line) {
    return ErrorText(message, GetLastError(), line);
}

// For failures the socket can live with, such as a refused buffer size or an unreadable address:
// the text is logged and the caller carries on or returns false instead of throwing.
void LogSocketError(const char* message, int line) {
    Util::gLogHook(
        FormatSocketError(message, static_cast<uint32_t>(WSAGetLastError()), kSourcePath, line)
            .c_str());
}

int StartWinsock22() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
}

BsdSocketSelector* MakeSelector() { return new BsdSocketSelector; }

const char* RoleText(bool isServer) { return isServer ? "[server]" : "[client]"; }

// "a.b.c.d:port" of an IPv4 end.
std::string EndText(const sockaddr_in& address) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address.sin_addr);
    // The port does need ntohs: port 80 is stored as the bytes 0 and 80, which a little-endian
    // machine would read as 20480.
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]) + ":" +
           std::to_string(ntohs(address.sin_port));
}

}  // namespace

BsdSocketSelector* StartWinsock() {
    // A function-local static is constructed once even when several threads arrive together. It
    // only stores the two functions; the start itself runs in Get, under that object's lock.
    static WinsockStart start(&StartWinsock22, &MakeSelector);
    return start.Get();
}

WinsockStart::WinsockStart(StartupFunction startup, SelectorFunction makeSelector)
    : startup_(startup), makeSelector_(makeSelector), started_(false), selector_(nullptr) {}

BsdSocketSelector* WinsockStart::Get() {
    // Held through the whole start, so a caller that arrives meanwhile blocks here and then finds
    // started_ set and the outcome stored.
    Util::CriticalSectionLock lock(&lock_);
    if (!started_) {
        // Set before the attempt, so a start that throws still counts as done and later calls go
        // straight to the stored failure.
        started_ = true;
        try {
            Util::gLogHook("Start winsock.");
            int code = startup_();
            // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before
            // Winsock has started.
            if (code != 0) throw ErrorText("WSAStartup failed.", static_cast<uint32_t>(code), 55);
            Util::gLogHook("Using BSD API.");
            selector_ = makeSelector_();
        } catch (...) {
            // Kept rather than let through, so the first caller and all later ones leave by the
            // same rethrow below.
            failure_ = std::current_exception();
        }
    }
    if (failure_) std::rethrow_exception(failure_);
    return selector_;
}

SocketOverlappedFactory::SocketOverlappedFactory(TcpSocket* socket) : socket_(socket) {}

_SOCKETOVERLAPPED* SocketOverlappedFactory::CreateOverlapped() {
    // The record starts with no kind and no callback; TakeRecord fills both in before the
    // operation is started.
    return gSocketOverlappedPool.AllocateFor(socket_, SockIoNone, nullptr, nullptr, nullptr);
}

TcpSocket::TcpSocket(const std::string& host, int32_t port, bool isServer, bool bsdMode)
    : host_(host),
      port_(port),
      isServer_(isServer),
      bsdMode_(bsdMode),
      selector_(StartWinsock()),
      inUse_(0),
      connected_(false),
      closed_(false),
      socket_(INVALID_SOCKET),
      writeQueued_(false),
      addressBuffer_(nullptr),
      name_(nullptr),
      listener_(nullptr),
      factory_(nullptr) {
    // Gives name_ a text before the constructor ends, so GetName has a name to return even if the
    // socket never connects.
    SetName("[tcp][" + host + ":" + std::to_string(port) + "]" + RoleText(isServer));
    // The factory keeps a plain pointer back to this socket and takes no reference, so the two do
    // not keep each other alive.
    factory_ = new SocketOverlappedFactory(this);
}

// Each operation record holds a reference on the socket, so no operation can still be using these
// members here and lock_ is not taken.
TcpSocket::~TcpSocket() {
    if (socket_ != INVALID_SOCKET) {
        // Taken off the selector before the close, because Windows may give the same handle value
        // to a new socket as soon as this one is closed.
        if (bsdMode_) selector_->Remove(socket_);
        closesocket(socket_);
    }
    delete[] addressBuffer_;
    ReleaseListener();
    factory_->Release();
}

const char* TcpSocket::GetName() { return name_.load(); }

bool TcpSocket::IsConnected() { return connected_.load(); }

// Moves inUse_ from 0 to 1 in one step, so of two threads connecting at once exactly one goes on.
// Nothing sets it back: after a failed name lookup, for example, the next BeginConnect throws
// inUseText and a new TcpSocket is needed.
void TcpSocket::ClaimUse(const char* inUseText) {
    int32_t unused = 0;
    if (!inUse_.compare_exchange_strong(unused, 1)) throw std::runtime_error(inUseText);
}

_SOCKETOVERLAPPED* TcpSocket::CreateOverlapped() { return factory_->CreateOverlapped(); }

// Common start of the operations. The kind set here is what OnIoCompleted later switches on. The
// returned record carries the caller's reference, which the matching End call releases; each Begin
// adds a second one for the operation itself.
_SOCKETOVERLAPPED* TcpSocket::TakeRecord(SockIoKind kind, Util::AsyncCallback callback,
                                         void* state, void* context) {
    _SOCKETOVERLAPPED* record = CreateOverlapped();
    record->result.kind = kind;
    record->result.SetCallback(callback, state, context);
    return record;
}

Util::IAsyncResult* TcpSocket::BeginConnect(Util::AsyncCallback callback, void* state,
                                            void* context) {
    if (isServer_) return BeginAcceptPeer(callback, state, context);
    const char* inUse = "Socket already in use.";
    ClaimUse(inUse);
    sockaddr_in peer;
    // Resolved before lock_ is taken, so a slow name lookup does not hold up Close.
    ResolveAddress(host_.c_str(), static_cast<uint16_t>(port_), &peer);
    bool connectedAtOnce = false;
    Util::IAsyncResult* result;
    {
        Util::CriticalSectionLock lock(&lock_);
        // Close may have run between ClaimUse and this lock; without the check a socket would be
        // opened that Close has already passed by.
        if (closed_) throw std::runtime_error(inUse);
        if (!bsdMode_) return BeginConnectIocp(peer, callback, state, context);
        result = BeginConnectBsd(peer, callback, state, context, &connectedAtOnce);
    }
    // Finished only after lock_ is released, because finishing can run the caller's callback, and
    // that code should not run under this socket's lock.
    if (connectedAtOnce) static_cast<SocketAsyncResult*>(result)->owner->Finish(nullptr, true);
    return result;
}

SOCKET TcpSocket::CreateClientSocket(int createLine, int bindLine) {
    SOCKET client = WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (client == INVALID_SOCKET) throw SocketError("Failed to create socket", createLine);
    socket_ = client;  // closed by Close or the destructor, whatever fails next
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    // ConnectEx accepts only a bound socket. Port 0 lets the system choose a free local port.
    if (bind(client, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
        throw SocketError("Failed to bind socket", bindLine);
    }
    return client;
}

void TcpSocket::SetBufferSizes(int sndbufLine, int rcvbufLine) {
    // A refused size is only logged, and the connection goes on with the system's own buffer size.
    int size = kBufferSize;
    if (setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size),
                   sizeof(size)) != 0) {
        LogSocketError("Failed to set sndbuf size", sndbufLine);
    }
    if (setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size),
                   sizeof(size)) != 0) {
        LogSocketError("Failed to set rcvbuf size", rcvbufLine);
    }
}

Util::IAsyncResult* TcpSocket::BeginConnectIocp(const sockaddr_in& peer,
                                                Util::AsyncCallback callback, void* state,
                                                void* context) {
    SOCKET client = CreateClientSocket(360, 363);
    SetBufferSizes(367, 371);
    // Must come before ConnectEx is started, so that its completion, and those of later reads and
    // writes, reach OnIoCompleted.
    if (!BindIoCompletionCallback(reinterpret_cast<HANDLE>(client), &TcpSocket::OnIoCompleted, 0)) {
        throw SystemError("Failed to bind iocp for socket", 375);
    }
    LPFN_CONNECTEX connectEx = nullptr;
    // ConnectEx is a Winsock extension whose address is asked from the socket's own provider at
    // run time.
    GUID id = WSAID_CONNECTEX;
    DWORD returned = 0;
    if (WSAIoctl(client, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof(id), &connectEx,
                 sizeof(connectEx), &returned, nullptr, nullptr) != 0) {
        throw SocketError("Failed to get socket func.", 43);
    }
    _SOCKETOVERLAPPED* record = TakeRecord(SockIoConnect, callback, state, context);
    record->AddRef();  // the operation in flight
    if (!connectEx(client, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer), nullptr, 0,
                   nullptr, &record->overlapped) &&
        WSAGetLastError() != WSA_IO_PENDING) {
        // The error is built before Abandon, which could otherwise change the thread's last error.
        // Since this call throws, no End call will come for the record, so it is given up here.
        std::runtime_error failure = SocketError("ConnectEx failed.", 409);
        record->Abandon();
        throw failure;
    }
    return record->GetResult();
}

Util::IAsyncResult* TcpSocket::BeginConnectBsd(const sockaddr_in& peer,
                                               Util::AsyncCallback callback, void* state,
                                               void* context, bool* connectedAtOnce) {
    SOCKET client = CreateClientSocket(583, 586);
    // Set before connect, so that connect returns at once with WSAEWOULDBLOCK instead of blocking
    // while lock_ is held.
    u_long nonBlocking = 1;
    if (ioctlsocket(client, FIONBIO, &nonBlocking) != 0) {
        throw SocketError("Failed to set socket non-blocking.", 590);
    }
    SetBufferSizes(594, 598);
    _SOCKETOVERLAPPED* record = TakeRecord(SockIoConnect, callback, state, context);
    record->result.socket = client;
    record->AddRef();  // the operation in flight
    if (connect(client, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0) {
        // Set now rather than in EndConnect, so a callback run by Finish already sees a connected
        // socket. BeginConnect does the finishing once the lock is released.
        connected_.store(true);
        *connectedAtOnce = true;
        return record->GetResult();
    }
    // WSAEWOULDBLOCK means the connect is under way and goes to the selector; another code is a
    // real failure.
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
        std::runtime_error failure = SocketError("connect failed.", 627);
        record->Abandon();
        throw failure;
    }
    // Added while lock_ is still held. Close removes the socket from the selector under the same
    // lock, so the connect cannot be queued after that removal.
    selector_->Add(client, record->GetResult());
    return record->GetResult();
}

Util::IAsyncResult* TcpSocket::BeginAcceptPeer(Util::AsyncCallback callback, void* state,
                                               void* context) {
    const char* inUse = "socket is already in use.";
    ClaimUse(inUse);
    Util::CriticalSectionLock lock(&lock_);
    if (closed_) throw std::runtime_error(inUse);
    // The holder releases the listener if Listen or TakeRecord throws; from Detach on, listener_
    // owns that reference.
    Util::RefCountedHolder<TcpSocketListener> listener(
        new TcpSocketListener(host_, port_, 1, bsdMode_));
    listener->Listen();
    _SOCKETOVERLAPPED* record = TakeRecord(SockIoAccept, callback, state, context);
    record->AddRef();  // the operation in flight, given up by the accept handler
    TcpSocketListener* held = listener.Detach();
    // Stored before BeginAccept, because the accept handler may run at once and takes the listener
    // out of listener_. Stored later, it would be missed by the handler and stay open after the
    // peer was taken.
    listener_.store(held);
    try {
        // The handler gets this socket as state and the connect's record as context. That record's
        // reference on the socket keeps it alive until the handler runs.
        held->BeginAccept(&TcpSocket::OnPeerAccepted, this, record);
    } catch (...) {
        // If a concurrent Close or the handler has already taken the listener, this does nothing;
        // the exchange inside lets one caller release it.
        ReleaseListener();
        record->Abandon();
        throw;
    }
    return record->GetResult();
}

void TcpSocket::OnPeerAccepted(Util::IAsyncResult* accept) {
    TcpSocket* self = static_cast<TcpSocket*>(accept->GetState());
    _SOCKETOVERLAPPED* outer = static_cast<_SOCKETOVERLAPPED*>(accept->GetContext());
    // Read before TakeAcceptedPeer, because EndAccept ends the accept and its result should not be
    // used afterwards.
    bool completedSynchronously = accept->IsCompletedSynchronously();
    std::exception_ptr failure = self->TakeAcceptedPeer(accept);
    // The listener stops before the server's connect ends: once it has its
    // peer, a second client finds nobody listening.
    self->ReleaseListener();
    outer->Finish(failure, completedSynchronously);  // self may be gone after this
}

// Returns the failure instead of throwing, so OnPeerAccepted can always release the listener and
// finish the connect with either outcome.
std::exception_ptr TcpSocket::TakeAcceptedPeer(Util::IAsyncResult* accept) {
    try {
        SocketAsyncResult* result = static_cast<SocketAsyncResult*>(accept);
        // Taken from the accept's own record, not from listener_, which a concurrent Close may
        // already have emptied.
        TcpSocketListener* listener = static_cast<TcpSocketListener*>(result->owner->ownerObject);
        char* address = nullptr;
        SOCKET peer = listener->EndAccept(accept, &address);
        Util::CriticalSectionLock lock(&lock_);
        // Close came first and found no socket to close. The peer and its address belong to no
        // member yet, so both are freed here.
        if (closed_) {
            closesocket(peer);
            delete[] address;
            throw std::runtime_error("socket is not connected.");
        }
        // From here Close or the destructor closes the peer, also when the completion binding
        // below fails.
        socket_ = peer;
        delete[] addressBuffer_;
        addressBuffer_ = address;
        if (!bsdMode_ &&
            !BindIoCompletionCallback(reinterpret_cast<HANDLE>(peer), &TcpSocket::OnIoCompleted, 0)) {
            throw SystemError("Failed to bind iocp for accept socket", 282);
        }
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

void TcpSocket::ReleaseListener() {
    // The exchange hands the pointer to one caller only, so Close, the accept handler and the
    // destructor may all come here and the listener is still closed and released once.
    TcpSocketListener* listener = listener_.exchange(nullptr);
    if (listener == nullptr) return;
    listener->Close();
    listener->Release();
}

// A failed connect throws out of EndSocketIo, which skips the marking and the new name but still
// releases the record.
void TcpSocket::EndConnect(Util::IAsyncResult* result) {
    SocketAsyncResult* connect = static_cast<SocketAsyncResult*>(result);
    {
        Util::ScopedRelease release(connect->owner);
        connect->EndSocketIo(Util::kInfiniteWait);
        // Comes before UpdateName, since getsockname and getpeername work on a ConnectEx socket
        // only after this option is set.
        if (!isServer_ && !bsdMode_) UpdateConnectContext();
        MarkConnected();
    }
    // Runs after the record and its reference on the socket are given up, so the caller must hold
    // a reference of its own.
    UpdateName();
}

void TcpSocket::Connect() {
    SocketAsyncResult* connect =
        static_cast<SocketAsyncResult*>(BeginConnect(nullptr, nullptr, nullptr));
    Util::ScopedRelease release(connect->owner);
    connect->EndSocketIo(Util::kInfiniteWait);
    MarkConnected();
}

void TcpSocket::MarkConnected() {
    Util::CriticalSectionLock lock(&lock_);
    // Computed under lock_, so a Close that ran between the connect's completion and its End call
    // is not undone: closed_ stays true and the result is false.
    connected_.store(!closed_ && socket_ != INVALID_SOCKET);
}

void TcpSocket::UpdateConnectContext() {
    Util::CriticalSectionLock lock(&lock_);
    if (socket_ == INVALID_SOCKET) return;
    if (setsockopt(socket_, SOL_SOCKET, SO_UPDATE_CONNECT_CONTEXT, nullptr, 0) != 0) {
        LogSocketError("Failed to set SO_UPDATE_CONNECT_CONTEXT", 426);
    }
}

void TcpSocket::Close() {
    // Claims the socket first, so a connect not yet begun fails in ClaimUse; one already past that
    // point is stopped by closed_.
    inUse_.store(1);
    SOCKET open;
    {
        Util::CriticalSectionLock lock(&lock_);
        closed_ = true;
        connected_.store(false);
        open = socket_;
        // Readers of socket_ hold lock_, so after this block no new operation can pick up the
        // handle that is about to be closed. A second Close finds INVALID_SOCKET and skips the
        // shutdown and the close.
        socket_ = INVALID_SOCKET;
        // BSD reads and writes are queued under the same lock, so none can be added for this
        // handle after the removal.
        if (bsdMode_ && open != INVALID_SOCKET) selector_->Remove(open);
    }
    if (open != INVALID_SOCKET) {
        // Tells the peer that no more data will come. The return value is ignored, as the socket
        // may never have connected.
        shutdown(open, SD_SEND);
        closesocket(open);
    }
    // Called without lock_. For a server still waiting for its peer, this ends the listening.
    ReleaseListener();
}

void TcpSocket::RequireConnected() const {
    // A server has its socket_ as soon as the peer is accepted, but connected_ turns true only in
    // EndConnect or Connect, so reads and writes before that throw.
    if (!connected_.load() || socket_ == INVALID_SOCKET) {
        throw std::runtime_error("socket is not connected.");
    }
}

int32_t TcpSocket::Read(char* data, int32_t offset, int32_t count) {
    return EndRead(BeginRead(data, offset, count, nullptr, nullptr, nullptr));
}

// lock_ is held from the check until the operation is started, so Close cannot close the handle in
// between. With offset 4 and count 10 the read may fill data[4] to data[13]. The buffer must stay
// valid until the operation completes.
Util::IAsyncResult* TcpSocket::BeginRead(char* data, int32_t offset, int32_t count,
                                         Util::AsyncCallback callback, void* state,
                                         void* context) {
    Util::CriticalSectionLock lock(&lock_);
    RequireConnected();
    return bsdMode_ ? BeginReadBsd(data + offset, count, callback, state, context)
                    : BeginReadIocp(data + offset, count, callback, state, context);
}

Util::IAsyncResult* TcpSocket::BeginReadIocp(char* data, int32_t count,
                                             Util::AsyncCallback callback, void* state,
                                             void* context) {
    _SOCKETOVERLAPPED* record = TakeRecord(SockIoRead, callback, state, context);
    record->result.data = data;
    record->result.size = count;
    record->AddRef();  // the operation in flight
    WSABUF buffer;
    buffer.len = static_cast<u_long>(count);
    buffer.buf = data;
    DWORD received = 0;
    DWORD flags = 0;
    // Success at once and WSA_IO_PENDING are treated alike, because Winsock posts a completion in
    // both cases. The byte count is therefore taken in CompleteRead, not from received.
    if (WSARecv(socket_, &buffer, 1, &received, &flags, &record->overlapped, nullptr) != 0 &&
        WSAGetLastError() != WSA_IO_PENDING) {
        std::runtime_error failure = SocketError("WSARecv failed.", 466);
        record->Abandon();
        throw failure;
    }
    return record->GetResult();
}

Util::IAsyncResult* TcpSocket::BeginReadBsd(char* data, int32_t count,
                                            Util::AsyncCallback callback, void* state,
                                            void* context) {
    _SOCKETOVERLAPPED* record = TakeRecord(SockIoRead, callback, state, context);
    record->result.data = data;
    record->result.size = count;
    record->result.socket = socket_;
    record->AddRef();  // the operation in flight
    // No receive is tried here: even when data is already waiting, a BSD read goes through the
    // selector.
    selector_->Add(socket_, record->GetResult());
    return record->GetResult();
}

int32_t TcpSocket::EndRead(Util::IAsyncResult* result) {
    SocketAsyncResult* read = static_cast<SocketAsyncResult*>(result);
    Util::ScopedRelease release(read->owner);
    // Returns the number of bytes read, which may be less than count; a caller that needs a full
    // block must read again.
    return read->EndSocketIo(Util::kInfiniteWait);
}

void TcpSocket::Write(const char* data, int32_t offset, int32_t count) {
    EndWrite(BeginWrite(data, offset, count, nullptr, nullptr, nullptr));
}

Util::IAsyncResult* TcpSocket::BeginWrite(const char* data, int32_t offset, int32_t count,
                                          Util::AsyncCallback callback, void* state,
                                          void* context) {
    bool sentAtOnce = false;
    Util::IAsyncResult* result;
    {
        // Also fixes the order of writes: two threads writing at once start their sends one after
        // the other, in the order in which they get the lock.
        Util::CriticalSectionLock lock(&lock_);
        RequireConnected();
        if (!bsdMode_) return BeginWriteIocp(data + offset, count, callback, state, context);
        result = BeginWriteBsd(data + offset, count, callback, state, context, &sentAtOnce);
    }
    // As with a connect that succeeds at once, the callback may run here, so lock_ has already
    // been released.
    if (sentAtOnce) static_cast<SocketAsyncResult*>(result)->owner->Finish(nullptr, true);
    return result;
}

Util::IAsyncResult* TcpSocket::BeginWriteIocp(const char* data, int32_t count,
                                              Util::AsyncCallback callback, void* state,
                                              void* context) {
    _SOCKETOVERLAPPED* record = TakeRecord(SockIoWrite, callback, state, context);
    // The record has one data pointer for reads and writes, hence the cast; a send only reads from
    // the buffer. It must stay unchanged until the write completes.
    record->result.data = const_cast<char*>(data);
    record->result.size = count;
    record->AddRef();  // the operation in flight
    WSABUF buffer;
    buffer.len = static_cast<u_long>(count);
    buffer.buf = const_cast<char*>(data);
    DWORD sent = 0;
    if (WSASend(socket_, &buffer, 1, &sent, 0, &record->overlapped, nullptr) != 0 &&
        WSAGetLastError() != WSA_IO_PENDING) {
        std::runtime_error failure = SocketError("WSASend failed.", 520);
        record->Abandon();
        throw failure;
    }
    return record->GetResult();
}

Util::IAsyncResult* TcpSocket::BeginWriteBsd(const char* data, int32_t count,
                                             Util::AsyncCallback callback, void* state,
                                             void* context, bool* sentAtOnce) {
    _SOCKETOVERLAPPED* record = TakeRecord(SockIoWrite, callback, state, context);
    SocketAsyncResult* result = record->GetResult();
    result->data = const_cast<char*>(data);
    result->size = count;
    result->socket = socket_;
    record->AddRef();  // the operation in flight
    // writeQueued_ remembers that a write went to the selector, and IsIdle tells whether work is
    // still waiting there. Sending directly while an earlier write waits would put later bytes
    // ahead of earlier ones. When writeQueued_ is false, the selector is not asked at all.
    if (writeQueued_ && !selector_->IsIdle(socket_)) {
        selector_->Add(socket_, result);  // behind the writes still queued
        return result;
    }
    writeQueued_ = false;
    result->DoSend();
    if (result->IsFailed()) {
        // The failure is copied out before Abandon, since the result lives inside the record being
        // given up.
        std::exception_ptr failure = result->GetFailure();
        record->Abandon();
        std::rethrow_exception(failure);
    }
    if (result->done) {
        *sentAtOnce = true;
        return result;
    }
    // The send did not finish, so the same result goes to the selector for the rest. Setting the
    // flag makes the next write queue behind it; once the selector reports the socket idle, a
    // later write clears the flag and sends directly again.
    writeQueued_ = true;
    selector_->Add(socket_, result);
    return result;
}

void TcpSocket::EndWrite(Util::IAsyncResult* result) {
    SocketAsyncResult* write = static_cast<SocketAsyncResult*>(result);
    Util::ScopedRelease release(write->owner);
    // The byte count is dropped; a failed write shows only as an exception.
    write->EndSocketIo(Util::kInfiniteWait);
}

bool TcpSocket::UpdateName() {
    Util::CriticalSectionLock lock(&lock_);
    if (socket_ == INVALID_SOCKET) return false;
    sockaddr_in local;
    int length = sizeof(local);
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        LogSocketError("Failed to getsockname", 741);
        return false;
    }
    sockaddr_in peer;
    // Reset because getsockname uses length for output as well as input.
    length = sizeof(peer);
    if (getpeername(socket_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        LogSocketError("Failed to getpeername", 751);
        return false;
    }
    // Reached only when both ends were read, so a failure leaves the old name whole.
    SetName("[tcp][" + EndText(local) + " - " + EndText(peer) + "]" + RoleText(isServer_));
    return true;
}

void TcpSocket::SetName(const std::string& name) {
    // UpdateName calls this with lock_ already held, so the lock must allow the same thread to
    // take it again.
    Util::CriticalSectionLock lock(&lock_);
    // A std::list never moves its elements when it grows, so the pointer a caller got from GetName
    // stays good. A vector could move the strings and leave that pointer dangling.
    names_.push_back(name);
    // GetName reads this pointer without the lock, so it is published only once the text is
    // complete in the list.
    name_.store(names_.back().c_str());
}

void CALLBACK TcpSocket::OnIoCompleted(DWORD status, DWORD bytes, OVERLAPPED* overlapped) {
    // Windows hands back only the OVERLAPPED given to ConnectEx, WSARecv or WSASend; the record
    // around it is found from that address.
    _SOCKETOVERLAPPED* record = _SOCKETOVERLAPPED::FromOverlapped(overlapped);
    if (record == nullptr) {
        Util::gLogHook("Ignore Invalid OVERLAPPED");
        return;
    }
    switch (record->result.kind) {
    case SockIoConnect:
        CompleteConnect(record, status);
        break;
    case SockIoRead:
        CompleteRead(record, status, bytes);
        break;
    case SockIoWrite:
        CompleteWrite(record, status, bytes);
        break;
    default:
        // A socket starts no other overlapped operation.
        Util::gLogHook("Ignore Invalid OVERLAPPED");
        break;
    }
}

void TcpSocket::CompleteConnect(_SOCKETOVERLAPPED* record, uint32_t status) {
    record->FinishWithStatus(status, kSourcePath, 560);
}

void TcpSocket::CompleteRead(_SOCKETOVERLAPPED* record, uint32_t status, DWORD bytes) {
    // 0 bytes with a good status: the peer ended the stream.
    record->result.bytesTransferred = static_cast<int32_t>(bytes);
    // Called after the byte count is stored, because finishing wakes the thread waiting in
    // EndRead, which then takes the count from the result.
    record->FinishWithStatus(status, kSourcePath, 560);
}

void TcpSocket::CompleteWrite(_SOCKETOVERLAPPED* record, uint32_t status, DWORD bytes) {
    record->result.bytesTransferred = static_cast<int32_t>(bytes);
    // As with reads, the count is stored first and the record is not touched after this call,
    // which may give up its last reference.
    record->FinishWithStatus(status, kSourcePath, 560);
}

}  // namespace Messaging
}  // namespace Vantrel
