// One cleartext HTTP/2 connection (prior knowledge) on an nghttp2 session.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "core/net.hpp"
#include "http/connection.hpp"

namespace velmora::http {

// `received` starts with the 24-byte connection preface.
net::awaitable<void> serve_http2(ConnectionHost& host, net::ip::tcp::socket socket, beast::flat_buffer received);

}  // namespace velmora::http
