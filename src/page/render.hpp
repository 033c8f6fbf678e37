// The two halves of the home page document, written into the caller's
// buffer in one forward pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "page/language.hpp"
#include "page/stats.hpp"

namespace velmora {

// Everything that varies between two renders of one language.
struct PageInputs {
    std::uint64_t previous_render = 0;    // the last request's total, 0 before the first ("—")
    std::uint64_t first_pass_micros = 0;  // this request's first pass, in the footer badge
    std::optional<Stats> stats;           // the figures, when the statistics file is fresh
};

// "<!DOCTYPE html>" through "</head>".
void write_head(std::string& out, Language language);

// "<body ...>" through "</html>".
void write_body(std::string& out, Language language, const PageInputs& inputs);

// The whole document.
std::string render_page(Language language, const PageInputs& inputs);

}  // namespace velmora
