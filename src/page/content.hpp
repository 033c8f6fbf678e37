// Everything the home page says about its owner: the site profile and the
// content tables, every language side by side. A real owner replaces the
// values in content.cpp; nothing else in the program holds personal facts.
#pragma once

#include <string_view>

#include "page/html.hpp"

namespace velmora::content {

// The certificate platform whose live figures the page shows.
extern const std::string_view CERTIFICATE_PLATFORM;
// The note under the render-time tile: the page comes from one compiled
// executable.
extern const LocalizedText RENDER_NOTE;

}  // namespace velmora::content
