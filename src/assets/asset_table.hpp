// The generated rows behind AssetStore. Internal to the store (and its
// tests): other code goes through AssetStore::get.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::assets_detail {

struct AssetEntry {
    std::string_view name;            // sorted by unsigned bytes
    const unsigned char* compressed;  // one raw DEFLATE stream
    std::size_t compressed_size;
    std::size_t size;  // uncompressed, known at build: the first buffer size
    std::array<std::uint8_t, 32> sha256;
    std::optional<std::uint64_t> modified_at;
    std::optional<std::uint64_t> created_at;
};

// The inflated content of one row. Empty until first use, then filled once
// and never freed: views of it are handed out for the life of the process,
// so it must outlive even static destruction (hence a raw pointer and no
// destructor).
struct AssetSlot {
    std::once_flag once;
    const std::string* content = nullptr;  // null when the stream was broken
    std::atomic<unsigned> inflations{0};   // for tests: must end at most at 1
};

extern const AssetEntry ASSET_ROWS[];
extern const std::size_t ASSET_ROW_COUNT;
extern AssetSlot ASSET_SLOTS[];

}  // namespace velmora::assets_detail
