#include "http/http2.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/log.hpp"
#include "http/frame_pages.hpp"
#include "http/head_budget.hpp"
#include "http/http2_frames.hpp"
#include "http/http2_streams.hpp"
#include "http/http2_writer.hpp"
#include "http/idle_work_budget.hpp"
#include "http/transport_rules.hpp"

namespace velmora::http {
namespace {

using h2::Stream;
using h2::StreamPhase;
using h2::Verdict;

constexpr std::size_t READ_SIZE = 16 * 1024;
constexpr std::uint32_t MAX_CONCURRENT_STREAMS = 128;
// Answers in progress (handled or being sent) per connection; see
// AnswerSlots.
constexpr std::size_t MAX_ACTIVE_ANSWERS = 32;
// How long the GOAWAY of a connection being ended has to leave: from then on
// nothing more is read, and the socket closes at the latest after this.
constexpr auto ENDING_GRACE = std::chrono::seconds(1);
// How long a graceful stop waits for the peer to answer its PING before
// sending the final GOAWAY anyway.
constexpr auto PING_ANSWER_WAIT = std::chrono::seconds(1);
// The last stream id that nghttp2's shutdown notice names: the highest.
constexpr std::int32_t SHUTDOWN_NOTICE_LAST_STREAM = (1u << 31) - 1;
// The PING that measures the round trip of a graceful stop.
constexpr std::array<std::uint8_t, 8> SHUTDOWN_PING{'v', 'q', '-', 'd', 'r', 'a', 'i', 'n'};

// The connection's phase. It only ever moves forward.
enum class Phase {
    open,       // serving
    draining,   // shutdown notice and PING sent; streams still accepted
    closing,    // final GOAWAY sent: accepted streams finish, new ones are refused
    peer_gone,  // the peer sent its last byte: what is owed is sent, then the socket closes
    ending,     // GOAWAY for an error or a limit: nothing more is read; closes after ENDING_GRACE
    closed,     // the socket is closed; answers that arrive late are dropped
};

// Driven by callbacks: the wait for bytes to read, a write in flight, the
// drain's PING timer and the handlers each hold a share of it. An idle
// connection is its nghttp2 session, this object and one wait: no coroutine
// frame, no buffer. What each frame costs is the frame table's
// (http2_frames), what each stream holds the stream table's (http2_streams),
// and what goes out the writer's (http2_writer).
class Http2Connection final : public Connection, public std::enable_shared_from_this<Http2Connection> {
public:
    Http2Connection(ConnectionHost& host, net::ip::tcp::socket socket, ConnectionTicket ticket)
        : host_(host), ticket_(std::move(ticket)), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

    ~Http2Connection() {
        // Only when a failure cut the connection short: answers still open
        // are told they were cut off.
        streams_.cut_off();
        if (session_) nghttp2_session_del(session_);
    }

    void start(std::string_view received) {
        if (!create_session()) return;
        boost::system::error_code ec;
        socket_.non_blocking(true, ec);  // reads are tried before they wait
        if (ec) return;
        registration_.emplace(host_, *this);
        if (host_.stopping()) stop();
        receive(received);
        if (phase_ < Phase::ending) arm_read();
        wake_writer();  // our SETTINGS
    }

    // RFC 9113 §6.8: a GOAWAY naming the highest possible stream first, so
    // the peer stops opening streams; one round trip later (a PING sent
    // after it, see on_frame_send) the final GOAWAY with the last stream we
    // took. Streams the peer opened before it saw the first are still served.
    void stop() override {
        if (phase_ != Phase::open) return;
        if (nghttp2_submit_shutdown_notice(session_) != 0) {
            send_final_goaway();
            return;
        }
        phase_ = Phase::draining;
        timer_.expires_after(PING_ANSWER_WAIT);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec) self->send_final_goaway();
        });
        wake_writer();
    }

    // Called when the peer has not done its part in time (see
    // arm_deadline): a write that made no progress is abandoned at once;
    // otherwise the connection is ended with a GOAWAY naming the last
    // stream it took (the final one, when it was idle).
    void expire() override {
        if (awaiting_ == Awaiting::peer_reads) {
            if (auto next = send_limit_.peer_reads(socket_.native_handle(), host_.timeouts())) {
                expire_at(*next);
                return;
            }
        }
        if (writer_.writing() || phase_ >= Phase::closing) {
            if (log::enabled(log::Level::debug, LOG_TARGET))
                log::event(log::Level::debug, LOG_TARGET, "connection closed: a time limit passed",
                           {{"protocol", "h2"}, {"waiting_for", "the peer to read"}});
            close();
            return;
        }
        if (streams_.empty() && awaiting_ == Awaiting::peer_speaks && phase_ == Phase::open && !parked() &&
            Clock::now() < idle_end()) {
            // Quiet for a while, with nothing to send: the frame buffer's
            // pages go back until the next frame.
            frame_pages_.release();
            parked_since_ = streams_.idle_since();
            expire_at(idle_end());
            return;
        }
        end_connection(NGHTTP2_NO_ERROR, streams_.empty()                    ? "idle"
                                         : awaiting_ == Awaiting::peer_reads ? "the peer took none of our bytes"
                                                                             : "the peer did not send in time");
    }

    std::size_t held_head_bytes() const override { return streams_.held_head_bytes(); }

    // The process holds too many heads and this connection is among those
    // holding the most.
    void shed_heads() override { end_connection(NGHTTP2_ENHANCE_YOUR_CALM, "the process holds too many heads"); }

    std::size_t held_answer_bytes() const override { return streams_.held_answer_bytes(); }

    // The process holds too many answers and this connection is among those
    // holding the most.
    void shed_answers() override { end_connection(NGHTTP2_ENHANCE_YOUR_CALM, "the process holds too many answers"); }

private:
    bool create_session() {
        // The session copies both; they are made once for the process.
        static nghttp2_session_callbacks* const cbs = [] {
            nghttp2_session_callbacks* c = nullptr;
            if (nghttp2_session_callbacks_new(&c) != 0) return c;
            nghttp2_session_callbacks_set_on_begin_headers_callback(c, on_begin_headers);
            nghttp2_session_callbacks_set_on_header_callback(c, on_header);
            nghttp2_session_callbacks_set_on_frame_recv_callback(c, on_frame_recv);
            nghttp2_session_callbacks_set_on_stream_close_callback(c, on_stream_close);
            nghttp2_session_callbacks_set_on_frame_send_callback(c, on_frame_send);
            nghttp2_session_callbacks_set_send_data_callback(c, h2::FrameWriter::send_data);
            nghttp2_session_callbacks_set_on_begin_frame_callback(c, on_begin_frame);
            return c;
        }();
        // Closed streams are kept only for the RFC 7540 priority tree, which
        // RFC 9113 deprecates and this server does not use: dropping them
        // saves memory on every connection.
        //
        // nghttp2 limits the resets a peer sends on its own (1,000 at once,
        // 33 a second more, then GOAWAY(INTERNAL_ERROR)). Our budget for
        // frames that do no work counts every reset too, and is the policy:
        // nghttp2's limit is set one second's refill above it, so that ours
        // always ends a flood of resets first, with ENHANCE_YOUR_CALM, and
        // nghttp2's stays behind it for resets of requests that were served.
        static nghttp2_option* const options = [] {
            nghttp2_option* o = nullptr;
            if (nghttp2_option_new(&o) == 0) {
                nghttp2_option_set_no_closed_streams(o, 1);
                nghttp2_option_set_stream_reset_rate_limit(
                    o, static_cast<std::uint64_t>(IdleWorkBudget::BURST + IdleWorkBudget::REFILL_PER_SECOND),
                    static_cast<std::uint64_t>(IdleWorkBudget::REFILL_PER_SECOND));
            }
            return o;
        }();
        frame_pages_.expect_frame_buffer(true);
        const int made =
            cbs ? nghttp2_session_server_new3(&session_, cbs, this, options, frame_pages_.allocator()) : -1;
        frame_pages_.expect_frame_buffer(false);
        if (made != 0) {
            session_ = nullptr;
            return false;
        }
        nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, MAX_CONCURRENT_STREAMS},
                                             {NGHTTP2_SETTINGS_NO_RFC7540_PRIORITIES, 1}};
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
        return true;
    }

    // How long a connection with no stream keeps the pages nghttp2 builds
    // frames in, as an HTTP/1.1 connection keeps its buffer: one answering
    // a request every few milliseconds keeps them.
    static constexpr Clock::duration PARK_AFTER = std::chrono::milliseconds(250);

    Clock::time_point idle_end() const { return deadline_after(host_.timeouts().h2_idle, streams_.idle_since()); }
    bool parked() const { return parked_since_ == streams_.idle_since(); }

    void advance(Phase next) {
        if (next > phase_) phase_ = next;
    }

    void send_final_goaway() {
        if (phase_ != Phase::open && phase_ != Phase::draining) return;
        nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                              NGHTTP2_NO_ERROR, nullptr, 0);
        advance(Phase::closing);
        timer_.cancel();
        wake_writer();
    }

    // Ends the connection for an error or a limit: a GOAWAY with `code`
    // naming the last stream taken, and from then on nothing is read, so a
    // peer that floods or stalls costs no more work (what it sends stays in
    // the kernel's buffer). The GOAWAY has ENDING_GRACE to leave; then the
    // socket closes. Heads not yet handled are dropped at once.
    void end_connection(std::uint32_t code, std::string_view why) {
        if (phase_ >= Phase::ending) return;
        nghttp2_session_terminate_session(session_, code);
        phase_ = Phase::ending;
        no_deadline();
        streams_.drop_unhandled();
        timer_.expires_after(ENDING_GRACE);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec) self->close();
        });
        if (log::enabled(log::Level::debug, LOG_TARGET))
            log::event(log::Level::debug, LOG_TARGET, "connection ended",
                       {{"reason", why}, {"code", nghttp2_http2_strerror(code)}});
        wake_writer();
    }

    // A connection error found in a callback: the session is ended with
    // `code`, and the callback fails so that nothing after the frame is
    // parsed.
    int fail(std::uint32_t code, std::string_view why) {
        end_connection(code, why);
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }

    // Takes tokens for a frame that did no work (see IdleWorkBudget).
    // False once the peer has run the bucket dry: the connection is then
    // ended with GOAWAY(ENHANCE_YOUR_CALM).
    bool charge(double tokens = 1) {
        if (phase_ >= Phase::ending) return false;
        if (idle_work_.take(tokens, IdleWorkBudget::Clock::now())) return true;
        end_connection(NGHTTP2_ENHANCE_YOUR_CALM, "too many frames that do no work");
        return false;
    }

    // What the frame table decided: false when the connection is being
    // ended for it.
    bool apply(const Verdict& verdict) {
        switch (verdict.kind) {
        case Verdict::Kind::pass: return true;
        case Verdict::Kind::charge: return charge(verdict.tokens);
        case Verdict::Kind::fail: fail(verdict.code, verdict.why); return false;
        }
        return true;
    }

    // Hands bytes to the session, looking at each frame's header on the way:
    // a frame the table judges before nghttp2 is judged once nghttp2 has
    // acted on every frame before it.
    void receive(std::string_view bytes) {
        std::size_t fed = 0;
        std::size_t pos = 0;
        while (phase_ < Phase::ending) {
            const std::optional<h2::FrameScanner::Found> found = scan_.scan(bytes, pos);
            if (!found) break;
            if (!feed(bytes.substr(fed, found->starts - fed))) return;
            fed = found->starts;
            if (!judge(found->head)) return;
        }
        feed(bytes.substr(fed));
    }

    // False once the connection is being ended. A fatal protocol error ends
    // it (nghttp2 queues the GOAWAY it owes the peer, or a callback has
    // ended it with its own code).
    bool feed(std::string_view bytes) {
        if (phase_ >= Phase::ending) return false;
        if (!bytes.empty()) {
            auto rv =
                nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            if (rv < 0) end_connection(NGHTTP2_PROTOCOL_ERROR, nghttp2_strerror(static_cast<int>(rv)));
            wake_writer();
        }
        return phase_ < Phase::ending;
    }

    // A frame nghttp2 would pass over without a word. False when the
    // connection is being ended for it.
    bool judge(const h2::FrameHead& frame) {
        const std::int32_t id = frame.stream_id;
        const h2::StreamView view{id != 0 && nghttp2_session_find_stream(session_, id), phase_ == Phase::open};
        if (!apply(h2::judge_before(frame, ids_, view))) return false;
        if (frame.type != NGHTTP2_DATA) return true;
        Stream* s = streams_.find(id);
        if (s && s->phase == StreamPhase::receiving) {
            s->body_bytes += frame.length;
            if (s->body_bytes > h2::MAX_REQUEST_BODY) refuse_body(*s);
        }
        return true;
    }

    // Ends the connection: the socket closes and the answers still open are
    // settled as cut off. A write in flight ends (aborted) after this; the
    // streams whose bytes it borrows stay until then.
    void close() {
        if (phase_ == Phase::closed) return;
        phase_ = Phase::closed;
        no_deadline();
        registration_.reset();
        timer_.cancel();
        boost::system::error_code ignored;
        socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
        // nghttp2 reports no stream closes once the connection is gone.
        streams_.cut_off();
        if (!writer_.writing()) streams_.clear();
    }

    // Waits for the socket to be readable; the wait holds nothing but a
    // share of the connection.
    void arm_read() {
        socket_.async_wait(net::socket_base::wait_read,
                           [self = shared_from_this()](const boost::system::error_code& ec) {
                               if (self->phase_ >= Phase::ending) return;
                               if (ec) return self->peer_left();
                               self->read_now();
                           });
    }

    // Reads into a buffer of the thread's: the session takes every byte
    // before the next wait, so an idle connection holds no read buffer of
    // its own.
    void read_now() {
        thread_local std::array<char, READ_SIZE> buf;
        if (phase_ >= Phase::ending) return;
        boost::system::error_code ec;
        const std::size_t n = socket_.read_some(net::buffer(buf), ec);
        if (ec == net::error::would_block || ec == net::error::try_again) return arm_read();
        if (ec) return peer_left();
        try {
            receive(std::string_view(buf.data(), n));
        } catch (...) {
            close();  // out of memory in a callback: this connection cannot go on
        }
        if (phase_ >= Phase::ending) return;
        // A full buffer means more is waiting: read it after the other
        // connections on this thread have had their turn.
        if (n == buf.size()) net::post(socket_.get_executor(), [self = shared_from_this()] { self->read_now(); });
        else arm_read();
    }

    // The peer sent its last byte: what is owed is still sent.
    void peer_left() {
        advance(Phase::peer_gone);
        wake_writer();
    }

    void wake_writer() {
        if (phase_ == Phase::closed || !writer_.want_flush()) return;
        net::post(socket_.get_executor(), [self = shared_from_this()] {
            if (!self->writer_.take_posted_flush()) return;
            try {
                self->flush();
            } catch (...) {
                self->close();
            }
        });
    }

    bool finished() const {
        const bool want_write = nghttp2_session_want_write(session_);
        if (!want_write && !nghttp2_session_want_read(session_)) return true;
        // Nothing more will arrive: once every handler has answered and the
        // answers are out, stop.
        return phase_ == Phase::peer_gone && handlers_running_ == 0 && !want_write;
    }

    // Writes what the session has ready; with nothing to send it returns,
    // leaving a deadline for what the peer owes.
    void flush() {
        for (;;) {
            if (phase_ == Phase::closed || writer_.writing()) return;
            // No write is in flight here: streams that closed while their
            // payload was being written may go now.
            streams_.drop_retired();
            const std::ptrdiff_t batched = writer_.fill(session_);
            if (batched < 0) return close();  // the session is broken beyond repair
            if (batched > 0) return write();
            if (phase_ == Phase::ending) {
                // The GOAWAY is out (or stuck behind a peer that reads
                // nothing): no more is sent. The socket stays until the
                // grace ends, so that closing it with unread bytes, which
                // resets the connection, cannot overtake the GOAWAY.
                if (!nghttp2_session_want_write(session_)) {
                    boost::system::error_code ignored;
                    socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
                }
                return;
            }
            if (finished()) return close();
            if (admit_waiting()) continue;
            arm_deadline();
            if (streams_.empty()) writer_.shrink();  // idle: the batch's buffers go too
            return;
        }
    }

    void write() {
        awaiting_ = Awaiting::peer_reads;
        writer_.write(
            socket_, [this] { wrote(); },
            [self = shared_from_this()](const boost::system::error_code& ec) {
                if (ec || self->phase_ == Phase::closed) {
                    self->close();
                    self->streams_.clear();
                    return;
                }
                self->wrote();
                self->flush();
            });
    }

    // Our write went on: the send limit runs again from now.
    void wrote() {
        last_write_progress_ = Clock::now();
        const Clock::time_point next = send_limit_.wrote(host_.timeouts());
        if (phase_ != Phase::ending) expire_at(next);
    }

    // A complete request: answered now, or queued behind the answers in
    // progress.
    void accept_request(Stream& s) {
        if (!streams_.hold_request(s)) return refuse(s, "the process holds too many answers");
        if (streams_.admit(s)) dispatch(s);
    }

    // Starts queued requests, oldest first, while answer slots are free.
    // True when it started any (a handler may have answered already).
    bool admit_waiting() {
        bool admitted = false;
        while (Stream* s = streams_.next_admitted()) {
            dispatch(*s);
            admitted = true;
        }
        return admitted;
    }

    // What the peer owes, and by when, whenever the writer has nothing to
    // send. Incoming bytes alone never move a deadline on: a peer that
    // trickles frames or PINGs cannot hold the connection.
    void arm_deadline() {
        if (phase_ == Phase::ending) return;  // the grace timer closes it
        const Timeouts& limits = host_.timeouts();
        awaiting_ = Awaiting::peer_reads;
        if (handlers_running_ > 0) {
            no_deadline();  // the wait is ours
            return;
        }
        const h2::Streams::Owed owed = streams_.owed();
        if (owed.answer_waits) {
            // Held back by a closed window, or by what the kernel still holds.
            expire_after(limits.send / 2, last_write_progress_);
            return;
        }
        awaiting_ = Awaiting::peer_speaks;
        const Clock::time_point idle_since = streams_.idle_since();
        if (owed.oldest_head != Clock::time_point::max()) expire_after(limits.head, owed.oldest_head);
        else if (streams_.empty()) expire_at(parked() ? idle_end() : std::min(idle_end(), idle_since + PARK_AFTER));
        else expire_after(limits.send, last_write_progress_);  // answered streams the peer has not yet closed
    }

    // Its head would hold too much, for the connection or the process: the
    // stream is reset with REFUSED_STREAM, which a client may retry.
    void refuse(Stream& s, std::string_view why) {
        streams_.set_phase(s, StreamPhase::refused);
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_REFUSED_STREAM);
        log_refused(s, why);
    }

    // Its body is past what this server takes of one: a 413 with no
    // content, then a reset (NO_ERROR) that tells the client to stop
    // sending it (RFC 9113 §8.1: an answer may come before the request
    // is complete). The reset follows once the answer is out (see
    // on_frame_send): nghttp2 would drop an answer queued behind it.
    void refuse_body(Stream& s) {
        streams_.set_phase(s, StreamPhase::refused);
        if (!h2::FrameWriter::submit_too_large(session_, s.id))
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_NO_ERROR);
        log_refused(s, "the request body is too large");
    }

    static void log_refused(const Stream& s, std::string_view why) {
        if (!log::enabled(log::Level::debug, LOG_TARGET)) return;
        const std::string id = std::to_string(s.id);
        log::event(log::Level::debug, LOG_TARGET, "stream refused", {{"stream", id}, {"reason", why}});
    }

    void dispatch(Stream& s) {
        streams_.set_phase(s, StreamPhase::handling);
        ++handlers_running_;
        net::co_spawn(socket_.get_executor(), handle(shared_from_this(), s.id, std::move(s.request)), net::detached);
    }

    static net::awaitable<void> handle(std::shared_ptr<Http2Connection> self, std::int32_t id, Request request) {
        Response response;
        try {
            response = co_await self->host_.service()(request);
        } catch (...) {
            response = last_resort_answer();
        }
        --self->handlers_running_;
        // The peer may have reset the stream, or left, while the handler ran.
        if (Stream* s = self->streams_.find(id))
            self->writer_.submit(self->session_, *s, request.method, std::move(response));
        else if (response.on_sent) response.on_sent(SendOutcome{SendOutcome::Kind::aborted, {}});
        self->wake_writer();
    }

    static Http2Connection& self(void* user_data) { return *static_cast<Http2Connection*>(user_data); }

    static Stream* stream_of(nghttp2_session* session, const nghttp2_frame* frame) {
        return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
    }

    // HEADERS is checked before nghttp2 acts on it: a new stream's id
    // rises, a lower one must be an open stream.
    static int on_begin_frame(nghttp2_session* session, const nghttp2_frame_hd* hd, void* user_data) {
        if (hd->type != NGHTTP2_HEADERS) return 0;
        auto& c = self(user_data);
        if (c.ids_.opens(hd->stream_id)) return 0;
        nghttp2_stream* stream = nghttp2_session_find_stream(session, hd->stream_id);
        const auto state = stream ? nghttp2_stream_get_state(stream) : NGHTTP2_STREAM_STATE_IDLE;
        const bool open = state == NGHTTP2_STREAM_STATE_OPEN || state == NGHTTP2_STREAM_STATE_HALF_CLOSED_LOCAL;
        return c.apply(h2::judge_headers(hd->stream_id, c.ids_, stream != nullptr, open))
                   ? 0
                   : NGHTTP2_ERR_CALLBACK_FAILURE;
    }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        auto& c = self(user_data);
        Stream& s = c.streams_.open(frame->hd.stream_id);
        nghttp2_session_set_stream_user_data(c.session_, s.id, &s);
        // No room for one more answer: refused before its head is kept.
        if (!AnswerBudget::has_room(h2::HELD_REQUEST_COST)) c.refuse(s, "the process holds too many answers");
        return 0;
    }

    static int on_header(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
                         void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        Stream* s = stream_of(session, frame);
        if (!s || s->phase != StreamPhase::receiving) return 0;
        auto& c = self(user_data);
        // What the field costs to hold, or its size as RFC 9113 §6.5.2
        // counts it, whichever is more: an indexed field is one byte on the
        // wire and a Header in memory. Past the connection's or the
        // process's bound the rest of the block is still decoded (HPACK
        // state is shared) but no longer kept.
        const std::size_t bytes = std::max(namelen + valuelen + 32, h2::held_cost(namelen, valuelen));
        switch (c.streams_.keep_field(*s, bytes)) {
        case h2::Streams::Field::too_large: return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        case h2::Streams::Field::connection_full: c.refuse(*s, "the connection holds too many heads"); return 0;
        case h2::Streams::Field::process_full: c.refuse(*s, "the process holds too many heads"); return 0;
        case h2::Streams::Field::kept: break;
        }
        std::string_view n(reinterpret_cast<const char*>(name), namelen);
        std::string_view v(reinterpret_cast<const char*>(value), valuelen);
        // nghttp2 has already checked the pseudo-headers and the lower case
        // of the names (RFC 9113 §8.3).
        if (n == ":method") s->request.method = v;
        else if (n == ":path") s->request.target = v;
        else if (n == ":authority") s->request.headers.add("host", std::string(v));
        else if (!n.starts_with(':')) s->request.headers.add(std::string(n), std::string(v));
        return 0;
    }

    static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
        auto& c = self(user_data);
        const std::uint8_t type = frame->hd.type;
        if (type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK) && c.phase_ == Phase::draining &&
            std::memcmp(frame->ping.opaque_data, SHUTDOWN_PING.data(), SHUTDOWN_PING.size()) == 0) {
            c.send_final_goaway();
            return 0;
        }
        if ((type == NGHTTP2_HEADERS || type == NGHTTP2_DATA) && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
            Stream* s = stream_of(session, frame);
            if (s && s->phase == StreamPhase::receiving) c.accept_request(*s);
            return 0;
        }
        const bool window = type == NGHTTP2_WINDOW_UPDATE;
        const double cost = h2::frame_cost(type, window ? frame->window_update.window_size_increment : 0,
                                           window && c.streams_.sending(frame->hd.stream_id));
        if (cost == 0) return 0;
        return c.charge(cost) ? 0 : NGHTTP2_ERR_CALLBACK_FAILURE;
    }

    static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
        auto& c = self(user_data);
        // A connection error nghttp2 found itself: ended like those found
        // here, no longer read.
        if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR) {
            c.end_connection(frame->goaway.error_code, "a connection error");
            return 0;
        }
        if (frame->hd.type == NGHTTP2_HEADERS) {
            const Stream* s = stream_of(session, frame);
            if (!s) return 0;
            if (s->phase == StreamPhase::refused) {
                // The 413 of a body refused (see refuse_body).
                if (s->body_bytes > h2::MAX_REQUEST_BODY)
                    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_NO_ERROR);
                return 0;
            }
            // An answer has begun: real work, so its token goes back. A
            // request its peer reset before this earns none, and a flood of
            // requests reset as soon as sent runs the bucket dry like any
            // other.
            c.idle_work_.give_one();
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
        if (frame->hd.type == NGHTTP2_GOAWAY && c.phase_ == Phase::draining &&
            frame->goaway.last_stream_id == SHUTDOWN_NOTICE_LAST_STREAM &&
            nghttp2_submit_ping(c.session_, NGHTTP2_FLAG_NONE, SHUTDOWN_PING.data()) != 0)
            c.send_final_goaway();
        return 0;
    }

    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code, void* user_data) {
        self(user_data).streams_.close(stream_id, error_code == NGHTTP2_NO_ERROR);
        return 0;
    }

    ConnectionHost& host_;
    ConnectionTicket ticket_;  // first in, last out: the server counts this connection until all else is gone
    net::ip::tcp::socket socket_;
    FramePages frame_pages_;  // the session's allocator: outlives it
    nghttp2_session* session_ = nullptr;
    std::optional<HostRegistration> registration_;  // from start() to close()
    Phase phase_ = Phase::open;
    h2::Streams streams_{MAX_ACTIVE_ANSWERS};
    h2::FrameWriter writer_{streams_};
    std::size_t handlers_running_ = 0;  // they hold a share of the connection
    // The send limit runs from the last write that went through.
    Clock::time_point last_write_progress_ = Clock::now();
    // The idle spell in which the frame buffer's pages were given back (see
    // expire), if it is the current one.
    std::optional<Clock::time_point> parked_since_;
    IdleWorkBudget idle_work_;
    // What the current deadline waits for: the peer to take bytes, or to
    // send a request (or finish one).
    enum class Awaiting { peer_reads, peer_speaks } awaiting_ = Awaiting::peer_speaks;
    SendLimit send_limit_;
    h2::FrameScanner scan_;  // where the peer's bytes stand in its frames
    h2::StreamIds ids_;
    net::steady_timer timer_;  // the drain's wait for its PING, or an ending connection's grace
};

}  // namespace

void serve_http2(ConnectionHost& host, net::ip::tcp::socket socket, const beast::flat_buffer& received,
                 ConnectionTicket ticket) {
    std::make_shared<Http2Connection>(host, std::move(socket), std::move(ticket))
        ->start({static_cast<const char*>(received.data().data()), received.size()});
}

}  // namespace velmora::http
