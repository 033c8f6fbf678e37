// The route table: which handler answers a request, from its method and path.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/message.hpp"

namespace velmora {

using Handler = http::Service;

// Literal paths and folder prefixes ("/img/" + at least one more byte),
// each found with one hash lookup rather than a scan of every pattern.
class RouteTable {
public:
    void add_literal(std::string path, Handler handler);
    // `prefix` ends in "/"; the route matches any longer path under it.
    void add_prefix(std::string prefix, Handler handler);

    // The handler for `path` (already stripped of its query), or null.
    const Handler* match(std::string_view path) const;

    // GET and HEAD reach the same handler; any other method gets 405; no
    // match gets 404. HEAD's answer keeps its body here, so that the layers
    // outside decide as they would for GET; the transport states its length
    // and drops it.
    http::Answer dispatch(const http::Request& request) const;

private:
    // Lets the maps be searched with a string_view, without a copy.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Map = std::unordered_map<std::string, Handler, Hash, std::equal_to<>>;

    Map literals_;
    Map prefixes_;
};

// The site's seventeen routes, wrapped as one service.
http::Service build_router();

}  // namespace velmora
