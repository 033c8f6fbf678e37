// The page is written by code into one string: literal runs appended whole,
// plain text through escape_html, trusted fragments raw.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "page/language.hpp"

namespace velmora {

// Appends `text`, replacing exactly &, <, > and " with entities; every other
// byte (the apostrophe and all non-ASCII UTF-8 included) is copied as is.
// Used for element content and attribute values alike.
void escape_html(std::string& out, std::string_view text);

// Binds each " · " separator written into `out` since `from` to the words
// on both sides of it (both spaces become no-break spaces): a line neither
// begins nor ends with a dot, and breaks at another space.
void bind_separators(std::string& out, std::size_t from);

// A text with one variant per Language, in Language order; no fallback.
struct LocalizedText {
    std::array<std::string_view, 3> variants;
    constexpr std::string_view operator[](Language l) const { return variants[index_of(l)]; }
};

}  // namespace velmora
