#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace velmora {

// The release of this program. It appears in the start line, the `server`
// header, the download headers and the page; all of them read it from here.
inline constexpr std::string_view SERVER_VERSION = "0.10.0";

// Constants joined at compile time into one that lives as long as the
// program, so that a text made of others names each of them once.
template <const std::string_view&... Parts>
struct JoinedConstant {
    static constexpr std::array<char, (Parts.size() + ...)> bytes = [] {
        std::array<char, (Parts.size() + ...)> out{};
        auto at = out.begin();
        ((at = std::copy(Parts.begin(), Parts.end(), at)), ...);
        return out;
    }();
    static constexpr std::string_view value{bytes.data(), bytes.size()};
};

// The product token, a slash and the release: the start of the `server`
// header and the page's build line.
inline constexpr std::string_view PRODUCT_TOKEN = "velmora-srv";
inline constexpr std::string_view PRODUCT_VERSION_SEPARATOR = "/";
inline constexpr std::string_view PRODUCT_RELEASE =
    JoinedConstant<PRODUCT_TOKEN, PRODUCT_VERSION_SEPARATOR, SERVER_VERSION>::value;

// The executable's name: the start line's first word and the download's
// file name.
inline constexpr std::string_view PROGRAM_NAME = "velmora-quorix-srv";

}  // namespace velmora
