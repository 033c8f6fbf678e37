// The HTTP/1.1 head reader's pure rules on arbitrary bytes, without the
// socket: what is dropped before a request line, the one byte a later minor
// version changes, and the framing, target and rejection rules over what
// Beast then parses. Any broken promise aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/beast/http.hpp>

#include "http/http1_request.hpp"

namespace bhttp = boost::beast::http;
using namespace velmora::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte: how many empty lines earlier reads already dropped.
    const int earlier = data[0] % (MAX_EMPTY_LINES + 1);
    const std::string original(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string bytes = original;
    int empty_lines = earlier;
    const std::size_t dropped = prepare_request_head(bytes.data(), bytes.size(), empty_lines);
    if (dropped > bytes.size() || dropped % 2 != 0) std::abort();
    if (empty_lines < earlier || empty_lines > MAX_EMPTY_LINES) std::abort();
    if (static_cast<std::size_t>(empty_lines - earlier) * 2 != dropped) std::abort();
    for (std::size_t i = 0; i < dropped; i += 2)
        if (original[i] != '\r' || original[i + 1] != '\n') std::abort();
    std::size_t changed = 0;
    for (std::size_t i = dropped; i < bytes.size(); ++i) {
        if (bytes[i] == original[i]) continue;
        if (bytes[i] != '1' || original[i] < '2' || original[i] > '9') std::abort();
        ++changed;
    }
    if (changed > 1) std::abort();

    bhttp::request_parser<bhttp::empty_body> parser;
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(bytes.data() + dropped, bytes.size() - dropped), ec);
    if (ec && ec != bhttp::error::need_more) {
        const auto status = rejection_status(ec);
        if (!status || (*status != 400 && *status != 431 && *status != 413)) std::abort();
    }
    if (parser.is_header_done()) {
        const auto& head = parser.get();
        (void)framing_is_faulty(head);
        const std::string target(head.target());
        const std::string routed = origin_form(target);
        if (routed.size() > target.size() + 1) std::abort();
        if (routed != target && !routed.starts_with('/')) std::abort();
    }
    return 0;
}
