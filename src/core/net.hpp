// The namespace aliases for Boost.Asio and Boost.Beast, and the one piece of
// Asio that the request path needs: `net::awaitable`, the type every handler
// returns. Files that do I/O include the parts of Asio they use themselves,
// so a handler's compile does not pay for the whole library.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace boost::beast {}

namespace velmora {
namespace net = boost::asio;
namespace beast = boost::beast;
}  // namespace velmora
