/*
 * Checks the two decisions that tell when a burst has ended, one on connection counts and one on
 * bytes held by heads. Both are plain functions of a peak and a present value, so a table of
 * numbers covers them.
 */
#include "http/memory_return.hpp"

#include <gtest/gtest.h>

namespace velmora::http {
namespace {

TEST(MemoryReturn, AfterASweepOfConnections) {
    struct Case {
        const char* name;
        std::size_t peak_before, open;
        std::size_t peak_after;
        bool burst_over;
    };
    // A burst is over when at least 256 connections have closed and at most half the peak is open:
    // 512 to 256 meets both, 511 to 256 closes only 255. The peak then restarts at the open count;
    // otherwise it stays or rises to it.
    const Case cases[] = {
        {"quiet, nothing closed", 10, 10, 10, false},
        {"a new peak", 10, 900, 900, false},
        {"a new peak is never the end of a burst", 0, 1000, 1000, false},
        {"a few closed", 1000, 990, 1000, false},
        {"many closed but most still open", 1000, 744, 1000, false},
        {"half closed but fewer than the bound", 400, 200, 400, false},
        {"just short of the count", 511, 256, 511, false},
        {"the count and half closed", 512, 256, 256, true},
        {"all closed after a burst", 300, 0, 0, true},
        {"half open, the count closed", 1000, 500, 500, true},
        {"just over half open", 1000, 501, 1000, false},
        {"small bursts never trim", 255, 0, 255, false},
    };
    for (const Case& c : cases) {
        const ConnectionsSweep swept = after_sweep(c.peak_before, c.open);
        EXPECT_EQ(swept.peak, c.peak_after) << c.name;
        EXPECT_EQ(swept.burst_over, c.burst_over) << c.name;
    }
}

TEST(MemoryReturn, HeadsFallenFromTheirPeak) {
    constexpr std::size_t MiB = 1 << 20;
    struct Case {
        const char* name;
        std::size_t peak, now;
        bool fell;
    };
    // Again two conditions: 16 to 8 MiB is both half and a drop of 8 MiB, while 20 to 11 drops 9
    // but stays above half. The rows hold only while TRIM_AFTER_HEAD_BYTES is 8 MiB.
    const Case cases[] = {
        {"never held any", 0, 0, false},
        {"held at the peak", 40 * MiB, 40 * MiB, false},
        {"fallen by the drop but over half", 20 * MiB, 11 * MiB, false},
        {"half, but by less than the drop", 10 * MiB, 5 * MiB, false},
        {"half, and by the drop", 16 * MiB, 8 * MiB, true},
        {"all given back", 9 * MiB, 0, true},
        {"just short of the drop", 8 * MiB - 1, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(heads_fell_from_peak(c.peak, c.now, TRIM_AFTER_HEAD_BYTES), c.fell) << c.name;
}

}  // namespace
}  // namespace velmora::http
