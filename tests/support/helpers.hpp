// What tests and benchmarks reach for that the server itself never calls:
// a page rendered whole, a segmented body joined into one string, a form
// compressed once made on the calling thread, and a compressing stream
// outside the compression layer's budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "compression/compressed_once.hpp"
#include "http/message.hpp"
#include "page/language.hpp"
#include "page/render.hpp"
#include "page/render_time.hpp"
#include "page/segments.hpp"
#include "page/stats.hpp"

namespace velmora {

// A stream of `body` compressed with `encoding` (gzip level 6, Brotli
// quality 4), produced as it is read and charged to no budget.
// `input_piece` bounds how much input one read consumes; tests shrink it to
// force many small steps. Defined beside the stream class it builds
// (compression.cpp), which the product keeps to itself.
std::unique_ptr<http::BodyStream> compress_stream(http::Body body, http::Encoding encoding,
                                                  std::size_t input_piece = 16 * 1024);

namespace test_support {

// Every piece of a body, in order, as one string.
inline std::string joined(const http::Body& body) {
    std::string out;
    for (std::size_t i = 0; i < body.piece_count(); ++i) out += body.piece(i);
    return out;
}

// The page a template answers with for these fields, in one string.
inline std::string assembled(const PageTemplate& page, std::uint64_t previous_render, std::uint64_t first_pass_micros) {
    http::Response r;
    page.answer(previous_render, first_pass_micros, r);
    return joined(r.body);
}

// The whole home page for `language` as the handler would write it now,
// with `first_pass_micros` in the footer badge.
inline std::string render_home_page(Language language, std::uint64_t first_pass_micros) {
    return render_page(language,
                       {latest_render_micros.load(std::memory_order_relaxed), first_pass_micros, current_stats()});
}

// The form in `encoding`, made now on this thread if no one has begun it.
inline std::optional<http::Body> made_now(compression::CompressedOnce& forms, http::Encoding encoding) {
    forms.make_all();
    return forms.get(encoding);
}

}  // namespace test_support
}  // namespace velmora
