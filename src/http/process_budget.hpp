// A cap on what the whole process holds of one kind, in bytes, shared by
// every worker: each holder takes its share before it holds it and gives it
// back when done. One kind per `Tag`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "http/memory_return.hpp"

namespace velmora::http {

template <std::size_t Limit, typename Tag>
class ProcessBudget {
public:
    static constexpr std::size_t LIMIT = Limit;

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
    // Reserves `n` bytes whatever the budget holds: for what an admitted
    // answer turns out to hold once its handler has made it. New streams are
    // refused meanwhile, so this goes past the cap by no more than the
    // answers already admitted add. (Answers keep no peak: only heads'
    // memory is given back when they fall from theirs.)
    static void add(std::size_t n) { used_.fetch_add(n, std::memory_order_relaxed); }
    // False (and a refusal counted) when `n` more bytes would go past the
    // cap; reserves nothing.
    static bool has_room(std::size_t n) {
        if (used() + n <= LIMIT) return true;
        refusals_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    static void give(std::size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

    static std::size_t used() { return used_.load(std::memory_order_relaxed); }
    // How many were refused since the start: a worker that sees it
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
