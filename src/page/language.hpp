// The three page languages, in the fixed order that every trilingual text
// follows.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace velmora {

enum class Language { en = 0, fr = 1, ar = 2 };

inline constexpr std::array<Language, 3> ALL_LANGUAGES{Language::en, Language::fr, Language::ar};

inline constexpr std::size_t index_of(Language l) {
    return static_cast<std::size_t>(l);
}

// "en", "fr", "ar": the `lang` attribute, the query value, the switcher link.
inline constexpr std::string_view language_code(Language l) {
    constexpr std::array<std::string_view, 3> codes{"en", "fr", "ar"};
    return codes[index_of(l)];
}

// Only Arabic is written right to left.
inline constexpr std::string_view text_direction(Language l) {
    return l == Language::ar ? "rtl" : "ltr";
}

// Open Graph locale of the page head.
inline constexpr std::string_view og_locale(Language l) {
    constexpr std::array<std::string_view, 3> locales{"en_US", "fr_FR", "ar_DZ"};
    return locales[index_of(l)];
}

}  // namespace velmora
