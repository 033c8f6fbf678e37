#include "http/http1.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http.hpp>

#include "core/log.hpp"
#include "http/header_names.hpp"
#include "http/http1_answer.hpp"
#include "http/http1_request.hpp"
#include "http/transport_rules.hpp"
#include "metrics/counters.hpp"

namespace velmora::http {
namespace {

namespace bhttp = boost::beast::http;

// No handler reads a request body, but it must still be read off the wire so
// that the next request on the connection starts where it should.
struct DiscardBody {
    struct value_type {};
    class reader {
    public:
        template <bool IsRequest, class Fields>
        reader(bhttp::header<IsRequest, Fields>&, value_type&) {}
        void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
        template <class Buffers>
        std::size_t put(const Buffers& buffers, beast::error_code& ec) {
            ec = {};
            return net::buffer_size(buffers);
        }
        void finish(beast::error_code& ec) { ec = {}; }
    };
};

// Room for what the parser allocates for one request head: each field, the
// method and the target. Beast allocates each of them on its own; from here
// they cost a pointer bump, and all go at once with the request. A head too
// large for the room takes the rest from the heap.
class HeadArena {
public:
    static constexpr std::size_t ROOM = 1024;

    void* allocate(std::size_t n, std::size_t align) {
        const std::size_t at = (used_ + align - 1) & ~(align - 1);
        if (at + n > ROOM) return ::operator new(n);
        used_ = at + n;
        return bytes_ + at;
    }
    void deallocate(void* p) {
        const auto* b = static_cast<const std::byte*>(p);
        if (b < bytes_ || b >= bytes_ + ROOM) ::operator delete(p);
    }
    // Only once nothing allocated here is in use: between requests.
    void reset() { used_ = 0; }

private:
    alignas(std::max_align_t) std::byte bytes_[ROOM];
    std::size_t used_ = 0;
};

template <class T>
struct HeadAllocator {
    using value_type = T;
    HeadArena* arena;

    explicit HeadAllocator(HeadArena& a) : arena(&a) {}
    template <class U>
    HeadAllocator(const HeadAllocator<U>& other) : arena(other.arena) {}
    T* allocate(std::size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, std::size_t) { arena->deallocate(p); }
    template <class U>
    bool operator==(const HeadAllocator<U>& other) const {
        return arena == other.arena;
    }
};

using Parser = bhttp::request_parser<DiscardBody, HeadAllocator<char>>;

constexpr std::size_t CHUNK_SIZE = 16 * 1024;
// What a request's body may take on the wire, its chunked framing (sizes,
// extensions, trailers) included: no handler reads a body, and Beast's own
// limit counts only the payload.
constexpr std::size_t BODY_LIMIT = 1024 * 1024;
// The longest line of a chunked body (a chunk size with its extensions, or
// a trailer field) held while it arrives; Beast needs one whole in the
// buffer, and without this would buffer one that never ends.
constexpr std::size_t MAX_BODY_LINE = 8 * 1024;
// The read buffer's room kept between the requests of a busy connection:
// enough for the heads browsers send.
constexpr std::size_t KEEP_READ_ROOM = 4 * 1024;

using Message = Parser::value_type;

// Owned by the work in progress: the coroutine serving a burst of requests,
// or, once the connection has gone quiet, the bare wait for the next
// request's first byte. A parked connection is that wait and this object: no
// coroutine frame, no buffer.
//
// While requests keep coming the coroutine stays, and so does its read
// buffer: after an answer it waits for the next request with a read that the
// reactor starts when the descriptor (registered once, edge-triggered) turns
// readable. A read that came back short of its room emptied the socket, so
// the next one is not tried ahead of that wake: a request costs one wait, one
// read and one write. A connection quiet for PARK_AFTER gives up the
// coroutine and the buffer at the next sweep.
class Http1Connection final : public Connection, public std::enable_shared_from_this<Http1Connection> {
public:
    Http1Connection(ConnectionHost& host, net::ip::tcp::socket socket, beast::flat_buffer received,
                    Clock::time_point head_deadline, ConnectionTicket ticket)
        : host_(host),
          ticket_(std::move(ticket)),
          socket_(std::move(socket)),
          buffer_(std::move(received)),
          head_deadline_(head_deadline) {
        // Answers are written at once when the kernel takes them whole; only
        // a rest waits for the peer. Reads stay with the reactor.
        boost::system::error_code ignored;
        socket_.non_blocking(true, ignored);
    }

    void start() {
        registration_.emplace(host_, *this);
        serve_burst(head_deadline_, Start::accepted);
    }

    void stop() override {
        // Waiting for a request: close at once. Answering: finish first.
        if (state_ == State::answering) state_ = State::answering_last;
        else if (state_ != State::answering_last && state_ != State::closed) close_now();
    }

    metrics::Transport transport() const override { return metrics::Transport::http1; }
    bool is_parked() const override { return state_ == State::parked || state_ == State::parking; }

    // A head that did not arrive in time, an idle spell that went on too
    // long, or a peer that took none of our bytes: the connection closes
    // without an answer (a peer that reads nothing would not take one). A
    // connection merely quiet for a while parks instead.
    void on_deadline() override {
        const bool answering = state_ == State::answering || state_ == State::answering_last;
        if (answering) {
            if (auto next = send_limit_.peer_reads(socket_.native_handle(), host_.timeouts())) {
                expire_at(*next);
                return;
            }
        }
        if (state_ == State::waiting && Clock::now() < idle_deadline_) {
            state_ = State::parking;
            expire_at(idle_deadline_);
            boost::system::error_code ignored;
            socket_.cancel(ignored);  // the coroutine sees its read aborted and parks
            return;
        }
        if (log::enabled(log::Level::debug, LOG_TARGET))
            log::event(log::Level::debug, LOG_TARGET, "connection closed: a time limit passed",
                       {{"protocol", "http/1.1"}, {"waiting_for", answering ? "the peer to read" : "a request"}});
        metrics::time_limit_passed(answering                  ? metrics::TimeLimit::send
                                   : state_ == State::reading ? metrics::TimeLimit::head
                                                              : metrics::TimeLimit::idle);
        close_now();
    }

private:
    // reading: a request's head or body is arriving (the head limit runs).
    // answering: the handler runs or the answer is being written.
    // waiting: between requests, the coroutine and its buffer kept.
    // parking: quiet too long; the waiting read is being cancelled.
    // parked: between requests, nothing but the bare wait.
    // answering_last: answering, and the server is stopping: then the
    // connection closes.
    // closed: expired, or stopped while not answering: no more requests.
    enum class State { reading, answering, answering_last, waiting, parking, parked, closed };
    // How a burst of requests began: with the connection, or with a wake
    // from the parked wait.
    enum class Start { accepted, woken };

    bool stopping() const { return state_ == State::answering_last || host_.stopping(); }

    // Every write gives the peer the send limit to take some bytes.
    struct Moved {
        Http1Connection* self;
        void operator()() const { self->expire_at(self->send_limit_.wrote(self->host_.timeouts())); }
    };
    WriteProgress<Moved> progress() { return {Moved{this}}; }

    void close_now() {
        state_ = State::closed;
        no_deadline();
        boost::system::error_code ignored;
        socket_.cancel(ignored);
    }

    // Serves requests while they come; the first head must be complete by
    // `head_deadline`.
    void serve_burst(Clock::time_point head_deadline, Start start) {
        net::co_spawn(socket_.get_executor(), serve(shared_from_this(), head_deadline, start), net::detached);
    }

    static net::awaitable<void> serve(std::shared_ptr<Http1Connection> self, Clock::time_point head_deadline,
                                      Start start) {
        // Not `if (co_await ...)`: GCC 12 reads this frame's `self` one word
        // off after a co_await in that condition.
        const bool idle = co_await self->serve_requests(head_deadline, start);
        if (idle) self->park();
        else self->finish();
    }

    // Quiet: the buffers go, and the wait for the next first byte holds
    // nothing but a share of this object. The idle limit still runs from the
    // end of the last answer.
    void park() {
        state_ = State::parked;
        buffer_.shrink_to_fit();
        std::string().swap(out_);
        std::string().swap(answer_head_);
        std::vector<net::const_buffer>().swap(parts_);
        expire_at(idle_deadline_);
        socket_.async_wait(net::socket_base::wait_read,
                           [self = shared_from_this()](const boost::system::error_code& ec) {
                               if (ec || self->state_ == State::closed || self->stopping()) return self->finish();
                               self->serve_burst(deadline_after(self->host_.timeouts().head), Start::woken);
                           });
    }

    void finish() {
        registration_.reset();
        boost::system::error_code ignored;
        socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
    }

    // Reads more of a request into the buffer: as much as has arrived, up to
    // the room a parser's read would ask for. The caller commits the bytes
    // read. (The read itself is awaited, not wrapped in a coroutine of its
    // own: a frame fewer per request.)
    auto read_more() {
        return socket_.async_read_some(buffer_.prepare(beast::read_size(buffer_, 64 * 1024)),
                                       net::as_tuple(net::use_awaitable));
    }

    enum class Next { request, park, close };

    // After an answer with nothing more in the buffer: waits for the next
    // request's first bytes with the buffer and coroutine at hand, until the
    // idle limit closes the connection or a quiet spell parks it.
    net::awaitable<Next> wait_for_request() {
        state_ = State::waiting;
        const Clock::time_point now = Clock::now();
        idle_deadline_ = deadline_after(host_.timeouts().idle, now);
        expire_at(std::min(idle_deadline_, now + PARK_AFTER));
        auto [ec, n] = co_await read_more();
        buffer_.commit(n);
        if (state_ == State::closed) co_return Next::close;
        if (n > 0) {
            state_ = State::reading;
            expire_after(host_.timeouts().head);  // from the request's first bytes
            co_return Next::request;
        }
        co_return ec == net::error::operation_aborted&& state_ == State::parking ? Next::park : Next::close;
    }

    // Which part of a request is being read, and what of it so far.
    struct Reading {
        enum class Part { head, body };
        Part part = Part::head;
        int empty_lines = 0;    // dropped before the head
        std::size_t taken = 0;  // of this part, by the parser
    };

    // Parses what the buffer holds of the part being read. Returns true when
    // the part is complete or has failed (`ec` set), false when more must be
    // read. In front of a head, before the parser has taken any of it, the
    // empty lines go and a later minor version is read as 1.1. A body is
    // read off the wire for nobody (no handler reads one): every byte after
    // the head counts against BODY_LIMIT, and the buffer holds no more than
    // one line of the chunked framing.
    bool parse_buffered(Parser& parser, Reading& reading, beast::error_code& ec) {
        if (buffer_.size() == 0) return false;
        if (reading.part == Reading::Part::head) {
            if (reading.taken == 0)
                buffer_.consume(prepare_request_head(static_cast<char*>(buffer_.data().data()), buffer_.size(),
                                                     reading.empty_lines));
            const std::size_t n = parser.put(buffer_.data(), ec);
            buffer_.consume(n);
            reading.taken += n;
            if (ec != bhttp::error::need_more) return true;
            ec = {};
            return false;
        }
        for (;;) {
            const std::size_t n = parser.put(buffer_.data(), ec);
            buffer_.consume(n);
            reading.taken += n;
            if (ec && ec != bhttp::error::need_more) return true;
            ec = {};
            if (parser.is_done()) return true;
            if (reading.taken > BODY_LIMIT) {
                ec = bhttp::error::body_limit;
                return true;
            }
            if (n > 0 && buffer_.size() > 0) continue;
            if (buffer_.size() >= MAX_BODY_LINE) {
                ec = bhttp::error::bad_chunk;
                return true;
            }
            return false;
        }
    }

    // Reads, parsing what arrives, until the part being read is complete.
    // The caller has parsed what was here already (parse_buffered): a
    // request whose bytes were just read whole, the common case, costs no
    // coroutine of its own. The state is looked at after every read, so a
    // time limit that passes ends the read however fast the bytes come.
    // Errors as Beast's own read gives them.
    net::awaitable<beast::error_code> read_rest(Parser& parser, Reading& reading) {
        for (;;) {
            auto [rec, n] = co_await read_more();
            buffer_.commit(n);
            if (state_ == State::closed) co_return net::error::operation_aborted;
            if (rec == net::error::eof) {
                if (reading.part == Reading::Part::body) co_return bhttp::error::partial_message;
                if (!parser.got_some()) co_return bhttp::error::end_of_stream;
                beast::error_code ec;
                parser.put_eof(ec);
                co_return ec ? ec : beast::error_code(bhttp::error::partial_message);
            }
            if (rec) co_return rec;
            beast::error_code ec;
            if (parse_buffered(parser, reading, ec)) co_return ec;
        }
    }

    // Returns true when the connection is to park, idle, until its next
    // request, false when it is to close.
    net::awaitable<bool> serve_requests(Clock::time_point head_deadline, Start start) {
        state_ = State::reading;
        expire_at(head_deadline);
        // One request value for the burst: each request reuses the storage
        // of the one before. It goes with the coroutine when the connection parks.
        Request request;
        HeadArena arena;
        // A new connection comes with the bytes that chose HTTP/1.1 for it:
        // a request its client sent before the stop could reach it. That one
        // is answered (then the connection closes) even when stopping.
        const bool new_connection = start == Start::accepted;
        for (int answered = 0; (!stopping() || (answered == 0 && new_connection)) && state_ != State::closed;
             ++answered) {
            if (answered == 0) {
                // the head deadline is set
            } else if (buffer_.size() > 0) {
                state_ = State::reading;
                expire_after(host_.timeouts().head);  // a pipelined request: its bytes are here
            } else if (start == Start::accepted && answered == 1) {
                // One request since the accept: most such connections are
                // idle from here on (a page's visitor, a health check), so
                // this one parks at once rather than hold its coroutine and
                // buffer through a quiet spell. One that comes back is
                // busy: from its wake on it keeps them while requests come.
                idle_deadline_ = deadline_after(host_.timeouts().idle);
                co_return true;
            } else {
                const Next next = co_await wait_for_request();
                if (next != Next::request) co_return next == Next::park && !stopping();
            }
            arena.reset();  // the last request's parser is gone
            Parser parser(std::piecewise_construct, std::make_tuple(), std::make_tuple(HeadAllocator<char>(arena)));
            beast::error_code ec;
            Reading reading;
            if (!parse_buffered(parser, reading, ec)) ec = co_await read_rest(parser, reading);
            if (state_ == State::closed) co_return false;
            if (!ec && framing_is_faulty(parser.get())) {
                co_await reject(400);
                co_return false;
            }
            if (!ec && !parser.is_done()) {
                if (parser.get()[bhttp::field::expect] == "100-continue") {
                    static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
                    if (co_await write_all(net::buffer(cont))) co_return false;
                }
                // The body may be as slow as the head was allowed to be.
                expire_after(host_.timeouts().head);
                reading = {Reading::Part::body};
                parser.eager(true);
                if (!parse_buffered(parser, reading, ec)) ec = co_await read_rest(parser, reading);
            }
            if (ec) {
                if (const auto status = rejection_status(ec); status && state_ != State::closed)
                    co_await reject(*status);
                co_return false;
            }
            if (state_ == State::closed) co_return false;
            state_ = State::answering;
            no_deadline();  // the handler's time is ours, not the peer's

            auto& msg = parser.get();
            request.method.assign(msg.method_string());
            request.target = origin_form(msg.target());
            request.version = request_version(msg.version());
            request.headers.clear();
            request.headers.reserve(std::distance(msg.begin(), msg.end()));
            for (const auto& field : msg) {
                HeaderText name;
                if (field.name() != bhttp::field::unknown) {
                    name = HeaderText(known_header_name(field.name()));
                } else {
                    std::string own(field.name_string());
                    to_lower_ascii(own);
                    name = HeaderText::owned(std::move(own));
                }
                // The parser holds the value until this request is answered
                // (it lives through the answer, a wait included), and the
                // request's fields go before the next one is parsed.
                request.headers.add(std::move(name), HeaderText::borrowed(field.value()));
            }
            const bool keep_alive = msg.keep_alive();
            // A large head grew the read buffer; a busy connection would
            // keep that room until it parks. It goes back now, with what
            // is left of the next request kept.
            if (buffer_.capacity() > KEEP_READ_ROOM) buffer_.shrink_to_fit();

            // An answer known at once is taken as it is: no coroutine of the
            // service's is made for it.
            Answer answer = answer_to(host_.service(), request);
            Response response;
            if (answer.ready()) {
                response = std::move(answer).take();
            } else {
                try {
                    response = co_await std::move(answer).wait();
                } catch (...) {
                    response = last_resort_answer();
                }
            }
            bool close = !keep_alive || stopping();
            if (!co_await send(request, response, close) || close) co_return false;
            // Its fields go now rather than with the next request: a busy
            // connection that has answered a large head holds none of it.
            request.headers.clear();
        }
        co_return false;
    }

    // The one way bytes go out: what the kernel takes of `buffers` at once
    // (all of it, in the common case: an answer smaller than the socket's
    // send buffer), without a trip through the reactor or the scheduler.
    // When a rest is left, returns its write for the caller to await: it
    // goes out as the peer makes room. An answer that leaves at once thus
    // costs no coroutine frame (one per answer was 4% of a small answer's
    // instructions). `buffers` must stay as they are until the rest is
    // written.
    template <class Buffers>
    std::optional<net::awaitable<beast::error_code>> write(const Buffers& buffers, beast::error_code& ec) {
        const std::size_t n = socket_.write_some(buffers, ec);
        metrics::bytes_sent(metrics::Transport::http1, n);
        if (ec == net::error::would_block || ec == net::error::try_again) ec = {};
        if (ec || n == net::buffer_size(buffers)) return std::nullopt;
        return write_rest(buffers, n);
    }

    // What is left of `buffers` after the first `written` bytes. The
    // completion condition is asked once before the first write, so the
    // send limit starts here: a write the kernel took whole needs none.
    template <class Buffers>
    net::awaitable<beast::error_code> write_rest(const Buffers& buffers, std::size_t written) {
        beast::buffers_suffix<Buffers> rest(buffers);
        rest.consume(written);
        auto [ec, n] = co_await net::async_write(socket_, rest, progress(), net::as_tuple(net::use_awaitable));
        metrics::bytes_sent(metrics::Transport::http1, n);
        co_return ec;
    }

    // All of `buffers`, for the rarer writes (a rejection, a 100 Continue,
    // a streamed body's batches), which may well take a frame.
    template <class Buffers>
    net::awaitable<beast::error_code> write_all(const Buffers& buffers) {
        beast::error_code ec;
        if (auto rest = write(buffers, ec)) ec = co_await std::move(*rest);
        co_return ec;
    }

    // The HTTP layer's own answer to a request it cannot parse; the
    // connection is out of step afterwards, so it closes.
    net::awaitable<void> reject(unsigned status) {
        write_rejection_head(answer_head_, status, http_date());
        metrics::request_rejected(status, metrics::RequestProtocol::http11);
        co_await write_all(net::buffer(answer_head_));
    }

    // Returns false when the connection can no longer be used.
    net::awaitable<bool> send(const Request& request, Response& response, bool& close) {
        const bool with_body = body_is_sent(request.method, response.status);
        const auto length = response.body.size();
        close = write_answer_head(answer_head_, response, request.version, close, http_date());

        SendOutcome outcome;
        bool usable = true;
        if (!with_body || !response.body.is_stream()) {
            gather_answer(answer_head_, with_body ? &response.body : nullptr, out_, parts_);
            beast::error_code ec;
            if (auto rest = write(parts_, ec)) ec = co_await std::move(*rest);
            if (ec) {
                outcome.kind = SendOutcome::Kind::aborted;
                usable = false;
            }
        } else {
            usable = co_await send_stream(request, *response.body.stream(), length, outcome);
        }
        no_deadline();
        if (response.on_sent) response.on_sent(outcome);
        co_return usable;
    }

    // Chunks are gathered into one buffer and written when it holds
    // WRITE_BATCH bytes or the body ends, so a small streamed answer (a
    // compressed page) leaves in a single write. Separate small writes
    // would meet Nagle's algorithm and the peer's delayed ACK. A stream of
    // stated length goes out plain after its content-length.
    net::awaitable<bool> send_stream(const Request& request, BodyStream& stream, std::optional<std::size_t> length,
                                     SendOutcome& outcome) {
        const bool chunked = !length && request.version == Version::http11;
        std::size_t taken = 0;
        out_ = answer_head_;
        for (;;) {
            const std::size_t at = out_.size();
            out_.resize(at + CHUNK_LINE_ROOM + CHUNK_SIZE);
            std::string fault;
            auto piece = read_stream(stream, out_.data() + at + CHUNK_LINE_ROOM, CHUNK_SIZE, taken, fault);
            if (piece.status == BodyStream::Status::error) {
                // Ending without the last chunk, or short of the stated
                // length, tells the client the body is incomplete; the
                // connection cannot be reused.
                outcome = {SendOutcome::Kind::body_error, std::move(fault)};
                out_.resize(at);
                if (!out_.empty()) co_await write_all(net::buffer(out_));
                co_return false;
            }
            const bool last = piece.status == BodyStream::Status::end;
            frame_piece(out_, at, piece.size, chunked);
            if (last && chunked) out_.append(LAST_CHUNK);
            if (last || out_.size() >= WRITE_BATCH) {
                if (co_await write_all(net::buffer(out_))) {
                    outcome.kind = SendOutcome::Kind::aborted;
                    co_return false;
                }
                if (last) co_return chunked || length.has_value();
                out_.clear();
            }
        }
    }

    ConnectionHost& host_;
    ConnectionTicket ticket_;  // first in, last out: the server counts this connection until all else is gone
    net::ip::tcp::socket socket_;
    beast::flat_buffer buffer_;
    std::string answer_head_;                // the status line and fields of the answer being written
    std::string out_;                        // a streamed body's chunks, or small pieces gathered, on their way out
    std::vector<net::const_buffer> parts_;   // a known-length answer on its way out
    const Clock::time_point head_deadline_;  // the first request's, from the accept
    Clock::time_point idle_deadline_;        // from the end of the last answer
    State state_ = State::reading;
    SendLimit send_limit_;
    std::optional<HostRegistration> registration_;  // from start() to finish()
};

}  // namespace

void serve_http1(ConnectionHost& host, net::ip::tcp::socket socket, beast::flat_buffer received,
                 Clock::time_point head_deadline, ConnectionTicket ticket) {
    std::make_shared<Http1Connection>(host, std::move(socket), std::move(received), head_deadline, std::move(ticket))
        ->start();
}

}  // namespace velmora::http
