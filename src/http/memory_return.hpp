// When a worker hands freed memory back to the system. glibc keeps what a
// burst of connections freed, scattered through its arenas, for good: once
// a burst is over, the free pages go back (malloc_trim). Trimming costs a
// walk of the heap, so it is done once per burst, never per sweep.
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

struct ConnectionsSweep {
    std::size_t peak;  // most connections open since memory last went back, this sweep included
    bool burst_over;   // memory goes back now; the peak starts again from what is open
};

// `peak` as it stood before the sweep; `open` after it.
constexpr ConnectionsSweep after_sweep(std::size_t peak, std::size_t open) {
    peak = std::max(peak, open);
    const bool over = peak - open >= TRIM_AFTER_CLOSED && open <= peak / 2;
    return {over ? open : peak, over};
}

// Whether heads in use (`now`) have fallen far enough from their `peak`.
constexpr bool heads_fell_from_peak(std::size_t peak, std::size_t now, std::size_t drop) {
    return peak >= now + drop && now <= peak / 2;
}

}  // namespace velmora::http
