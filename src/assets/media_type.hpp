// Media type of a file name, from its extension.
#pragma once

#include <string_view>

namespace velmora {

inline constexpr std::string_view DEFAULT_MEDIA_TYPE = "application/octet-stream";

// The extension is the text after the last "." of the last "/"-segment,
// matched without regard to ASCII case; no extension, or one that the table
// does not know, gives DEFAULT_MEDIA_TYPE. No charset is ever added.
std::string_view media_type_for(std::string_view name);

}  // namespace velmora
