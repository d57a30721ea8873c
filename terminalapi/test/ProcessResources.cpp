// Counting the pools, handles and private bytes of this process.
#include <ProcessResources.h>

#include <messaging/CompositeAsyncResult.h>
#include <messaging/InternalRequest.h>
#include <messaging/RequestRecord.h>
#include <messaging/ServiceMsg.h>
#include <pipe/PipeOverlappedPool.h>
#include <util/HybridBufferPool.h>
#include <util/InMsgStream.h>
#include <util/MultiScaleBufferPool.h>
#include <util/OutMsgStream.h>

#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <thread>
#include <vector>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace test {

// Takes snapshots of what the process holds, so that a caller can compare one taken before some
// work with one taken after. Pool counts come straight from the process-wide pools, one pool after
// another with no lock across them, so a snapshot is consistent only while no other thread takes
// or returns objects. Handles and private bytes are asked of the system first and counted by a
// walk when the call fails or reports 0. Heap bytes come from a walk over the blocks of every heap
// that can be locked. PollUntil lets a caller wait for a count to settle before comparing.
bool PoolCounts::operator==(const PoolCounts& other) const {
    return inStreams == other.inStreams && outStreams == other.outStreams && composites == other.composites &&
           serviceMsgs == other.serviceMsgs && requestRecords == other.requestRecords &&
           internalRequests == other.internalRequests && pipeRecords == other.pipeRecords &&
           outBuffers == other.outBuffers && buffers == other.buffers;
}

std::string PoolCounts::ToString() const {
    return "in=" + std::to_string(inStreams) + " out=" + std::to_string(outStreams) +
           " composite=" + std::to_string(composites) + " service=" + std::to_string(serviceMsgs) +
           " record=" + std::to_string(requestRecords) + " internal=" + std::to_string(internalRequests) +
           " pipe=" + std::to_string(pipeRecords) + " outbuf=" + std::to_string(outBuffers) +
           " buf=" + std::to_string(buffers);
}

PoolCounts CurrentPoolCounts() {
    PoolCounts counts;
    counts.inStreams = Vantrel::Util::gInMsgStreamPool.GetObjectsInUse();
    counts.outStreams = Vantrel::Util::gOutMsgStreamPool.GetObjectsInUse();
    counts.composites = Vantrel::Messaging::gCompositeAsyncResultPool.GetObjectsInUse();
    counts.serviceMsgs = Vantrel::Messaging::gServiceMsgPool.GetObjectsInUse();
    counts.requestRecords = Vantrel::Messaging::gRequestRecordPool.GetObjectsInUse();
    counts.internalRequests = Vantrel::Messaging::gInternalRequestPool.GetObjectsInUse();
    counts.pipeRecords = Vantrel::Messaging::gPipeOverlappedPool.GetObjectsInUse();
    counts.outBuffers = Vantrel::Util::GetHybridBufferPool()->GetBuffersInUse();
    counts.buffers = Vantrel::Util::gMultiScaleBufferPool.GetBuffersInUse();
    return counts;
}

namespace {

// Handle values past the last handle found after which the count stops.
const ULONG_PTR kHandleProbeGap = 1024;

// The handles of the process, by asking for each handle value in turn:
// handle values are multiples of 4, given out lowest first.
unsigned long ProbeHandles() {
    unsigned long count = 0;
    ULONG_PTR misses = 0;
    // Only an unbroken run of misses ends the loop, since closed handles leave gaps. After a
    // handle at 8, the values 12 to 4104 are 1024 misses and stop it; a handle at 4000 is still
    // reached and starts the run anew.
    for (ULONG_PTR value = 4; misses < kHandleProbeGap; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
            misses = 0;
        } else {
            ++misses;
        }
    }
    return count;
}

// The committed private pages of the address space, region by region.
std::uint64_t CommittedPrivateBytes() {
    std::uint64_t total = 0;
    const char* address = nullptr;
    MEMORY_BASIC_INFORMATION region;
    // VirtualQuery returns 0 for an address above the user range, which is the normal end of the
    // walk.
    while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
        // Reserved pages have no storage behind them, and image and mapped regions are not
        // private, so neither adds to the total.
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        // The walk must move upwards: an end address that wrapped round to a low one would
        // otherwise start it again without end.
        if (next <= address) break;
        address = next;
    }
    return total;
}

}  // namespace

unsigned long CurrentHandleCount() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
    return ProbeHandles();
}

std::uint64_t CurrentPrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    // The size tells the call which layout to fill; with the size of the plain structure,
    // PrivateUsage would not be written. The cast is needed because the function is declared for
    // the plain one.
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters) &&
        counters.PrivateUsage != 0) {
        return counters.PrivateUsage;
    }
    return CommittedPrivateBytes();
}

std::uint64_t CurrentHeapBytesInUse() {
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    // GetProcessHeaps returns the number of heaps even when the array is too short, so 70 heaps
    // against 64 slots give 70 and a second call with room for them.
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(count, heaps.data());
    }
    heaps.resize(count < heaps.size() ? count : heaps.size());
    std::uint64_t total = 0;
    for (HANDLE heap : heaps) {
        // The lock keeps other threads from allocating or freeing in this heap during the walk. A
        // heap that cannot be locked adds nothing to the total.
        if (!HeapLock(heap)) continue;
        // The zeroed entry makes HeapWalk begin at the first block; each call then continues from
        // the entry the last one left.
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heap, &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        }
        HeapUnlock(heap);
    }
    return total;
}

bool PollUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The condition is tested before the deadline, so a timeout of 0 still tests it once, and
        // it is tested again after the last sleep. The wait can therefore run over by one sleep
        // and the time the condition takes.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace test
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
