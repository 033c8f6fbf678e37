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

// The request trace of one request: its start, and its span when the trace
// is at debug level. Below that level the span is not recorded (nor
// formatted), and failures are logged without it.
class RequestTrace {
public:
    explicit RequestTrace(const http::Request& request)
        : debug_(log::enabled(log::Level::debug, log::TRACE_TARGET)),
          errors_(log::enabled(log::Level::error, log::TRACE_TARGET)) {
        if (!debug_) return;
        span_ = fmt::format("request{{method={} uri={} version={}}}: ", request.method, request.target,
                            http::version_text(request.version));
        log::event(log::Level::debug, log::TRACE_TARGET, "started processing request", {}, span_);
    }

    // The response leaves the layers: counted, and logged by the rules of
    // the trace.
    void finished(const http::Request& request, http::Response& response) {
        using log::Level;
        metrics::request_answered(route_group(request.path()), response.status, request_protocol(request.version),
                                  std::chrono::steady_clock::now() - start_);
        if (debug_)
            log::event(Level::debug, log::TRACE_TARGET, "finished processing request",
                       {{"latency", milliseconds_since(start_)}, {"status", std::to_string(response.status)}}, span_);
        if (response.status >= 500 && errors_) {
            std::string classification =
                fmt::format("Status code: {} {}", response.status, http::reason_phrase(response.status));
            log::event(Level::error, log::TRACE_TARGET, "response failed",
                       {{"classification", classification}, {"latency", milliseconds_since(start_)}}, span_);
        }
        if (errors_ && response.body.is_stream()) {
            // A body that fails while it streams is a failure too, logged
            // when the transport gives up on it. (Only a stream can fail
            // once its head is out.)
            response.on_sent = [next = std::move(response.on_sent), span = std::move(span_),
                                start = start_](const http::SendOutcome& outcome) {
                if (outcome.kind == http::SendOutcome::Kind::body_error)
                    log::event(
                        Level::error, log::TRACE_TARGET, "response failed",
                        {{"classification", "Error: " + outcome.message}, {"latency", milliseconds_since(start)}},
                        span);
                if (next) next(outcome);
            };
        }
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::string span_;
    bool debug_;
    bool errors_;
};

}  // namespace

// The three layers (request trace, the common headers, compression, from
// the outside in) in one function: every request passes through here. The
// way in runs as the request arrives; the way out runs on the inner answer,
// at once when it is known at once, after its wait otherwise.
http::Service apply_response_layers(http::Service inner) {
    return [inner = std::move(inner)](const http::Request& request) -> http::Answer {
        RequestTrace trace(request);
        const Encoding encoding = choose_encoding(request.headers);
        return inner(request).then([&request, trace = std::move(trace), encoding](http::Response response) mutable {
            response = apply_encoding(std::move(response), encoding);
            set_common_headers(response);
            trace.finished(request, response);
            return response;
        });
    };
}

}  // namespace velmora
