#include "http/http2.hpp"

#include <nghttp2/nghttp2.h>

#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace velmora::http {
namespace {

constexpr std::size_t READ_SIZE = 16 * 1024;
// Frames are gathered up to this size before one write; with one write in
// flight this bounds what a slow reader makes us hold.
constexpr std::size_t WRITE_BATCH = 64 * 1024;
// Guards memory against a client that sends endless header blocks.
constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;
constexpr std::uint32_t MAX_CONCURRENT_STREAMS = 128;

class Http2Connection;

struct Stream {
    std::int32_t id = 0;
    Request request;
    std::size_t header_bytes = 0;
    bool dispatched = false;
    bool responded = false;
    // The response being sent; its body is pulled by the data provider.
    std::optional<Response> response;
    std::size_t offset = 0;  // into a body of known length
    SendOutcome outcome;
    bool body_done = false;
};

class Http2Connection final : public Connection, public std::enable_shared_from_this<Http2Connection> {
public:
    Http2Connection(Server& server, Server::WorkerState& worker, net::ip::tcp::socket socket)
        : server_(server), worker_(worker), socket_(std::move(socket)), wake_(socket_.get_executor()) {}

    ~Http2Connection() override {
        if (session_) nghttp2_session_del(session_);
    }

    void stop() override {
        if (goaway_submitted_ || !session_) return;
        goaway_submitted_ = true;
        // RFC 9113 §6.8: streams up to the last one we processed still run
        // to their end; nothing new is accepted.
        nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                              NGHTTP2_NO_ERROR, nullptr, 0);
        wake_writer();
    }

    net::awaitable<void> run(std::string initial) {
        if (!create_session()) co_return;
        server_.connection_opened(worker_, this);
        if (worker_.stopping) stop();

        receive(initial);
        // The reader owns a share of the connection: it may outlive run().
        net::co_spawn(socket_.get_executor(), read_loop(shared_from_this()), net::detached);
        co_await write_loop();

        server_.connection_closed(worker_, this);
        closed_ = true;
        boost::system::error_code ignored;
        socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
        // Streams still holding a response never finished sending it.
        for (auto& [id, s] : streams_) finish_stream(*s, SendOutcome{SendOutcome::Kind::aborted, {}});
        streams_.clear();
    }

private:
    bool create_session() {
        nghttp2_session_callbacks* cbs = nullptr;
        if (nghttp2_session_callbacks_new(&cbs) != 0) return false;
        nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
        nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
        nghttp2_session_callbacks_set_on_stream_close_callback(cbs, on_stream_close);
        int rv = nghttp2_session_server_new(&session_, cbs, this);
        nghttp2_session_callbacks_del(cbs);
        if (rv != 0) {
            session_ = nullptr;
            return false;
        }
        nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, MAX_CONCURRENT_STREAMS}};
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
        return true;
    }

    // Hands bytes to the session. A fatal protocol error ends the session
    // (nghttp2 queues the GOAWAY it owes the peer).
    void receive(std::string_view bytes) {
        if (bytes.empty() || closed_) return;
        auto rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (rv < 0) nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
        wake_writer();
    }

    static net::awaitable<void> read_loop(std::shared_ptr<Http2Connection> self) {
        std::array<char, READ_SIZE> buf;
        while (!self->closed_) {
            auto [ec, n] =
                co_await self->socket_.async_read_some(net::buffer(buf), net::as_tuple(net::use_awaitable));
            if (ec) break;
            self->receive(std::string_view(buf.data(), n));
        }
        self->peer_gone_ = true;
        self->wake_writer();
    }

    void wake_writer() {
        if (writer_waiting_) wake_.cancel();
    }

    bool finished() const {
        if (!nghttp2_session_want_write(session_) && !nghttp2_session_want_read(session_)) return true;
        // The peer has closed: once nothing is left to send, stop.
        return peer_gone_ && handlers_running_ == 0 && !nghttp2_session_want_write(session_);
    }

    net::awaitable<void> write_loop() {
        for (;;) {
            out_.clear();
            while (out_.size() < WRITE_BATCH) {
                const std::uint8_t* data = nullptr;
                auto n = nghttp2_session_mem_send(session_, &data);
                if (n < 0) co_return;  // the session is broken beyond repair
                if (n == 0) break;
                out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            }
            if (!out_.empty()) {
                auto [ec, n] = co_await net::async_write(socket_, net::buffer(out_), net::as_tuple(net::use_awaitable));
                if (ec) co_return;
                continue;
            }
            if (finished()) co_return;
            writer_waiting_ = true;
            wake_.expires_at(net::steady_timer::time_point::max());
            co_await wake_.async_wait(net::as_tuple(net::use_awaitable));
            writer_waiting_ = false;
        }
    }

    void dispatch(Stream& s) {
        s.dispatched = true;
        ++handlers_running_;
        net::co_spawn(socket_.get_executor(), handle(shared_from_this(), s.id), net::detached);
    }

    static net::awaitable<void> handle(std::shared_ptr<Http2Connection> self, std::int32_t id) {
        auto it = self->streams_.find(id);
        Response response;
        if (it != self->streams_.end()) {
            Request request = it->second->request;  // the stream may be reset while we wait
            try {
                response = co_await self->server_.service()(request);
            } catch (...) {
                response = Response::empty(500);
            }
        }
        --self->handlers_running_;
        it = self->streams_.find(id);
        if (it == self->streams_.end() || self->closed_) {
            SendOutcome aborted{SendOutcome::Kind::aborted, {}};
            if (response.on_sent) response.on_sent(aborted);
            self->wake_writer();
            co_return;
        }
        self->respond(*it->second, std::move(response));
        self->wake_writer();
    }

    void respond(Stream& s, Response response) {
        const bool head_only = s.request.method == "HEAD" || response.status < 200 || response.status == 204 ||
                               response.status == 304;
        std::string status = std::to_string(response.status);
        std::string length;
        std::vector<nghttp2_nv> nva;
        nva.reserve(response.headers.size() + 2);
        auto add = [&](std::string_view name, std::string_view value) {
            nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                                     reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                                     value.size(), NGHTTP2_NV_FLAG_NONE});
        };
        add(":status", status);
        for (const Header& h : response.headers) {
            // Connection-specific fields are forbidden in HTTP/2 (RFC 9113 §8.2.2).
            if (h.name == "content-length" || h.name == "connection" || h.name == "transfer-encoding" ||
                h.name == "keep-alive")
                continue;
            add(h.name, h.value);
        }
        if (auto size = response.body.size(); size && response.status >= 200 && response.status != 204) {
            length = std::to_string(*size);
            add("content-length", length);
        }

        s.response.emplace(std::move(response));
        s.responded = true;
        nghttp2_data_provider provider{};
        provider.source.ptr = &s;
        provider.read_callback = read_body;
        // Without NO_COPY flags nghttp2 copies the fields, so the strings
        // above need only live until submit returns.
        int rv = nghttp2_submit_response(session_, s.id, nva.data(), nva.size(), head_only ? nullptr : &provider);
        if (rv != 0) {
            finish_stream(s, SendOutcome{SendOutcome::Kind::aborted, {}});
            return;
        }
        if (head_only) s.body_done = true;
    }

    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
        auto& s = *static_cast<Stream*>(source->ptr);
        Body& body = s.response->body;
        if (!body.is_stream()) {
            std::string_view bytes = body.bytes();
            std::size_t n = std::min(length, bytes.size() - s.offset);
            if (n > 0) std::memcpy(buf, bytes.data() + s.offset, n);
            s.offset += n;
            if (s.offset == bytes.size()) {
                *flags |= NGHTTP2_DATA_FLAG_EOF;
                s.body_done = true;
            }
            return static_cast<ssize_t>(n);
        }
        BodyStream& stream = *body.stream();
        for (;;) {
            auto piece = stream.read(reinterpret_cast<char*>(buf), length);
            if (piece.status == BodyStream::Status::error) {
                s.outcome = SendOutcome{SendOutcome::Kind::body_error, stream.error_message()};
                // Resets the stream with INTERNAL_ERROR.
                return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
            }
            if (piece.status == BodyStream::Status::end) {
                *flags |= NGHTTP2_DATA_FLAG_EOF;
                s.body_done = true;
                return static_cast<ssize_t>(piece.size);
            }
            if (piece.size > 0) return static_cast<ssize_t>(piece.size);
        }
    }

    void finish_stream(Stream& s, const SendOutcome& fallback) {
        if (!s.response) return;
        Response r = std::move(*s.response);
        s.response.reset();
        if (!r.on_sent) return;
        if (s.outcome.kind != SendOutcome::Kind::complete) r.on_sent(s.outcome);
        else if (s.body_done && fallback.kind == SendOutcome::Kind::complete) r.on_sent(s.outcome);
        else r.on_sent(fallback.kind == SendOutcome::Kind::complete ? SendOutcome{SendOutcome::Kind::aborted, {}}
                                                                    : fallback);
    }

    static Http2Connection& self(void* user_data) { return *static_cast<Http2Connection*>(user_data); }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        auto& c = self(user_data);
        auto s = std::make_unique<Stream>();
        s->id = frame->hd.stream_id;
        s->request.version = Version::http2;
        nghttp2_session_set_stream_user_data(c.session_, s->id, s.get());
        c.streams_[s->id] = std::move(s);
        return 0;
    }

    static int on_header(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
                         void*) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        auto* s = static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
        if (!s) return 0;
        s->header_bytes += namelen + valuelen + 32;
        if (s->header_bytes > MAX_HEADER_BYTES) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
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
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
        if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
        auto* s = static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
        if (s && !s->dispatched) self(user_data).dispatch(*s);
        return 0;
    }

    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code, void* user_data) {
        auto& c = self(user_data);
        auto it = c.streams_.find(stream_id);
        if (it == c.streams_.end()) return 0;
        c.finish_stream(*it->second, error_code == NGHTTP2_NO_ERROR ? SendOutcome{}
                                                                     : SendOutcome{SendOutcome::Kind::aborted, {}});
        c.streams_.erase(it);
        return 0;
    }

    Server& server_;
    Server::WorkerState& worker_;
    net::ip::tcp::socket socket_;
    nghttp2_session* session_ = nullptr;
    std::unordered_map<std::int32_t, std::unique_ptr<Stream>> streams_;
    std::string out_;
    net::steady_timer wake_;
    bool writer_waiting_ = false;
    bool goaway_submitted_ = false;
    bool peer_gone_ = false;
    bool closed_ = false;
    std::size_t handlers_running_ = 0;
};

}  // namespace

net::awaitable<void> serve_http2(Server& server, Server::WorkerState& worker, net::ip::tcp::socket socket,
                                 std::string initial) {
    auto connection = std::make_shared<Http2Connection>(server, worker, std::move(socket));
    co_await connection->run(std::move(initial));
}

}  // namespace velmora::http
