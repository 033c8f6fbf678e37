// How the metrics name a request: the kind of route its path reaches and
// the HTTP version it came in, from fixed sets (a path is never a label).
#pragma once

#include <string_view>

#include "http/message.hpp"
#include "metrics/counters.hpp"

namespace velmora {

// The group of the route that `path` (without its query) reaches, found as
// the route table finds it; `unmatched` when none does.
metrics::RouteGroup route_group(std::string_view path);

constexpr metrics::RequestProtocol request_protocol(http::Version v) {
    switch (v) {
    case http::Version::http10: return metrics::RequestProtocol::http10;
    case http::Version::http11: return metrics::RequestProtocol::http11;
    case http::Version::http2: return metrics::RequestProtocol::h2;
    }
    return metrics::RequestProtocol::http11;
}

}  // namespace velmora
