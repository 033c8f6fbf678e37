#include "assets/asset_handler.hpp"

#include <algorithm>
#include <string>

#include "assets/asset_store.hpp"
#include "assets/media_type.hpp"

namespace velmora {

net::awaitable<http::Response> asset_handler(const http::Request& request) {
    // No decoding and no resolving of "." or "..": the store matches names
    // exactly, so nothing outside it can ever be reached.
    std::string_view name = request.path();
    name.remove_prefix(std::min(name.find_first_not_of('/'), name.size()));

    const std::optional<AssetFile> file = AssetStore::get(name);
    if (!file) co_return http::Response::empty(404);

    http::Response r;
    r.headers.reserve(2);
    r.headers.add("content-type", std::string(media_type_for(name)));
    r.headers.add("cache-control", std::string(ASSET_CACHE_CONTROL));
    r.body = http::BorrowedBody{file->bytes};  // the store's buffer lives until exit
    co_return r;
}

}  // namespace velmora
