// When a worker hands freed memory back to the system. glibc keeps what a
// burst of connections freed, scattered through its arenas, for good: once
// a burst is over, the free pages go back (return_free_memory). Trimming
// costs a walk of the heap, so it is done once per burst (and at each
// halving of its tail), never per sweep.
#pragma once

#include <algorithm>
#include <cstddef>

namespace velmora::http {

// A burst of connections is over once this many have closed since the
// peak, and at most half of the peak is still open.
inline constexpr std::size_t TRIM_AFTER_CLOSED = 256;
// A burst of request heads is over once the process holds at most half of
// their peak, and this many bytes less.
inline constexpr std::size_t TRIM_AFTER_HEAD_BYTES = 8u << 20;

// Fixes the allocator's thresholds (see memory_return.cpp) that glibc would
// otherwise move as it goes: once, at start-up.
void hold_allocator_thresholds();

// Hands the free memory of the process's heaps back to the system: called
// on a worker's own thread, it also shrinks that worker's heap.
void return_free_memory();

// What a worker's sweeps remember between them.
struct BurstWatch {
    std::size_t peak = 0;  // most connections open since memory last went back
    // Connections still open when memory last went back, if it went back
    // before the burst had wholly ended: what they free later is returned
    // once they have halved, and again at each halving, down to none.
    std::size_t tail = 0;
};

struct ConnectionsSweep {
    BurstWatch watch;  // for the next sweep
    bool burst_over;   // memory goes back now
};

// `was` as it stood before the sweep; `open` after it.
constexpr ConnectionsSweep after_sweep(BurstWatch was, std::size_t open) {
    const std::size_t peak = std::max(was.peak, open);
    const bool over = (peak - open >= TRIM_AFTER_CLOSED && open <= peak / 2) || (was.tail > 0 && open <= was.tail / 2);
    if (!over) return {{peak, was.tail}, false};
    return {{open, open}, true};
}

// Whether heads in use (`now`) have fallen far enough from their `peak`.
constexpr bool heads_fell_from_peak(std::size_t peak, std::size_t now, std::size_t drop) {
    return peak >= now + drop && now <= peak / 2;
}

}  // namespace velmora::http
