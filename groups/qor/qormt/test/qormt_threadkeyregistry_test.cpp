// qormt_threadkeyregistry_test.cpp                                   -*-C++-*-
#include <qormt_threadkeyregistry.h>

#include <qormt_testthreads.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

using namespace VantrelLP;

namespace {

// Exercises the key registry through its static functions: repeated initialisation, the count of
// recorded destructors, concurrent key creation and refusal after shut-down. The registry is
// shared by the whole process, so tests compare counts with a starting value and delete the keys
// they make. This empty destructor merely makes a key count as recorded.
void ignoreValue(void *) {}

}  // close unnamed namespace

TEST(QormtThreadKeyRegistry, IsReadyBeforeMainAndInitializeIsIdempotent)
{
    std::atomic<int> failures{0};
    qormt_test::runThreads(8, [&](int) {
        if (qormt::ThreadKeyRegistry::initialize() != 0) {
            ++failures;
        }
    });
    EXPECT_EQ(0, failures.load());
}

TEST(QormtThreadKeyRegistry, KeysWithADestructorAreRecordedUntilDeleted)
{
    const int before = qormt::ThreadKeyRegistry::numRecordedKeys();
    qormt::ThreadKey plain = 0xFFFFFFFF, withDestructor = 0xFFFFFFFF;
    ASSERT_EQ(0, qormt::ThreadKeyRegistry::createKey(&plain, nullptr));
    // A null destructor adds no record, although the key itself exists.
    EXPECT_EQ(before, qormt::ThreadKeyRegistry::numRecordedKeys());
    ASSERT_EQ(0, qormt::ThreadKeyRegistry::createKey(&withDestructor, &ignoreValue));
    EXPECT_EQ(before + 1, qormt::ThreadKeyRegistry::numRecordedKeys());
    EXPECT_NE(plain, withDestructor);

    EXPECT_EQ(0, qormt::ThreadKeyRegistry::deleteKey(&withDestructor));
    EXPECT_EQ(before, qormt::ThreadKeyRegistry::numRecordedKeys());
    // No record matches this key; deletion still succeeds because the result depends on freeing
    // the index alone.
    EXPECT_EQ(0, qormt::ThreadKeyRegistry::deleteKey(&plain));
}

TEST(QormtThreadKeyRegistry, ConcurrentCreationGivesDistinctKeys)
{
    const int k_THREADS = 8;
    qormt::ThreadKey keys[k_THREADS];
    std::atomic<int> failures{0};
    // Each thread writes its own slot, and the joins in runThreads make the slots readable here.
    qormt_test::runThreads(k_THREADS, [&](int i) {
        if (qormt::ThreadKeyRegistry::createKey(&keys[i], &ignoreValue) != 0) {
            ++failures;
        }
    });
    // Stops before the comparison, as a failed creation leaves its slot unset.
    ASSERT_EQ(0, failures.load());
    for (int i = 0; i < k_THREADS; ++i) {
        for (int j = i + 1; j < k_THREADS; ++j) {
            EXPECT_NE(keys[i], keys[j]);
        }
    }
    for (qormt::ThreadKey &key : keys) {
        EXPECT_EQ(0, qormt::ThreadKeyRegistry::deleteKey(&key));
    }
}

TEST(QormtThreadKeyRegistryDeathTest, NoKeyIsMadeAfterShutDown)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Shut-down cannot be undone, so it happens in a child process. Exit code 3 means createKey
    // returned 1, key kept its 7 and initialize failed; otherwise the code is 4.
    EXPECT_EXIT(
        {
            qormt::ThreadKeyRegistry::shutDown();
            qormt::ThreadKey key = 7;
            const int rc = qormt::ThreadKeyRegistry::createKey(&key, &ignoreValue);
            const bool ready = qormt::ThreadKeyRegistry::initialize() == 0;
            std::_Exit(rc == 1 && key == 7 && !ready ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}
