// Helpers of the named-pipe tests.
#include <PipeTestSupport.h>

#include <messaging/MessagingUtil.h>

#include <util/Platform.h>

#include <UtilTestSupport.h>

namespace Vantrel {
namespace PipeTest {

namespace {

std::atomic<int> gNextName(0);

// The recorder's state: one recorder at a time.
std::mutex gWaitMutex;
std::vector<WaitRecorder::Call> gWaitCalls;  // guarded by gWaitMutex
WaitAnswer gWaitAnswer = WaitAnswer::kSystem;  // guarded by gWaitMutex
std::function<void()> gOnFirstWait;  // guarded by gWaitMutex; taken by the first call

// Takes the place of WaitNamedPipeA while a WaitRecorder exists. It notes the call, runs the
// one-time hook if there is one, then gives the chosen answer or passes the call on to the system.
BOOL WINAPI RecordWait(LPCSTR name, DWORD timeoutMs) {
    std::function<void()> first;
    WaitAnswer answer;
    {
        std::lock_guard<std::mutex> lock(gWaitMutex);
        gWaitCalls.push_back(WaitRecorder::Call{name, timeoutMs});
        answer = gWaitAnswer;
        // Swapping with an empty function takes the hook out under the lock, so it runs once even
        // if several threads wait at the same time.
        first.swap(gOnFirstWait);
    }
    // Runs with the lock released, so the hook may itself call Calls() or Count(), which take the
    // same non-recursive mutex.
    if (first) first();
    switch (answer) {
    case WaitAnswer::kAbsent:
        // Set after the hook has run, so nothing the hook calls can overwrite the error code the
        // caller reads.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    case WaitAnswer::kFound:
        return TRUE;
    case WaitAnswer::kSystem:
        break;
    }
    return WaitNamedPipeA(name, timeoutMs);
}

}  // namespace

// Pipe names are shared across the machine: the process id keeps parallel test runs apart, the
// counter the names within one run. Process 4242 gets names ending in "-4242-1", then "-4242-2".
std::string UniquePipeName() {
    return "kestrine-pipe-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++gNextName);
}

std::string LocalPipePath(const std::string& name) { return "\\\\.\\pipe\\" + name; }

std::string PipeErrorText(const std::string& lead, DWORD code, int line) {
    return Messaging::FormatErrorText(lead, std::to_string(code), code, "cpp\\pipe\\NamedPipe",
                                      line);
}

int RecordsInUse() { return Messaging::gPipeOverlappedPool.GetObjectsInUse(); }

std::atomic<int> CountedPipe::alive_(0);

// Here timeoutMs comes before messageMode, while NamedPipe takes them the other way round. Both
// are ints, so a mix-up would compile without complaint.
CountedPipe::CountedPipe(const std::string& name, bool isServer, int timeoutMs, int messageMode,
                         bool useNullDacl, const char* securityDescriptor)
    : NamedPipe(name.c_str(), isServer, messageMode, timeoutMs, useNullDacl, securityDescriptor) {
    ++alive_;
}

CountedPipe::~CountedPipe() { --alive_; }

int CountedPipe::Alive() { return alive_.load(); }

Messaging::IStream* CountedPipeFactory::CreateStream(const Messaging::ConnectionInfo& info) {
    return new CountedPipe(info.pipeName, info.role == Messaging::Server, info.connectTimeoutMs);
}

bool Await(Util::IAsyncResult* result, int timeoutMs) {
    return Util::WaitForEvent(result->GetWaitHandle(), timeoutMs);
}

// Tells a timeout apart from an empty text, which means success, and from the text of a thrown
// error.
const char kNotCompleted[] = "<not completed>";

// On a timeout EndConnect is not called, so the operation stays open and its record stays in use.
// FinishRead and FinishWrite work the same way.
std::string FinishConnect(Messaging::NamedPipe* pipe, Util::IAsyncResult* result, int timeoutMs) {
    if (!Await(result, timeoutMs)) return kNotCompleted;
    return UtilTest::ThrownText([&] { pipe->EndConnect(result); });
}

std::string FinishRead(Messaging::NamedPipe* pipe, Util::IAsyncResult* result, int timeoutMs,
                       int32_t* bytes) {
    if (!Await(result, timeoutMs)) return kNotCompleted;
    return UtilTest::ThrownText([&] {
        int32_t count = pipe->EndRead(result);
        // Set only when EndRead returns; after a timeout or an error the caller's value is
        // unchanged.
        if (bytes != nullptr) *bytes = count;
    });
}

std::string FinishWrite(Messaging::NamedPipe* pipe, Util::IAsyncResult* result, int timeoutMs) {
    if (!Await(result, timeoutMs)) return kNotCompleted;
    return UtilTest::ThrownText([&] { pipe->EndWrite(result); });
}

ConnectedPair::ConnectedPair(int messageMode)
    : name(UniquePipeName()),
      server(new CountedPipe(name, true, 5000, messageMode)),
      client(new CountedPipe(name, false, 5000, messageMode)),
      connected(false) {
    // The server starts listening first, so that the client finds a pipe to open.
    Util::IAsyncResult* listening = server->BeginConnect(nullptr, nullptr, nullptr);
    Util::IAsyncResult* opening = client->BeginConnect(nullptr, nullptr, nullptr);
    // An operation not done within the bound stays out; the tests' record
    // counts show it.
    bool opened = FinishConnect(client, opening, 5000).empty();
    // Kept as a separate statement rather than joined with && to the client's, so the server's
    // operation is finished even when the client's has failed.
    bool accepted = FinishConnect(server, listening, 5000).empty();
    connected = opened && accepted && server->IsConnected() && client->IsConnected();
}

ConnectedPair::~ConnectedPair() {
    server->Close();
    server->Release();
    if (client == nullptr) return;
    client->Close();
    client->Release();
}

// Passes the client's reference to the caller, who must then close and release it; the destructor
// skips a null client. A second call returns null.
CountedPipe* ConnectedPair::TakeClient() {
    CountedPipe* taken = client;
    client = nullptr;
    return taken;
}

WaitRecorder::WaitRecorder(WaitAnswer answer, std::function<void()> onFirstWait) {
    {
        std::lock_guard<std::mutex> lock(gWaitMutex);
        gWaitCalls.clear();
        gWaitAnswer = answer;
        gOnFirstWait = std::move(onFirstWait);
    }
    // Installed last, so the first recorded call already finds the cleared list and the new
    // answer.
    Messaging::NamedPipe::SetWaitNamedPipeForTest(&RecordWait);
}

WaitRecorder::~WaitRecorder() {
    Messaging::NamedPipe::SetWaitNamedPipeForTest(nullptr);
    std::lock_guard<std::mutex> lock(gWaitMutex);
    // Drops a hook that no wait ever took, along with whatever it captured. The recorded calls
    // stay until the next recorder clears them.
    gOnFirstWait = nullptr;
}

std::vector<WaitRecorder::Call> WaitRecorder::Calls() const {
    std::lock_guard<std::mutex> lock(gWaitMutex);
    return gWaitCalls;
}

size_t WaitRecorder::Count() const {
    std::lock_guard<std::mutex> lock(gWaitMutex);
    return gWaitCalls.size();
}

}  // namespace PipeTest
}  // namespace Vantrel
