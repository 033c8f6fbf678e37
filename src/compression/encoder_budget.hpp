// Encoders that work as a body streams are the one per-answer cost that
// runs to megabytes, so their sum is capped for the whole process: an answer
// that would go past the cap is sent uncompressed, which every client
// accepts. Without it, a few clients each holding many compressed downloads
// open could make the server hold gigabytes. Each answer is charged what its
// encoder holds at most for its body's length (a Brotli stream for a 1 KB
// body about 0.7 MiB, for the executable 5.5 MiB; gzip 0.1 to 0.3 MiB), plus
// the buffer a streamed body is read into, and gives it back once its
// encoder is gone.
#pragma once

#include <atomic>
#include <cstddef>

namespace velmora::compression {

class EncoderBudget {
public:
    static constexpr std::size_t LIMIT = 32u << 20;

    // Reserves `n` bytes of the cap; false when that would go past it.
    static bool take(std::size_t n) {
        std::size_t now = used_.load(std::memory_order_relaxed);
        do {
            if (now + n > LIMIT) return false;
        } while (!used_.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
        return true;
    }
    static void give(std::size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

    static std::size_t used() { return used_.load(std::memory_order_relaxed); }

private:
    static inline std::atomic<std::size_t> used_{0};
};

}  // namespace velmora::compression
