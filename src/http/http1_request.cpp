/*
 * Applies the rules for reading a request head around Beast's parser. prepare_request_head edits
 * the raw bytes before parsing; afterwards framing_is_faulty feeds the parsed fields to a
 * FramingCheck, whose verdict counts once all of them are in. origin_form and rejection_status
 * cover the target and a failed read.
 */
#include "http/http1_request.hpp"

#include <algorithm>

#include <boost/beast/http/error.hpp>

#include "core/ascii.hpp"

namespace velmora::http {

std::size_t prepare_request_head(char* data, std::size_t size, int& empty_lines) {
    std::size_t dropped = 0;
    while (empty_lines < MAX_EMPTY_LINES && size - dropped >= 2 && data[dropped] == '\r' && data[dropped + 1] == '\n') {
        dropped += 2;
        ++empty_lines;
    }
    char* const line_start = data + dropped;
    const std::string_view line(line_start, std::min(size - dropped, MAX_REQUEST_LINE));
    const auto end = line.find("\r\n");
    static constexpr std::string_view http1 = " HTTP/1.";
    // Without its CRLF the line may be incomplete, so the version stays as it is. The length test
    // keeps the subtraction below from wrapping.
    if (end == std::string_view::npos || end < http1.size() + 1) return dropped;
    const std::size_t minor = end - 1;
    // "GET / HTTP/1.2" has `end` 14 and `minor` 13, and its '2' becomes '1'. In "HTTP/1.12" the
    // eight characters before the last digit don't match, so it is left for the parser.
    if (line.substr(minor - http1.size(), http1.size()) == http1 && line[minor] >= '2' && line[minor] <= '9')
        line_start[minor] = '1';
    return dropped;
}

// State carries over between calls, so repeated fields count as one list. Empty elements are
// skipped: "chunked," still ends in chunked, while "chunked, gzip" does not.
void FramingCheck::transfer_encoding(std::string_view value) {
    has_te_ = true;
    std::string_view rest = value;
    for (;;) {
        const auto comma = rest.find(',');
        const std::string_view coding = ascii::trim(rest.substr(0, comma));
        if (!coding.empty()) {
            chunked_last_ = ascii::iequals(coding, "chunked");
            chunked_ += chunked_last_;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

bool FramingCheck::faulty(unsigned version) const {
    if (has_te_ && (version < 11 || !chunked_last_ || chunked_ != 1)) return true;
    // HTTP/1.0 may leave Host out, but two are refused in either version.
    return hosts_ > 1 || (version >= 11 && hosts_ == 0);
}

std::string origin_form(std::string_view target) {
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos || target.starts_with('/')) return std::string(target);
    const std::string_view scheme = target.substr(0, scheme_end);
    if (!ascii::iequals(scheme, "http") && !ascii::iequals(scheme, "https")) return std::string(target);
    const std::string_view rest = target.substr(scheme_end + 3);
    const auto path = rest.find_first_of("/?");
    if (path == std::string_view::npos) return "/";
    if (rest[path] == '?') {
        std::string target_path(1, '/');
        target_path.append(rest.substr(path));
        return target_path;
    }
    return std::string(rest.substr(path));
}

std::optional<unsigned> rejection_status(const boost::system::error_code& ec) {
    namespace bhttp = boost::beast::http;
    static const auto& parsing = bhttp::make_error_code(bhttp::error::bad_target).category();
    // These two share the parser's category, so they are excluded by name; socket errors differ in
    // category.
    if (ec.category() != parsing || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message)
        return std::nullopt;
    if (ec == bhttp::error::header_limit) return 431;
    if (ec == bhttp::error::body_limit) return 413;
    return 400;
}

}  // namespace velmora::http
