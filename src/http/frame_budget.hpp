// Frames that make the server work but ask for nothing it serves (PING,
// SETTINGS, PRIORITY, resets, empty DATA, window updates while nothing is
// being sent, unknown frames, header blocks that end in an error, frames on
// streams that are gone, request bodies, which no handler reads) each take a
// token from their connection's bucket (a body by its size); a request
// answered gives one back (one its peer reset first does not), and the
// bucket refills with time. A peer that runs it dry is ended.
// Browsers, curl, nghttp, h2load and Node spend a handful per connection; a
// flood spends a thousand in milliseconds.
#pragma once

#include <algorithm>
#include <chrono>

namespace velmora::http {

class FrameBudget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double BURST = 1000;
    static constexpr double REFILL_PER_SECOND = 100;

    explicit FrameBudget(Clock::time_point now = Clock::now()) : since_(now) {}

    // Takes a token; false when none is left.
    bool take(Clock::time_point now = Clock::now()) { return take(1, now); }

    // Takes `n` tokens; false when fewer are left.
    bool take(double n, Clock::time_point now) {
        tokens_ = std::min(BURST, tokens_ + std::chrono::duration<double>(now - since_).count() * REFILL_PER_SECOND);
        since_ = now;
        if (tokens_ < n) return false;
        tokens_ -= n;
        return true;
    }

    // A request was taken: the peer is doing real work.
    void give_one() { tokens_ = std::min(BURST, tokens_ + 1); }

private:
    double tokens_ = BURST;
    Clock::time_point since_;
};

}  // namespace velmora::http
