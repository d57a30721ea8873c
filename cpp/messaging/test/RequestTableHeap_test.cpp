// The request table when the heap refuses: this program replaces the global
// operator new with one that a test can make throw std::bad_alloc, so that
// failing everything on disconnect is seen to need no memory, from FailAll
// and from the destructor alike. Under ThreadSanitizer, whose runtime owns
// the global operator new, there is no replacement and the test is skipped.
#include <messaging/RequestTable.h>

#include <messaging/InternalRequest.h>
#include <messaging/RequestRecord.h>

#include <MessagingTestSupport.h>
#include <ServiceTestSupport.h>
#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTRINE_NO_FAILING_NEW 1
#endif
#endif

namespace {

std::atomic<bool> gRefuse{false};

}  // namespace

#if !defined(KESTRINE_NO_FAILING_NEW)
namespace {

void* Allocate(std::size_t size) {
    if (gRefuse.load()) throw std::bad_alloc();
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#endif

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {
namespace {

using UtilTest::ThrownText;

// Every allocation throws std::bad_alloc while one of these lives.
class RefusedHeap {
public:
    RefusedHeap() { gRefuse.store(true); }
    ~RefusedHeap() { gRefuse.store(false); }
    RefusedHeap(const RefusedHeap&) = delete;
    RefusedHeap& operator=(const RefusedHeap&) = delete;
};

// An internal request over a new text request, one reference for the caller.
InternalRequest* Waiting(const std::string& text) {
    TextRequest* request = new TextRequest(text);
    InternalRequest* internal = gInternalRequestPool.Allocate(false);
    internal->SetRequest(request);
    request->Release();
    return internal;
}

struct HeapCase {
    const char* what;
    bool byDestructor;  // else FailAll, then the destructor with nothing left
};

// Without the mend FailAll allocated once the table was closed: the
// bad_alloc left the requests unfailed in a closed table (a wait without
// limit never ended), and from the destructor it ended the process.
TEST(RequestTableHeapTest, FailingEverythingNeedsNoMemory) {
#if defined(KESTRINE_NO_FAILING_NEW)
    GTEST_SKIP() << "the global operator new belongs to ThreadSanitizer";
#endif
    const HeapCase cases[] = {
        {"FailAll", false},
        {"the destructor", true},
    };
    for (const HeapCase& c : cases) {
        InternalRequest* one = Waiting("one");
        InternalRequest* two = Waiting("two");
        TextRequest plain("plain");
        std::string thrown;
        {
            std::unique_ptr<RequestTable> table(new RequestTable());
            int32_t id = 0;
            for (IRequest* request : {static_cast<IRequest*>(one), static_cast<IRequest*>(two),
                                      static_cast<IRequest*>(&plain)}) {
                RequestRecord* record = gRequestRecordPool.Allocate(false);
                record->SetRequest(request);
                table->Insert(++id, record);
            }
            RefusedHeap refused;
            if (c.byDestructor) {
                table.reset();
            } else {
                thrown = ThrownText([&] { table->FailAll(); });
            }
        }
        EXPECT_EQ("", thrown) << c.what;
        for (InternalRequest* request : {one, two}) {
            EXPECT_TRUE(request->IsCompleted()) << c.what;
            EXPECT_EQ("disconnected", ThrownText([&] { request->Wait(0); })) << c.what;
            EXPECT_EQ(1, RefCount(request)) << c.what;
            request->Release();
        }
        EXPECT_EQ(1, RefCount(&plain)) << c.what;
    }
    EXPECT_EQ(0, ServicePoolsInUse());
    EXPECT_EQ(0, TextRequest::Alive());
}

}  // namespace
}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel
