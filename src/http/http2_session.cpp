#include "http/http2_session.hpp"

#include <array>
#include <cstring>

#include "http/head_budget.hpp"
#include "http/http2_writer.hpp"
#include "metrics/counters.hpp"

namespace velmora::http::h2 {
namespace {

// The last stream id that nghttp2's shutdown notice names: the highest.
constexpr std::int32_t SHUTDOWN_NOTICE_LAST_STREAM = (1u << 31) - 1;
// The PING that measures the round trip of a graceful stop.
constexpr std::array<std::uint8_t, 8> SHUTDOWN_PING{'v', 'q', '-', 'd', 'r', 'a', 'i', 'n'};

Session& self(void* user_data) {
    return *static_cast<Session*>(user_data);
}

Stream* stream_of(nghttp2_session* session, const nghttp2_frame* frame) {
    return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
}

}  // namespace

bool Session::start(nghttp2_mem* mem, std::uint32_t max_concurrent_streams) {
    // The session copies them; they are made once for the process.
    static nghttp2_session_callbacks* const cbs = [] {
        nghttp2_session_callbacks* c = nullptr;
        if (nghttp2_session_callbacks_new(&c) != 0) return c;
        nghttp2_session_callbacks_set_on_begin_headers_callback(c, on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(c, on_header);
        nghttp2_session_callbacks_set_on_frame_recv_callback(c, on_frame_recv);
        nghttp2_session_callbacks_set_on_stream_close_callback(c, on_stream_close);
        nghttp2_session_callbacks_set_on_frame_send_callback(c, on_frame_send);
        nghttp2_session_callbacks_set_send_data_callback(c, FrameWriter::send_data);
        nghttp2_session_callbacks_set_on_begin_frame_callback(c, on_begin_frame);
        return c;
    }();
    if (!cbs || nghttp2_session_server_new3(&session_, cbs, this, session_options(), blocks_.wrap(mem)) != 0) {
        session_ = nullptr;
        return false;
    }
    nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, max_concurrent_streams},
                                         {NGHTTP2_SETTINGS_NO_RFC7540_PRIORITIES, 1}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    return true;
}

bool Session::charge(double tokens) {
    if (owner_.ended()) return false;
    if (budget_.take(tokens, FrameBudget::Clock::now())) return true;
    metrics::flood_ended(metrics::Flood::frames_without_work);
    owner_.end(NGHTTP2_ENHANCE_YOUR_CALM, "too many frames that do no work");
    return false;
}

// False once the connection is being ended. A fatal protocol error ends it
// (nghttp2 queues the GOAWAY it owes the peer, or a callback has ended it
// with its own code).
bool Session::feed(std::string_view bytes) {
    if (owner_.ended()) return false;
    if (!bytes.empty()) {
        auto rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (rv < 0) owner_.end(NGHTTP2_PROTOCOL_ERROR, nghttp2_strerror(static_cast<int>(rv)));
        owner_.wake_writer();
    }
    return !owner_.ended();
}

// A frame nghttp2 would pass over without a word. False when the connection
// is being ended for it.
bool Session::judge(const FrameHead& frame) {
    const std::int32_t id = frame.stream_id;
    const StreamView view{id != 0 && nghttp2_session_find_stream(session_, id), owner_.accepting()};
    if (!apply(judge_before(frame, ids_, view))) return false;
    if (frame.type == NGHTTP2_DATA && streams_.body_too_large(id, frame.length)) owner_.refuse_body(*streams_.find(id));
    return true;
}

// What the frame table decided: false when the connection is being ended
// for it.
bool Session::apply(const Verdict& verdict) {
    switch (verdict.kind) {
    case Verdict::Kind::pass: return true;
    case Verdict::Kind::charge: return charge(verdict.tokens);
    case Verdict::Kind::fail: fail(verdict.code, verdict.why); return false;
    }
    return true;
}

// A connection error found in a callback: the session is ended with `code`,
// and the callback fails so that nothing after the frame is parsed.
int Session::fail(std::uint32_t code, std::string_view why) {
    owner_.end(code, why);
    return NGHTTP2_ERR_CALLBACK_FAILURE;
}

// HEADERS is checked before nghttp2 acts on it: a new stream's id rises, a
// lower one must be an open stream.
int Session::on_begin_frame(nghttp2_session* session, const nghttp2_frame_hd* hd, void* user_data) {
    if (hd->type != NGHTTP2_HEADERS) return 0;
    Session& c = self(user_data);
    if (c.ids_.opens(hd->stream_id)) return 0;
    nghttp2_stream* stream = nghttp2_session_find_stream(session, hd->stream_id);
    const auto state = stream ? nghttp2_stream_get_state(stream) : NGHTTP2_STREAM_STATE_IDLE;
    const bool open = state == NGHTTP2_STREAM_STATE_OPEN || state == NGHTTP2_STREAM_STATE_HALF_CLOSED_LOCAL;
    return c.apply(judge_headers(hd->stream_id, c.ids_, stream != nullptr, open)) ? 0 : NGHTTP2_ERR_CALLBACK_FAILURE;
}

int Session::on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Session& c = self(user_data);
    Stream& s = c.streams_.open(frame->hd.stream_id);
    nghttp2_session_set_stream_user_data(session, s.id, &s);
    c.heading_ = &s;
    c.heading_id_ = s.id;
    // No room for one more answer: refused before its head is kept.
    if (!AnswerBudget::has_room(HELD_REQUEST_COST)) c.owner_.refuse(s, "the process holds too many answers");
    return 0;
}

int Session::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                       const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Session& c = self(user_data);
    Stream* s = c.heading(frame->hd.stream_id);
    if (!s || s->phase != StreamPhase::receiving) return 0;
    // Past the connection's or the process's bound the rest of the block is
    // still decoded (HPACK state is shared) but no longer kept.
    const std::string_view n(reinterpret_cast<const char*>(name), namelen);
    const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    switch (c.streams_.take_field(*s, n, v)) {
    case Streams::Field::too_large: return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    case Streams::Field::connection_full: c.owner_.refuse(*s, "the connection holds too many heads"); return 0;
    case Streams::Field::process_full: c.owner_.refuse(*s, "the process holds too many heads"); return 0;
    case Streams::Field::kept: return 0;
    }
    return 0;
}

int Session::on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    Session& c = self(user_data);
    const std::uint8_t type = frame->hd.type;
    if (type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK) && c.owner_.draining() &&
        std::memcmp(frame->ping.opaque_data, SHUTDOWN_PING.data(), SHUTDOWN_PING.size()) == 0) {
        c.owner_.final_goaway();
        return 0;
    }
    // The request header block has ended.
    Stream* headed = nullptr;
    if (type == NGHTTP2_HEADERS) {
        headed = c.heading(frame->hd.stream_id);
        c.heading_ = nullptr;
        c.heading_id_ = 0;
    }
    if ((type == NGHTTP2_HEADERS || type == NGHTTP2_DATA) && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
        Stream* s = headed ? headed : stream_of(session, frame);
        if (s && s->phase == StreamPhase::receiving) c.owner_.accept_request(*s);
        return 0;
    }
    const bool window = type == NGHTTP2_WINDOW_UPDATE;
    const double cost = frame_cost(type, window ? frame->window_update.window_size_increment : 0,
                                   window && c.streams_.sending(frame->hd.stream_id));
    if (cost == 0) return 0;
    return c.charge(cost) ? 0 : NGHTTP2_ERR_CALLBACK_FAILURE;
}

int Session::on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    Session& c = self(user_data);
    // A connection error nghttp2 found itself: ended like those found here,
    // no longer read.
    if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR) {
        c.owner_.end(frame->goaway.error_code, "a connection error");
        return 0;
    }
    if (frame->hd.type == NGHTTP2_HEADERS) {
        const Stream* s = stream_of(session, frame);
        if (!s) return 0;
        if (s->phase == StreamPhase::refused) {
            // The 413 of a body refused (see refuse_body).
            if (s->body_bytes > MAX_REQUEST_BODY)
                nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_NO_ERROR);
            return 0;
        }
        // An answer has begun: real work, so its token goes back. A request
        // its peer reset before this earns none, and a flood of requests
        // reset as soon as sent runs the bucket dry like any other.
        c.budget_.give_one();
        return 0;
    }
    if (frame->hd.type == NGHTTP2_RST_STREAM) {
        c.ids_.reset(frame->hd.stream_id);
        // A stream reset before it was answered: refused, or its header
        // block ended in an error.
        const Stream* s = stream_of(session, frame);
        if (!s || s->phase == StreamPhase::receiving || s->phase == StreamPhase::refused) c.charge();
        return 0;
    }
    // The PING must follow the notice on the wire (nghttp2 would send it
    // first), so that its answer proves the peer has read the notice.
    if (frame->hd.type == NGHTTP2_GOAWAY && c.owner_.draining() &&
        frame->goaway.last_stream_id == SHUTDOWN_NOTICE_LAST_STREAM &&
        nghttp2_submit_ping(session, NGHTTP2_FLAG_NONE, SHUTDOWN_PING.data()) != 0)
        c.owner_.final_goaway();
    return 0;
}

int Session::on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code, void* user_data) {
    Session& c = self(user_data);
    if (stream_id == c.heading_id_) {
        c.heading_ = nullptr;
        c.heading_id_ = 0;
    }
    c.streams_.close(stream_id, error_code == NGHTTP2_NO_ERROR);
    return 0;
}

}  // namespace velmora::http::h2
