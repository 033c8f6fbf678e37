/*
 * Builds the bytes of an HTTP/1 answer in strings the caller owns. A head comes from
 * write_answer_head; for a body of known length, gather_answer then lists that head and the body's
 * pieces as buffers for one write, while a streamed body goes through frame_piece, one piece at a
 * time. Nothing is kept between calls.
 */
#include "http/http1_answer.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "http/transport_rules.hpp"

namespace velmora::http {

// The head is sized first and then written in place: every answer has one,
// and a dozen appends per field were a good part of its cost.
bool write_answer_head(std::string& out, const Response& response, Version version, bool close, std::string_view date) {
    static constexpr std::string_view status_start = "HTTP/1.1 ", crlf = "\r\n", colon = ": ";
    static constexpr std::string_view length_field = "content-length: ", chunked = "transfer-encoding: chunked\r\n";
    static constexpr std::string_view closing = "connection: close\r\n", keeping = "connection: keep-alive\r\n";
    static constexpr std::string_view date_field = "date: ";
    static constexpr std::size_t digits = 20;  // of a 64-bit number
    const std::string_view reason = reason_phrase(response.status);
    const BodyFraming framing = body_framing(response);

    // An upper bound, since `put` checks nothing: both numbers count as 20 digits, and the longer
    // framing field and connection field stand for whichever is written. Any field added below
    // must be counted here too.
    std::size_t size =
        status_start.size() + digits + 1 + reason.size() + crlf.size() + date_field.size() + date.size() + crlf.size();
    for (const Header& h : response.headers)
        if (!is_transports_field(h.name)) size += h.name.size() + colon.size() + h.value.size() + crlf.size();
    size += std::max(length_field.size() + digits + crlf.size(), chunked.size()) + keeping.size() + crlf.size();
    out.resize(size);

    char* at = out.data();
    auto put = [&at](std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    };
    put(status_start);
    at = std::to_chars(at, at + digits, response.status).ptr;
    *at++ = ' ';
    put(reason);
    put(crlf);
    put(date_field);
    put(date);
    put(crlf);
    for (const Header& h : response.headers) {
        // Must be the same test as in the sizing loop, or the writes could run past the end of
        // `out`.
        if (is_transports_field(h.name)) continue;
        put(h.name);
        put(colon);
        put(h.value);
        put(crlf);
    }
    switch (framing.kind) {
    case BodyFraming::Kind::no_content: break;
    case BodyFraming::Kind::length:
        put(length_field);
        at = std::to_chars(at, at + digits, framing.length).ptr;
        put(crlf);
        break;
    case BodyFraming::Kind::stream:
        if (version == Version::http11) put(chunked);
        else close = true;
        break;
    }
    if (close) put(closing);
    else if (version == Version::http10) put(keeping);
    put(crlf);
    // Cuts what the bound left over: status 200 used 3 of its 20 digits, so 17 bytes go for that
    // alone.
    out.resize(static_cast<std::size_t>(at - out.data()));
    return close;
}

void write_rejection_head(std::string& out, unsigned status, std::string_view date) {
    out.assign("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason_phrase(status)).append("\r\n");
    out.append("date: ").append(date).append("\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
}

void frame_piece(std::string& out, std::size_t at, std::size_t size, bool chunked) {
    // Also cuts `out` when the read filled less than the space it was given.
    out.resize(at + CHUNK_LINE_ROOM + size);
    if (chunked && size > 0) {
        char line[CHUNK_LINE_ROOM];
        // For 26 bytes the line is "1a\r\n", so `len` is 4: 14 bytes of the room are erased and
        // the line fills the other 4, right before the data.
        const auto len = fmt::format_to_n(line, CHUNK_LINE_ROOM, "{:x}\r\n", size).size;
        // Drop the unused part of the room, then put the line in front.
        out.erase(at, CHUNK_LINE_ROOM - len);
        std::memcpy(out.data() + at, line, len);
        out.append("\r\n");
    } else {
        out.erase(at, CHUNK_LINE_ROOM);
    }
}

void gather_answer(std::string_view head, const Body* body, std::string& joined,
                   std::vector<boost::asio::const_buffer>& parts) {
    static constexpr std::size_t SMALL_PIECE = 1024;
    const std::size_t pieces = body ? body->piece_count() : 0;
    // Piece 0 is the head and body pieces start at 1, so a null `body`, with `pieces` at 0, is
    // never dereferenced.
    auto piece = [&](std::size_t i) { return i == 0 ? head : body->piece(i - 1); };
    std::size_t small = 0;
    for (std::size_t i = 0; i <= pieces; ++i)
        if (piece(i).size() < SMALL_PIECE) small += piece(i).size();
    joined.clear();
    joined.reserve(small);  // no growth below: the parts point into it
    parts.clear();
    bool joining = false;  // the last part is the tail of `joined`
    for (std::size_t i = 0; i <= pieces; ++i) {
        const std::string_view p = piece(i);
        if (p.empty()) continue;
        if (p.size() >= SMALL_PIECE) {
            parts.push_back(boost::asio::buffer(p));
            // A large piece ends the run, so the next small one opens a new part. A head of 200
            // bytes and pieces of 10, 5000 and 8 give parts of 210, 5000 and 8, with 218 bytes in
            // `joined`.
            joining = false;
            continue;
        }
        joined.append(p);
        // The bytes just appended follow the last part directly in `joined`, so lengthening that
        // part covers them.
        if (joining) parts.back() = boost::asio::buffer(parts.back().data(), parts.back().size() + p.size());
        else parts.push_back(boost::asio::buffer(joined.data() + joined.size() - p.size(), p.size()));
        joining = true;
    }
}

}  // namespace velmora::http
