/*
 * Runs a byte budget shared through static functions along scripted steps, checking after each one
 * the bytes in use and the refusals counted. Its state outlives a case, so each case measures
 * refusals from its own start and gives back at the end whatever is still in use.
 */
#include "http/process_budget.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::http {
namespace {

// Each step on a budget of 100 bytes, and whether it finds room.
TEST(ProcessBudget, RoomRefusalsAndWhatGoesPastTheCap) {
    enum class Op { take, add, has_room, give };
    struct Step {
        Op op;
        std::size_t n;
        bool room;  // for take and has_room
        std::size_t used_after;
        std::uint64_t refusals_after;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The cap itself is allowed: has_room(0) holds at 100 bytes and fails at 120. A has_room that
    // answers no counts as a refusal just like a failed take, so refusals go from 1 to 2 in the
    // second case.
    const Case cases[] = {
        {"up to the cap", {{Op::take, 60, true, 60, 0}, {Op::take, 40, true, 100, 0}, {Op::has_room, 0, true, 100, 0}}},
        {"a byte past it is refused and reserves nothing",
         {{Op::take, 100, true, 100, 0}, {Op::take, 1, false, 100, 1}, {Op::has_room, 1, false, 100, 2}}},
        {"room is only looked at", {{Op::has_room, 100, true, 0, 0}, {Op::take, 100, true, 100, 0}}},
        {"an admitted answer goes past the cap, and refuses what follows",
         {{Op::take, 90, true, 90, 0}, {Op::add, 30, true, 120, 0}, {Op::has_room, 0, false, 120, 1}}},
        {"given back, there is room again",
         {{Op::take, 100, true, 100, 0}, {Op::give, 50, true, 50, 0}, {Op::take, 50, true, 100, 0}}},
    };
    // The local tag type gives this test an instantiation of its own, apart from other budgets of
    // 100 bytes.
    struct Tag;
    using Budget = ProcessBudget<100, Tag>;
    for (const Case& c : cases) {
        const std::uint64_t refused_before = Budget::refusals();
        for (const Step& s : c.steps) {
            switch (s.op) {
            case Op::take: EXPECT_EQ(Budget::take(s.n), s.room) << c.name; break;
            case Op::has_room: EXPECT_EQ(Budget::has_room(s.n), s.room) << c.name; break;
            case Op::add: Budget::add(s.n); break;
            case Op::give: Budget::give(s.n); break;
            }
            EXPECT_EQ(Budget::used(), s.used_after) << c.name;
            EXPECT_EQ(Budget::refusals() - refused_before, s.refusals_after) << c.name;
        }
        Budget::give(Budget::used());
    }
}

}  // namespace
}  // namespace velmora::http
