/*
 * Drives AnswerSlots through scripted calls and compares its counters after each one. The table of
 * cases runs on two slots, and the steps of a case build on one another. The test also plays the
 * caller's part: an id that admit() accepts or next() hands out is followed by started(), and
 * finished() gives the slot back. A second test runs a single slot with a queue that grows for a
 * thousand rounds, to check that the order holds.
 */
#include "http/answer_slots.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velmora::http {
namespace {

// One step on a connection with two slots, and what the slots say after it.
struct Step {
    // Only admit and next return something to check; for the other kinds, id and expect are not
    // read.
    enum Kind { admit, next, sending, finished_handling, finished_sending, forget } kind;
    std::int32_t id = 0;
    // admit: whether it starts now; next: the id that starts (0: none).
    std::int32_t expect = 0;
    // Compared once the step is over, started() included: {S::admit, 3, true, 2, 0} says request 3
    // took the second slot and nothing waits.
    std::size_t in_progress = 0, waiting = 0;
    // A step that leaves this out asserts that no answer is being sent, so the steps between
    // sending and finished_sending must spell out true.
    bool any_sending = false;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST(AnswerSlots, StartsRequestsInOrderWhileSlotsAreFree) {
    using S = Step;
    // In the second case 1 and 3 fill both slots and 5 waits. Finishing one leaves a slot free,
    // yet 7 still queues because 5 is ahead of it; next() then gives 5, and after that nothing, as
    // both slots are taken again.
    const Case cases[] = {
        {"two start, the third waits",
         {{S::admit, 1, true, 1, 0}, {S::admit, 3, true, 2, 0}, {S::admit, 5, false, 2, 1}, {S::next, 0, 0, 2, 1}}},
        {"a slot freed goes to the oldest waiting, not to a newcomer",
         {{S::admit, 1, true, 1, 0},
          {S::admit, 3, true, 2, 0},
          {S::admit, 5, false, 2, 1},
          {S::finished_handling, 0, 0, 1, 1},
          {S::admit, 7, false, 1, 2},
          {S::next, 0, 5, 2, 1},
          {S::next, 0, 0, 2, 1}}},
        {"an answer being sent holds its slot until it is over",
         {{S::admit, 1, true, 1, 0},
          {S::admit, 3, true, 2, 0},
          {S::sending, 0, 0, 2, 0, true},
          {S::admit, 5, false, 2, 1, true},
          {S::next, 0, 0, 2, 1, true},
          {S::finished_sending, 0, 0, 1, 1, false},
          {S::next, 0, 5, 2, 0, false}}},
        {"waiting requests forgotten never start",
         {{S::admit, 1, true, 1, 0},
          {S::admit, 3, true, 2, 0},
          {S::admit, 5, false, 2, 1},
          {S::admit, 7, false, 2, 2},
          {S::forget, 0, 0, 2, 0},
          {S::finished_handling, 0, 0, 1, 0},
          {S::next, 0, 0, 1, 0},
          {S::admit, 9, true, 2, 0}}},
        {"every slot given back",
         {{S::admit, 1, true, 1, 0},
          {S::sending, 0, 0, 1, 0, true},
          {S::admit, 3, true, 2, 0, true},
          {S::finished_sending, 0, 0, 1, 0, false},
          {S::finished_handling, 0, 0, 0, 0, false},
          {S::admit, 5, true, 1, 0}}},
    };
    for (const Case& c : cases) {
        AnswerSlots slots(2);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE(::testing::Message() << c.name << ", step " << i + 1);
            switch (s.kind) {
            case S::admit: {
                const bool starts = slots.admit(s.id);
                // For admit, expect holds true or false as 1 or 0, so it is compared as a flag,
                // not as an id.
                EXPECT_EQ(starts, s.expect != 0);
                if (starts) slots.started();
                break;
            }
            case S::next: {
                const std::optional<std::int32_t> id = slots.next();
                // No id in the table is 0, so 0 can stand for an empty result.
                EXPECT_EQ(id.value_or(0), s.expect);
                if (id) slots.started();
                break;
            }
            case S::sending: slots.sending(); break;
            case S::finished_handling: slots.finished(false); break;
            case S::finished_sending: slots.finished(true); break;
            case S::forget: slots.forget_waiting(); break;
            }
            EXPECT_EQ(slots.in_progress(), s.in_progress);
            EXPECT_EQ(slots.waiting(), s.waiting);
            EXPECT_EQ(slots.any_sending(), s.any_sending);
        }
    }
}

// A peer that keeps requests waiting for as long as it likes: the queue
// gives them out oldest first however often it is compacted on the way.
TEST(AnswerSlots, KeepsTheOrderOfAQueueThatNeverEmpties) {
    AnswerSlots slots(1);
    ASSERT_TRUE(slots.admit(1));
    slots.started();
    std::int32_t next_admitted = 3, next_expected = 3;
    for (int round = 0; round < 1000; ++round) {
        // Three go in and two come out, so each round leaves one more waiting: round 0 queues 3, 5
        // and 7, starts 3 and 5, and leaves 7 for round 1.
        for (int i = 0; i < 3; ++i, next_admitted += 2) ASSERT_FALSE(slots.admit(next_admitted));
        for (int i = 0; i < 2; ++i, next_expected += 2) {
            slots.finished(false);
            ASSERT_EQ(slots.next(), std::optional<std::int32_t>(next_expected)) << "round " << round;
            slots.started();
        }
    }
    // 3000 queued less 2000 started.
    EXPECT_EQ(slots.waiting(), 1000u);
}

}  // namespace
}  // namespace velmora::http
