#include "page/home.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <span>
#include <string>

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

#include "page/render.hpp"
#include "page/render_time.hpp"
#include "page/segments.hpp"

namespace velmora {

std::atomic<std::uint64_t> latest_render_micros{0};

namespace {

// Most of a page is the inline stylesheet and script; this covers a whole
// document in every language so that a pass does not grow the buffer.
constexpr std::size_t PAGE_RESERVE = 192 * 1024;

// Whether the form-encoded `piece` decodes to exactly `expected` ("+" is a
// space). A malformed percent escape makes the piece undecodable, so it
// equals nothing: "lang=%zzfr" is simply not French.
bool decodes_to(std::string_view piece, std::string_view expected) {
    // A cheap reject before decoding: decoding never makes a text longer.
    if (piece.size() < expected.size()) return false;
    auto pct = boost::urls::make_pct_string_view(piece);
    if (!pct) return false;
    if (pct->decoded_size() != expected.size()) return false;
    boost::urls::encoding_opts opts;
    opts.space_as_plus = true;
    return pct->decode(opts) == expected;
}

std::uint64_t micros_since(std::chrono::steady_clock::time_point t0) {
    auto elapsed = std::chrono::steady_clock::now() - t0;
    if (elapsed <= elapsed.zero()) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

}  // namespace

LanguageChoice choose_language(std::optional<std::string_view> query) {
    LanguageChoice choice;
    if (!query) return choice;
    std::string_view rest = *query;
    bool seen = false;
    for (;;) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            const std::string_view key = pair.substr(0, eq);
            const std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
            if (decodes_to(key, "lang")) {
                if (seen) return {Language::en, "duplicate field `lang`"};
                seen = true;
                if (decodes_to(value, "fr")) choice.language = Language::fr;
                else if (decodes_to(value, "ar")) choice.language = Language::ar;
            }
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return choice;
}

namespace {

// server_timing_value's text into `out`; returns its length.
std::size_t write_server_timing(std::span<char, SERVER_TIMING_ROOM> out, std::uint64_t total_micros) {
    constexpr std::string_view NAME = "render;dur=";
    char* at = std::copy(NAME.begin(), NAME.end(), out.data());
    at = std::to_chars(at, out.data() + out.size(), total_micros / 1000).ptr;
    *at++ = '.';
    const auto frac = static_cast<unsigned>(total_micros % 1000);
    *at++ = static_cast<char>('0' + frac / 100);
    *at++ = static_cast<char>('0' + frac / 10 % 10);
    *at++ = static_cast<char>('0' + frac % 10);
    return static_cast<std::size_t>(at - out.data());
}

}  // namespace

std::string server_timing_value(std::uint64_t total_micros) {
    std::array<char, SERVER_TIMING_ROOM> room;
    return std::string(room.data(), write_server_timing(room, total_micros));
}

std::string render_page(Language language, const PageInputs& inputs) {
    std::string out;
    out.reserve(PAGE_RESERVE);
    write_head(out, language);
    write_body(out, language, inputs);
    return out;
}

// The whole answer, on the caller's stack: a pass keeps its pieces there,
// and the answer that is sent owns one block of its own.
http::Response home_page_handler(const http::Request& request) {
    const LanguageChoice choice = choose_language(request.query());
    if (!choice.error.empty()) {
        auto response = http::Response::empty(400);
        response.headers.add("content-type", "text/plain; charset=utf-8");
        response.body = http::Body::from_string("Failed to deserialize query string: " + std::string(choice.error));
        return response;
    }

    // One reading of the previous render for both of its places, so that
    // they cannot disagree.
    const std::uint64_t previous = latest_render_micros.load(std::memory_order_relaxed);
    http::Response response;
    std::span<char, SERVER_TIMING_ROOM> timing_room{static_cast<char*>(nullptr), SERVER_TIMING_ROOM};
    const auto t0 = std::chrono::steady_clock::now();
    // Two passes: the first is only timed, so that the page that is sent
    // states its cost. A pass takes the template (written once per language
    // and state of the statistics) and adds this request's fields.
    std::uint64_t first = 0;
    const StatsSnapshot stats = current_stats_snapshot();
    if (auto page = page_template(choice.language, stats)) {
        {
            PagePass discarded;
            page->render(previous, 0, discarded);
        }
        first = micros_since(t0);
        timing_room = page->answer(previous, first, response);
    } else {
        const std::string discarded = render_page(choice.language, {previous, 0, *stats});
        first = micros_since(t0);
        response.body = http::Body::from_string(render_page(choice.language, {previous, first, *stats}));
    }
    const std::uint64_t total = micros_since(t0);
    latest_render_micros.store(total, std::memory_order_relaxed);

    response.headers.add("content-type", "text/html; charset=utf-8");
    if (timing_room.data()) {
        // Kept in the answer's own block, which its body holds as long as
        // the response lives.
        const std::size_t n = write_server_timing(timing_room, total);
        response.headers.add("server-timing", http::HeaderText::borrowed({timing_room.data(), n}));
    } else {
        response.headers.add("server-timing", http::HeaderText::owned(server_timing_value(total)));
    }
    response.headers.add("cache-control", "public, max-age=300, stale-while-revalidate=86400");
    response.headers.add("vary", "accept-encoding, accept-language");
    return response;
}

}  // namespace velmora
