#include "assets/media_type.hpp"

#include <algorithm>

#include "assets/media_type_table.hpp"

namespace velmora {
namespace {

unsigned char lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Compares a lower-case table extension with a requested one of any case,
// as unsigned bytes, without copying the request.
int compare_extension(std::string_view table_ext, std::string_view requested) {
    const std::size_t n = std::min(table_ext.size(), requested.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char a = static_cast<unsigned char>(table_ext[i]);
        const unsigned char b = lower(static_cast<unsigned char>(requested[i]));
        if (a != b) return a < b ? -1 : 1;
    }
    return table_ext.size() < requested.size() ? -1 : table_ext.size() > requested.size() ? 1 : 0;
}

}  // namespace

std::string_view media_type_for(std::string_view name) {
    const std::string_view segment = name.substr(name.rfind('/') + 1);  // npos + 1 == 0
    const auto dot = segment.rfind('.');
    if (dot == std::string_view::npos) return DEFAULT_MEDIA_TYPE;
    const std::string_view ext = segment.substr(dot + 1);
    if (ext.empty()) return DEFAULT_MEDIA_TYPE;

    std::size_t lo = 0, hi = assets_detail::MEDIA_TYPE_COUNT;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const int c = compare_extension(assets_detail::MEDIA_TYPES[mid].extension, ext);
        if (c == 0) return assets_detail::MEDIA_TYPES[mid].media_type;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return DEFAULT_MEDIA_TYPE;
}

}  // namespace velmora
