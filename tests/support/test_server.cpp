// The real server with a few extra routes under /test/ that the shipped
// route table does not have: a 500, a body that fails while it streams, and
// large bodies for drain tests. Everything else goes to the site's routes.
#include <memory>
#include <string>

#include "core/app.hpp"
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

http::Service build_test_routes() {
    auto site = build_router();
    auto big = large_text(8 * 1024 * 1024);
    auto noisy = noisy_text(8 * 1024 * 1024);
    return [site, big, noisy](const http::Request& request) -> net::awaitable<http::Response> {
        std::string_view path = request.path();
        if (path == "/test/500") co_return http::Response::empty(500);
        if (path == "/test/503") {
            auto r = http::Response::empty(503);
            r.headers.add("server", "handler-value");
            co_return r;
        }
        if (path == "/test/fail-stream") {
            http::Response r;
            r.headers.add("content-type", "text/plain; charset=utf-8");
            r.body = http::Body(std::make_unique<FailingStream>(100000));
            co_return r;
        }
        if (path == "/test/large") {
            http::Response r;
            r.headers.add("content-type", "text/plain; charset=utf-8");
            r.headers.add("vary", "Accept-Encoding, Origin");
            r.body = http::SharedBody{big};
            co_return r;
        }
        if (path == "/test/noisy") {
            http::Response r;
            r.headers.add("content-type", "text/plain; charset=utf-8");
            r.body = http::SharedBody{noisy};
            co_return r;
        }
        if (path == "/test/large-binary") {
            http::Response r;
            r.headers.add("content-type", "image/jpeg");
            r.body = http::SharedBody{big};
            co_return r;
        }
        if (path == "/test/already-encoded") {
            http::Response r;
            r.headers.add("content-type", "text/plain");
            r.headers.add("content-encoding", "identity");
            r.body = http::SharedBody{big};
            co_return r;
        }
        co_return co_await site(request);
    };
}

}  // namespace

int main() {
    return run_program(build_test_routes);
}
