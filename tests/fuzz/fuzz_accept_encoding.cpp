// The compression decision on client-supplied accept-encoding values: each
// line of the input is one header field, as a client may send several.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "compression/compression.hpp"
#include "http/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    velmora::http::Headers headers;
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        headers.add("accept-encoding", velmora::http::HeaderText::owned(std::string(input.substr(start, end - start))));
        start = end + 1;
    }
    (void)velmora::choose_encoding(headers);
    return 0;
}
