// How an HTTP/1.1 answer is laid out on the wire, apart from the socket:
// its head, the framing of a streamed body's chunks, and the pieces of a
// known-length answer gathered for one write. Pure functions, so the bytes
// each rule makes are tested on their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "http/message.hpp"

namespace velmora::http {

// Writes the head of `response` to a request read as `version` into `out`
// (replacing what it held), dated `date`. Returns whether the connection
// closes after this answer: when `close` says so, or when a body of unknown
// length goes to an HTTP/1.0 client, which knows no chunks, so that the
// close ends the body.
bool write_answer_head(std::string& out, const Response& response, Version version, bool close, std::string_view date);

// Writes into `out` the whole answer the HTTP layer gives, on its own, to a
// request it cannot read (400, 413, 431): no body, and the connection
// closes, being out of step with the peer.
void write_rejection_head(std::string& out, unsigned status, std::string_view date);

// Room kept in front of a chunk read into a buffer, for its chunk-size
// line: 16 hex digits and CRLF.
inline constexpr std::size_t CHUNK_LINE_ROOM = 18;
// What ends a chunked body: the last chunk, with no trailers.
inline constexpr std::string_view LAST_CHUNK = "0\r\n\r\n";

// Frames the `size` bytes that were read into `out` at `at + CHUNK_LINE_ROOM`,
// behind the room for their chunk-size line: `out` is cut to end with them,
// the unused room goes, and, in a chunked body, their size line goes in
// front and CRLF after. An empty piece is no chunk (that would end the body).
void frame_piece(std::string& out, std::size_t at, std::size_t size, bool chunked);

// The head and every piece of a known-length body (`body` null for none),
// as the buffers of one gathered write in `parts`. Runs of small pieces
// (the head, a field's few digits, the joints between a compressed page's
// blocks) are copied together into `joined`, so that the kernel, which
// takes up to eight pieces without an allocation of its own, gets few: the
// Brotli page is six rather than eleven. `parts` point into `joined`, the
// head and the body, which must stay as they are until the write is done.
void gather_answer(std::string_view head, const Body* body, std::string& joined,
                   std::vector<boost::asio::const_buffer>& parts);

}  // namespace velmora::http
