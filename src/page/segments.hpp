// The home page of one language for one state of the statistics, written
// once and cut where its per-request fields go (the previous render time,
// twice, and this render's badge). Every answer shares the constant
// segments, plain and compressed, and adds only its fields' few bytes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compression/splice.hpp"
#include "http/message.hpp"
#include "page/language.hpp"
#include "page/stats.hpp"

namespace velmora {

// Bounds of what a template keeps compressed: one gzip form, and Brotli
// forms for this many combinations of field lengths (the least recently
// used goes). A form costs about what compressing the page once does
// (quality 5 takes a fortieth of quality 11's time), so the request that
// finds none makes it; no answer ever holds an encoder of its own, however
// many arrive at once. A form that keeps being used is made again at
// quality 11 on the blocking pool and replaces the first: a tenth fewer
// bytes on every answer from then on, for a fifth of a second's work once.
inline constexpr std::size_t MAX_BROTLI_FORMS = 8;
inline constexpr int SPLICE_GZIP_LEVEL = 9;
inline constexpr int SPLICE_BROTLI_QUALITY = 5;
inline constexpr int SPLICE_BROTLI_BEST_QUALITY = 11;
inline constexpr unsigned SPLICE_BROTLI_BEST_AFTER_USES = 32;

// The most bytes an answer keeps for its `server-timing` value:
// "render;dur=", the largest 64-bit count of microseconds as milliseconds
// (17 digits), "." and three decimals.
inline constexpr std::size_t SERVER_TIMING_ROOM = 32;

// One pass over a template: its fields' bytes and the pieces of the page,
// in storage of the caller's, so that a pass allocates nothing. Left unset
// until a pass writes it.
struct PagePass {
    PagePass() {}
    std::array<std::array<char, 24>, compression::MAX_FIELDS> digits;
    std::array<std::string_view, compression::MAX_FIELDS> fields;
    std::array<std::string_view, 2 * compression::MAX_FIELDS + 1> pieces;
    std::size_t count = 0;  // of pieces
};

class PageTemplate : public std::enable_shared_from_this<PageTemplate> {
public:
    // Null if the rendered page cannot be cut at its fields, which only a
    // change of the page writer could cause; callers then render in full.
    static std::shared_ptr<PageTemplate> build(Language language, std::optional<Stats> stats);

    const std::optional<Stats>& stats() const { return stats_; }

    // The page for these inputs, as pieces in `pass`: the shared segments
    // and the fields' few bytes.
    void render(std::uint64_t previous_render, std::uint64_t first_pass_micros, PagePass& pass) const;

    // The page for these inputs as a body of shared segments and its own
    // few bytes, with `encoded` set so that the compression layer takes a
    // spliced gzip or Brotli form instead of compressing. Everything the
    // answer owns is one block; the span returned is room in it, for bytes
    // that live as long as the body does (the `server-timing` value).
    std::span<char, SERVER_TIMING_ROOM> answer(std::uint64_t previous_render, std::uint64_t first_pass_micros,
                                               http::Response& response) const;

    // Bytes held by the segments and the compressed forms.
    std::size_t memory() const;

private:
    enum class Field { previous_render, first_pass };
    // The lengths of a pass's fields, zero past the template's last field:
    // the key of a Brotli form.
    using FieldLengths = std::array<std::size_t, compression::MAX_FIELDS>;
    struct Answer;
    struct Encoded;

    explicit PageTemplate(std::optional<Stats> stats) : stats_(std::move(stats)) {}

    std::span<const std::string_view> fields_of(const PagePass& pass) const {
        return {pass.fields.data(), fields_.size()};
    }
    std::optional<http::Body> encoded(Answer& answer, http::Encoding encoding) const;
    // Null when zlib fails; once made, the form lives as long as the template.
    const compression::GzipSplice* gzip_form() const;
    std::shared_ptr<const compression::BrotliSplice> brotli_form(const FieldLengths& lengths) const;
    // Null when the encoder fails.
    std::shared_ptr<const compression::BrotliSplice> prepare_brotli_form(const FieldLengths& lengths,
                                                                         int quality) const;
    // Blocks (a fifth of a second): runs on the blocking pool.
    void make_best_brotli_form(const FieldLengths& lengths) const;

    const std::optional<Stats> stats_;
    std::vector<std::string> segments_;  // fields_.size() + 1 of them
    std::vector<Field> fields_;

    // The compressed forms, each made once; answers in flight hold their
    // own share, so a form can be dropped at any time.
    mutable std::mutex mutex_;
    mutable std::unique_ptr<const compression::GzipSplice> gzip_;              // written once, with mutex_ held
    mutable std::atomic<const compression::GzipSplice*> gzip_ready_{nullptr};  // gzip_, once it is written
    struct BrotliForm {
        FieldLengths lengths{};
        std::shared_ptr<const compression::BrotliSplice> splice;
        unsigned uses = 0;
        bool best = false;  // made at the best quality, or being made so
    };
    mutable std::vector<BrotliForm> brotli_;  // most recently used first
    // With mutex_ held.
    std::vector<BrotliForm>::iterator find_brotli_form(const FieldLengths& lengths) const;
};

// The current template for `language` and these statistics: built on first
// use and again when the statistics change.
std::shared_ptr<PageTemplate> page_template(Language language, const std::optional<Stats>& stats);

// The same for one reading of the statistics: while the reading stays
// current, a thread finds the template it used last without a lock or a
// comparison of the figures.
std::shared_ptr<PageTemplate> page_template(Language language, const StatsSnapshot& stats);

}  // namespace velmora
