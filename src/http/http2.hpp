// One cleartext HTTP/2 connection (prior knowledge) on an nghttp2 session.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "core/net.hpp"
#include "http/connection.hpp"

namespace velmora::http {

// Starts serving on `socket`; the connection keeps itself alive from here
// and holds `ticket` until it is gone. `received` starts with the 24-byte
// connection preface.
void serve_http2(ConnectionHost& host, net::ip::tcp::socket socket, const beast::flat_buffer& received,
                 ConnectionTicket ticket);

}  // namespace velmora::http
