// What both transports do alike to every answer, so that HTTP/1.1 and
// HTTP/2 cannot drift apart on it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "http/message.hpp"

namespace velmora::http {

// Fields a handler may set that never go out as it set them: the length,
// which the transport states itself (a `content-length`, chunks or DATA
// frames), and the fields about one connection, which are the transport's
// own (RFC 9110 §7.6.1; RFC 9113 §8.2.2 forbids them in HTTP/2).
constexpr bool is_transports_field(std::string_view name) {
    return name == "content-length" || name == "connection" || name == "transfer-encoding" || name == "keep-alive";
}

// How an answer's head frames its body: not at all, for a status that
// carries no content (1xx, 204, 304); by a `content-length`, when the body's
// size is known; or as a stream whose end ends the body (chunks or a close
// in HTTP/1.1, END_STREAM in HTTP/2).
struct BodyFraming {
    enum class Kind { no_content, length, stream };
    Kind kind;
    std::size_t length = 0;  // for Kind::length
};

inline BodyFraming body_framing(const Response& response) {
    if (status_has_no_content(response.status)) return {BodyFraming::Kind::no_content};
    if (auto size = response.body.size()) return {BodyFraming::Kind::length, *size};
    return {BodyFraming::Kind::stream};
}

// What goes out when a handler throws, which handlers never do.
inline Response last_resort_answer() {
    return Response::empty(500);
}

}  // namespace velmora::http
