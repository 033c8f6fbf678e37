// The request heads held for the whole process before handlers take them.
// Each HTTP/2 connection bounds its own heads, but a few hundred connections
// each holding their share of unfinished heads would still make the process
// hold gigabytes; this caps their sum. Past it a new stream is refused
// (REFUSED_STREAM, which a client may retry), and the workers end the
// connections holding the most (see Server::Worker).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "http/memory_return.hpp"

namespace velmora::http {

class HeadBudget {
public:
    static constexpr std::size_t LIMIT = 64u << 20;

    // Reserves `n` bytes; false (and a refusal counted) when that would go
    // past the cap.
    static bool take(std::size_t n) {
        std::size_t now = used_.load(std::memory_order_relaxed);
        do {
            if (now + n > LIMIT) {
                refusals_.fetch_add(1, std::memory_order_relaxed);
                return false;
            }
        } while (!used_.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
        std::size_t peak = peak_.load(std::memory_order_relaxed);
        while (now + n > peak && !peak_.compare_exchange_weak(peak, now + n, std::memory_order_relaxed)) {
        }
        return true;
    }
    static void give(std::size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

    static std::size_t used() { return used_.load(std::memory_order_relaxed); }
    // How many heads were refused since the start: a worker that sees it
    // grow ends its heaviest holders.
    static std::uint64_t refusals() { return refusals_.load(std::memory_order_relaxed); }

    // True once, after the heads in use have fallen well below their peak
    // (half of it, and by at least `drop` bytes): their memory may go back
    // to the system.
    static bool fell_from_peak(std::size_t drop) {
        const std::size_t now = used();
        std::size_t peak = peak_.load(std::memory_order_relaxed);
        if (!heads_fell_from_peak(peak, now, drop)) return false;
        return peak_.compare_exchange_strong(peak, now, std::memory_order_relaxed);
    }

private:
    static inline std::atomic<std::size_t> used_{0};
    static inline std::atomic<std::size_t> peak_{0};
    static inline std::atomic<std::uint64_t> refusals_{0};
};

}  // namespace velmora::http
