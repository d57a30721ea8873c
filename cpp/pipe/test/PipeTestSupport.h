// Helpers of the named-pipe tests: private pipe names, a pipe that counts its
// destructions, bounded waits on results, a connected pair of pipes, and the
// recorder behind the client's wait for the pipe.
//
// Every wait here is bounded, and none runs on a completion thread: the
// callbacks of the tests only record and start operations.
#ifndef VANTREL_PIPE_TEST_PIPETESTSUPPORT_H
#define VANTREL_PIPE_TEST_PIPETESTSUPPORT_H

#include <pipe/NamedPipe.h>

#include <messaging/ConnectionInfo.h>
#include <messaging/IStream.h>

#include <util/AsyncResult.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel {
namespace PipeTest {

// A pipe name no other test process uses: "kestrine-pipe-<pid>-<n>".
std::string UniquePipeName();

// "\\.\pipe\" + name.
std::string LocalPipePath(const std::string& name);

// The text of a system failure of the pipe: lead, code in decimal, system
// text, source part with line.
std::string PipeErrorText(const std::string& lead, DWORD code, int line);

// The records of gPipeOverlappedPool now out.
int RecordsInUse();

// A NamedPipe that counts the instances alive.
class CountedPipe : public Messaging::NamedPipe {
public:
    CountedPipe(const std::string& name, bool isServer, int timeoutMs = 5000, int messageMode = 0,
                bool useNullDacl = false, const char* securityDescriptor = nullptr);
    ~CountedPipe() override;

    static int Alive();

private:
    static std::atomic<int> alive_;
};

// Makes the pipes of connections as CountedPipes (byte mode), so that a test
// sees them go.
class CountedPipeFactory : public Messaging::IStreamFactory {
public:
    Messaging::IStream* CreateStream(const Messaging::ConnectionInfo& info) override;
};

// Waits up to timeoutMs for result to complete.
bool Await(Util::IAsyncResult* result, int timeoutMs);

// Text of an operation that did not complete within the bound.
extern const char kNotCompleted[];

// Wait up to timeoutMs for the operation, then end it; return the failure's
// text, "" for success, or kNotCompleted (the operation is then not ended).
std::string FinishConnect(Messaging::NamedPipe* pipe, Util::IAsyncResult* result, int timeoutMs);
std::string FinishRead(Messaging::NamedPipe* pipe, Util::IAsyncResult* result, int timeoutMs,
                       int32_t* bytes = nullptr);
std::string FinishWrite(Messaging::NamedPipe* pipe, Util::IAsyncResult* result, int timeoutMs);

// A server and a client pipe on a private name, connected. Closes and
// releases both on destruction.
struct ConnectedPair {
    explicit ConnectedPair(int messageMode = 0);
    ~ConnectedPair();
    ConnectedPair(const ConnectedPair&) = delete;
    ConnectedPair& operator=(const ConnectedPair&) = delete;

    // Hands the pair's reference on the client to the caller.
    CountedPipe* TakeClient();

    std::string name;
    CountedPipe* server;
    CountedPipe* client;
    // False when the pair could not be connected within the bound.
    bool connected;
};

// How the recorder answers the client's waits for the pipe.
enum class WaitAnswer {
    kSystem,   // the system's WaitNamedPipeA
    kAbsent,   // no such pipe (error 2), without asking the system
    kFound,    // an instance is free, without asking the system
};

// While alive, every wait of a client connect goes through it: it records
// the name and time-out of each call and answers as told. onFirstWait, when
// set, runs inside the first call (on the connect worker) before it answers.
class WaitRecorder {
public:
    explicit WaitRecorder(WaitAnswer answer, std::function<void()> onFirstWait = nullptr);
    ~WaitRecorder();
    WaitRecorder(const WaitRecorder&) = delete;
    WaitRecorder& operator=(const WaitRecorder&) = delete;

    struct Call {
        std::string name;
        DWORD timeoutMs;
    };
    std::vector<Call> Calls() const;
    size_t Count() const;
};

}  // namespace PipeTest
}  // namespace Vantrel

#endif
