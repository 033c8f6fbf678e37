// The route table: which handler answers a request, from its method and path.
#pragma once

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

    // GET and HEAD reach the handler (HEAD keeps the GET answer's headers and
    // announces its length); any other method gets 405; no match gets 404.
    net::awaitable<http::Response> dispatch(const http::Request& request) const;

private:
    std::unordered_map<std::string, Handler> literals_;
    std::unordered_map<std::string, Handler> prefixes_;
};

// The site's seventeen routes, wrapped as one service.
http::Service build_router();

}  // namespace velmora
