// The pipe operation records and the process-wide pool they come from.
#include <pipe/PipeOverlappedPool.h>

#include <pipe/NamedPipe.h>

#include <PipeTestSupport.h>

#include <gtest/gtest.h>

#include <vector>

namespace Vantrel {
namespace Messaging {
namespace {

using PipeTest::CountedPipe;
using PipeTest::RecordsInUse;

void IgnoreCompletion(Util::IAsyncResult*) {}

// Checks the raw bytes rather than named members, so the offset union and the event handle are
// covered too.
bool IsZeroed(const OVERLAPPED& overlapped) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&overlapped);
    for (size_t i = 0; i < sizeof(overlapped); ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The pipe is never connected; it only serves as the counted object that records refer to. A test
// that gives up the fixture's reference itself must set pipe_ to null, or TearDown releases it a
// second time.
class PipeOverlappedPoolTest : public ::testing::Test {
protected:
    void SetUp() override { pipe_ = new CountedPipe("unused", false); }
    void TearDown() override {
        if (pipe_ != nullptr) pipe_->Release();
        EXPECT_EQ(0, RecordsInUse());
        EXPECT_EQ(0, CountedPipe::Alive());
    }
    CountedPipe* pipe_ = nullptr;
};

TEST_F(PipeOverlappedPoolTest, ARecordStartsWithTheCallersReferenceAndOneOnThePipe) {
    int state = 0;
    int context = 0;
    _PIPEOVERLAPPED* record = gPipeOverlappedPool.Allocate(pipe_, kPipeRead, &IgnoreCompletion,
                                                           &state, &context);
    EXPECT_EQ(1, RecordsInUse());
    // AddRef and Release return the new count, so adding one and taking it back reveals that the
    // caller held exactly one.
    EXPECT_EQ(2, record->AddRef());
    EXPECT_EQ(1, record->Release());
    EXPECT_TRUE(IsZeroed(record->overlapped));
    EXPECT_EQ(pipe_, record->pipe);
    EXPECT_EQ(&gPipeOverlappedPool, record->pool);
    EXPECT_EQ(kPipeRead, record->operation);
    EXPECT_EQ(record, record->result.owner);
    EXPECT_EQ(0, record->result.bytesTransferred);
    EXPECT_FALSE(record->result.IsCompleted());
    EXPECT_EQ(&state, record->result.GetState());
    EXPECT_EQ(&context, record->result.GetContext());
    EXPECT_EQ(3, pipe_->AddRef());  // ours, the record's and this one
    pipe_->Release();

    // The caller's reference was the last one, so this returns the record to the pool and drops
    // its hold on the pipe. The next probe therefore reads 2: the fixture's reference and the
    // probe's own.
    record->Release();
    EXPECT_EQ(0, RecordsInUse());
    EXPECT_EQ(2, pipe_->AddRef());  // the record's reference is back
    pipe_->Release();
}

TEST_F(PipeOverlappedPoolTest, TheLastRecordGivesUpThePipe) {
    _PIPEOVERLAPPED* first = gPipeOverlappedPool.Allocate(pipe_, kPipeRead, nullptr, nullptr,
                                                          nullptr);
    _PIPEOVERLAPPED* second = gPipeOverlappedPool.Allocate(pipe_, kPipeWrite, nullptr, nullptr,
                                                           nullptr);
    // The pipe's count goes from 3 to 2 here, then to 1 and 0 as the two records are released, so
    // it must outlive the first of them.
    pipe_->Release();
    pipe_ = nullptr;
    EXPECT_EQ(1, CountedPipe::Alive());
    first->Release();
    EXPECT_EQ(1, CountedPipe::Alive());
    EXPECT_EQ(1, RecordsInUse());
    second->Release();
    EXPECT_EQ(0, CountedPipe::Alive());
    EXPECT_EQ(0, RecordsInUse());
}

TEST_F(PipeOverlappedPoolTest, AReusedSlotHoldsAFreshRecord) {
    _PIPEOVERLAPPED* used = gPipeOverlappedPool.Allocate(pipe_, kPipeRead, &IgnoreCompletion,
                                                         pipe_, pipe_);
    // Leaves non-zero values in the slot and marks the result completed, so that anything Allocate
    // fails to reset shows up in the checks on the fresh record.
    used->overlapped.Internal = 0x103;
    used->overlapped.InternalHigh = 17;
    used->result.bytesTransferred = 17;
    used->result.Complete(false);
    used->Release();

    _PIPEOVERLAPPED* fresh = gPipeOverlappedPool.Allocate(pipe_, kPipeListen, nullptr, nullptr,
                                                          nullptr);
    // Only the addresses are compared; the released record is not read through its old pointer.
    EXPECT_EQ(used, fresh);  // last in, first out
    EXPECT_TRUE(IsZeroed(fresh->overlapped));
    EXPECT_EQ(0, fresh->result.bytesTransferred);
    EXPECT_FALSE(fresh->result.IsCompleted());
    EXPECT_EQ(nullptr, fresh->result.GetState());
    EXPECT_EQ(kPipeListen, fresh->operation);
    EXPECT_EQ(2, fresh->AddRef());
    // Two releases are needed: one undoes the AddRef probe above, the other returns the record.
    fresh->Release();
    fresh->Release();
}

// Record 513 is the first that needs a second chunk, and that growth is also what arms the trim
// timer. While all are out, the pipe carries 514 references, one per record and the fixture's;
// after the release loop the probe reads 2 again.
TEST_F(PipeOverlappedPoolTest, TheFirstChunkHolds512Records) {
    std::vector<_PIPEOVERLAPPED*> records;
    for (int i = 0; i < 512; ++i) {
        records.push_back(gPipeOverlappedPool.Allocate(pipe_, kPipeRead, nullptr, nullptr, nullptr));
    }
    EXPECT_EQ(1, gPipeOverlappedPool.GetStaticPoolCount());
    EXPECT_FALSE(gPipeOverlappedPool.IsTrimTimerArmed());
    records.push_back(gPipeOverlappedPool.Allocate(pipe_, kPipeRead, nullptr, nullptr, nullptr));
    EXPECT_EQ(2, gPipeOverlappedPool.GetStaticPoolCount());
    EXPECT_TRUE(gPipeOverlappedPool.IsTrimTimerArmed());
    EXPECT_EQ(513, RecordsInUse());
    for (_PIPEOVERLAPPED* record : records) record->Release();
    EXPECT_EQ(0, RecordsInUse());
    EXPECT_EQ(2, pipe_->AddRef());
    pipe_->Release();
}

}  // namespace
}  // namespace Messaging
}  // namespace Vantrel
