#include "http/http2.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "core/log.hpp"
#include "http/answer_slots.hpp"
#include "http/frame_budget.hpp"
#include "http/frame_pages.hpp"
#include "http/head_budget.hpp"
#include "http/header_names.hpp"
#include "http/transport_rules.hpp"

namespace velmora::http {
namespace {

constexpr std::size_t READ_SIZE = 16 * 1024;
// Guards memory against a client that sends endless header blocks.
constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;
// The heads a connection holds before their handlers take them (arriving,
// or queued behind the answers in progress), across its streams. Past it a
// new stream is refused (REFUSED_STREAM, which a client may retry): 128
// streams of 64 KiB heads would otherwise hold 8 MiB. A browser with large
// cookies stays far below it.
constexpr std::size_t MAX_CONNECTION_HEADER_BYTES = 1024 * 1024;
// The fields one request head may carry, pseudo-header fields included.
// Browsers send about twenty and a proxy adds a handful; Apache's default
// limit is 100. Without a cap a head of one-byte indexed fields would hold
// a hundred bytes of memory for each byte on the wire.
constexpr std::size_t MAX_HEADER_FIELDS = 100;
// No handler reads a request body: this much of one is taken (a small
// form's worth); past it the stream is answered 413 and reset.
constexpr std::size_t MAX_REQUEST_BODY = 64 * 1024;
// A request body's bytes cost a token of the frame budget for every
// this many, beside the token each of its DATA frames costs: a flood of
// tiny frames and a huge body both run the bucket dry.
constexpr double BODY_BYTES_PER_TOKEN = 4096;
constexpr std::uint32_t MAX_CONCURRENT_STREAMS = 128;
constexpr std::size_t FRAME_HEADER = 9;
constexpr std::uint32_t PRIORITY_LENGTH = 5;
// Ranges of stream ids a client skipped that are remembered (see
// never_opened).
constexpr std::size_t MAX_SKIPPED_RANGES = 8;
// Window updates this small let an answer go on by too little to be free.
constexpr std::int32_t MIN_USEFUL_WINDOW_UPDATE = 1024;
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

// One stream's phase, from the server's side.
enum class StreamPhase {
    receiving,  // request headers (and any body) arriving
    queued,     // the request is complete and waits for an answer slot
    handling,   // the service has the request
    sending,    // the response is submitted; nghttp2 pulls its body
    sent,       // the whole answer is with nghttp2
    failed,     // the body failed while it was produced; the stream is reset
    refused,    // its head would hold too much for the connection; the stream is reset
};

// What one request field costs to hold: its Header in the request's list,
// twice over for the room a growing vector keeps, and each text too long
// for the string's own room on the heap (rounded to the allocator's 16
// bytes, with its word of bookkeeping).
constexpr std::size_t held_cost(std::size_t namelen, std::size_t valuelen) {
    constexpr std::size_t in_place = 15;  // libstdc++'s short-string room
    auto heap = [](std::size_t n) -> std::size_t { return n <= in_place ? 0 : (n + 1 + 15) / 16 * 16 + 16; };
    return 2 * sizeof(Header) + heap(namelen) + heap(valuelen);
}

// What a complete request costs to hold until its stream closes, before
// what its answer adds (held_answer_cost): this Stream, nghttp2's stream and
// the item that queues its DATA, measured at 1.6 KiB for a small answer
// whose window is closed; a queued request holds about as much.
constexpr std::size_t HELD_REQUEST_COST = 2048;

// What an answer adds while it is held: its fields (counted as RFC 9113
// §6.5.2 counts them, as nghttp2 keeps them until HEADERS is written) and
// the body bytes it owns alone; constant bytes and shared segments live
// anyway.
std::size_t held_answer_cost(const Response& response) {
    std::size_t bytes = 0;
    for (const Header& h : response.headers) bytes += h.name.size() + h.value.size() + 32;
    if (response.body.owns_bytes()) bytes += response.body.bytes().size();
    return bytes;
}

// Created when a request's headers begin, destroyed when nghttp2 closes the
// stream (or with the connection).
struct Stream {
    explicit Stream(std::int32_t stream_id) : id(stream_id) { request.version = Version::http2; }

    const std::int32_t id;
    StreamPhase phase = StreamPhase::receiving;
    Clock::time_point began = Clock::now();  // its head's time limit runs from here
    Request request;                         // moved into the handler when the request is complete
    std::size_t header_bytes = 0;            // held by the head until a handler takes it
    std::size_t fields = 0;                  // in the head, see MAX_HEADER_FIELDS
    std::size_t body_bytes = 0;              // of the request's body, see MAX_REQUEST_BODY
    std::size_t answer_bytes = 0;            // held from the request's end, see AnswerBudget
    Response response;                       // from `sending` on
    // A body of known length: bytes put in DATA frames, which borrow them
    // (see send_data), and where the next frame's bytes begin.
    std::size_t framed = 0;
    std::size_t piece = 0;
    std::size_t offset = 0;  // into that piece
    std::size_t taken = 0;   // a streamed body: bytes read from it (nghttp2 copies them)
    std::string error;       // why the body failed
    bool settled = false;    // the layers have been told how the answer ended
};

// Driven by callbacks: the wait for bytes to read, a write in flight, the
// drain's PING timer and the handlers each hold a share of it. An idle
// connection is its nghttp2 session, this object and one wait: no coroutine
// frame, no buffer.
class Http2Connection final : public Connection, public std::enable_shared_from_this<Http2Connection> {
public:
    Http2Connection(ConnectionHost& host, net::ip::tcp::socket socket, ConnectionTicket ticket)
        : host_(host), ticket_(std::move(ticket)), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

    ~Http2Connection() {
        // Only when a failure cut the connection short: answers still open
        // are told they were cut off.
        for (auto& [id, s] : streams_) {
            settle(*s, false);
            release_head(*s);
            release_answer(*s);
        }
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
    void on_deadline() override {
        if (awaiting_ == Awaiting::peer_reads) {
            if (auto next = send_limit_.peer_reads(socket_.native_handle(), host_.timeouts())) {
                expire_at(*next);
                return;
            }
        }
        if (writer_ == Writer::writing || phase_ >= Phase::closing) {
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
            parked_since_ = idle_since_;
            expire_at(idle_end());
            return;
        }
        end_connection(NGHTTP2_NO_ERROR, streams_.empty()                    ? "idle"
                                         : awaiting_ == Awaiting::peer_reads ? "the peer took none of our bytes"
                                                                             : "the peer did not send in time");
    }

    std::size_t held_head_bytes() const override { return held_header_bytes_; }

    // The process holds too many heads and this connection is among those
    // holding the most.
    void shed_heads() override { end_connection(NGHTTP2_ENHANCE_YOUR_CALM, "the process holds too many heads"); }

    std::size_t held_answer_bytes() const override { return held_answer_bytes_; }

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
            nghttp2_session_callbacks_set_send_data_callback(c, send_data);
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
                    o, static_cast<std::uint64_t>(FrameBudget::BURST + FrameBudget::REFILL_PER_SECOND),
                    static_cast<std::uint64_t>(FrameBudget::REFILL_PER_SECOND));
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

    Clock::time_point idle_end() const { return deadline_after(host_.timeouts().h2_idle, idle_since_); }
    bool parked() const { return parked_since_ == idle_since_; }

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
        drop_unhandled_heads();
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

    void drop_unhandled_heads() {
        for (auto& [id, s] : streams_)
            if (s->phase == StreamPhase::receiving || s->phase == StreamPhase::queued) {
                release_head(*s);
                s->request = Request{};
                s->phase = StreamPhase::refused;
            }
        slots_.forget_waiting();
    }

    // Takes a token for a frame that did no work (see FrameBudget).
    // False once the peer has run the bucket dry: the connection is then
    // ended with GOAWAY(ENHANCE_YOUR_CALM).
    bool charge(double tokens = 1) {
        if (phase_ >= Phase::ending) return false;
        if (frame_budget_.take(tokens, FrameBudget::Clock::now())) return true;
        end_connection(NGHTTP2_ENHANCE_YOUR_CALM, "too many frames that do no work");
        return false;
    }

    // Hands bytes to the session, looking at each frame's header on the way
    // (see judge_frame): a frame that needs judging is judged once nghttp2
    // has acted on every frame before it.
    void receive(std::string_view bytes) {
        std::size_t fed = 0;
        std::size_t pos = 0;
        std::size_t starts = 0;  // where the frame being scanned begins in `bytes`
        while (pos < bytes.size() && phase_ < Phase::ending) {
            if (scan_.skip > 0) {
                const std::size_t n = std::min<std::size_t>(scan_.skip, bytes.size() - pos);
                pos += n;
                scan_.skip -= static_cast<std::uint32_t>(n);
                continue;
            }
            // A frame's header, which may have begun in an earlier read
            // (whose bytes nghttp2 already has: it is then the first thing
            // here).
            if (scan_.have == 0) starts = pos;
            const std::size_t n = std::min(scan_.wanted() - scan_.have, bytes.size() - pos);
            std::memcpy(scan_.head.data() + scan_.have, bytes.data() + pos, n);
            scan_.have += static_cast<std::uint8_t>(n);
            pos += n;
            if (scan_.have < scan_.wanted()) continue;  // more to come, or a PRIORITY's payload
            scan_.skip = scan_.length() - static_cast<std::uint32_t>(scan_.have - FRAME_HEADER);
            scan_.have = 0;
            if (!scan_.needs_judging()) continue;
            if (!feed(bytes.substr(fed, starts - fed))) return;
            fed = starts;
            if (!judge_frame()) return;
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

    // Frames nghttp2 skips without a word, once it keeps no closed streams
    // and no RFC 7540 priorities, and so cannot judge: DATA on a closed
    // stream, PRIORITY frames, unknown frames. False when the connection is
    // being ended for it.
    bool judge_frame() {
        const std::int32_t id = scan_.stream_id();
        switch (scan_.type()) {
        case NGHTTP2_DATA: {
            if (!check_data_stream(id)) return false;
            // An empty DATA frame that ends its request is the request's
            // end; any other is a body nobody reads, charged by its size.
            if (scan_.length() == 0 && (scan_.flags() & NGHTTP2_FLAG_END_STREAM)) return true;
            if (!charge(1 + scan_.length() / BODY_BYTES_PER_TOKEN)) return false;
            Stream* s = find(id);
            if (s && s->phase == StreamPhase::receiving) {
                s->body_bytes += scan_.length();
                if (s->body_bytes > MAX_REQUEST_BODY) refuse_body(*s);
            }
            return true;
        }
        case NGHTTP2_WINDOW_UPDATE:
            // On a stream that is gone (answered and closed, or reset)
            // nghttp2 drops it before any callback could charge it; on one
            // it still has, on_frame_recv judges it. (A reset reaches
            // on_frame_recv either way.)
            if (id == 0 || nghttp2_session_find_stream(session_, id)) return true;
            return charge();
        case NGHTTP2_PRIORITY:
            // RFC 9113 §6.3 (stream 0) and §5.3.1 (a stream that depends on
            // itself); the latter as a connection error, which is allowed
            // for any stream error.
            if (id == 0) return fail(NGHTTP2_PROTOCOL_ERROR, "PRIORITY on stream 0"), false;
            if (scan_.length() == PRIORITY_LENGTH && scan_.dependency() == id)
                return fail(NGHTTP2_PROTOCOL_ERROR, "a stream that depends on itself"), false;
            return charge();
        default: return charge();  // an extension frame, which nghttp2 skips
        }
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
        for (auto& [id, s] : streams_) {
            settle(*s, false);
            release_head(*s);
            release_answer(*s);
        }
        if (writer_ != Writer::writing) release_streams();
    }

    void release_streams() {
        streams_.clear();
        retired_.clear();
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

    // Never writes from inside an nghttp2 callback: the flush runs later,
    // once, however often it was asked for.
    void wake_writer() {
        if (writer_ != Writer::idle || phase_ == Phase::closed) return;
        writer_ = Writer::flush_posted;
        net::post(socket_.get_executor(), [self = shared_from_this()] {
            // A write begun since (by a flush that ran meanwhile) flushes
            // again when it is done.
            if (self->writer_ != Writer::flush_posted) return;
            self->writer_ = Writer::idle;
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

    // The only writer: every ready frame into one gathered write, one write
    // in flight. Frames nghttp2 serialises are copied into `out_`; DATA
    // payloads of bodies of known length are not copied at all but written
    // from where they lie (see send_data). With nothing to send it returns,
    // leaving a deadline for what the peer owes.
    void flush() {
        for (;;) {
            if (phase_ == Phase::closed || writer_ == Writer::writing) return;
            // No write is in flight here: streams that closed while their
            // payload was being written may go now.
            retired_.clear();
            out_.clear();
            batch_.clear();
            batched_ = 0;
            while (batched_ < WRITE_BATCH) {
                const std::size_t before = batched_;
                const std::uint8_t* data = nullptr;
                auto n = nghttp2_session_mem_send(session_, &data);
                if (n < 0) return close();  // the session is broken beyond repair
                if (n > 0) append_owned({reinterpret_cast<const char*>(data), static_cast<std::size_t>(n)});
                if (n == 0 && batched_ == before) break;
            }
            if (batched_ > 0) return write_batch();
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
            if (streams_.empty()) {
                // Idle: the batch's buffers go too.
                std::string().swap(out_);
                std::vector<Piece>().swap(batch_);
                std::vector<net::const_buffer>().swap(buffers_);
            }
            return;
        }
    }

    void write_batch() {
        buffers_.clear();
        for (const Piece& p : batch_)
            buffers_.push_back(p.borrowed.data() ? net::buffer(p.borrowed)
                                                 : net::buffer(out_.data() + p.offset, p.size));
        writer_ = Writer::writing;
        awaiting_ = Awaiting::peer_reads;
        auto progress = [this] { wrote(); };
        net::async_write(socket_, buffers_, WriteProgress{progress},
                         [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                             self->writer_ = Writer::idle;
                             if (ec || self->phase_ == Phase::closed) {
                                 self->close();
                                 self->release_streams();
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

    // Adds bytes that must be copied (they live in nghttp2's buffer, or are
    // a frame header) to the batch, joining them to the previous copy.
    void append_owned(std::string_view bytes) {
        if (!batch_.empty() && !batch_.back().borrowed.data() &&
            batch_.back().offset + batch_.back().size == out_.size())
            batch_.back().size += bytes.size();
        else batch_.push_back(Piece{{}, out_.size(), bytes.size()});
        out_.append(bytes);
        batched_ += bytes.size();
    }

    Stream* find(std::int32_t id) {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second.get();
    }

    // A complete request: answered now, or queued behind the answers in
    // progress.
    void accept_request(Stream& s) {
        if (!AnswerBudget::take(HELD_REQUEST_COST)) {
            refuse(s, "the process holds too many answers");
            return;
        }
        hold_answer(s, HELD_REQUEST_COST);
        if (slots_.admit(s.id)) dispatch(s);
        else s.phase = StreamPhase::queued;
    }

    // Starts queued requests, oldest first, while answer slots are free.
    // True when it started any (a handler may have answered already).
    bool admit_waiting() {
        bool admitted = false;
        while (const std::optional<std::int32_t> id = slots_.next()) {
            Stream* s = find(*id);
            if (s && s->phase == StreamPhase::queued) {
                dispatch(*s);
                admitted = true;
            } else {
                slots_.finished(false);  // its stream closed while it waited
            }
        }
        return admitted;
    }

    // The whole answer is with the session, or its body failed: its slot
    // goes to the next request.
    void answer_over(Stream& s, StreamPhase how) {
        if (s.phase == StreamPhase::sending) slots_.finished(true);
        s.phase = how;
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
        bool sending = false;
        Clock::time_point oldest_head = Clock::time_point::max();
        for (const auto& [id, s] : streams_) {
            if (s->phase == StreamPhase::sending) sending = true;
            else if (s->phase == StreamPhase::receiving) oldest_head = std::min(oldest_head, s->began);
        }
        if (sending) {
            // Held back by a closed window, or by what the kernel still holds.
            expire_after(limits.send / 2, last_write_progress_);
            return;
        }
        awaiting_ = Awaiting::peer_speaks;
        if (oldest_head != Clock::time_point::max()) expire_after(limits.head, oldest_head);
        else if (streams_.empty()) expire_at(parked() ? idle_end() : std::min(idle_end(), idle_since_ + PARK_AFTER));
        else expire_after(limits.send, last_write_progress_);  // answered streams the peer has not yet closed
    }

    // The head's bytes no longer count against the connection: a handler
    // has it, or the stream is refused or gone.
    void release_head(Stream& s) {
        held_header_bytes_ -= s.header_bytes;
        HeadBudget::give(s.header_bytes);
        s.header_bytes = 0;
    }

    // What a request and its answer hold from the request's end until the
    // stream closes.
    void hold_answer(Stream& s, std::size_t bytes) {
        s.answer_bytes += bytes;
        held_answer_bytes_ += bytes;
    }
    void release_answer(Stream& s) {
        held_answer_bytes_ -= s.answer_bytes;
        AnswerBudget::give(s.answer_bytes);
        s.answer_bytes = 0;
    }

    // Its head would hold too much, for the connection or the process: the
    // stream is reset with REFUSED_STREAM, which a client may retry.
    void refuse(Stream& s, std::string_view why) {
        release_head(s);
        s.request = Request{};
        s.phase = StreamPhase::refused;
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_REFUSED_STREAM);
        if (log::enabled(log::Level::debug, LOG_TARGET)) {
            const std::string id = std::to_string(s.id);
            log::event(log::Level::debug, LOG_TARGET, "stream refused", {{"stream", id}, {"reason", why}});
        }
    }

    // Its body is past what this server takes of one: a 413 with no
    // content, then a reset (NO_ERROR) that tells the client to stop
    // sending it (RFC 9113 §8.1: an answer may come before the request
    // is complete).
    void refuse_body(Stream& s) {
        release_head(s);
        s.request = Request{};
        s.phase = StreamPhase::refused;
        auto field = [](std::string_view name, std::string_view value) {
            return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                              reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                              value.size(), NGHTTP2_NV_FLAG_NONE};
        };
        nghttp2_nv head[] = {field(":status", "413"), field("date", http_date())};
        // The reset follows once the answer is out (see on_frame_send):
        // nghttp2 would drop an answer queued behind it.
        if (nghttp2_submit_response(session_, s.id, head, std::size(head), nullptr) != 0)
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_NO_ERROR);
        if (log::enabled(log::Level::debug, LOG_TARGET)) {
            const std::string id = std::to_string(s.id);
            log::event(log::Level::debug, LOG_TARGET, "stream refused",
                       {{"stream", id}, {"reason", "the request body is too large"}});
        }
    }

    void dispatch(Stream& s) {
        release_head(s);
        s.phase = StreamPhase::handling;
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
        if (Stream* s = self->find(id)) self->respond(*s, request.method, std::move(response));
        else if (response.on_sent) response.on_sent(SendOutcome{SendOutcome::Kind::aborted, {}});
        self->wake_writer();
    }

    void respond(Stream& s, std::string_view method, Response response) {
        const bool with_body = body_is_sent(method, response.status);
        const std::string status = std::to_string(response.status);
        std::string length;
        std::vector<nghttp2_nv> nva;
        nva.reserve(response.headers.size() + 3);
        auto add = [&](std::string_view name, std::string_view value) {
            nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                                     reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                                     value.size(), NGHTTP2_NV_FLAG_NONE});
        };
        add(":status", status);
        add("date", http_date());
        for (const Header& h : response.headers) {
            if (is_transports_field(h.name)) continue;
            add(h.name, h.value);
        }
        if (const BodyFraming framing = body_framing(response); framing.kind == BodyFraming::Kind::length) {
            length = std::to_string(framing.length);
            add("content-length", length);
        }

        s.response = std::move(response);
        // Admitted with room for its request: what the answer adds is held
        // whatever the budget says, and refuses the streams that follow.
        const std::size_t adds = held_answer_cost(s.response);
        AnswerBudget::add(adds);
        hold_answer(s, adds);
        s.phase = StreamPhase::sending;
        slots_.sending();
        nghttp2_data_provider provider{};
        provider.source.ptr = &s;
        provider.read_callback = read_body;
        // Without NO_COPY flags nghttp2 copies the fields, so the strings
        // above need only live until submit returns.
        if (nghttp2_submit_response(session_, s.id, nva.data(), nva.size(), with_body ? &provider : nullptr) != 0) {
            // The stream closes with the reset and settles as aborted.
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_INTERNAL_ERROR);
            return;
        }
        if (!with_body) answer_over(s, StreamPhase::sent);
    }

    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void* user_data) {
        auto& s = *static_cast<Stream*>(source->ptr);
        Body& body = s.response.body;
        if (!body.is_stream()) {
            // Only says how much the frame carries; send_data takes the
            // bytes from the body itself.
            const std::size_t left = *body.size() - s.framed;
            const std::size_t n = std::min(length, left);
            *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
            if (n == left) *flags |= NGHTTP2_DATA_FLAG_EOF;
            return static_cast<ssize_t>(n);
        }
        BodyStream& stream = *body.stream();
        for (;;) {
            auto piece = read_stream(stream, reinterpret_cast<char*>(buf), length, s.taken, s.error);
            if (piece.status == BodyStream::Status::error) {
                self(user_data).answer_over(s, StreamPhase::failed);
                // Resets the stream with INTERNAL_ERROR.
                return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
            }
            if (piece.status == BodyStream::Status::end) {
                *flags |= NGHTTP2_DATA_FLAG_EOF;
                self(user_data).answer_over(s, StreamPhase::sent);
                return static_cast<ssize_t>(piece.size);
            }
            if (piece.size > 0) return static_cast<ssize_t>(piece.size);
        }
    }

    // One DATA frame of a body of known length: its header is copied, its
    // payload is added to the batch as views of the body's own pieces, which
    // the stream keeps alive until the write is done (see on_stream_close).
    static int send_data(nghttp2_session*, nghttp2_frame* frame, const std::uint8_t* framehd, std::size_t length,
                         nghttp2_data_source* source, void* user_data) {
        auto& c = self(user_data);
        auto& s = *static_cast<Stream*>(source->ptr);
        const Body& body = s.response.body;
        c.append_owned({reinterpret_cast<const char*>(framehd), FRAME_HEADER});
        std::size_t left = length;
        while (left > 0 && s.piece < body.piece_count()) {
            const std::string_view bytes = body.piece(s.piece);
            const std::size_t take = std::min(left, bytes.size() - s.offset);
            if (take > 0) {
                c.batch_.push_back(Piece{bytes.substr(s.offset, take), 0, take});
                c.batched_ += take;
            }
            left -= take;
            s.offset += take;
            if (s.offset == bytes.size()) {
                ++s.piece;
                s.offset = 0;
            }
        }
        s.framed += length;
        if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) c.answer_over(s, StreamPhase::sent);
        return 0;
    }

    // Tells the layers, once, how an answer ended: complete only when all
    // of it went out and the stream closed without an error.
    static void settle(Stream& s, bool closed_cleanly) {
        if (s.phase == StreamPhase::receiving || s.phase == StreamPhase::handling || s.settled) return;
        s.settled = true;
        if (!s.response.on_sent) return;
        SendOutcome outcome;
        if (s.phase == StreamPhase::failed) outcome = {SendOutcome::Kind::body_error, std::move(s.error)};
        else if (s.phase != StreamPhase::sent || !closed_cleanly) outcome = {SendOutcome::Kind::aborted, {}};
        auto on_sent = std::move(s.response.on_sent);
        s.response.on_sent = nullptr;
        on_sent(outcome);
    }

    static Http2Connection& self(void* user_data) { return *static_cast<Http2Connection*>(user_data); }

    static Stream* stream_of(nghttp2_session* session, const nghttp2_frame* frame) {
        return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
    }

    // HEADERS is checked before nghttp2 acts on it (see check_headers_stream).
    static int on_begin_frame(nghttp2_session* session, const nghttp2_frame_hd* hd, void* user_data) {
        if (hd->type != NGHTTP2_HEADERS) return 0;
        return self(user_data).check_headers_stream(session, hd->stream_id);
    }

    // RFC 9113 §5.1.1: a client opens streams in increasing order; the ids
    // it skips are closed without ever having been open.
    bool never_opened(std::int32_t id) const {
        return std::any_of(skipped_.begin(), skipped_.end(),
                           [id](const auto& range) { return id >= range.first && id <= range.second; });
    }

    // HEADERS on a lower id that is not an open stream (trailers on one are
    // fine) is a connection error: PROTOCOL_ERROR for an id the client
    // skipped (§5.1.1), STREAM_CLOSED for a stream that has been closed
    // (§5.1).
    int check_headers_stream(nghttp2_session* session, std::int32_t id) {
        if (id > highest_stream_) {
            const std::int32_t next = highest_stream_ == 0 ? 1 : highest_stream_ + 2;
            if (id > next && (id & 1)) {
                // Honest clients skip none; a few ranges are remembered,
                // older ones then count as closed.
                if (skipped_.size() == MAX_SKIPPED_RANGES) skipped_.erase(skipped_.begin());
                skipped_.emplace_back(next, id - 2);
            }
            highest_stream_ = id;
            return 0;
        }
        nghttp2_stream* stream = nghttp2_session_find_stream(session, id);
        const auto state = stream ? nghttp2_stream_get_state(stream) : NGHTTP2_STREAM_STATE_IDLE;
        if (state == NGHTTP2_STREAM_STATE_OPEN || state == NGHTTP2_STREAM_STATE_HALF_CLOSED_LOCAL) return 0;
        if (never_opened(id) || !(id & 1)) return fail(NGHTTP2_PROTOCOL_ERROR, "HEADERS on a stream id already passed");
        // Late, on a stream we reset: nghttp2 judges it, without a callback
        // that would charge it.
        if (id <= highest_reset_ && !stream) return charge() ? 0 : NGHTTP2_ERR_CALLBACK_FAILURE;
        return fail(NGHTTP2_STREAM_CLOSED, "HEADERS on a closed stream");
    }

    // DATA on a stream the client opened and has since closed (it sent its
    // END_STREAM or reset it) is a connection error of type STREAM_CLOSED
    // (RFC 9113 §5.1); nghttp2, keeping no closed streams, would ignore it.
    // Frames on a stream this server reset may still be in flight and are
    // ignored, as §5.1 asks; after a GOAWAY every late frame is.
    // False when the connection is being ended for it.
    bool check_data_stream(std::int32_t id) {
        if (id == 0 || id > highest_stream_ || !(id & 1) || phase_ != Phase::open) return true;
        if (nghttp2_session_find_stream(session_, id)) return true;
        if (never_opened(id)) return fail(NGHTTP2_PROTOCOL_ERROR, "DATA on an idle stream"), false;
        if (id <= highest_reset_) return true;
        return fail(NGHTTP2_STREAM_CLOSED, "DATA on a closed stream"), false;
    }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        auto& c = self(user_data);
        auto s = std::make_unique<Stream>(frame->hd.stream_id);
        nghttp2_session_set_stream_user_data(c.session_, s->id, s.get());
        Stream& stream = *s;
        c.streams_[s->id] = std::move(s);
        // No room for one more answer: refused before its head is kept.
        if (!AnswerBudget::has_room(HELD_REQUEST_COST)) c.refuse(stream, "the process holds too many answers");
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
        // wire and a Header in memory.
        const std::size_t bytes = std::max(namelen + valuelen + 32, held_cost(namelen, valuelen));
        if (s->header_bytes + bytes > MAX_HEADER_BYTES || ++s->fields > MAX_HEADER_FIELDS)
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        // Past either bound the rest of the block is still decoded (HPACK
        // state is shared) but no longer kept.
        if (c.held_header_bytes_ + bytes > MAX_CONNECTION_HEADER_BYTES) {
            c.refuse(*s, "the connection holds too many heads");
            return 0;
        }
        if (!HeadBudget::take(bytes)) {
            c.refuse(*s, "the process holds too many heads");
            return 0;
        }
        s->header_bytes += bytes;
        c.held_header_bytes_ += bytes;
        std::string_view n(reinterpret_cast<const char*>(name), namelen);
        std::string_view v(reinterpret_cast<const char*>(value), valuelen);
        // nghttp2 has already checked the pseudo-headers and the lower case
        // of the names (RFC 9113 §8.3).
        if (n == ":method") s->request.method = v;
        else if (n == ":path") s->request.target = v;
        else if (n == ":authority") s->request.headers.add("host", HeaderText::owned(std::string(v)));
        else if (!n.starts_with(':')) s->request.headers.add(request_header_name(n), HeaderText::owned(std::string(v)));
        return 0;
    }

    static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
        auto& c = self(user_data);
        const int over = NGHTTP2_ERR_CALLBACK_FAILURE;
        switch (frame->hd.type) {
        case NGHTTP2_PING:
            if ((frame->hd.flags & NGHTTP2_FLAG_ACK) && c.phase_ == Phase::draining &&
                std::memcmp(frame->ping.opaque_data, SHUTDOWN_PING.data(), SHUTDOWN_PING.size()) == 0) {
                c.send_final_goaway();
                return 0;
            }
            return c.charge() ? 0 : over;
        case NGHTTP2_SETTINGS:
        case NGHTTP2_RST_STREAM: return c.charge() ? 0 : over;
        case NGHTTP2_WINDOW_UPDATE:
            // Free only while it can let an answer go on.
            if (frame->window_update.window_size_increment >= MIN_USEFUL_WINDOW_UPDATE &&
                c.answer_being_sent(frame->hd.stream_id))
                return 0;
            return c.charge() ? 0 : over;
        case NGHTTP2_HEADERS:
        case NGHTTP2_DATA:
            if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
                Stream* s = stream_of(session, frame);
                if (s && s->phase == StreamPhase::receiving) c.accept_request(*s);
            }
            return 0;
        default: return 0;
        }
    }

    // Whether an answer is being sent on `stream_id`, or on any stream for
    // the connection's own window (stream 0).
    bool answer_being_sent(std::int32_t stream_id) const {
        if (stream_id != 0) {
            auto it = streams_.find(stream_id);
            return it != streams_.end() && it->second->phase == StreamPhase::sending;
        }
        return slots_.any_sending();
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
                if (s->body_bytes > MAX_REQUEST_BODY)
                    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_NO_ERROR);
                return 0;
            }
            // An answer has begun: real work, so its token goes back. A
            // request its peer reset before this earns none, and a flood of
            // requests reset as soon as sent runs the bucket dry like any
            // other.
            c.frame_budget_.give_one();
            return 0;
        }
        if (frame->hd.type == NGHTTP2_RST_STREAM) {
            c.highest_reset_ = std::max(c.highest_reset_, frame->hd.stream_id);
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
        auto& c = self(user_data);
        auto it = c.streams_.find(stream_id);
        if (it == c.streams_.end()) return 0;
        settle(*it->second, error_code == NGHTTP2_NO_ERROR);
        c.release_head(*it->second);
        c.release_answer(*it->second);
        const StreamPhase phase = it->second->phase;
        if (phase == StreamPhase::handling) c.slots_.finished(false);
        if (phase == StreamPhase::sending) c.slots_.finished(true);
        if (phase == StreamPhase::sending || phase == StreamPhase::sent || phase == StreamPhase::failed)
            c.idle_since_ = Clock::now();  // idleness runs from the last answer
        // A payload of its may still be in the batch being written.
        if (it->second->framed > 0) c.retired_.push_back(std::move(it->second));
        c.streams_.erase(it);
        return 0;
    }

    ConnectionHost& host_;
    ConnectionTicket ticket_;  // first in, last out: the server counts this connection until all else is gone
    net::ip::tcp::socket socket_;
    FramePages frame_pages_;  // the session's allocator: outlives it
    nghttp2_session* session_ = nullptr;
    std::optional<HostRegistration> registration_;  // from start() to close()
    Phase phase_ = Phase::open;
    std::unordered_map<std::int32_t, std::unique_ptr<Stream>> streams_;
    std::size_t handlers_running_ = 0;   // they hold a share of the connection
    std::size_t held_header_bytes_ = 0;  // see MAX_CONNECTION_HEADER_BYTES
    std::size_t held_answer_bytes_ = 0;  // see AnswerBudget
    AnswerSlots slots_{MAX_ACTIVE_ANSWERS};
    // Idleness runs from the last answer, whatever the peer sends since; the
    // send limit from the last write that went through.
    Clock::time_point idle_since_ = Clock::now();
    Clock::time_point last_write_progress_ = Clock::now();
    // The idle spell in which the frame buffer's pages were given back (see
    // on_deadline), if it is the current one.
    std::optional<Clock::time_point> parked_since_;
    FrameBudget frame_budget_;
    // The one writer: idle, a flush posted (never run inside an nghttp2
    // callback), or one write in flight, which flushes again when it is
    // done (a flush posted before it began then does nothing).
    enum class Writer { idle, flush_posted, writing } writer_ = Writer::idle;
    // What the current deadline waits for: the peer to take bytes, or to
    // send a request (or finish one).
    enum class Awaiting { peer_reads, peer_speaks } awaiting_ = Awaiting::peer_speaks;
    SendLimit send_limit_;
    // Where the peer's bytes stand in its frames (see receive); the first
    // 24 bytes are the connection preface.
    struct FrameScan {
        std::array<std::uint8_t, FRAME_HEADER + 4> head{};  // a frame header, and a PRIORITY's dependency
        std::uint8_t have = 0;                              // bytes of `head` gathered
        std::uint32_t skip = 24;                            // bytes left of the current frame

        std::uint32_t length() const { return head[0] << 16 | head[1] << 8 | head[2]; }
        std::uint8_t type() const { return head[3]; }
        std::uint8_t flags() const { return head[4]; }
        std::int32_t stream_id() const { return word(5); }
        std::int32_t dependency() const { return word(FRAME_HEADER); }
        std::int32_t word(std::size_t at) const {
            return static_cast<std::int32_t>((head[at] & 0x7fu) << 24 | head[at + 1] << 16 | head[at + 2] << 8 |
                                             head[at + 3]);
        }
        // The header, and for a well-formed PRIORITY frame its dependency.
        std::size_t wanted() const {
            return have >= FRAME_HEADER && type() == NGHTTP2_PRIORITY && length() == PRIORITY_LENGTH ? FRAME_HEADER + 4
                                                                                                     : FRAME_HEADER;
        }
        bool needs_judging() const {
            return type() == NGHTTP2_DATA || type() == NGHTTP2_PRIORITY ||
                   (type() == NGHTTP2_WINDOW_UPDATE && stream_id() != 0) || type() > NGHTTP2_CONTINUATION;
        }
    } scan_;
    std::int32_t highest_stream_ = 0;                             // the highest stream id the peer has sent HEADERS on
    std::int32_t highest_reset_ = 0;                              // the highest stream id this server has reset
    std::vector<std::pair<std::int32_t, std::int32_t>> skipped_;  // stream ids the peer passed over, first to last
    // The batch being written: copies in `out_`, payloads borrowed.
    struct Piece {
        std::string_view borrowed;  // empty: `size` bytes of out_ at `offset`
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    std::string out_;
    std::vector<Piece> batch_;
    std::vector<net::const_buffer> buffers_;
    std::size_t batched_ = 0;
    // Streams closed while their payload may be in the batch.
    std::vector<std::unique_ptr<Stream>> retired_;
    net::steady_timer timer_;  // the drain's wait for its PING, or an ending connection's grace
};

}  // namespace

void serve_http2(ConnectionHost& host, net::ip::tcp::socket socket, const beast::flat_buffer& received,
                 ConnectionTicket ticket) {
    std::make_shared<Http2Connection>(host, std::move(socket), std::move(ticket))
        ->start({static_cast<const char*>(received.data().data()), received.size()});
}

}  // namespace velmora::http
