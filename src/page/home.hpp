// The handler of the site root: chooses the language from the query,
// renders the page twice (the sent page states the first pass's time) and
// reports the total in `server-timing`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "page/language.hpp"

namespace velmora {

// The outcome of decoding the query: a language, or the reason it could not
// be decoded (a repeated `lang`).
struct LanguageChoice {
    Language language = Language::en;
    std::string_view error;  // empty on success
};

// Decodes `query` as form data ("+" is a space) and picks the language:
// French only for a `lang` that is exactly "fr", Arabic only for exactly
// "ar", English otherwise. A percent sign not followed by two hex digits
// makes its key or value undecodable, so it never matches "lang", "fr" or
// "ar"; every byte sequence is accepted.
LanguageChoice choose_language(std::optional<std::string_view> query);

// "render;dur=" and the microseconds as milliseconds with three decimals.
std::string server_timing_value(std::uint64_t total_micros);

http::Response home_page_handler(const http::Request& request);

}  // namespace velmora
