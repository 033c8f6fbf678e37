// Answers 404 on the home page route until its handler is built, so that
// the route table is whole.
#pragma once

#include "http/message.hpp"

namespace velmora {

inline net::awaitable<http::Response> placeholder_handler(const http::Request&) {
    co_return http::Response::empty(404);
}

}  // namespace velmora
