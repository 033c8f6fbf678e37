// One HTTP/1.1 connection: keep-alive, pipelined requests answered in order.
#pragma once

#include <string>

#include "http/server.hpp"

namespace velmora::http {

// `initial` holds the bytes already read while the protocol was sniffed.
net::awaitable<void> serve_http1(Server& server, Server::WorkerState& worker, net::ip::tcp::socket socket,
                                 std::string initial);

}  // namespace velmora::http
