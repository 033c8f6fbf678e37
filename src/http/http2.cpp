#include "http/http2.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/log.hpp"
#include "http/frame_pages.hpp"
#include "http/http2_session.hpp"
#include "http/http2_streams.hpp"
#include "http/http2_writer.hpp"
#include "http/transport_rules.hpp"
#include "metrics/counters.hpp"

namespace velmora::http {
namespace {

using h2::Stream;
using h2::StreamPhase;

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
// What a lingering connection reads and drops before it only waits: its
// peer's last WINDOW_UPDATEs and PINGs, not a stream of bytes.
constexpr std::size_t LINGER_READ_LIMIT = 64 * 1024;
// The connection's phase. It only ever moves forward.
enum class Phase {
    open,       // serving
    draining,   // shutdown notice and PING sent; streams still accepted
    closing,    // final GOAWAY sent: accepted streams finish, new ones are refused
    peer_gone,  // the peer sent its last byte: what is owed is sent, then the socket closes
    lingering,  // after the final GOAWAY every answer is out: the send side is shut, and what
                // arrives is dropped until the peer closes or ENDING_GRACE passes
    ending,     // GOAWAY for an error or a limit: nothing more is read; closes after ENDING_GRACE
    closed,     // the socket is closed; answers that arrive late are dropped
};

// Driven by callbacks: the wait for bytes to read, a write in flight, the
// drain's PING timer and the handlers each hold a share of it. An idle
// connection is its nghttp2 session, this object and one read waiting on
// pages given back: no coroutine frame, no buffer in memory. What each
// frame costs is the frame table's (http2_frames), what each stream holds
// the stream table's (http2_streams), and what goes out the writer's
// (http2_writer).
class Http2Connection final : public Connection,
                              h2::SessionOwner,
                              public std::enable_shared_from_this<Http2Connection> {
public:
    Http2Connection(ConnectionHost& host, net::ip::tcp::socket socket, ConnectionTicket ticket)
        : host_(host), ticket_(std::move(ticket)), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

    ~Http2Connection() {
        // Only when a failure cut the connection short: answers still open
        // are told they were cut off.
        streams_.cut_off();
    }

    void start(std::string_view received) {
        frame_pages_.expect_frame_buffer(true);
        const bool made = session_.start(frame_pages_.allocator(), MAX_CONCURRENT_STREAMS);
        frame_pages_.expect_frame_buffer(false);
        if (!made) return;
        boost::system::error_code ec;
        socket_.non_blocking(true, ec);  // reads are tried before they wait
        if (ec) return;
        registration_.emplace(host_, *this);
        if (host_.stopping()) stop();
        session_.receive(received);
        if (phase_ < Phase::ending) arm_read();
        wake_writer();  // our SETTINGS
    }

    // RFC 9113 §6.8: a GOAWAY naming the highest possible stream first, so
    // the peer stops opening streams; one round trip later (a PING sent
    // after it, see on_frame_send) the final GOAWAY with the last stream we
    // took. Streams the peer opened before it saw the first are still served.
    void stop() override {
        if (phase_ != Phase::open) return;
        if (nghttp2_submit_shutdown_notice(session_.get()) != 0) {
            final_goaway();
            return;
        }
        phase_ = Phase::draining;
        timer_.expires_after(PING_ANSWER_WAIT);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec) self->final_goaway();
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
        if (writer_.writing() || phase_ >= Phase::closing) {
            if (log::enabled(log::Level::debug, LOG_TARGET))
                log::event(log::Level::debug, LOG_TARGET, "connection closed: a time limit passed",
                           {{"protocol", "h2"}, {"waiting_for", "the peer to read"}});
            metrics::time_limit_passed(metrics::TimeLimit::send);
            close();
            return;
        }
        if (streams_.empty() && awaiting_ == Awaiting::peer_speaks && phase_ == Phase::open && !parked() &&
            Clock::now() < idle_end()) {
            // Quiet for a while, with nothing to send: the frame buffer's
            // pages go back until the next frame.
            frame_pages_.release();
            parked_since_ = streams_.idle_since();
            // The read waiting on the read pages ends, so that they can go
            // back too (see read_done). Nothing is being written now: only
            // the read is cancelled.
            boost::system::error_code ignored;
            socket_.cancel(ignored);
            expire_at(idle_end());
            return;
        }
        metrics::time_limit_passed(streams_.empty()                    ? metrics::TimeLimit::idle
                                   : awaiting_ == Awaiting::peer_reads ? metrics::TimeLimit::send
                                                                       : metrics::TimeLimit::head);
        end_connection(NGHTTP2_NO_ERROR, streams_.empty()                    ? "idle"
                                         : awaiting_ == Awaiting::peer_reads ? "the peer took none of our bytes"
                                                                             : "the peer did not send in time");
    }

    std::size_t held_head_bytes() const override { return streams_.held_head_bytes(); }

    // The process holds too many heads and this connection is among those
    // holding the most.
    void shed_heads() override {
        metrics::flood_ended(metrics::Flood::heads_shed);
        end_connection(NGHTTP2_ENHANCE_YOUR_CALM, "the process holds too many heads");
    }

    std::size_t held_answer_bytes() const override { return streams_.held_answer_bytes(); }

    // The process holds too many answers and this connection is among those
    // holding the most.
    void shed_answers() override {
        metrics::flood_ended(metrics::Flood::answers_shed);
        end_connection(NGHTTP2_ENHANCE_YOUR_CALM, "the process holds too many answers");
    }

    metrics::Transport transport() const override { return metrics::Transport::h2; }
    bool is_parked() const override { return streams_.empty() && parked(); }

private:
    Clock::time_point idle_end() const { return deadline_after(host_.timeouts().h2_idle, streams_.idle_since()); }
    bool parked() const { return parked_since_ == streams_.idle_since(); }

    void advance(Phase next) {
        if (next > phase_) phase_ = next;
    }

    // What the session asks of the connection.
    bool ended() const override { return phase_ >= Phase::ending; }
    bool accepting() const override { return phase_ == Phase::open; }
    bool draining() const override { return phase_ == Phase::draining; }
    void end(std::uint32_t code, std::string_view why) override { end_connection(code, why); }

    // The graceful stop's final GOAWAY, naming the last stream taken.
    void final_goaway() override {
        if (phase_ != Phase::open && phase_ != Phase::draining) return;
        nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE,
                              nghttp2_session_get_last_proc_stream_id(session_.get()), NGHTTP2_NO_ERROR, nullptr, 0);
        advance(Phase::closing);
        timer_.cancel();
        wake_writer();
    }

    // Ends the connection for an error or a limit: a GOAWAY with `code`
    // naming the last stream taken, and from then on nothing is read (but
    // for the one read already waiting, which is dropped), so a peer that
    // floods or stalls costs no more work (what it sends stays in the
    // kernel's buffer). The GOAWAY has ENDING_GRACE to leave; then the
    // socket closes. Heads not yet handled are dropped at once.
    void end_connection(std::uint32_t code, std::string_view why) {
        if (phase_ >= Phase::ending) return;
        nghttp2_session_terminate_session(session_.get(), code);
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

    // Waits for bytes with a read into the connection's own pages, which the
    // reactor tries at once and otherwise leaves registered: a read costs
    // the read alone, with no change of the socket's registration. The read
    // stays waiting while the connection is parked, on pages given back (see
    // read_done).
    void arm_read() {
        char* pages = read_pages_.get();
        if (!pages) return close();  // no memory for it
        socket_.async_read_some(net::buffer(pages, read_pages_.size()),
                                [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                                    self->read_done(ec, n);
                                });
    }

    // A read ended. The session takes every byte before the next read, so
    // the pages hold nothing between reads; a parked connection gives them
    // back here, where no read is writing into them.
    void read_done(const boost::system::error_code& ec, std::size_t n) {
        if (phase_ >= Phase::ending) return;
        if (phase_ == Phase::lingering) {
            if (ec) return close();  // the peer closed too (or left): nothing is lost now
            lingered_ += n;
            if (lingered_ < LINGER_READ_LIMIT) arm_read();
            return;  // dropped; past the limit the grace timer closes it
        }
        if (ec == net::error::operation_aborted) {
            // Parking (see on_deadline) stopped the read.
            read_pages_.release();
            return arm_read();
        }
        if (ec) return peer_left();
        try {
            session_.receive(std::string_view(read_pages_.get(), n));
        } catch (...) {
            close();  // out of memory in a callback: this connection cannot go on
        }
        if (phase_ >= Phase::ending) return;
        if (parked() && streams_.empty()) read_pages_.release();
        // After a full read the next is tried at once, but its bytes are
        // taken after the other connections on this thread have had their
        // turn.
        arm_read();
    }

    // The peer sent its last byte: what is owed is still sent.
    void peer_left() {
        advance(Phase::peer_gone);
        wake_writer();
    }

    void wake_writer() override {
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
        const bool want_write = nghttp2_session_want_write(session_.get());
        if (!want_write && !nghttp2_session_want_read(session_.get())) return true;
        // Nothing more will arrive: once every handler has answered and the
        // answers are out, stop.
        return phase_ == Phase::peer_gone && handlers_running_ == 0 && !want_write;
    }

    // The graceful stop's last step. Closing a socket with unread bytes
    // resets the connection, and a reset discards what the kernel has not
    // yet sent: the end of the last answer. A peer still sending its
    // WINDOW_UPDATEs for it would lose it. So the send side shuts first
    // (the FIN follows the last byte), and what the peer sends meanwhile is
    // read and dropped until it closes too, or ENDING_GRACE passes.
    void linger() {
        phase_ = Phase::lingering;
        no_deadline();
        boost::system::error_code ignored;
        socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
        timer_.expires_after(ENDING_GRACE);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec) self->close();
        });
    }

    // Writes what the session has ready; with nothing to send it returns,
    // leaving a deadline for what the peer owes.
    void flush() {
        for (;;) {
            if (phase_ == Phase::closed || phase_ == Phase::lingering || writer_.writing()) return;
            // No write is in flight here: streams that closed while their
            // payload was being written may go now.
            streams_.drop_retired();
            const std::ptrdiff_t batched = writer_.fill(session_.get());
            if (batched < 0) return close();  // the session is broken beyond repair
            if (batched > 0) return write();
            if (phase_ == Phase::ending) {
                // The GOAWAY is out (or stuck behind a peer that reads
                // nothing): no more is sent. The socket stays until the
                // grace ends, so that closing it with unread bytes, which
                // resets the connection, cannot overtake the GOAWAY.
                if (!nghttp2_session_want_write(session_.get())) {
                    boost::system::error_code ignored;
                    socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
                }
                return;
            }
            if (finished()) return phase_ == Phase::closing ? linger() : close();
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
    void accept_request(Stream& s) override {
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
    void refuse(Stream& s, std::string_view why) override {
        streams_.set_phase(s, StreamPhase::refused);
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, s.id, NGHTTP2_REFUSED_STREAM);
        log_refused(s, why);
    }

    // Its body is past what this server takes of one: a 413 with no
    // content, then a reset (NO_ERROR) that tells the client to stop
    // sending it (RFC 9113 §8.1: an answer may come before the request
    // is complete). The reset follows once the answer is out (see
    // on_frame_send): nghttp2 would drop an answer queued behind it.
    void refuse_body(Stream& s) override {
        streams_.set_phase(s, StreamPhase::refused);
        if (!h2::FrameWriter::submit_too_large(session_.get(), s.id))
            nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, s.id, NGHTTP2_NO_ERROR);
        log_refused(s, "the request body is too large");
        metrics::request_rejected(413, metrics::RequestProtocol::h2);
    }

    static void log_refused(const Stream& s, std::string_view why) {
        if (!log::enabled(log::Level::debug, LOG_TARGET)) return;
        const std::string id = std::to_string(s.id);
        log::event(log::Level::debug, LOG_TARGET, "stream refused", {{"stream", id}, {"reason", why}});
    }

    // The handler reads the request where the stream keeps it; the stream
    // stays until it is done (see Streams::pin). An answer known at once is
    // submitted now, from inside the session's callback (nghttp2 queues it;
    // the flush is posted); one that waits is spawned as it is, with no
    // frame of ours around it.
    void dispatch(Stream& s) {
        streams_.set_phase(s, StreamPhase::handling);
        ++handlers_running_;
        streams_.pin(s);
        Answer answer = answer_to(host_.service(), s.request);
        if (answer.ready()) return answered(s, std::move(answer).take());
        net::co_spawn(socket_.get_executor(), std::move(answer).wait(),
                      [self = shared_from_this(), &s](const std::exception_ptr& failed, Response response) {
                          self->answered(s, failed ? last_resort_answer() : std::move(response));
                      });
    }

    void answered(Stream& s, Response response) {
        --handlers_running_;
        // The peer may have reset the stream, or left, while the handler ran.
        if (streams_.unpin(s)) writer_.submit(session_.get(), s, std::move(response));
        else if (response.on_sent) response.on_sent(SendOutcome{SendOutcome::Kind::aborted, {}});
        wake_writer();
    }

    ConnectionHost& host_;
    ConnectionTicket ticket_;  // first in, last out: the server counts this connection until all else is gone
    net::ip::tcp::socket socket_;
    FramePages frame_pages_;                        // the session's allocator: outlives it
    ReadPages read_pages_{READ_SIZE};               // see arm_read
    std::optional<HostRegistration> registration_;  // from start() to close()
    Phase phase_ = Phase::open;
    h2::Streams streams_{MAX_ACTIVE_ANSWERS};
    h2::FrameWriter writer_{streams_};
    h2::Session session_{*this, streams_};  // deleted before the allocator and the streams
    std::size_t handlers_running_ = 0;      // they hold a share of the connection
    std::size_t lingered_ = 0;              // bytes dropped while lingering
    // The send limit runs from the last write that went through.
    Clock::time_point last_write_progress_ = Clock::now();
    // The idle spell in which the frame buffer's pages were given back (see
    // on_deadline), if it is the current one.
    std::optional<Clock::time_point> parked_since_;
    // What the current deadline waits for: the peer to take bytes, or to
    // send a request (or finish one).
    enum class Awaiting { peer_reads, peer_speaks } awaiting_ = Awaiting::peer_speaks;
    SendLimit send_limit_;
    net::steady_timer timer_;  // the drain's wait for its PING, or an ending connection's grace
};

}  // namespace

void serve_http2(ConnectionHost& host, net::ip::tcp::socket socket, const beast::flat_buffer& received,
                 ConnectionTicket ticket) {
    std::make_shared<Http2Connection>(host, std::move(socket), std::move(ticket))
        ->start({static_cast<const char*>(received.data().data()), received.size()});
}

}  // namespace velmora::http
