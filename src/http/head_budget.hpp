// What HTTP/2 peers make the whole process hold: request heads before
// handlers take them, and answers from a complete request until its stream
// closes. Each connection bounds its own share, but a few hundred
// connections each holding theirs (unfinished heads, or answers their closed
// windows keep from leaving) would still make the process hold gigabytes;
// a budget caps their sum. Past it a new stream is refused (REFUSED_STREAM,
// which a client may retry), and the workers end the connections holding
// the most (see Server::Worker).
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

// A few hundred connections of heads at HTTP/2's 64 KiB each: well past
// what any browser sends, far below what would strain the host.
using HeadBudget = ProcessBudget<(64u << 20), struct HeadsTag>;
// Held answers, each charged what it costs to keep (see http2.cpp's
// held_answer_cost): 16 MiB is some 6,000 answers held at once, a hundred
// times what a browser loading the page and its assets over one connection
// holds, and with the connections' own memory (about 30 KiB each while
// they hold answers) keeps a thousand peers that hold every answer they
// may ask for within 64 MiB.
using AnswerBudget = ProcessBudget<(16u << 20), struct AnswersTag>;

}  // namespace velmora::http
