// What an HTTP/2 connection does with each frame its peer sends, as one
// table: what is checked before nghttp2 acts on the frame, what it costs the
// connection's budget for frames that do no work (see FrameBudget), and
// what it does to the connection's idleness. nghttp2 keeps no closed streams
// and no RFC 7540 priorities here, so it passes over some frames without a
// word; those are looked at on their way in (FrameScanner) and judged here
// (judge_before). The rest cost what frame_cost says once nghttp2 has acted
// on them. Nothing in this file does I/O or touches a session.
#pragma once

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::http::h2 {

constexpr std::size_t FRAME_HEADER = 9;
constexpr std::uint32_t PRIORITY_LENGTH = 5;
// The client's connection preface, which comes before its first frame.
constexpr std::uint32_t PREFACE_LENGTH = 24;
// A request body's bytes cost a token for every this many, beside the token
// each of its DATA frames costs: a flood of tiny frames and a huge body both
// run the bucket dry.
constexpr double BODY_BYTES_PER_TOKEN = 4096;
// Window updates this small let an answer go on by too little to be free.
constexpr std::int32_t MIN_USEFUL_WINDOW_UPDATE = 1024;
// Ranges of stream ids a client skipped that are remembered (see
// StreamIds::never_opened).
constexpr std::size_t MAX_SKIPPED_RANGES = 8;

// What is checked before nghttp2 acts on a frame.
enum class Check {
    none,          // nghttp2 judges it alone
    stream_order,  // HEADERS: a new stream's id rises; a lower id must be an open stream (judge_headers)
    data_stream,   // DATA: on a stream closed or never opened; charged by its size here
    gone_stream,   // WINDOW_UPDATE on a stream: one nghttp2 no longer has is dropped unseen, so charged here
    priority,      // PRIORITY: on stream 0, or a stream that depends on itself; charged here
    extension,     // frames past CONTINUATION, which nghttp2 skips: charged here
};

// What a frame draws from the budget for frames that do no work.
enum class Cost {
    none,           // bounded otherwise (heads, answer slots), or it ends the connection
    token,          // one
    by_size,        // one, and one more per BODY_BYTES_PER_TOKEN; nothing for an empty end of a request
    unless_useful,  // one, unless it opens MIN_USEFUL_WINDOW_UPDATE or more while an answer waits on it
};

// What a frame does to the connection's idleness, which runs from the last
// answer. No frame moves a deadline on by itself: a peer that trickles
// frames cannot hold the connection.
enum class Idleness {
    none,           // nothing
    opens_stream,   // a new stream: the idle limit waits, the head limit runs from here (and
                    // with END_STREAM, as ends_request)
    ends_request,   // with END_STREAM: the request goes to a handler, whose wait is ours
    closes_stream,  // a stream closed after its answer began: the idle limit runs again from here
};

struct FrameRule {
    Check check;
    Cost cost;
    Idleness idleness;
};

// Indexed by frame type (RFC 9113 §6).
inline constexpr std::array<FrameRule, 10> FRAME_RULES{{
    {Check::data_stream, Cost::by_size, Idleness::ends_request},  // DATA
    {Check::stream_order, Cost::none, Idleness::opens_stream},    // HEADERS
    {Check::priority, Cost::token, Idleness::none},               // PRIORITY
    {Check::none, Cost::token, Idleness::closes_stream},          // RST_STREAM
    {Check::none, Cost::token, Idleness::none},                   // SETTINGS
    {Check::none, Cost::none, Idleness::none},                    // PUSH_PROMISE: nghttp2 ends the connection
    {Check::none, Cost::token, Idleness::none},                   // PING (not the answer to our drain's)
    {Check::none, Cost::none, Idleness::none},                    // GOAWAY
    {Check::gone_stream, Cost::unless_useful, Idleness::none},    // WINDOW_UPDATE
    {Check::none, Cost::none, Idleness::none},                    // CONTINUATION: part of a head
}};
inline constexpr FrameRule EXTENSION_FRAME{Check::extension, Cost::token, Idleness::none};

constexpr const FrameRule& frame_rule(std::uint8_t type) {
    return type < FRAME_RULES.size() ? FRAME_RULES[type] : EXTENSION_FRAME;
}

// Whether a frame is judged (judge_before) before nghttp2 sees it.
constexpr bool judged_before(std::uint8_t type, std::int32_t stream_id) {
    switch (frame_rule(type).check) {
    case Check::data_stream:
    case Check::priority:
    case Check::extension: return true;
    case Check::gone_stream: return stream_id != 0;
    default: return false;
    }
}

// A frame's header, and for a well-formed PRIORITY frame its dependency.
struct FrameHead {
    std::uint32_t length = 0;
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::int32_t stream_id = 0;
    std::int32_t dependency = -1;  // none
};

// What becomes of a frame: through to nghttp2, a charge to the budget (then
// through), or the connection ended with `code`.
struct Verdict {
    enum class Kind { pass, charge, fail };
    Kind kind = Kind::pass;
    double tokens = 0;
    std::uint32_t code = NGHTTP2_NO_ERROR;
    std::string_view why;

    static constexpr Verdict pass() { return {}; }
    static constexpr Verdict charge(double tokens) { return {Kind::charge, tokens, NGHTTP2_NO_ERROR, {}}; }
    static constexpr Verdict fail(std::uint32_t code, std::string_view why) { return {Kind::fail, 0, code, why}; }
    friend constexpr bool operator==(const Verdict&, const Verdict&) = default;
};

// The stream ids a connection has seen: RFC 9113 §5.1.1, a client opens
// streams in increasing order, and the ids it skips are closed without ever
// having been open.
class StreamIds {
public:
    // HEADERS on `id`: true when it opens a new stream, false on an id
    // already passed (trailers, or a fault judge_headers finds).
    bool opens(std::int32_t id) {
        if (id <= highest_) return false;
        const std::int32_t next = highest_ == 0 ? 1 : highest_ + 2;
        if (id > next && (id & 1)) {
            // Honest clients skip none; a few ranges are remembered, older
            // ones then count as closed.
            if (skipped_.size() == MAX_SKIPPED_RANGES) skipped_.erase(skipped_.begin());
            skipped_.emplace_back(next, id - 2);
        }
        highest_ = id;
        return true;
    }
    bool never_opened(std::int32_t id) const {
        for (const auto& [first, last] : skipped_)
            if (id >= first && id <= last) return true;
        return false;
    }
    // This server reset `id`: frames on it may still be in flight.
    void reset(std::int32_t id) { highest_reset_ = std::max(highest_reset_, id); }
    bool maybe_reset_by_us(std::int32_t id) const { return id <= highest_reset_; }
    // The highest stream id the peer has sent HEADERS on.
    std::int32_t highest() const { return highest_; }

private:
    std::int32_t highest_ = 0;
    std::int32_t highest_reset_ = 0;                              // the highest stream id this server has reset
    std::vector<std::pair<std::int32_t, std::int32_t>> skipped_;  // first to last
};

// What the connection knows of the stream a judged frame names.
struct StreamView {
    bool with_session = false;  // nghttp2 still has the stream
    bool accepting = true;      // no GOAWAY sent yet: after one every late frame is ignored
};

// A frame judged_before() says to look at, once nghttp2 has acted on every
// frame before it.
Verdict judge_before(const FrameHead& frame, const StreamIds& ids, StreamView stream);

// HEADERS on an id already passed (StreamIds::opens was false), which is
// fine on an open stream (trailers); `open` says whether nghttp2 has it open
// or half closed by us.
Verdict judge_headers(std::int32_t id, const StreamIds& ids, bool with_session, bool open);

// What a frame costs once nghttp2 has acted on it (frames judged before it
// have been charged then). `answer_waits`: an answer is being sent on the
// frame's stream, or on any stream for stream 0.
double frame_cost(std::uint8_t type, std::int32_t window_increment, bool answer_waits);

// The options every session is made with (once for the process): no closed
// streams kept, and nghttp2's own limit on resets behind the budget's.
const nghttp2_option* session_options();

// Looks at the frame headers in the bytes a peer sends, across reads, so
// that frames judged_before() can be judged at the right place.
class FrameScanner {
public:
    // A frame to judge, and where it begins in the bytes scanned (0 when it
    // began in an earlier call's bytes, which nghttp2 already has).
    struct Found {
        FrameHead head;
        std::size_t starts = 0;
    };
    // Scans `bytes` from `pos` up to the end or past the header of the next
    // frame to judge; `pos` is moved on.
    std::optional<Found> scan(std::string_view bytes, std::size_t& pos);

    // Hands `bytes` on through `feed`, in order, stopping before each frame
    // to judge so that `judge` sees it once everything before it is fed; both
    // return false once the connection is being ended, which stops it.
    template <class Feed, class Judge>
    void pass(std::string_view bytes, Feed feed, Judge judge) {
        std::size_t fed = 0;
        std::size_t pos = 0;
        while (const std::optional<Found> found = scan(bytes, pos)) {
            if (!feed(bytes.substr(fed, found->starts - fed))) return;
            fed = found->starts;
            if (!judge(found->head)) return;
        }
        feed(bytes.substr(fed));
    }

private:
    FrameHead head() const;
    std::size_t wanted() const;

    std::array<std::uint8_t, FRAME_HEADER + 4> head_{};  // a frame header, and a PRIORITY's dependency
    std::uint8_t have_ = 0;                              // bytes of `head_` gathered
    std::uint32_t skip_ = PREFACE_LENGTH;                // bytes left of the current frame
};

}  // namespace velmora::http::h2
