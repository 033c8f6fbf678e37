#include "http/frame_budget.hpp"

#include <gtest/gtest.h>

namespace velmora::http {
namespace {

using namespace std::chrono_literals;
using Clock = FrameBudget::Clock;

// How many frames that do no work a peer gets through after each step.
TEST(FrameBudget, ABurstThenTheRefillRate) {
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
        FrameBudget budget(start);
        int spent = 0;
        while (budget.take(start)) ++spent;
        EXPECT_EQ(spent, 1000) << c.name;
        for (int i = 0; i < c.requests_taken; ++i) budget.give_one();
        const Clock::time_point later = start + c.pause;
        int allowed = 0;
        while (allowed < 5000 && budget.take(later)) ++allowed;
        EXPECT_EQ(allowed, c.then_allowed) << c.name;
    }
}

// Work charged by its size (a request body's bytes) takes several tokens
// at once, or fractions of one, and is refused whole when fewer are left.
TEST(FrameBudget, ChargesOfSeveralTokens) {
    const Clock::time_point start{};
    FrameBudget budget(start);
    int frames = 0;
    while (budget.take(1 + 16384 / 4096.0, start)) ++frames;  // full 16 KiB DATA frames
    EXPECT_EQ(frames, 200);
    EXPECT_FALSE(budget.take(1, start));  // nothing left over: 200 x 5 is the burst
    FrameBudget small(start);
    int tiny = 0;
    while (small.take(1 + 1 / 4096.0, start)) ++tiny;  // one-byte frames
    EXPECT_EQ(tiny, 999);
    EXPECT_TRUE(small.take(0.7, start));  // what the fractions left: 1000 - 999 x (1 + 1/4096) = 0.756
    EXPECT_FALSE(small.take(0.1, start));
}

}  // namespace
}  // namespace velmora::http
