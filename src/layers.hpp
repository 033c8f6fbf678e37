// The response layers every answer passes through on its way out, from the
// outside in: request trace, the five common headers, compression.
#pragma once

#include <string_view>

#include "http/message.hpp"

namespace velmora {

// The product token and what it is built with: the web framework and the
// HTML writer, in lower case.
inline constexpr std::string_view SERVER_HEADER = "velmora-srv/0.10.0 (boost.beast/html-writer)";
inline constexpr std::string_view POWERED_BY_HEADER = "C++20/Boost.Beast/html-writer";

http::Service apply_response_layers(http::Service inner);

}  // namespace velmora
