/*
 * Pins the allowance an IdleWorkBudget grants: 1000 takes at its starting time, then ten for each
 * tenth of a second of pause and one for each give_one(), with the total held at 1000. Each row
 * gets a fresh budget and hand-made time points, so nothing sleeps.
 */
#include "http/idle_work_budget.hpp"

#include <gtest/gtest.h>

namespace velmora::http {
namespace {

using namespace std::chrono_literals;
using Clock = IdleWorkBudget::Clock;

// How many frames that do no work a peer gets through after each step.
TEST(IdleWorkBudget, ABurstThenTheRefillRate) {
    struct Case {
        const char* name;
        Clock::duration pause;  // after spending the whole burst
        int requests_taken;     // meanwhile
        int then_allowed;
    };
    const Case cases[] = {
        {"no pause", 0ms, 0, 0},
        {"a tenth of a second refills ten", 100ms, 0, 10},
        {"half a second refills fifty", 500ms, 0, 50},
        {"a request gives one back", 0ms, 1, 1},
        {"requests give back one each", 0ms, 25, 25},
        {"a long pause refills no more than the burst", 60s, 0, 1000},
        {"nor do requests", 60s, 50, 1000},
    };
    for (const Case& c : cases) {
        const Clock::time_point start{};
        IdleWorkBudget budget(start);
        int spent = 0;
        while (budget.take(start)) ++spent;
        EXPECT_EQ(spent, 1000) << c.name;
        for (int i = 0; i < c.requests_taken; ++i) budget.give_one();
        const Clock::time_point later = start + c.pause;
        // The bound of 5000 ends the loop even if take() keeps agreeing, so a lost cap shows as a
        // wrong count and not as a hang.
        int allowed = 0;
        while (allowed < 5000 && budget.take(later)) ++allowed;
        EXPECT_EQ(allowed, c.then_allowed) << c.name;
    }
}

}  // namespace
}  // namespace velmora::http
