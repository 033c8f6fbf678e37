#include "page/segments.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>

#include "core/blocking_pool.hpp"
#include "page/render.hpp"

namespace velmora {
namespace {

using compression::MAX_FIELDS;

// Rendered in place of the fields to find where they go: twenty digits
// that no page holds otherwise (each is checked by putting the page back
// together below).
constexpr std::uint64_t PREVIOUS_SENTINEL = 18446744073709551557u;
// Same length as the other sentinel but with different last digits, so neither is found in place
// of the other.
constexpr std::uint64_t FIRST_PASS_SENTINEL = 18446744073709551533u;

std::string decimal(std::uint64_t n) {
    return std::to_string(n);
}

std::string joined(const http::Body& body) {
    std::string out;
    for (std::size_t i = 0; i < body.piece_count(); ++i) out += body.piece(i);
    return out;
}

}  // namespace

// One answer: its pass and, once the compression layer asks, its spliced
// form, in one block. The template keeps its segments and gzip form; the
// Brotli form it was spliced from is held here, since the template may drop
// it while the answer is sent.
struct PageTemplate::Answer : std::enable_shared_from_this<Answer> {
    Answer() {}  // leaves the arrays below unset until they are written
    std::shared_ptr<const PageTemplate> page;
    PagePass pass;
    std::shared_ptr<const void> form;
    bool spliced_taken = false;
    compression::SplicedAnswer spliced;
    std::array<char, SERVER_TIMING_ROOM> timing;
};

// A second compressed form of one answer (only a caller that asks for more
// than one coding gets there): its own bytes, and what keeps its segments.
struct PageTemplate::Encoded {
    Encoded() {}
    std::shared_ptr<const void> keep;
    compression::SplicedAnswer spliced;
};

std::shared_ptr<PageTemplate> PageTemplate::build(Language language, std::optional<Stats> stats) {
    // The constructor is private, so make_shared cannot reach it. The page needs a shared owner
    // before answer is called below, because that uses shared_from_this.
    std::shared_ptr<PageTemplate> page(new PageTemplate(std::move(stats)));
    const std::string marked = render_page(language, {PREVIOUS_SENTINEL, FIRST_PASS_SENTINEL, page->stats_});
    const std::string previous = decimal(PREVIOUS_SENTINEL), first = decimal(FIRST_PASS_SENTINEL);
    std::size_t at = 0;
    for (;;) {
        const auto at_previous = marked.find(previous, at), at_first = marked.find(first, at);
        // npos is the largest size_t, so the minimum ignores a sentinel that was not found and is
        // npos only when both are missing.
        const auto next = std::min(at_previous, at_first);
        if (next == std::string::npos) break;
        // Tested before adding, so exactly MAX_FIELDS fields are accepted and the arrays of Answer
        // cannot overflow.
        if (page->fields_.size() == MAX_FIELDS) return nullptr;
        page->segments_.emplace_back(marked, at, next - at);
        page->fields_.push_back(next == at_previous ? Field::previous_render : Field::first_pass);
        at = next + (next == at_previous ? previous.size() : first.size());
    }
    // Added even when empty, which keeps the segments one more than the fields.
    page->segments_.emplace_back(marked, at);
    // The cut must give back exactly what the writer produces.
    for (std::uint64_t micros : {0u, 7u, 1234567u}) {
        // 0 tries the dash, 7 a single digit and 1234567 a number that grouping would change.
        // Adding 1 makes the two fields differ, so a swap would show.
        http::Response check;
        page->answer(micros, micros + 1, check);
        if (joined(check.body) != render_page(language, {micros, micros + 1, page->stats_})) return nullptr;
    }
    return page;
}

void PageTemplate::render(std::uint64_t previous_render, std::uint64_t first_pass_micros, PagePass& pass) const {
    pass.count = 0;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        pass.pieces[pass.count++] = segments_[i];
        if (fields_[i] == Field::previous_render && previous_render == 0) {
            pass.fields[i] = "—";  // nothing timed yet
        } else {
            auto& digits = pass.digits[i];
            const std::uint64_t micros = fields_[i] == Field::previous_render ? previous_render : first_pass_micros;
            auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), micros);
            pass.fields[i] = std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()));
        }
        pass.pieces[pass.count++] = pass.fields[i];
    }
    pass.pieces[pass.count++] = segments_.back();
}

std::span<char, SERVER_TIMING_ROOM> PageTemplate::answer(std::uint64_t previous_render, std::uint64_t first_pass_micros,
                                                         http::Response& response) const {
    auto own = std::make_shared<Answer>();
    own->page = shared_from_this();
    render(previous_render, first_pass_micros, own->pass);
    const std::string_view* pieces = own->pass.pieces.data();
    const std::size_t count = own->pass.count;
    Answer* answer = own.get();
    response.body = http::SegmentedBody{std::move(own), pieces, count};
    // By address, which a std::function keeps without an allocation: the
    // compression layer asks while the response still holds this body, and
    // the body keeps the answer.
    response.encoded = [answer](http::Encoding encoding) { return answer->page->encoded(*answer, encoding); };
    return answer->timing;
}

std::optional<http::Body> PageTemplate::encoded(Answer& answer, http::Encoding encoding) const {
    if (encoding != http::Encoding::gzip && encoding != http::Encoding::br) return std::nullopt;
    // The first coding asked for is spliced into the answer's own block.
    std::shared_ptr<Encoded> extra;
    if (answer.spliced_taken) extra = std::make_shared<Encoded>();
    compression::SplicedAnswer& out = extra ? extra->spliced : answer.spliced;
    const auto fields = fields_of(answer.pass);
    std::shared_ptr<const void> form;
    if (encoding == http::Encoding::gzip) {
        const compression::GzipSplice* gzip = gzip_form();
        if (!gzip) return std::nullopt;  // out of memory: compressed as a stream instead
        gzip->assemble(fields, out);
        if (extra) extra->keep = answer.page;  // which holds the gzip form
    } else {
        FieldLengths lengths{};
        std::ranges::transform(fields, lengths.begin(), &std::string_view::size);
        auto br = brotli_form(lengths);
        if (!br) return std::nullopt;
        br->assemble(fields, out);
        if (extra) extra->keep = std::move(br);
        else answer.form = std::move(br);
    }
    if (extra) return http::Body(http::SegmentedBody{extra, extra->spliced.pieces.data(), extra->spliced.count});
    answer.spliced_taken = true;
    return http::Body(http::SegmentedBody{answer.shared_from_this(), out.pieces.data(), out.count});
}

const compression::GzipSplice* PageTemplate::gzip_form() const {
    if (const auto* ready = gzip_ready_.load(std::memory_order_acquire)) return ready;
    // Made outside the lock; two requests that race here both make one,
    // and the first stays.
    const std::vector<std::string_view> segments(segments_.begin(), segments_.end());
    auto made = compression::GzipSplice::prepare(segments, SPLICE_GZIP_LEVEL);
    if (!made) return nullptr;
    std::lock_guard lock(mutex_);
    if (!gzip_) {
        gzip_ = std::make_unique<const compression::GzipSplice>(std::move(*made));
        gzip_ready_.store(gzip_.get(), std::memory_order_release);
    }
    return gzip_.get();
}

std::shared_ptr<const compression::BrotliSplice> PageTemplate::brotli_form(const FieldLengths& lengths) const {
    {
        std::lock_guard lock(mutex_);
        if (auto it = find_brotli_form(lengths); it != brotli_.end()) {
            if (it != brotli_.begin()) std::rotate(brotli_.begin(), it, it + 1);  // most recently used first
            BrotliForm& form = brotli_.front();
            if (!form.best && ++form.uses >= SPLICE_BROTLI_BEST_AFTER_USES) {
                form.best = true;
                try {
                    blocking_pool().post(
                        [self = shared_from_this(), lengths] { self->make_best_brotli_form(lengths); });
                } catch (const std::exception&) {
                    // No thread to be had: the first form serves on.
                }
            }
            return form.splice;
        }
    }
    auto made = prepare_brotli_form(lengths, SPLICE_BROTLI_QUALITY);
    if (!made) return nullptr;
    std::lock_guard lock(mutex_);
    if (auto it = find_brotli_form(lengths); it != brotli_.end()) return it->splice;
    if (brotli_.size() == MAX_BROTLI_FORMS) brotli_.pop_back();
    brotli_.insert(brotli_.begin(), BrotliForm{lengths, std::move(made)});
    return brotli_.front().splice;
}

std::shared_ptr<const compression::BrotliSplice> PageTemplate::prepare_brotli_form(const FieldLengths& lengths,
                                                                                   int quality) const {
    const std::vector<std::string_view> segments(segments_.begin(), segments_.end());
    auto made = compression::BrotliSplice::prepare(segments, std::span(lengths).first(fields_.size()), quality);
    if (!made) return nullptr;
    return std::make_shared<const compression::BrotliSplice>(std::move(*made));
}

void PageTemplate::make_best_brotli_form(const FieldLengths& lengths) const {
    auto best = prepare_brotli_form(lengths, SPLICE_BROTLI_BEST_QUALITY);
    if (!best) return;  // out of memory: the first form serves on
    std::lock_guard lock(mutex_);
    // Answers in flight keep the form they were spliced from.
    if (auto it = find_brotli_form(lengths); it != brotli_.end()) it->splice = std::move(best);
}

std::vector<PageTemplate::BrotliForm>::iterator PageTemplate::find_brotli_form(const FieldLengths& lengths) const {
    return std::find_if(brotli_.begin(), brotli_.end(), [&](const BrotliForm& f) { return f.lengths == lengths; });
}

std::size_t PageTemplate::memory() const {
    std::size_t n = 0;
    // Read without the lock because the segments do not change after build; capacity counts what
    // is allocated, not just used.
    for (const auto& s : segments_) n += s.capacity();
    std::lock_guard lock(mutex_);
    if (gzip_) n += gzip_->memory();
    for (const auto& f : brotli_)
        if (f.splice) n += f.splice->memory();
    return n;
}

std::shared_ptr<PageTemplate> page_template(Language language, const std::optional<Stats>& stats) {
    static std::mutex mutex;
    static std::array<std::shared_ptr<PageTemplate>, ALL_LANGUAGES.size()> current;
    auto& slot = current[index_of(language)];
    {
        std::lock_guard lock(mutex);
        // Compares the optionals whole, so statistics appearing or disappearing also call for a
        // new template.
        if (slot && slot->stats() == stats) return slot;
    }
    // Built outside the lock; two requests that race here both build, and
    // the later one's template stays.
    auto fresh = PageTemplate::build(language, stats);
    // A failure is not remembered: the slot keeps what it had, and the next request that finds no
    // match builds again.
    if (!fresh) return nullptr;
    std::lock_guard lock(mutex);
    slot = fresh;
    return fresh;
}

std::shared_ptr<PageTemplate> page_template(Language language, const StatsSnapshot& stats) {
    // The reading is held, so that its address cannot come back with other
    // figures; the template is not, so that one replaced is freed at once.
    struct Seen {
        StatsSnapshot stats;
        std::weak_ptr<PageTemplate> page;
    };
    thread_local std::array<Seen, ALL_LANGUAGES.size()> seen;
    Seen& mine = seen[index_of(language)];
    if (mine.stats == stats)
        if (auto page = mine.page.lock()) return page;
    auto page = page_template(language, *stats);
    if (page) mine = {stats, page};
    return page;
}

}  // namespace velmora
