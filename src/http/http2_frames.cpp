#include "http/http2_frames.hpp"

#include <algorithm>
#include <cstring>

#include "http/frame_budget.hpp"

namespace velmora::http::h2 {

Verdict judge_before(const FrameHead& frame, const StreamIds& ids, StreamView stream) {
    const std::int32_t id = frame.stream_id;
    switch (frame_rule(frame.type).check) {
    case Check::data_stream:
        // DATA on a stream the client opened and has since closed (it sent
        // its END_STREAM or reset it) is a connection error of type
        // STREAM_CLOSED (RFC 9113 §5.1); nghttp2, keeping no closed streams,
        // would ignore it. Frames on a stream this server reset may still be
        // in flight and are ignored, as §5.1 asks; after a GOAWAY every late
        // frame is.
        if (stream.accepting && id != 0 && id <= ids.highest() && (id & 1) && !stream.with_session) {
            if (ids.never_opened(id)) return Verdict::fail(NGHTTP2_PROTOCOL_ERROR, "DATA on an idle stream");
            if (!ids.maybe_reset_by_us(id)) return Verdict::fail(NGHTTP2_STREAM_CLOSED, "DATA on a closed stream");
        }
        // An empty DATA frame that ends its request is the request's end;
        // any other is a body nobody reads, charged by its size.
        if (frame.length == 0 && (frame.flags & NGHTTP2_FLAG_END_STREAM)) return Verdict::pass();
        return Verdict::charge(1 + frame.length / BODY_BYTES_PER_TOKEN);
    case Check::gone_stream:
        // On a stream that is gone (answered and closed, or reset) nghttp2
        // drops it before any callback could charge it; on one it still has,
        // frame_cost judges it.
        if (id == 0 || stream.with_session) return Verdict::pass();
        return Verdict::charge(1);
    case Check::priority:
        // RFC 9113 §6.3 (stream 0) and §5.3.1 (a stream that depends on
        // itself); the latter as a connection error, which is allowed for
        // any stream error.
        if (id == 0) return Verdict::fail(NGHTTP2_PROTOCOL_ERROR, "PRIORITY on stream 0");
        if (frame.length == PRIORITY_LENGTH && frame.dependency == id)
            return Verdict::fail(NGHTTP2_PROTOCOL_ERROR, "a stream that depends on itself");
        return Verdict::charge(1);
    case Check::extension: return Verdict::charge(1);
    case Check::none:
    case Check::stream_order: break;
    }
    return Verdict::pass();
}

Verdict judge_headers(std::int32_t id, const StreamIds& ids, bool with_session, bool open) {
    // HEADERS on a lower id that is not an open stream is a connection
    // error: PROTOCOL_ERROR for an id the client skipped (§5.1.1),
    // STREAM_CLOSED for a stream that has been closed (§5.1).
    if (open) return Verdict::pass();
    if (ids.never_opened(id) || !(id & 1))
        return Verdict::fail(NGHTTP2_PROTOCOL_ERROR, "HEADERS on a stream id already passed");
    // Late, on a stream we reset: nghttp2 judges it, without a callback that
    // would charge it.
    if (ids.maybe_reset_by_us(id) && !with_session) return Verdict::charge(1);
    return Verdict::fail(NGHTTP2_STREAM_CLOSED, "HEADERS on a closed stream");
}

double frame_cost(std::uint8_t type, std::int32_t window_increment, bool answer_waits) {
    const FrameRule& rule = frame_rule(type);
    // Charged on the way in.
    if (rule.check == Check::data_stream || rule.check == Check::priority || rule.check == Check::extension) return 0;
    switch (rule.cost) {
    case Cost::token: return 1;
    case Cost::unless_useful: return window_increment >= MIN_USEFUL_WINDOW_UPDATE && answer_waits ? 0 : 1;
    case Cost::none:
    case Cost::by_size: break;
    }
    return 0;
}

const nghttp2_option* session_options() {
    // Closed streams are kept only for the RFC 7540 priority tree, which
    // RFC 9113 deprecates and this server does not use: dropping them saves
    // memory on every connection.
    //
    // nghttp2 limits the resets a peer sends on its own (1,000 at once, 33 a
    // second more, then GOAWAY(INTERNAL_ERROR)). Our budget for frames that
    // do no work counts every reset too, and is the policy: nghttp2's limit
    // is set one second's refill above it, so that ours always ends a flood
    // of resets first, with ENHANCE_YOUR_CALM, and nghttp2's stays behind it
    // for resets of requests that were served.
    static nghttp2_option* const options = [] {
        nghttp2_option* o = nullptr;
        if (nghttp2_option_new(&o) == 0) {
            nghttp2_option_set_no_closed_streams(o, 1);
            nghttp2_option_set_stream_reset_rate_limit(
                o, static_cast<std::uint64_t>(FrameBudget::BURST + FrameBudget::REFILL_PER_SECOND),
                static_cast<std::uint64_t>(FrameBudget::REFILL_PER_SECOND));
        }
        return o;
    }();
    return options;
}

FrameHead FrameScanner::head() const {
    auto word = [this](std::size_t at) {
        return static_cast<std::int32_t>((head_[at] & 0x7fu) << 24 | head_[at + 1] << 16 | head_[at + 2] << 8 |
                                         head_[at + 3]);
    };
    FrameHead h;
    h.length = static_cast<std::uint32_t>(head_[0] << 16 | head_[1] << 8 | head_[2]);
    h.type = head_[3];
    h.flags = head_[4];
    h.stream_id = word(5);
    if (wanted() > FRAME_HEADER) h.dependency = word(FRAME_HEADER);
    return h;
}

// The header, and for a well-formed PRIORITY frame its dependency.
std::size_t FrameScanner::wanted() const {
    if (have_ < FRAME_HEADER || head_[3] != NGHTTP2_PRIORITY) return FRAME_HEADER;
    const std::uint32_t length = static_cast<std::uint32_t>(head_[0] << 16 | head_[1] << 8 | head_[2]);
    return length == PRIORITY_LENGTH ? FRAME_HEADER + 4 : FRAME_HEADER;
}

std::optional<FrameScanner::Found> FrameScanner::scan(std::string_view bytes, std::size_t& pos) {
    std::size_t starts = 0;
    while (pos < bytes.size()) {
        if (skip_ > 0) {
            const std::size_t n = std::min<std::size_t>(skip_, bytes.size() - pos);
            pos += n;
            skip_ -= static_cast<std::uint32_t>(n);
            continue;
        }
        // A frame's header, which may have begun in an earlier call (it is
        // then the first thing here).
        if (have_ == 0) starts = pos;
        const std::size_t n = std::min(wanted() - have_, bytes.size() - pos);
        std::memcpy(head_.data() + have_, bytes.data() + pos, n);
        have_ += static_cast<std::uint8_t>(n);
        pos += n;
        if (have_ < wanted()) continue;  // more to come, or a PRIORITY's payload
        const FrameHead h = head();
        skip_ = h.length - static_cast<std::uint32_t>(have_ - FRAME_HEADER);
        have_ = 0;
        if (judged_before(h.type, h.stream_id)) return Found{h, starts};
    }
    return std::nullopt;
}

}  // namespace velmora::http::h2
