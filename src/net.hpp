// Namespace aliases shared by the whole program. Kept in one place so that no
// header needs a using-directive.
#pragma once

#include <boost/asio.hpp>

namespace velmora {
namespace net = boost::asio;
}  // namespace velmora
