// The figures section of the home page: the three live figures from the
// statistics file, when there are any, and the render-time tile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "page/language.hpp"
#include "page/stats.hpp"

namespace velmora {

// Appends the whole section. Without statistics only the render tile is
// written; a `last_render_micros` of 0 shows "—" until a request has been timed.
void write_figures_section(std::string& out, Language lang, const std::optional<Stats>& stats,
                           std::uint64_t last_render_micros);

}  // namespace velmora
