#pragma once

#include <string_view>

namespace velmora {

// The release of this program. It appears in the start line, the `server`
// header, the download headers and the page; all of them read it from here.
inline constexpr std::string_view SERVER_VERSION = "0.10.0";

// The executable's name: the start line's first word and the download's
// file name.
inline constexpr std::string_view PROGRAM_NAME = "velmora-quorix-srv";

}  // namespace velmora
