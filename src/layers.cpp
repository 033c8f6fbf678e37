#include "layers.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "compression/compression.hpp"
#include "core/log.hpp"
#include "core/version.hpp"
#include "request_labels.hpp"

namespace velmora {
namespace {

struct FixedHeader {
    std::string_view name;
    std::string_view value;
};

// Innermost first, the order in which the layers act on a response.
constexpr std::array<FixedHeader, 5> COMMON_HEADERS{{
    {"server", SERVER_HEADER},
    {"x-powered-by", POWERED_BY_HEADER},
    {"x-content-type-options", "nosniff"},
    {"referrer-policy", "strict-origin-when-cross-origin"},
    {"strict-transport-security", "max-age=31536000; includeSubDomains"},
}};

std::string milliseconds_since(std::chrono::steady_clock::time_point start) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return fmt::format("{} ms", ms.count());
}

// Whatever a handler set, each of these occurs exactly once: one pass drops
// a handler's own, then each goes on.
void set_common_headers(http::Response& response) {
    response.headers.erase_if([](const http::Header& h) {
        return std::ranges::any_of(COMMON_HEADERS, [&](const FixedHeader& c) { return h.name == c.name; });
    });
    for (const FixedHeader& h : COMMON_HEADERS)
        response.headers.add(http::HeaderText(h.name), http::HeaderText(h.value));
}

}  // namespace

// One coroutine for the three layers (request trace, the common headers,
// compression, from the outside in): every request passes through here, and
// a coroutine per layer cost a frame and a resumption each.
http::Service apply_response_layers(http::Service inner) {
    using log::Level;
    return [inner = std::move(inner)](const http::Request& request) -> net::awaitable<http::Response> {
        const auto start = std::chrono::steady_clock::now();
        // The span is a debug-level span: below that level it is not
        // recorded (nor formatted), and failures are logged without it.
        std::string span;
        const bool debug = log::enabled(Level::debug, log::TRACE_TARGET);
        const bool errors = log::enabled(Level::error, log::TRACE_TARGET);
        if (debug)
            span = fmt::format("request{{method={} uri={} version={}}}: ", request.method, request.target,
                               http::version_text(request.version));
        if (debug) log::event(Level::debug, log::TRACE_TARGET, "started processing request", {}, span);

        const Encoding encoding = choose_encoding(request.headers);
        http::Response response = apply_encoding(co_await inner(request), encoding);
        set_common_headers(response);
        metrics::request_answered(route_group(request.path()), response.status, request_protocol(request.version),
                                  std::chrono::steady_clock::now() - start);

        if (debug)
            log::event(Level::debug, log::TRACE_TARGET, "finished processing request",
                       {{"latency", milliseconds_since(start)}, {"status", std::to_string(response.status)}}, span);
        if (response.status >= 500 && errors) {
            std::string classification =
                fmt::format("Status code: {} {}", response.status, http::reason_phrase(response.status));
            log::event(Level::error, log::TRACE_TARGET, "response failed",
                       {{"classification", classification}, {"latency", milliseconds_since(start)}}, span);
        }
        if (errors && response.body.is_stream()) {
            // A body that fails while it streams is a failure too, logged
            // when the transport gives up on it. (Only a stream can fail
            // once its head is out.)
            response.on_sent = [next = std::move(response.on_sent), span = std::move(span),
                                start](const http::SendOutcome& outcome) {
                if (outcome.kind == http::SendOutcome::Kind::body_error)
                    log::event(
                        Level::error, log::TRACE_TARGET, "response failed",
                        {{"classification", "Error: " + outcome.message}, {"latency", milliseconds_since(start)}},
                        span);
                if (next) next(outcome);
            };
        }
        co_return response;
    };
}

}  // namespace velmora
