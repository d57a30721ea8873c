// qormt_testthreads.cpp                                              -*-C++-*-
#include <qormt_testthreads.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace VantrelLP {
namespace qormt_test {

// Holds new threads at a gate, opens it once all are started, and waits a limited time for them to
// finish; it also polls conditions and prints failed assertions. One mutex guards both the gate
// flag and the finished count, and one condition variable signals both changes. Overruns end in
// abort, because joining a stuck thread would hang.
void runThreads(int count, const std::function<void(int)> &body, int timeoutSeconds)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;  // guarded by mutex
    int finished = 0; // guarded by mutex
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> guard(mutex);
                // The predicate lets a thread that arrives after the gate opened go straight
                // through.
                changed.wait(guard, [&] { return go; });
            }
            body(i);
            // Taken only after the body, so bodies run side by side.
            std::lock_guard<std::mutex> guard(mutex);
            ++finished;
            changed.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> guard(mutex);
        go = true;
        changed.notify_all();
        if (!changed.wait_for(guard, std::chrono::seconds(timeoutSeconds),
                              [&] { return finished == count; })) {
            std::fprintf(stderr, "threads did not finish within %d s\n", timeoutSeconds);
            std::fflush(stderr);
            std::abort();
        }
    }
    // Must precede the return, since the threads use this function's locals by reference.
    for (std::thread &t : threads) {
        t.join();
    }
}

void waitUntil(const std::function<bool()> &condition, int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (!condition()) {
        // Tested after the condition, so one that already holds passes whatever the limit.
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "condition not met within %d s\n", timeoutSeconds);
            std::fflush(stderr);
            std::abort();
        }
        std::this_thread::yield();
    }
}

void printAssertionToStderr(const qors::AssertFailure &failure)
{
    std::fprintf(stderr, "Assertion failed: %s at %s:%d\n", failure.comment(), failure.file(),
                 failure.line());
    std::fflush(stderr);
    std::abort();
}

}  // close namespace qormt_test
}  // close namespace VantrelLP
