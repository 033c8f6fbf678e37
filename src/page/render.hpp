// The two halves of the home page document, written into the caller's
// buffer in one forward pass.
#pragma once

#include <cstdint>
#include <string>

#include "page/language.hpp"

namespace velmora {

// "<!DOCTYPE html>" through "</head>".
void write_head(std::string& out, Language language);

// "<body ...>" through "</html>".
void write_body(std::string& out, Language language, std::uint64_t first_pass_micros);

}  // namespace velmora
