// The response layers every answer passes through on its way out, from the
// outside in: request trace, the five common headers, compression.
#pragma once

#include <string_view>

#include "core/version.hpp"
#include "http/message.hpp"

namespace velmora {

// The product token and its release, and what it is built with: the web
// framework and the HTML writer, in lower case.
inline constexpr std::string_view SERVER_BUILT_WITH = " (boost.beast/html-writer)";
inline constexpr std::string_view SERVER_HEADER = JoinedConstant<PRODUCT_RELEASE, SERVER_BUILT_WITH>::value;
inline constexpr std::string_view POWERED_BY_HEADER = "C++20/Boost.Beast/html-writer";

http::Service apply_response_layers(http::Service inner);

}  // namespace velmora
