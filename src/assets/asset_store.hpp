// The files of the asset folder, carried compressed inside the executable
// and inflated on first use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora {

// One stored file as a lookup returns it. Owns nothing: `bytes` points into
// a buffer that lives until the process exits, so copies are free.
struct AssetFile {
    std::string_view bytes;
    std::array<std::uint8_t, 32> sha256;       // of `bytes`
    std::optional<std::uint64_t> modified_at;  // seconds since the epoch, at build
    std::optional<std::uint64_t> created_at;
};

class AssetStore {
public:
    // Exact, case-sensitive lookup of a name relative to the asset folder
    // ("img/portrait.jpg"). Backslashes count as slashes; nothing else is
    // normalised: no leading "/", no percent-decoding, no "." or "..", no
    // merged slashes. The first lookup of a file inflates it; concurrent
    // first lookups wait for that one inflation.
    static std::optional<AssetFile> get(std::string_view name);

    // Every stored name, in lookup order. Inflates nothing.
    static std::vector<std::string_view> names();
};

}  // namespace velmora
