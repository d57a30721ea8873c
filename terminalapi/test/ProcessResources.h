// What a long run of the client may leak, counted in this process: the
// objects out of every process-wide pool of the messaging library, the
// process's handles and its private bytes. For the soak and fault tests,
// which compare a count taken before with one taken after.
#ifndef VANTREL_RUK_TERMINALAPI_TEST_PROCESSRESOURCES_H
#define VANTREL_RUK_TERMINALAPI_TEST_PROCESSRESOURCES_H

#include <cstdint>
#include <functional>
#include <string>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

// The objects now out of each process-wide pool.
struct PoolCounts {
    int inStreams = 0;         // gInMsgStreamPool
    int outStreams = 0;        // gOutMsgStreamPool
    int composites = 0;        // gCompositeAsyncResultPool
    int serviceMsgs = 0;       // gServiceMsgPool
    int requestRecords = 0;    // gRequestRecordPool
    int internalRequests = 0;  // gInternalRequestPool
    int pipeRecords = 0;       // gPipeOverlappedPool
    int outBuffers = 0;        // the hybrid pool of out-streams
    int buffers = 0;           // gMultiScaleBufferPool, the default buffer pool

    bool operator==(const PoolCounts& other) const;
    bool operator!=(const PoolCounts& other) const { return !(*this == other); }
    // "in=0 out=0 composite=0 service=0 record=0 internal=0 pipe=0
    // outbuf=0 buf=0"
    std::string ToString() const;
};

PoolCounts CurrentPoolCounts();

// The handles of this process: GetProcessHandleCount, or, where it reports
// none (Wine 8 succeeds with 0), the handle values that GetHandleInformation
// accepts.
unsigned long CurrentHandleCount();
// The private bytes of this process: PrivateUsage of GetProcessMemoryInfo,
// or, where it reports none (Wine 8 leaves it 0), the committed private
// regions of the address space as VirtualQuery lists them.
std::uint64_t CurrentPrivateBytes();
// The bytes of the blocks now allocated from every heap of the process, as
// HeapWalk lists them: what a leak of heap objects grows, without the thread
// stacks and the free blocks a heap keeps that move the private bytes.
std::uint64_t CurrentHeapBytesInUse();

// Polls until condition holds or timeoutMs passed; true when it held.
bool PollUntil(const std::function<bool()>& condition, int timeoutMs);

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
