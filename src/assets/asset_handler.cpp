#include "assets/asset_handler.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "assets/asset_store.hpp"
#include "assets/media_type.hpp"
#include "compression/compressed_once.hpp"
#include "compression/compression.hpp"

namespace velmora {
namespace {

// The compressed forms of each stored file, made at start-up or on first
// demand. Keyed by the store's buffer, which lives until exit; at most one
// entry per file. Never destroyed: the pool thread that makes them from
// start-up may still be at work while the process exits.
std::shared_ptr<compression::CompressedOnce> compressed_forms(std::string_view bytes) {
    static auto* const mutex = new std::mutex;
    static auto* const forms = new std::unordered_map<const char*, std::shared_ptr<compression::CompressedOnce>>;
    std::lock_guard lock(*mutex);
    auto& entry = (*forms)[bytes.data()];
    if (!entry) entry = compression::CompressedOnce::create(bytes);
    return entry;
}

}  // namespace

http::Response asset_handler(const http::Request& request) {
    // No decoding and no resolving of "." or "..": the store matches names
    // exactly, so nothing outside it can ever be reached.
    std::string_view name = request.path();
    name.remove_prefix(std::min(name.find_first_not_of('/'), name.size()));

    const std::optional<AssetFile> file = AssetStore::get(name);
    if (!file) return http::Response::empty(404);

    http::Response r;
    r.headers.add("content-type", http::HeaderText(media_type_for(name)));
    r.headers.add("cache-control", http::HeaderText(ASSET_CACHE_CONTROL));
    r.body = http::BorrowedBody{file->bytes};  // the store's buffer lives until exit
    // The forms are looked up only when the compression layer wants one.
    r.encoded = [bytes = file->bytes](http::Encoding encoding) { return compressed_forms(bytes)->get(encoding); };
    return r;
}

void make_compressed_forms_of_assets(const std::atomic<bool>& stop) {
    for (std::string_view name : AssetStore::names()) {
        if (stop.load(std::memory_order_relaxed)) return;
        const bool served = std::any_of(ASSET_FOLDERS.begin(), ASSET_FOLDERS.end(),
                                        [&](std::string_view folder) { return name.starts_with(folder.substr(1)); });
        // The type first: photographs are never inflated for this.
        if (!served || !worth_compressing(std::nullopt, media_type_for(name))) continue;
        const std::optional<AssetFile> file = AssetStore::get(name);
        if (file && worth_compressing(file->bytes.size(), media_type_for(name)))
            compressed_forms(file->bytes)->make_all();
    }
}

}  // namespace velmora
