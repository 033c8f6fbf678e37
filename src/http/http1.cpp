#include "http/http1.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http.hpp>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "http/header_names.hpp"
#include "http/transport_rules.hpp"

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
// Empty lines ignored before a request line (RFC 9112 §2.2 asks for at
// least one); past them the request is malformed.
constexpr int MAX_EMPTY_LINES = 8;
// The read buffer's room kept between the requests of a busy connection:
// enough for the heads browsers send.
constexpr std::size_t KEEP_READ_ROOM = 4 * 1024;
// Beast's own bound on a request head, under which the request line lies.
constexpr std::size_t MAX_REQUEST_LINE = 8 * 1024;

using Message = Parser::value_type;

// RFC 9112 §6.3 and §6.1: a request whose Transfer-Encoding does not end in
// exactly one `chunked` has no length a server can trust (another server on
// the way may read the body differently: request smuggling), nor has any
// HTTP/1.0 request that names one. §3.2: an HTTP/1.1 request names exactly
// one Host. Such requests are answered 400 and the connection closes.
bool framing_is_faulty(const Message& msg) {
    bool has_te = false, chunked_last = false;
    int chunked = 0;
    std::size_t hosts = 0;
    for (const auto& field : msg) {
        if (field.name() == bhttp::field::host) ++hosts;
        if (field.name() != bhttp::field::transfer_encoding) continue;
        has_te = true;
        std::string_view rest = field.value();
        for (;;) {
            const auto comma = rest.find(',');
            const std::string_view coding = ascii::trim(rest.substr(0, comma));
            if (!coding.empty()) {
                chunked_last = ascii::iequals(coding, "chunked");
                chunked += chunked_last;
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (has_te && (msg.version() < 11 || !chunked_last || chunked != 1)) return true;
    return hosts > 1 || (msg.version() >= 11 && hosts == 0);
}

// RFC 9112 §3.2.2: an absolute-form target ("http://host/path?q") is routed
// by its path and query.
std::string origin_form(std::string_view target) {
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos || target.starts_with('/')) return std::string(target);
    const std::string_view scheme = target.substr(0, scheme_end);
    if (!ascii::iequals(scheme, "http") && !ascii::iequals(scheme, "https")) return std::string(target);
    const std::string_view rest = target.substr(scheme_end + 3);
    const auto path = rest.find_first_of("/?");
    if (path == std::string_view::npos) return "/";
    if (rest[path] == '?') {
        std::string target_path(1, '/');
        target_path.append(rest.substr(path));
        return target_path;
    }
    return std::string(rest.substr(path));
}

bool is_parse_error(const beast::error_code& ec) {
    static const auto& category = bhttp::make_error_code(bhttp::error::bad_target).category();
    return ec.category() == category && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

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

    // Reads the rest of a request's body off the wire, for nobody. The
    // state is looked at after every read, so a time limit that passes
    // ends it however fast the bytes come; the buffer holds no more than
    // one line of the chunked framing; every byte after the head counts
    // against BODY_LIMIT.
    net::awaitable<beast::error_code> read_body(Parser& parser) {
        parser.eager(true);
        std::size_t taken = 0;
        for (;;) {
            if (buffer_.size() > 0) {
                beast::error_code ec;
                const std::size_t n = parser.put(buffer_.data(), ec);
                buffer_.consume(n);
                taken += n;
                if (ec && ec != bhttp::error::need_more) co_return ec;
                if (parser.is_done()) co_return beast::error_code{};
                if (taken > BODY_LIMIT) co_return bhttp::error::body_limit;
                if (n > 0 && buffer_.size() > 0) continue;
                if (buffer_.size() >= MAX_BODY_LINE) co_return bhttp::error::bad_chunk;
            }
            auto [rec, n] = co_await read_more();
            buffer_.commit(n);
            if (state_ == State::closed) co_return net::error::operation_aborted;
            if (rec == net::error::eof) co_return bhttp::error::partial_message;
            if (rec) co_return rec;
        }
    }

    // Before the parser has taken any of a request's head (the buffer then
    // begins with it): the empty lines before it are dropped (RFC 9112
    // §2.2), and a later HTTP/1 minor version, which Beast refuses, is read
    // as 1.1, the highest this server implements (RFC 9110 §2.5).
    void prepare_head() {
        if (head_taken_ > 0) return;
        auto bytes = [this] { return static_cast<char*>(buffer_.data().data()); };
        while (empty_lines_ < MAX_EMPTY_LINES && buffer_.size() >= 2 && bytes()[0] == '\r' && bytes()[1] == '\n') {
            buffer_.consume(2);
            ++empty_lines_;
        }
        const std::string_view line(bytes(), std::min(buffer_.size(), MAX_REQUEST_LINE));
        const auto end = line.find("\r\n");
        static constexpr std::string_view http1 = " HTTP/1.";
        if (end == std::string_view::npos || end < http1.size() + 1) return;
        const std::size_t minor = end - 1;
        if (line.substr(minor - http1.size(), http1.size()) == http1 && line[minor] >= '2' && line[minor] <= '9')
            bytes()[minor] = '1';
    }

    // Reads until `parser` holds a whole head. Bytes already in the buffer (a
    // pipelined request, or the first bytes just read) are parsed at once,
    // without another read or a trip through the scheduler. Errors as
    // Beast's own read gives them.
    net::awaitable<beast::error_code> read_head(Parser& parser) {
        beast::error_code ec;
        for (;;) {
            if (buffer_.size() > 0) {
                prepare_head();
                const std::size_t n = parser.put(buffer_.data(), ec);
                buffer_.consume(n);
                head_taken_ += n;
                if (ec != bhttp::error::need_more) co_return ec;
                ec = {};
            }
            auto [rec, n] = co_await read_more();
            buffer_.commit(n);
            if (state_ == State::closed) co_return net::error::operation_aborted;
            if (rec == net::error::eof) {
                if (!parser.got_some()) co_return bhttp::error::end_of_stream;
                parser.put_eof(ec);
                co_return ec ? ec : beast::error_code(bhttp::error::partial_message);
            }
            if (rec) co_return rec;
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
        for (int answered = 0; !stopping() && state_ != State::closed; ++answered) {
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
            // A head that is here whole (the common case: its bytes were
            // just read) is parsed without a coroutine of its own.
            beast::error_code ec;
            empty_lines_ = 0;
            head_taken_ = 0;
            if (buffer_.size() > 0) {
                prepare_head();
                head_taken_ = parser.put(buffer_.data(), ec);
                buffer_.consume(head_taken_);
            }
            if (ec == bhttp::error::need_more || (!ec && !parser.is_header_done())) ec = co_await read_head(parser);
            if (state_ == State::closed) co_return false;
            if (!ec && framing_is_faulty(parser.get())) {
                co_await reject(400);
                co_return false;
            }
            if (!ec && !parser.is_done()) {
                if (parser.get()[bhttp::field::expect] == "100-continue") {
                    static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
                    if (co_await write(net::buffer(cont))) co_return false;
                }
                // The body may be as slow as the head was allowed to be.
                expire_after(host_.timeouts().head);
                ec = co_await read_body(parser);
            }
            if (ec) {
                if (is_parse_error(ec) && state_ != State::closed)
                    co_await reject(ec == bhttp::error::header_limit ? 431
                                    : ec == bhttp::error::body_limit ? 413
                                                                     : 400);
                co_return false;
            }
            if (state_ == State::closed) co_return false;
            state_ = State::answering;
            no_deadline();  // the handler's time is ours, not the peer's

            auto& msg = parser.get();
            request.method.assign(msg.method_string());
            request.target = origin_form(msg.target());
            request.version = msg.version() == 10 ? Version::http10 : Version::http11;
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
                request.headers.add(std::move(name), HeaderText::owned(std::string(field.value())));
            }
            const bool keep_alive = msg.keep_alive();
            // A large head grew the read buffer; a busy connection would
            // keep that room until it parks. It goes back now, with what
            // is left of the next request kept.
            if (buffer_.capacity() > KEEP_READ_ROOM) buffer_.shrink_to_fit();

            Response response;
            try {
                response = co_await host_.service()(request);
            } catch (...) {
                response = last_resort_answer();
            }
            bool close = !keep_alive || stopping();
            if (!co_await send(request, response, close) || close) co_return false;
            // Its fields go now rather than with the next request: a busy
            // connection that has answered a large head holds none of it.
            request.headers.clear();
        }
        co_return false;
    }

    // Writes what the kernel takes of `buffers` at once (all of it, in the
    // common case: an answer smaller than the socket's send buffer), without
    // a trip through the reactor or the scheduler. Returns how much.
    template <class Buffers>
    std::size_t write_now(const Buffers& buffers, beast::error_code& ec) {
        const std::size_t n = socket_.write_some(buffers, ec);
        if (ec == net::error::would_block || ec == net::error::try_again) ec = {};
        return ec ? 0 : n;
    }

    // Writes what is left of `buffers` after the first `written` bytes, as
    // the peer makes room. The completion condition is asked once before the
    // first write, so the send limit starts here: a write the kernel took
    // whole needs none.
    template <class Buffers>
    net::awaitable<beast::error_code> write_rest(const Buffers& buffers, std::size_t written) {
        beast::buffers_suffix<Buffers> rest(buffers);
        rest.consume(written);
        auto [ec, n] = co_await net::async_write(socket_, rest, progress(), net::as_tuple(net::use_awaitable));
        co_return ec;
    }

    // Writes all of `buffers`.
    template <class Buffers>
    net::awaitable<beast::error_code> write(const Buffers& buffers) {
        beast::error_code ec;
        const std::size_t n = write_now(buffers, ec);
        if (ec || n == net::buffer_size(buffers)) co_return ec;
        co_return co_await write_rest(buffers, n);
    }

    // The HTTP layer's own answer to a request it cannot parse; the
    // connection is out of step afterwards, so it closes.
    net::awaitable<void> reject(unsigned status) {
        answer_head_.assign("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason_phrase(status));
        answer_head_.append("\r\n");
        answer_head_.append("date: ").append(http_date()).append("\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
        co_await write(net::buffer(answer_head_));
    }

    // The head is sized first and then written in place: every answer has
    // one, and a dozen appends per field were a good part of its cost.
    void write_head(const Request& request, const Response& response, bool& close) {
        static constexpr std::string_view version = "HTTP/1.1 ", crlf = "\r\n", colon = ": ";
        static constexpr std::string_view length_field = "content-length: ", chunked = "transfer-encoding: chunked\r\n";
        static constexpr std::string_view closing = "connection: close\r\n", keeping = "connection: keep-alive\r\n";
        static constexpr std::string_view date_field = "date: ";
        const std::string_view date = http_date();
        static constexpr std::size_t digits = 20;  // of a 64-bit number
        const std::string_view reason = reason_phrase(response.status);
        const BodyFraming framing = body_framing(response);

        std::size_t size =
            version.size() + digits + 1 + reason.size() + crlf.size() + date_field.size() + date.size() + crlf.size();
        for (const Header& h : response.headers)
            if (!is_transports_field(h.name)) size += h.name.size() + colon.size() + h.value.size() + crlf.size();
        size += std::max(length_field.size() + digits + crlf.size(), chunked.size()) + keeping.size() + crlf.size();
        answer_head_.resize(size);

        char* at = answer_head_.data();
        auto put = [&at](std::string_view text) {
            std::memcpy(at, text.data(), text.size());
            at += text.size();
        };
        put(version);
        at = std::to_chars(at, at + digits, response.status).ptr;
        *at++ = ' ';
        put(reason);
        put(crlf);
        put(date_field);
        put(date);
        put(crlf);
        for (const Header& h : response.headers) {
            if (is_transports_field(h.name)) continue;
            put(h.name);
            put(colon);
            put(h.value);
            put(crlf);
        }
        switch (framing.kind) {
        case BodyFraming::Kind::no_content: break;
        case BodyFraming::Kind::length:
            put(length_field);
            at = std::to_chars(at, at + digits, framing.length).ptr;
            put(crlf);
            break;
        case BodyFraming::Kind::stream:
            if (request.version == Version::http11) put(chunked);
            else close = true;  // HTTP/1.0 knows no chunks: the close ends the body
            break;
        }
        if (close) put(closing);
        else if (request.version == Version::http10) put(keeping);
        put(crlf);
        answer_head_.resize(static_cast<std::size_t>(at - answer_head_.data()));
    }

    // The head and every piece of a known-length body, for one gathered
    // write. Runs of small pieces (the head, a field's few digits, the
    // joints between a compressed page's blocks) are copied together into
    // `out_`, so that the kernel, which takes up to eight pieces without an
    // allocation of its own, gets few: the Brotli page is six rather than
    // eleven.
    void gather(const Body* body) {
        static constexpr std::size_t SMALL_PIECE = 1024;
        const std::size_t pieces = body ? body->piece_count() : 0;
        auto piece = [&](std::size_t i) { return i == 0 ? std::string_view(answer_head_) : body->piece(i - 1); };
        std::size_t small = 0;
        for (std::size_t i = 0; i <= pieces; ++i)
            if (piece(i).size() < SMALL_PIECE) small += piece(i).size();
        out_.clear();
        out_.reserve(small);  // no growth below: the parts point into it
        parts_.clear();
        bool joining = false;  // the last part is the tail of out_
        for (std::size_t i = 0; i <= pieces; ++i) {
            const std::string_view p = piece(i);
            if (p.empty()) continue;
            if (p.size() >= SMALL_PIECE) {
                parts_.push_back(net::buffer(p));
                joining = false;
                continue;
            }
            out_.append(p);
            if (joining) parts_.back() = net::buffer(parts_.back().data(), parts_.back().size() + p.size());
            else parts_.push_back(net::buffer(out_.data() + out_.size() - p.size(), p.size()));
            joining = true;
        }
    }

    // Returns false when the connection can no longer be used.
    net::awaitable<bool> send(const Request& request, Response& response, bool& close) {
        const bool with_body = body_is_sent(request.method, response.status);
        const auto length = response.body.size();
        write_head(request, response, close);

        SendOutcome outcome;
        bool usable = true;
        if (!with_body || !response.body.is_stream()) {
            gather(with_body ? &response.body : nullptr);
            // Inline rather than through write(): a coroutine frame fewer
            // for the answer that leaves at once.
            beast::error_code ec;
            const std::size_t n = write_now(parts_, ec);
            if (!ec && n < net::buffer_size(parts_)) ec = co_await write_rest(parts_, n);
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
        constexpr std::size_t slot = 18;  // room for the chunk-size line: 16 hex digits and CRLF
        out_ = answer_head_;
        for (;;) {
            const std::size_t at = out_.size();
            out_.resize(at + slot + CHUNK_SIZE);
            std::string fault;
            auto piece = read_stream(stream, out_.data() + at + slot, CHUNK_SIZE, taken, fault);
            if (piece.status == BodyStream::Status::error) {
                // Ending without the last chunk, or short of the stated
                // length, tells the client the body is incomplete; the
                // connection cannot be reused.
                outcome = {SendOutcome::Kind::body_error, std::move(fault)};
                out_.resize(at);
                if (!out_.empty()) co_await write(net::buffer(out_));
                co_return false;
            }
            const bool last = piece.status == BodyStream::Status::end;
            out_.resize(at + slot + piece.size);
            if (chunked && piece.size > 0) {
                char line[slot];
                auto len = fmt::format_to_n(line, slot, "{:x}\r\n", piece.size).size;
                // Drop the unused part of the slot, then put the line in front.
                out_.erase(at, slot - len);
                std::memcpy(out_.data() + at, line, len);
                out_.append("\r\n");
            } else {
                out_.erase(at, slot);
            }
            if (last && chunked) out_.append("0\r\n\r\n");
            if (last || out_.size() >= WRITE_BATCH) {
                if (co_await write(net::buffer(out_))) {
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
    int empty_lines_ = 0;         // dropped before the request being read
    std::size_t head_taken_ = 0;  // of its head, by the parser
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
