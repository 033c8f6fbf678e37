// The answers one HTTP/2 connection has in progress, and the complete
// requests waiting for their turn. An answer is in progress from the moment
// its handler starts until the last of it is with the session, or it fails,
// or its stream closes; past the number of slots a request waits, as a few
// hundred bytes of headers, before its handler runs. So what a connection
// holds for answers its peer has not taken is bounded by the slots, however
// many streams it opens. Every step is O(1) (amortized), and a connection
// with none waiting holds no memory for the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::http {

class AnswerSlots {
public:
    explicit AnswerSlots(std::size_t slots) : slots_(slots) {}

    // A complete request: true when its answer may start now (the caller
    // then calls started()), false when it waits behind those before it.
    bool admit(std::int32_t stream_id) {
        if (waiting() == 0 && in_progress() < slots_) return true;
        waiting_.push_back(stream_id);
        return false;
    }

    // The oldest waiting request, when a slot is free for it. Its stream may
    // have closed while it waited: the caller then asks for the next one;
    // otherwise it calls started().
    std::optional<std::int32_t> next() {
        if (waiting() == 0 || in_progress() >= slots_) return std::nullopt;
        const std::int32_t id = waiting_[first_++];
        if (first_ == waiting_.size()) forget_waiting();
        else if (first_ >= COMPACT_AFTER && first_ * 2 >= waiting_.size()) {
            // Those taken go, so that a queue that never empties stays as
            // long as what waits in it.
            waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(first_));
            first_ = 0;
        }
        return id;
    }

    // An answer's handler starts: it holds a slot from here.
    void started() { ++handling_; }

    // An answer's handler is done: from here it is sent.
    void sending() {
        --handling_;
        ++sending_;
    }

    // An answer in progress is over; `was_sending` says whether its handler
    // had answered.
    void finished(bool was_sending) { --(was_sending ? sending_ : handling_); }

    // The waiting requests will never be answered (the connection is ending).
    void forget_waiting() {
        std::vector<std::int32_t>().swap(waiting_);
        first_ = 0;
    }

    std::size_t in_progress() const { return handling_ + sending_; }
    bool any_sending() const { return sending_ > 0; }
    std::size_t waiting() const { return waiting_.size() - first_; }

private:
    const std::size_t slots_;
    std::size_t handling_ = 0;  // handlers running
    std::size_t sending_ = 0;   // answers with the session, not all of them sent yet
    static constexpr std::size_t COMPACT_AFTER = 64;
    // Oldest first, from first_ on; made at the first request that waits.
    std::vector<std::int32_t> waiting_;
    std::size_t first_ = 0;
};

}  // namespace velmora::http
