// One HTTP/1.1 connection: keep-alive, pipelined requests answered in order.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "core/net.hpp"
#include "http/connection.hpp"

namespace velmora::http {

// Starts serving on `socket`; the connection keeps itself alive from here
// and holds `ticket` until it is gone. `received` holds the bytes already
// read while the protocol was sniffed; the connection parses from that very
// buffer. The first request's head must be complete by `head_deadline` (set
// from the accept).
void serve_http1(ConnectionHost& host, net::ip::tcp::socket socket, beast::flat_buffer received,
                 Clock::time_point head_deadline, ConnectionTicket ticket);

}  // namespace velmora::http
