// The generated extension table behind media_type_for (from the system's
// mime.types). Extensions are lower case and sorted by unsigned bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::assets_detail {

struct MediaTypeRow {
    std::string_view extension;
    std::string_view media_type;
};

extern const MediaTypeRow MEDIA_TYPES[];
extern const std::size_t MEDIA_TYPE_COUNT;

}  // namespace velmora::assets_detail
