// The folder routes (/img/, /audio/, /.well-known/, /schemas/): files from
// the embedded asset store.
#pragma once

#include "http/message.hpp"

namespace velmora {

inline constexpr std::string_view ASSET_CACHE_CONTROL = "public, max-age=604800, immutable";

// The whole request path (not the route's wildcard) minus its leading
// slashes is the store name, so the folder stays part of it. 200 with the
// stored bytes, a media type from the extension and a week-long immutable
// cache policy; 404 with an empty body for anything the store lacks.
net::awaitable<http::Response> asset_handler(const http::Request& request);

}  // namespace velmora
