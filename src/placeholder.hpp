// Answers 404 on the routes whose handlers are not built yet (the home page,
// the asset folders and the download), so that the route table is whole.
#pragma once

#include "http/message.hpp"

namespace velmora {

inline net::awaitable<http::Response> placeholder_handler(const http::Request&) {
    co_return http::Response::empty(404);
}

}  // namespace velmora
