// Helpers shared by the TCP transport's tests: free loopback ports, a probe
// that counts callbacks and records their threads, bounded waits on results,
// connected stream pairs and plain Winsock peers. Every wait is bounded.
#ifndef VANTREL_SOCKET_TEST_SOCKETTESTSUPPORT_H
#define VANTREL_SOCKET_TEST_SOCKETTESTSUPPORT_H

#include <socket/SocketOverlappedPool.h>
#include <socket/TcpSocket.h>

#include <util/AsyncResult.h>
#include <util/RefCountedObject.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel {
namespace SocketTest {

// How long a test waits for anything before it fails.
const int kWaitMs = 10000;

// The two modes of the transport, for parameterised tests.
enum class Mode { kOverlapped, kBsd };
inline bool IsBsd(Mode mode) { return mode == Mode::kBsd; }
std::string ModeName(Mode mode);

// Starts Winsock for the test's own plain sockets (the transport starts it
// too; the counts nest).
void StartTestWinsock();

// A port of 127.0.0.1 that nothing listens on: the system picks it for a
// socket bound to port 0, which is then closed. Parallel test processes thus
// never pick the same port at the same time.
uint16_t PickFreePort();

// Counts the callbacks of the operations it is the state of, with the thread
// each ran on. Pass &ProbeCallback as callback and the probe as state.
class CallbackProbe {
public:
    static void ProbeCallback(Util::IAsyncResult* result);

    // Waits until at least count callbacks ran.
    bool WaitForCalls(int count, int timeoutMs = kWaitMs) const;
    int Calls() const;
    std::vector<uint32_t> Threads() const;

private:
    mutable std::mutex mutex_;
    std::vector<uint32_t> threads_;  // guarded by mutex_
};

// Waits for the result to complete.
bool WaitCompleted(Util::IAsyncResult* result, int timeoutMs = kWaitMs);

// A server and a client of one mode on 127.0.0.1, connected.
struct StreamPair {
    Util::RefCountedHolder<Messaging::TcpSocket> server;
    Util::RefCountedHolder<Messaging::TcpSocket> client;
    uint16_t port = 0;
};
// Connects a pair through BeginConnect and EndConnect (gtest failures on
// the way).
void ConnectPair(Mode mode, StreamPair* pair);

// Reads exactly count bytes, in as many reads as it takes; false (with a
// gtest failure) when a read fails, ends the stream or takes too long.
bool ReadExactly(Messaging::TcpSocket* socket, char* data, int count);

// Writes count bytes at data + offset with BeginWrite and EndWrite; false
// (with a gtest failure) when the write fails or takes too long.
bool WriteAll(Messaging::TcpSocket* socket, const char* data, int offset, int count);

// Whether text starts with start and ends with end.
bool HasEnds(const std::string& text, const std::string& start, const std::string& end);

// Ends a result with End and returns the failure's text, "" when it ended
// without one.
std::string EndFailure(Messaging::TcpSocket* socket, Util::IAsyncResult* result, bool isRead);

// A counted object that owns nothing: the owner of records a test takes from
// the pool by hand.
class TestOwner : public Util::RefCountedObject {};

// A plain blocking client socket connected to 127.0.0.1:port; INVALID_SOCKET
// when the connect fails.
SOCKET ConnectPlainClient(uint16_t port);

// Two connected plain sockets on 127.0.0.1, both non-blocking when asked.
void MakePlainPair(SOCKET* first, SOCKET* second, bool nonBlocking);

// A UDP socket bound to 127.0.0.1, non-blocking.
SOCKET MakeUdpSocket();

// Whether the handle still names a socket.
bool IsOpenSocket(SOCKET socket);

// Records now out of gSocketOverlappedPool.
int RecordsInUse();

// What a test must leave as it found it: the records out of the pool, and the
// selector's entries (none: every test closes its sockets).
class ResourceBaseline {
public:
    void Capture();
    // Adds a gtest failure unless, within the wait, every record is back and
    // no socket has a selector entry.
    void ExpectRestored() const;

private:
    int records_ = 0;
};

}  // namespace SocketTest
}  // namespace Vantrel

#endif
