// One cleartext HTTP/2 connection (prior knowledge) on an nghttp2 session.
#pragma once

#include <string>

#include "http/server.hpp"

namespace velmora::http {

// `initial` starts with the 24-byte connection preface.
net::awaitable<void> serve_http2(Server& server, Server::WorkerState& worker, net::ip::tcp::socket socket,
                                 std::string initial);

}  // namespace velmora::http
