// Helpers for tests that make two threads meet: a spinning bounded wait and a
// runner of many rounds of two actions started at the same moment.
#ifndef VANTREL_UTIL_TEST_RACETESTSUPPORT_H
#define VANTREL_UTIL_TEST_RACETESTSUPPORT_H

#include <functional>

namespace Vantrel {
namespace UtilTest {

// Spins (yielding now and then) until condition holds or timeoutMs passed;
// returns its last value. For waits that must end within microseconds.
bool SpinUntil(const std::function<bool()>& condition, int timeoutMs);

// The actions of one race round; i is the round number.
struct RaceRound {
    std::function<void(int)> setup;  // on the calling thread, before the round
    std::function<void(int)> first;  // on the calling thread
    std::function<void(int)> second; // on the second thread, at the same moment
    std::function<void(int)> check;  // on the calling thread, after both ended
};

// Runs rounds rounds of the race; a side that waits more than 5 s for the
// other ends the run. Returns false when that happened.
bool RunRace(int rounds, const RaceRound& race);

}  // namespace UtilTest
}  // namespace Vantrel

#endif
