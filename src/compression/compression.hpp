// Response compression: the client's choice of encoding (from
// `accept-encoding`) and the decision, per response, to compress with gzip or
// Brotli as a stream.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "http/message.hpp"

namespace velmora {

using http::Encoding;
using http::encoding_name;

// The accepted encoding with the highest quality; br over gzip over identity
// on equal quality; identity when nothing usable is offered. Never fails:
// unreadable parts of the header are skipped.
Encoding choose_encoding(const http::Headers& request_headers);

// Whether a body of `size` bytes (nullopt: unknown) and this `content-type`
// value is worth compressing: at least 32 bytes, and not media that is
// compressed already (images other than SVG), nor gRPC or event streams.
bool worth_compressing(std::optional<std::size_t> size, std::string_view content_type);

// Compresses `response` with `encoding` when it qualifies; adds
// `vary: accept-encoding` to every qualifying response, identity included.
http::Response apply_encoding(http::Response response, Encoding encoding);

}  // namespace velmora
