// Spinning waits and the two-thread race runner of the tests.
#include <RaceTestSupport.h>

#include <util/Platform.h>

#include <atomic>
#include <thread>

namespace Vantrel {
namespace UtilTest {

bool SpinUntil(const std::function<bool()>& condition, int timeoutMs) {
    uint32_t start = Util::MillisecondClock();
    for (unsigned spins = 0;; ++spins) {
        if (condition()) return true;
        // Reads the clock and yields only on every 1024th spin, which keeps the loop tight. At the
        // timeout the condition is asked once more, so a late success still counts.
        if ((spins & 1023) == 1023) {
            if (static_cast<int>(Util::MillisecondClock() - start) >= timeoutMs) return condition();
            Util::YieldThread();
        }
    }
}

bool RunRace(int rounds, const RaceRound& race) {
    const int kPatienceMs = 5000;
    // Rounds count from 0, so -1 means that none has started or finished.
    std::atomic<int> started(-1);
    std::atomic<int> finished(-1);
    std::atomic<bool> stuck(false);
    std::thread second([&] {
        for (int i = 0; i < rounds; ++i) {
            if (!SpinUntil([&] { return started.load() == i || stuck.load(); }, kPatienceMs) ||
                stuck.load()) {
                stuck = true;
                return;
            }
            race.second(i);
            finished = i;
        }
    });
    for (int i = 0; i < rounds && !stuck.load(); ++i) {
        if (race.setup) race.setup(i);
        // Lets the second thread into round i, so setup must be complete by now.
        started = i;
        race.first(i);
        if (!SpinUntil([&] { return finished.load() == i; }, kPatienceMs)) {
            // Set before the join, so that a second thread still waiting for a round leaves at
            // once.
            stuck = true;
            break;
        }
        if (race.check) race.check(i);
    }
    second.join();
    return !stuck.load();
}

}  // namespace UtilTest
}  // namespace Vantrel
