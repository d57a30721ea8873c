// qorma_allocator_test.cpp                                           -*-C++-*-
#include <qorma_allocator.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace VantrelLP;

// Checks the null and zero-size rules of the new/delete allocator, and that threads racing to
// settle the process default all get that one instance.
TEST(NewDeleteAllocator, ZeroSizeGivesNullAndNullIsIgnored)
{
    qorma::Allocator &a = qorma::NewDeleteAllocator::instance();
    EXPECT_EQ(nullptr, a.allocate(0));
    a.deallocate(nullptr);

    void *p = a.allocate(17);
    ASSERT_NE(nullptr, p);
    a.deallocate(p);
}

TEST(ProcessDefaultAllocator, IsTheNewDeleteInstanceForEveryThread)
{
    // Sized before the threads start, so each thread writes its own element and nothing is
    // reallocated under them.
    std::vector<qorma::Allocator *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = qorma::processDefaultAllocator(); });
    }
    // Joining first makes the writes to 'seen' visible to the reads below.
    for (std::thread &t : threads) {
        t.join();
    }
    for (qorma::Allocator *a : seen) {
        EXPECT_EQ(&qorma::NewDeleteAllocator::instance(), a);
    }
    EXPECT_EQ(seen[0], qorma::gDefaultAllocator.load());
    EXPECT_EQ(seen[0], qorma::allocatorOrDefault(nullptr));
}
