// Test helpers of the TCP transport.
#include <SocketTestSupport.h>

#include <UtilTestSupport.h>

#include <socket/BsdSocketSelector.h>

#include <util/Platform.h>

#include <gtest/gtest.h>

namespace Vantrel {
namespace SocketTest {

namespace {

// Supplies the transport's tests with plain loopback sockets, a callback counter, connected
// TcpSocket pairs and a leak check. Plain sockets bind to port 0 through Loopback, and LocalPort
// reads back the port the system chose. The stream helpers wait for a result before they end it,
// so a stuck operation becomes a gtest failure and not a hang. ResourceBaseline compares the
// record count taken by Capture with the one at the end of a test.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Returns the port in host byte order. The zeroed address makes the result 0 when getsockname
// fails.
uint16_t LocalPort(SOCKET socket) {
    sockaddr_in address = {};
    int length = sizeof(address);
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void SetNonBlocking(SOCKET socket) {
    u_long on = 1;
    ioctlsocket(socket, FIONBIO, &on);
}

}  // namespace

// Used as a gtest parameter name, which may hold only letters, digits and underscores.
std::string ModeName(Mode mode) { return IsBsd(mode) ? "Bsd" : "Overlapped"; }

void StartTestWinsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

uint16_t PickFreePort() {
    StartTestWinsock();
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = Loopback(0);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    uint16_t port = LocalPort(probe);
    // The probe has to be closed before the port is handed out, or the caller's own bind to it
    // would fail.
    closesocket(probe);
    return port;
}

// Runs on whichever thread completes the operation, hence the mutex. One thread id is stored per
// call, so the vector's size is also the call count. The probe must outlive the operations it is
// the state of.
void CallbackProbe::ProbeCallback(Util::IAsyncResult* result) {
    CallbackProbe* probe = static_cast<CallbackProbe*>(result->GetState());
    std::lock_guard<std::mutex> lock(probe->mutex_);
    probe->threads_.push_back(Util::CurrentThreadId());
}

// Calls takes the mutex anew for each check, so callbacks can get in while this waits.
bool CallbackProbe::WaitForCalls(int count, int timeoutMs) const {
    return UtilTest::WaitUntil([&] { return Calls() >= count; }, timeoutMs);
}

int CallbackProbe::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(threads_.size());
}

std::vector<uint32_t> CallbackProbe::Threads() const {
    // The copy is made under the mutex because callbacks may still be appending.
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
}

// A failed operation counts as completed too; its failure shows only when the caller ends the
// result.
bool WaitCompleted(Util::IAsyncResult* result, int timeoutMs) {
    return Util::WaitForEvent(result->GetWaitHandle(), timeoutMs);
}

void ConnectPair(Mode mode, StreamPair* pair) {
    pair->port = PickFreePort();
    pair->server.Reset(new Messaging::TcpSocket("127.0.0.1", pair->port, true, IsBsd(mode)));
    pair->client.Reset(new Messaging::TcpSocket("127.0.0.1", pair->port, false, IsBsd(mode)));
    // Both connects are started before either wait, because the server's completes only once the
    // client has arrived. The ASSERTs leave just this function, so a caller goes on after a
    // failure unless it checks for one.
    Util::IAsyncResult* accepted = pair->server->BeginConnect(nullptr, nullptr, nullptr);
    Util::IAsyncResult* connected = pair->client->BeginConnect(nullptr, nullptr, nullptr);
    ASSERT_TRUE(WaitCompleted(connected));
    ASSERT_TRUE(WaitCompleted(accepted));
    pair->client->EndConnect(connected);
    pair->server->EndConnect(accepted);
    ASSERT_TRUE(pair->client->IsConnected());
    ASSERT_TRUE(pair->server->IsConnected());
}

bool ReadExactly(Messaging::TcpSocket* socket, char* data, int count) {
    int got = 0;
    while (got < count) {
        // Each read continues where the last one stopped: with count 10 and a first read of 4
        // bytes, the next asks for 6 at offset 4. A count of 0 succeeds without reading.
        Util::IAsyncResult* read = socket->BeginRead(data, got, count - got, nullptr, nullptr,
                                                     nullptr);
        if (!WaitCompleted(read)) {
            ADD_FAILURE() << "read did not complete; " << got << " of " << count << " bytes";
            return false;
        }
        int n = 0;
        try {
            n = socket->EndRead(read);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "read failed: " << e.what();
            return false;
        }
        // An overlapped read reports the end of the stream as 0 bytes; a BSD read throws and lands
        // in the catch above.
        if (n <= 0) {
            ADD_FAILURE() << "stream ended after " << got << " of " << count << " bytes";
            return false;
        }
        got += n;
    }
    return true;
}

bool WriteAll(Messaging::TcpSocket* socket, const char* data, int offset, int count) {
    Util::IAsyncResult* write = socket->BeginWrite(data, offset, count, nullptr, nullptr, nullptr);
    if (!WaitCompleted(write)) {
        ADD_FAILURE() << "write did not complete";
        return false;
    }
    std::string failure = EndFailure(socket, write, false);
    if (!failure.empty()) ADD_FAILURE() << "write failed: " << failure;
    return failure.empty();
}

// The size check stops start and end from sharing characters: "aba" does not match "ab" and "ba",
// as 3 < 4. It also keeps the subtraction below from wrapping.
bool HasEnds(const std::string& text, const std::string& start, const std::string& end) {
    return text.size() >= start.size() + end.size() && text.compare(0, start.size(), start) == 0 &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string EndFailure(Messaging::TcpSocket* socket, Util::IAsyncResult* result, bool isRead) {
    return UtilTest::ThrownText([&] {
        if (isRead) {
            socket->EndRead(result);
        } else {
            socket->EndWrite(result);
        }
    });
}

SOCKET ConnectPlainClient(uint16_t port) {
    StartTestWinsock();
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = Loopback(port);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        closesocket(client);
        return INVALID_SOCKET;
    }
    return client;
}

void MakePlainPair(SOCKET* first, SOCKET* second, bool nonBlocking) {
    StartTestWinsock();
    SOCKET listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = Loopback(0);
    bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // The backlog lets the system complete the connection before accept is called, so one thread
    // can do the blocking connect and then the accept.
    listen(listening, 1);
    *first = ConnectPlainClient(LocalPort(listening));
    *second = accept(listening, nullptr, nullptr);
    closesocket(listening);
    // Switched only once connected; a non-blocking connect would return before the connection was
    // made.
    if (nonBlocking) {
        SetNonBlocking(*first);
        SetNonBlocking(*second);
    }
}

SOCKET MakeUdpSocket() {
    StartTestWinsock();
    SOCKET udp = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address = Loopback(0);
    bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    SetNonBlocking(udp);
    return udp;
}

// SO_TYPE can be read from a socket of any kind, connected or not, so a failure points to the
// handle. A handle value reused for a new socket counts as open.
bool IsOpenSocket(SOCKET socket) {
    int type = 0;
    int length = sizeof(type);
    return getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
}

int RecordsInUse() { return Messaging::gSocketOverlappedPool.GetObjectsInUse(); }

void ResourceBaseline::Capture() { records_ = RecordsInUse(); }

void ResourceBaseline::ExpectRestored() const {
    // Records can come back on other threads shortly after a test's last call, so the count is
    // polled. It must match exactly: fewer records than at Capture fail as well.
    EXPECT_TRUE(UtilTest::WaitUntil([&] { return RecordsInUse() == records_; }, kWaitMs))
        << RecordsInUse() - records_ << " records still out of the pool";
    Messaging::BsdSocketSelector* selector = Messaging::StartWinsock();
    EXPECT_TRUE(UtilTest::WaitUntil([&] { return selector->GetSocketCount() == 0; }, kWaitMs))
        << selector->GetSocketCount() << " sockets still have selector entries";
}

}  // namespace SocketTest
}  // namespace Vantrel
