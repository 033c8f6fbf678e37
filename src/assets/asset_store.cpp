#include "assets/asset_store.hpp"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>

#include "assets/asset_table.hpp"

namespace velmora {
namespace {

using assets_detail::ASSET_ROW_COUNT;
using assets_detail::ASSET_ROWS;
using assets_detail::ASSET_SLOTS;
using assets_detail::AssetEntry;

// The row's whole stream into a new buffer; null if the stream is broken,
// which only a broken build can cause.
std::unique_ptr<std::string> inflate_row(const AssetEntry& row) {
    auto out = std::make_unique<std::string>();
    // The generator recorded the size, so one buffer normally suffices; it
    // still grows if the stream turns out longer.
    out->resize(std::max<std::size_t>(row.size, 1));
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return nullptr;
    zs.next_in = const_cast<Bytef*>(row.compressed);
    zs.avail_in = static_cast<uInt>(row.compressed_size);
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (zs.total_out == out->size()) out->resize(out->size() * 2);
        zs.next_out = reinterpret_cast<Bytef*>(out->data() + zs.total_out);
        zs.avail_out = static_cast<uInt>(out->size() - zs.total_out);
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_BUF_ERROR && zs.avail_out == 0) rc = Z_OK;  // only needs more room
    }
    const std::size_t produced = zs.total_out;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return nullptr;
    out->resize(produced);
    return out;
}

}  // namespace

std::optional<AssetFile> AssetStore::get(std::string_view name) {
    std::string with_slashes;
    if (name.find('\\') != std::string_view::npos) {
        with_slashes.assign(name);
        std::replace(with_slashes.begin(), with_slashes.end(), '\\', '/');
        name = with_slashes;
    }

    // string_view compares bytes as unsigned, shorter first on a tie: the
    // order the generator sorted the rows in.
    const AssetEntry* end = ASSET_ROWS + ASSET_ROW_COUNT;
    const AssetEntry* found =
        std::lower_bound(ASSET_ROWS, end, name, [](const AssetEntry& row, std::string_view n) { return row.name < n; });
    if (found == end || found->name != name) return std::nullopt;

    const AssetEntry& row = *found;
    assets_detail::AssetSlot& slot = ASSET_SLOTS[found - ASSET_ROWS];
    try {
        std::call_once(slot.once, [&] {
            slot.inflations.fetch_add(1, std::memory_order_relaxed);
            slot.content = inflate_row(row).release();  // kept until exit
        });
    } catch (...) {
        // Out of memory: the slot stays empty and the next lookup tries again.
        return std::nullopt;
    }
    if (!slot.content) return std::nullopt;
    return AssetFile{*slot.content, row.sha256, row.modified_at, row.created_at};
}

std::vector<std::string_view> AssetStore::names() {
    std::vector<std::string_view> out;
    out.reserve(ASSET_ROW_COUNT);
    for (std::size_t i = 0; i < ASSET_ROW_COUNT; ++i) out.push_back(ASSET_ROWS[i].name);
    return out;
}

}  // namespace velmora
