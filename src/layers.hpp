// The response layers every answer passes through on its way out.
#pragma once

#include "http/message.hpp"

namespace velmora {

http::Service apply_response_layers(http::Service inner);

}  // namespace velmora
