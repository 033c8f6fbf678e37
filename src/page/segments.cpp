/*
 * Cuts a rendered page into constant segments around its per-request numbers, then answers by
 * interleaving them with freshly printed digits. page_template keeps one template per language,
 * and build makes it from a render with sentinel numbers. answer sets a plain body and a callback
 * that splices the same fields into a gzip or Brotli form made on demand. Shared pointers tie each
 * answer to its template or form, so either can be replaced meanwhile. The segments and fields
 * stay fixed after build, while the compressed forms change under mutex_.
 */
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

// One answer's own bytes: its fields, and the pieces of the plain page.
struct PageTemplate::Answer {
    // Keeps the segments alive that `pieces` points into.
    std::shared_ptr<const PageTemplate> page;
    // The largest 64-bit number has twenty digits, so to_chars always has room.
    std::array<std::array<char, 24>, MAX_FIELDS> storage;
    // Views into this object's own `storage`, so an Answer must stay where it was filled.
    std::array<std::string_view, MAX_FIELDS> fields;
    // Fields sit between segments, one fewer than those: three fields make four segments and at
    // most seven pieces.
    std::array<std::string_view, 2 * MAX_FIELDS + 1> pieces;
    std::size_t count = 0;

    std::span<const std::string_view> field_span() const { return {fields.data(), page->fields_.size()}; }
};

// One compressed answer: the form it was spliced from and its own bytes.
struct PageTemplate::Encoded {
    // Held as void because it may be a gzip or a Brotli form; the shared pointer still destroys it
    // as its real type.
    std::shared_ptr<const void> form;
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

void PageTemplate::answer(std::uint64_t previous_render, std::uint64_t first_pass_micros,
                          http::Response& response) const {
    auto own = std::make_shared<Answer>();
    own->page = shared_from_this();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        auto& digits = own->storage[i];
        // Only the previous render turns 0 into a dash; a first pass of 0 prints "0", as in the
        // handler's first, timed call.
        if (fields_[i] == Field::previous_render && previous_render == 0) {
            own->fields[i] = "—";  // nothing timed yet
            continue;
        }
        const std::uint64_t micros = fields_[i] == Field::previous_render ? previous_render : first_pass_micros;
        auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), micros);
        own->fields[i] = std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()));
    }
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        own->pieces[own->count++] = segments_[i];
        if (i < fields_.size() && !own->fields[i].empty()) own->pieces[own->count++] = own->fields[i];
    }
    const std::string_view* pieces = own->pieces.data();
    const std::size_t count = own->count;
    response.body = http::SegmentedBody{own, pieces, count};
    // The callback holds the answer, which holds the template, so it still works after
    // page_template has moved on to a newer one.
    response.encoded = [own](http::Encoding encoding) { return own->page->encoded(own, encoding); };
}

std::optional<http::Body> PageTemplate::encoded(const std::shared_ptr<const Answer>& answer,
                                                http::Encoding encoding) const {
    auto compressed = std::make_shared<Encoded>();
    const auto fields = answer->field_span();
    if (encoding == http::Encoding::gzip) {
        auto gzip = gzip_form();
        if (!gzip) return std::nullopt;  // out of memory: compressed as a stream instead
        gzip->assemble(fields, compressed->spliced);
        compressed->form = std::move(gzip);
    } else if (encoding == http::Encoding::br) {
        // A Brotli form fits one set of field lengths: fields "4321" and "98" need the form for 4
        // and 2, and "10250" in place of "4321" needs another. The dash counts as its three UTF-8
        // bytes.
        std::vector<std::size_t> lengths;
        for (std::string_view field : fields) lengths.push_back(field.size());
        auto br = brotli_form(lengths);
        if (!br) return std::nullopt;
        br->assemble(fields, compressed->spliced);
        compressed->form = std::move(br);
    } else {
        return std::nullopt;
    }
    const std::string_view* pieces = compressed->spliced.pieces.data();
    const std::size_t count = compressed->spliced.count;
    return http::Body(http::SegmentedBody{compressed, pieces, count});
}

std::shared_ptr<const compression::GzipSplice> PageTemplate::gzip_form() const {
    {
        std::lock_guard lock(mutex_);
        if (gzip_) return gzip_;
    }
    // Made outside the lock; two requests that race here both make one,
    // and the first stays.
    const std::vector<std::string_view> segments(segments_.begin(), segments_.end());
    auto made = compression::GzipSplice::prepare(segments, SPLICE_GZIP_LEVEL);
    if (!made) return nullptr;
    std::lock_guard lock(mutex_);
    if (!gzip_) gzip_ = std::make_shared<const compression::GzipSplice>(std::move(*made));
    return gzip_;
}

std::shared_ptr<const compression::BrotliSplice> PageTemplate::brotli_form(
    const std::vector<std::size_t>& lengths) const {
    {
        std::lock_guard lock(mutex_);
        if (auto it = find_brotli_form(lengths); it != brotli_.end()) {
            // Moves the hit to the front and the ones before it back by one: A B C with a hit on C
            // becomes C A B. `it` no longer points at the hit afterwards, hence front().
            std::rotate(brotli_.begin(), it, it + 1);  // most recently used first
            BrotliForm& form = brotli_.front();
            // The request that made the form is not counted, so the 32nd hit after it posts the
            // job. `best` is set before posting, under the lock, so later hits do not post again,
            // even if posting fails.
            if (!form.best && ++form.uses >= SPLICE_BROTLI_BEST_AFTER_USES) {
                form.best = true;
                try {
                    // The job may run after this request has ended, so it holds the template and
                    // its own copy of the lengths.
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
    // Another request may have added the same lengths while the lock was free; its form is used
    // and this one dropped, which keeps the entries unique.
    if (auto it = find_brotli_form(lengths); it != brotli_.end()) return it->splice;
    // The back is the least recently used; removing it before the insert keeps the list within its
    // bound.
    if (brotli_.size() == MAX_BROTLI_FORMS) brotli_.pop_back();
    brotli_.insert(brotli_.begin(), BrotliForm{lengths, std::move(made)});
    return brotli_.front().splice;
}

std::shared_ptr<const compression::BrotliSplice> PageTemplate::prepare_brotli_form(
    const std::vector<std::size_t>& lengths, int quality) const {
    const std::vector<std::string_view> segments(segments_.begin(), segments_.end());
    auto made = compression::BrotliSplice::prepare(segments, lengths, quality);
    if (!made) return nullptr;
    return std::make_shared<const compression::BrotliSplice>(std::move(*made));
}

// Encodes without holding mutex_, so requests go on using the first form. If that entry has been
// dropped by the time this finishes, the result is discarded.
void PageTemplate::make_best_brotli_form(const std::vector<std::size_t>& lengths) const {
    auto best = prepare_brotli_form(lengths, SPLICE_BROTLI_BEST_QUALITY);
    if (!best) return;  // out of memory: the first form serves on
    std::lock_guard lock(mutex_);
    // Answers in flight keep the form they were spliced from.
    if (auto it = find_brotli_form(lengths); it != brotli_.end()) it->splice = std::move(best);
}

// The iterator holds only until the list next changes or the lock is released.
std::vector<PageTemplate::BrotliForm>::iterator PageTemplate::find_brotli_form(
    const std::vector<std::size_t>& lengths) const {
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

}  // namespace velmora
