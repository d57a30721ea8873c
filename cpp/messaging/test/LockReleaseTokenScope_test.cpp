// Tests of the per-thread record of the tokens held for service end points:
// nesting, several end points, and one map per thread.
#include <messaging/LockReleaseTokenScope.h>

#include <messaging/ServiceEndPoint.h>

#include <MessagingTestSupport.h>

#include <gtest/gtest.h>

#include <thread>

namespace Vantrel {
namespace Messaging {
namespace MessagingTest {
namespace {

class LockReleaseTokenScopeTest : public ::testing::Test {
protected:
    ~LockReleaseTokenScopeTest() override {
        first_->Release();
        second_->Release();
    }

    ServiceEndPoint* first_ = new ServiceEndPoint();
    ServiceEndPoint* second_ = new ServiceEndPoint();
    FakeLockReleaseToken outer_;
    FakeLockReleaseToken inner_;
    FakeLockReleaseToken other_;
};

// A delivery inside a delivery for the same end point on one thread: the
// outer delivery still finds its own token once the inner one is over.
TEST_F(LockReleaseTokenScopeTest, NestedScopeForTheSameEndPointRestoresTheOuterToken) {
    EXPECT_EQ(nullptr, LockReleaseTokenScope::Find(first_));
    {
        LockReleaseTokenScope outer(first_, &outer_);
        EXPECT_EQ(&outer_, LockReleaseTokenScope::Find(first_));
        {
            LockReleaseTokenScope inner(first_, &inner_);
            EXPECT_EQ(&inner_, LockReleaseTokenScope::Find(first_));
            {
                LockReleaseTokenScope innermost(first_, &other_);
                EXPECT_EQ(&other_, LockReleaseTokenScope::Find(first_));
            }
            EXPECT_EQ(&inner_, LockReleaseTokenScope::Find(first_));
        }
        EXPECT_EQ(&outer_, LockReleaseTokenScope::Find(first_));
    }
    EXPECT_EQ(nullptr, LockReleaseTokenScope::Find(first_));
}

TEST_F(LockReleaseTokenScopeTest, EachEndPointHasItsOwnEntry) {
    LockReleaseTokenScope outer(first_, &outer_);
    {
        LockReleaseTokenScope nested(second_, &inner_);
        EXPECT_EQ(&outer_, LockReleaseTokenScope::Find(first_));
        EXPECT_EQ(&inner_, LockReleaseTokenScope::Find(second_));
    }
    EXPECT_EQ(&outer_, LockReleaseTokenScope::Find(first_));
    EXPECT_EQ(nullptr, LockReleaseTokenScope::Find(second_));
}

TEST_F(LockReleaseTokenScopeTest, EachThreadSeesOnlyItsOwnTokens) {
    LockReleaseTokenScope mine(first_, &outer_);
    Util::ILockReleaseToken* seenBefore = &inner_;
    Util::ILockReleaseToken* seenInside = nullptr;
    std::thread other([&] {
        seenBefore = LockReleaseTokenScope::Find(first_);
        LockReleaseTokenScope theirs(first_, &other_);
        seenInside = LockReleaseTokenScope::Find(first_);
    });
    other.join();
    EXPECT_EQ(nullptr, seenBefore);
    EXPECT_EQ(&other_, seenInside);
    EXPECT_EQ(&outer_, LockReleaseTokenScope::Find(first_));
}

}  // namespace
}  // namespace MessagingTest
}  // namespace Messaging
}  // namespace Vantrel
