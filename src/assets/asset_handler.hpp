// The folder routes (/img/, /audio/, /.well-known/, /schemas/): files from
// the embedded asset store.
#pragma once

#include <array>
#include <atomic>
#include <string_view>

#include "http/message.hpp"

namespace velmora {

inline constexpr std::string_view ASSET_CACHE_CONTROL = "public, max-age=604800, immutable";

// The folders the asset route serves, each a route prefix.
inline constexpr std::array<std::string_view, 4> ASSET_FOLDERS = {"/img/", "/audio/", "/.well-known/", "/schemas/"};

// The whole request path (not the route's wildcard) minus its leading
// slashes is the store name, so the folder stays part of it. 200 with the
// stored bytes, a media type from the extension and a week-long immutable
// cache policy; 404 with an empty body for anything the store lacks.
http::Response asset_handler(const http::Request& request);

// Makes the gzip and Brotli forms of every stored file the folders serve and
// the compression layer would compress, on this thread (a blocking-pool
// thread: it inflates the files and compresses them). Once `stop` is set it
// makes no further one; those are then made at first demand.
void make_compressed_forms_of_assets(const std::atomic<bool>& stop);

}  // namespace velmora
