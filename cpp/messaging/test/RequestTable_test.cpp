// Tests of the request table: filing and matching, duplicates, and failing
// everything on disconnect, also with callbacks that use the table again.
#include <messaging/RequestTable.h>

#include <messaging/InternalRequest.h>
#include <messaging/RequestRecord.h>

#include <MessagingTestSupport.h>
#include <ServiceTestSupport.h>
#include <UtilTestSupport.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {
namespace {

using UtilTest::ThrownText;

const char kDuplicate[] = "Cannot insert duplicated key in RequestTable";

RequestRecord* RecordOf(IRequest* request) {
    RequestRecord* record = gRequestRecordPool.Allocate(false);
    record->SetRequest(request);
    return record;
}

// An internal request over a new text request, one reference for the caller.
InternalRequest* Waiting(const std::string& text, Util::AsyncCallback callback = nullptr,
                         void* state = nullptr) {
    TextRequest* request = new TextRequest(text);
    InternalRequest* internal = gInternalRequestPool.Allocate(false);
    internal->SetRequest(request);
    request->Release();
    internal->SetCallback(callback, state, nullptr);
    return internal;
}

class RequestTableTest : public ::testing::Test {
protected:
    ~RequestTableTest() override {
        EXPECT_EQ(0, ServicePoolsInUse());
        EXPECT_EQ(0, TextRequest::Alive());
    }
};

TEST_F(RequestTableTest, RemoveHandsTheFiledRecordBackOnce) {
    RequestTable table;
    TextRequest request("a");
    RequestRecord* record = RecordOf(&request);
    table.Insert(4, record);
    EXPECT_EQ(1, table.GetCount());
    RequestRecord* removed = nullptr;
    EXPECT_FALSE(table.Remove(5, &removed));
    EXPECT_EQ(nullptr, removed);
    ASSERT_TRUE(table.Remove(4, &removed));
    EXPECT_EQ(record, removed);
    EXPECT_EQ(1, RefCount(removed));
    EXPECT_FALSE(table.Remove(4, &removed));
    EXPECT_EQ(nullptr, removed);
    record->Release();
    EXPECT_EQ(1, RefCount(&request));
}

TEST_F(RequestTableTest, DuplicateIdLeavesTheTableAndTheReferenceAsTheyWere) {
    RequestTable table;
    TextRequest first("first");
    TextRequest second("second");
    table.Insert(9, RecordOf(&first));
    RequestRecord* duplicate = RecordOf(&second);
    EXPECT_EQ(kDuplicate, ThrownText([&] { table.Insert(9, duplicate); }));
    EXPECT_EQ(1, RefCount(duplicate));
    EXPECT_EQ(1, table.GetCount());
    RequestRecord* kept = nullptr;
    ASSERT_TRUE(table.Remove(9, &kept));
    EXPECT_EQ(&first, kept->GetRequest());
    kept->Release();
    duplicate->Release();
}

TEST_F(RequestTableTest, FailAllFailsWaitingRequestsAndReleasesPlainOnes) {
    InternalRequest* one = Waiting("one");
    InternalRequest* two = Waiting("two");
    TextRequest plain("plain");
    {
        RequestTable table;
        table.Insert(1, RecordOf(one));
        table.Insert(2, RecordOf(two));
        table.Insert(3, RecordOf(&plain));
        EXPECT_EQ(2, RefCount(&plain));
        table.FailAll();
        EXPECT_EQ(0, table.GetCount());
        EXPECT_TRUE(table.IsClosed());
        EXPECT_EQ(1, RefCount(&plain));
        // Closed: a later request could never be answered.
        RequestRecord* late = RecordOf(&plain);
        EXPECT_EQ("disconnected", ThrownText([&] { table.Insert(4, late); }));
        EXPECT_EQ(1, RefCount(late));
        late->Release();
    }
    for (InternalRequest* request : {one, two}) {
        EXPECT_TRUE(request->IsCompleted());
        EXPECT_EQ("disconnected", ThrownText([&] { request->Wait(0); }));
        EXPECT_EQ(1, RefCount(request));
        request->Release();
    }
}

// What the callbacks of the next test do to the table they are failed from.
struct Reentry {
    RequestTable* table;
    std::vector<std::string> thrown;
    int calls = 0;
    int othersRemoved = 0;
    bool countedInTime = true;
};

void UseTheTableAgain(Util::IAsyncResult* result) {
    Reentry* reentry = static_cast<Reentry*>(result->GetState());
    ++reentry->calls;
    // Another thread reads the table: the lock is not held here.
    std::future<int> other = std::async(std::launch::async, [reentry] { return reentry->table->GetCount(); });
    if (other.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        reentry->countedInTime = false;
    }
    // Removing the others and filing a new one do not disturb the pass.
    for (int32_t id = 1; id <= 20; ++id) {
        RequestRecord* record = nullptr;
        if (reentry->table->Remove(id, &record)) {
            ++reentry->othersRemoved;
            record->Release();
        }
    }
    TextRequest* again = new TextRequest("again");
    RequestRecord* record = RecordOf(again);
    again->Release();
    try {
        reentry->table->Insert(100 + reentry->calls, record);
    } catch (const std::exception& e) {
        reentry->thrown.push_back(e.what());
        record->Release();
    }
}

TEST_F(RequestTableTest, FailAllWithCallbacksThatUseTheTableAgain) {
    RequestTable table;
    Reentry reentry;
    reentry.table = &table;
    std::vector<InternalRequest*> requests;
    for (int32_t id = 1; id <= 20; ++id) {
        requests.push_back(Waiting("r" + std::to_string(id), &UseTheTableAgain, &reentry));
        table.Insert(id, RecordOf(requests.back()));
    }
    table.FailAll();
    // Every request was taken out first: each one failed, none was removed
    // by a callback, and nothing could be filed again.
    EXPECT_EQ(20, reentry.calls);
    EXPECT_EQ(0, reentry.othersRemoved);
    EXPECT_EQ(std::vector<std::string>(20, "disconnected"), reentry.thrown);
    EXPECT_TRUE(reentry.countedInTime);
    EXPECT_EQ(0, table.GetCount());
    for (InternalRequest* request : requests) {
        EXPECT_EQ("disconnected", ThrownText([&] { request->Wait(0); }));
        request->Release();
    }
}

TEST_F(RequestTableTest, DestructionFailsWhatIsLeft) {
    InternalRequest* left = Waiting("left");
    {
        RequestTable table;
        table.Insert(1, RecordOf(left));
    }
    EXPECT_EQ("disconnected", ThrownText([&] { left->Wait(0); }));
    left->Release();
}

}  // namespace
}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel
