#include "layers.hpp"

namespace velmora {

// The common headers, the request trace and compression wrap the route
// table here; until they exist the table answers directly.
http::Service apply_response_layers(http::Service inner) { return inner; }

}  // namespace velmora
