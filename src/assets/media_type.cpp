#include "assets/media_type.hpp"

#include <algorithm>

#include "assets/media_type_table.hpp"
#include "core/ascii.hpp"

namespace velmora {
namespace {

// Orders a lower-case table extension and a requested one of any case as
// unsigned bytes, without copying the request. (The comparison sees the
// bytes in either order, so both sides are lowered.)
bool extension_less(std::string_view table_ext, std::string_view requested) {
    return std::lexicographical_compare(
        table_ext.begin(), table_ext.end(), requested.begin(), requested.end(), [](char a, char b) {
            return static_cast<unsigned char>(ascii::lower(a)) < static_cast<unsigned char>(ascii::lower(b));
        });
}

}  // namespace

std::string_view media_type_for(std::string_view name) {
    const std::string_view segment = name.substr(name.rfind('/') + 1);  // npos + 1 == 0
    const auto dot = segment.rfind('.');
    if (dot == std::string_view::npos) return DEFAULT_MEDIA_TYPE;
    const std::string_view ext = segment.substr(dot + 1);
    if (ext.empty()) return DEFAULT_MEDIA_TYPE;

    const auto* begin = assets_detail::MEDIA_TYPES;
    const auto* end = begin + assets_detail::MEDIA_TYPE_COUNT;
    const auto* it = std::lower_bound(begin, end, ext, [](const auto& row, std::string_view requested) {
        return extension_less(row.extension, requested);
    });
    if (it == end || !ascii::iequals(it->extension, ext)) return DEFAULT_MEDIA_TYPE;
    return it->media_type;
}

}  // namespace velmora
