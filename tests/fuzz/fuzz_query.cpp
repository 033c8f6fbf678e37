// The home page's query decoding on arbitrary query strings: every byte
// sequence must give a language or the duplicate-field error, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "page/home.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view query(reinterpret_cast<const char*>(data), size);
    auto choice = velmora::choose_language(query);
    if (!choice.error.empty() && choice.error.find("duplicate field") == std::string_view::npos) std::abort();
    return 0;
}
