// The real server with a few extra routes under /test/ that the shipped
// route table does not have: a 500, a body that fails while it streams, and
// large bodies for drain tests. Everything else goes to the site's routes.
// VELMORA_TEST_STATS_PATH, when set, names the statistics file the page's
// figures come from instead of the machine's own.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app.hpp"
#include "page/segments.hpp"
#include "page/stats.hpp"
#include "router.hpp"

namespace {

using namespace velmora;

// Produces `good` bytes of text, then fails.
class FailingStream final : public http::BodyStream {
public:
    explicit FailingStream(std::size_t good) : left_(good) {}
    Chunk read(char* out, std::size_t capacity) override {
        if (left_ == 0) return {0, Status::error};
        std::size_t n = std::min(capacity, left_);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i % 26));
        left_ -= n;
        return {n, Status::more};
    }
    std::string error_message() const override { return "test stream broke on purpose"; }

private:
    std::size_t left_;
};

// States one length and produces another number of bytes (the alphabet over
// and over), then ends.
class MisstatedStream final : public http::BodyStream {
public:
    MisstatedStream(std::size_t stated, std::size_t produced) : stated_(stated), left_(produced) {}
    Chunk read(char* out, std::size_t capacity) override {
        std::size_t n = std::min(capacity, left_);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (at_++ % 26));
        left_ -= n;
        return {n, left_ == 0 ? Status::end : Status::more};
    }
    std::optional<std::size_t> length() const override { return stated_; }

private:
    std::size_t stated_;
    std::size_t left_;
    std::size_t at_ = 0;
};

// A text of `size` bytes that compresses, but not to nothing.
std::shared_ptr<const std::string> large_text(std::size_t size) {
    auto s = std::make_shared<std::string>();
    s->reserve(size);
    std::uint32_t x = 12345;
    while (s->size() < size) {
        x = x * 1103515245u + 12345u;
        s->append("line ").append(std::to_string(x >> 8)).append(" of the large test body\n");
    }
    s->resize(size);
    return s;
}

// Text that compresses only to about three quarters: a compressed answer then
// stays in flight long enough to interrupt it.
std::shared_ptr<const std::string> noisy_text(std::size_t size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto s = std::make_shared<std::string>(size, ' ');
    std::uint64_t x = 88172645463325252ull;
    for (char& c : *s) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = alphabet[x & 63];
    }
    return s;
}

// One row per extra route: its path, status, content type, body and any
// extra header. Every body is shared, built once at start-up.
struct TestRoute {
    std::string_view path;
    unsigned status = 200;
    std::string_view content_type;
    std::function<http::Body()> body;
    http::Header extra{};
};

// The English page as the statistics file reads now, past the figures'
// cache: the template it comes from replaces the current one, as a change of
// the file does once the cache has expired, so that a test can replace a
// template while answers from the old one are still being sent.
http::Response page_from_file_now() {
    const char* path = std::getenv("VELMORA_TEST_STATS_PATH");
    auto stats = path ? load_stats(path, std::chrono::system_clock::now()) : std::nullopt;
    auto page = page_template(Language::en, stats);
    if (!page) return http::Response::empty(500);
    http::Response r = http::Response::empty(200);
    page->answer(0, 0, r);
    r.headers.add("content-type", "text/html; charset=utf-8");
    return r;
}

net::awaitable<http::Response> throw_after_wait() {
    co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
    throw std::runtime_error("test handler threw on purpose, after a wait");
}

http::Service build_test_routes() {
    auto site = build_router();
    auto big = large_text(8 * 1024 * 1024);
    auto noisy = noisy_text(8 * 1024 * 1024);
    auto shared = [](std::shared_ptr<const std::string> bytes) {
        return [bytes] { return http::Body(http::SharedBody{bytes}); };
    };
    constexpr std::string_view TEXT = "text/plain; charset=utf-8";
    auto routes = std::make_shared<const std::vector<TestRoute>>(std::vector<TestRoute>{
        {"/test/500", 500, {}, {}},
        // A handler's own `server` header, which the common headers replace.
        {"/test/503", 503, {}, {}, {"server", "handler-value"}},
        {"/test/fail-stream", 200, TEXT, [] { return http::Body(std::make_unique<FailingStream>(100000)); }},
        // Streams whose stated length is wrong: they end before it, or go on past it.
        {"/test/stated-short", 200, TEXT, [] { return http::Body(std::make_unique<MisstatedStream>(100000, 60000)); }},
        {"/test/stated-long", 200, TEXT, [] { return http::Body(std::make_unique<MisstatedStream>(60000, 100000)); }},
        {"/test/large", 200, TEXT, shared(big), {"vary", "Accept-Encoding, Origin"}},
        // Short, like a document, but with no form compressed once: every
        // compressed answer holds an encoder of its own.
        {"/test/small", 200, TEXT, shared(large_text(1000))},
        {"/test/noisy", 200, TEXT, shared(noisy)},
        {"/test/large-binary", 200, "image/jpeg", shared(big)},
        {"/test/already-encoded", 200, "text/plain", shared(big), {"content-encoding", "identity"}},
        // A handler's own fields about framing and the connection, which the
        // transports ignore.
        {"/test/own-keep-alive", 200, TEXT, shared(large_text(10)), {"keep-alive", "timeout=1"}},
        {"/test/own-connection", 200, TEXT, shared(large_text(10)), {"connection", "close"}},
        {"/test/own-transfer-encoding", 200, TEXT, shared(large_text(10)), {"transfer-encoding", "chunked"}},
        {"/test/own-content-length", 200, TEXT, shared(large_text(10)), {"content-length", "3"}},
    });
    return [site, routes](const http::Request& request) -> http::Answer {
        if (request.path() == "/test/page-from-file") return page_from_file_now();
        // Handlers that break their contract and throw, one as it is called
        // and one after a wait: the transports answer with their last resort.
        if (request.path() == "/test/throw") throw std::runtime_error("test handler threw on purpose");
        if (request.path() == "/test/throw-after-wait") return throw_after_wait();
        for (const TestRoute& route : *routes) {
            if (request.path() != route.path) continue;
            http::Response r = http::Response::empty(route.status);
            if (!route.content_type.empty()) r.headers.add("content-type", http::HeaderText(route.content_type));
            if (!route.extra.name.empty()) r.headers.add(route.extra.name, route.extra.value);
            if (route.body) r.body = route.body();
            return r;
        }
        return site(request);
    };
}

}  // namespace

int main() {
    if (const char* stats = std::getenv("VELMORA_TEST_STATS_PATH")) use_stats_path(stats);
    return run_program(build_test_routes);
}
