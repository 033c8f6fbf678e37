#include "page/segments.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "page/render.hpp"
#include "support/allocations.hpp"
#include "support/decode.hpp"
#include "support/helpers.hpp"

namespace velmora {
namespace {

using test_support::joined;

// 0 ("—" before any render), then one value of every digit count up to the
// largest a 64-bit count can have.
std::vector<std::uint64_t> values() {
    std::vector<std::uint64_t> v{0};
    std::uint64_t n = 7;
    for (int digits = 1; digits <= 19; ++digits, n = n * 10 + 3) v.push_back(n);
    v.push_back(18446744073709551615u);
    return v;
}

const std::optional<Stats> STATS[] = {
    std::nullopt,
    Stats{1284, 1190, 48211, 53470, "2026-12-14T03:00:00Z"},
};

TEST(PageTemplate, PutsBackExactlyWhatTheWriterProduces) {
    for (Language l : ALL_LANGUAGES)
        for (const auto& stats : STATS) {
            auto page = PageTemplate::build(l, stats);
            ASSERT_TRUE(page);
            for (std::uint64_t previous : values())
                for (std::uint64_t first : {std::uint64_t{0}, previous, std::uint64_t{42}}) {
                    http::Response r;
                    page->answer(previous, first, r);
                    ASSERT_TRUE(joined(r.body) == render_page(l, {previous, first, stats}))
                        << language_code(l) << " previous=" << previous << " first=" << first
                        << " stats=" << stats.has_value();
                    // Every piece carries bytes: an empty one costs the
                    // transport for nothing.
                    for (std::size_t i = 0; i < r.body.piece_count(); ++i) ASSERT_FALSE(r.body.piece(i).empty()) << i;
                }
        }
}

TEST(PageTemplate, SplicedGzipAndBrotliDecodeToThePage) {
    for (Language l : ALL_LANGUAGES) {
        auto page = PageTemplate::build(l, STATS[1]);
        ASSERT_TRUE(page);
        // Every length combination in one language (more than it keeps), two in the others.
        const auto all = values();
        const std::vector<std::uint64_t> some{0, 12345};
        for (std::uint64_t previous : l == Language::en ? all : some) {
            const std::uint64_t first = previous / 3 + 1;
            // The first coding asked for is spliced into the answer's own
            // block, a second into one of its own: both orders, both whole.
            for (bool gzip_first : {true, false}) {
                http::Response r;
                page->answer(previous, first, r);
                const std::string plain = joined(r.body);
                ASSERT_TRUE(r.encoded);
                std::optional<http::Body> gz, br;
                if (gzip_first) gz = r.encoded(http::Encoding::gzip);
                br = r.encoded(http::Encoding::br);
                if (!gzip_first) gz = r.encoded(http::Encoding::gzip);
                ASSERT_TRUE(gz && br) << previous;
                r.body = {};  // the compressed bodies keep what they need
                EXPECT_TRUE(test_support::gunzip(joined(*gz)) == plain) << language_code(l) << " " << previous;
                EXPECT_TRUE(test_support::unbrotli(joined(*br)) == plain) << language_code(l) << " " << previous;
                EXPECT_FALSE(r.encoded(http::Encoding::identity));
            }
        }
        // What it keeps stays bounded however many length combinations came.
        EXPECT_LT(page->memory(), 1u << 20);
    }
}

// An answer costs one allocation, whatever its coding: its pass, its spliced
// form and its timing room are one block; a pass on its own costs none.
TEST(PageTemplate, AnAnswerIsOneAllocation) {
    for (Language l : ALL_LANGUAGES) {
        auto page = PageTemplate::build(l, STATS[1]);
        ASSERT_TRUE(page);
        for (auto encoding : {http::Encoding::gzip, http::Encoding::br}) {
            auto answer = [&] {
                http::Response r;
                page->answer(1234, 56, r);
                auto body = r.encoded(encoding);
                ASSERT_TRUE(body);
                r.body = std::move(*body);
                r.encoded = nullptr;
            };
            answer();  // makes the form
            EXPECT_EQ(test_support::allocations_in(answer), 1u) << language_code(l);
        }
        EXPECT_EQ(test_support::allocations_in([&] {
                      PagePass pass;
                      page->render(1234, 56, pass);
                  }),
                  0u);
        http::Response r;
        EXPECT_EQ(test_support::allocations_in([&] { page->answer(1234, 56, r); }), 1u);
    }
}

// A thread finds the template of a reading of the figures it has seen
// without asking again, yet a new reading with other figures gets their
// template, and one replaced is freed at once though another thread used it.
TEST(PageTemplate, EachReadingOfTheFiguresFindsItsOwnTemplate) {
    const auto figures = std::make_shared<const std::optional<Stats>>(STATS[1]);
    const auto none = std::make_shared<const std::optional<Stats>>(std::nullopt);
    auto with_figures = page_template(Language::fr, figures);
    ASSERT_TRUE(with_figures);
    EXPECT_EQ(with_figures->stats(), STATS[1]);
    EXPECT_EQ(page_template(Language::fr, figures), with_figures);
    EXPECT_EQ(page_template(Language::fr, none)->stats(), std::nullopt);
    EXPECT_EQ(page_template(Language::fr, figures)->stats(), STATS[1]);

    std::weak_ptr<PageTemplate> used_elsewhere;
    std::promise<void> used, done;
    std::thread other([&] {
        used_elsewhere = page_template(Language::fr, none);
        used.set_value();
        done.get_future().wait();
    });
    used.get_future().wait();
    EXPECT_EQ(page_template(Language::fr, figures)->stats(), STATS[1]);  // replaces the one without figures
    EXPECT_TRUE(used_elsewhere.expired());
    done.set_value();
    other.join();
}

// The bound drops the least recently used form: one asked for again goes
// to the front and stays while newer combinations push the others out.
TEST(PageTemplate, AFormAskedForAgainIsKept) {
    auto page = PageTemplate::build(Language::en, STATS[1]);
    ASSERT_TRUE(page);
    auto brotli = [&](std::uint64_t previous) {
        http::Response r;
        page->answer(previous, 42, r);
        ASSERT_TRUE(r.encoded(http::Encoding::br)) << previous;
    };
    // One combination of lengths each: every digit count once ("—", for 0,
    // has the length of three digits).
    const auto v = values();
    const std::vector<std::uint64_t> all(v.begin() + 1, v.end());
    ASSERT_GT(all.size(), MAX_BROTLI_FORMS + 2);
    for (std::size_t i = 0; i < MAX_BROTLI_FORMS; ++i) brotli(all[i]);
    brotli(all[0]);                 // the oldest, asked for again
    brotli(all[MAX_BROTLI_FORMS]);  // a new one: the bound drops one
    EXPECT_EQ(test_support::allocations_in([&] { brotli(all[0]); }), 1u) << "made again";
    EXPECT_GT(test_support::allocations_in([&] { brotli(all[1]); }), 1u) << "the least recently used is kept";
}

// A form in steady use is made again at the best quality in the background:
// its answers get smaller and still decode to the page, in every language,
// and answers spliced before the switch stay whole.
TEST(PageTemplate, AFormInSteadyUseIsRemadeSmaller) {
    for (Language l : ALL_LANGUAGES) {
        auto page = PageTemplate::build(l, STATS[1]);
        ASSERT_TRUE(page);
        auto brotli = [&](std::uint64_t previous) {
            http::Response r;
            page->answer(previous, 42, r);
            auto br = r.encoded(http::Encoding::br);
            return std::pair{joined(r.body), br ? joined(*br) : std::string()};
        };
        const auto [plain, first] = brotli(1234);
        ASSERT_FALSE(first.empty());
        http::Response held;  // spliced from the first form, sent after the switch
        page->answer(1234, 42, held);
        const auto held_br = held.encoded(http::Encoding::br);
        ASSERT_TRUE(held_br);
        std::string now = first;
        for (unsigned i = 0; i < SPLICE_BROTLI_BEST_AFTER_USES; ++i) now = brotli(1234).second;
        for (int waited = 0; now.size() == first.size() && waited < 600; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            now = brotli(1234).second;
        }
        EXPECT_LT(now.size(), first.size() * 95 / 100) << language_code(l);
        EXPECT_TRUE(test_support::unbrotli(now) == plain) << language_code(l);
        EXPECT_TRUE(test_support::unbrotli(joined(*held_br)) == plain) << language_code(l);
        // Another combination of lengths starts again from a quick form.
        EXPECT_GT(brotli(12).second.size(), now.size()) << language_code(l);
    }
}

// Each combination of field lengths makes a Brotli form; past the bound the
// least recently used goes, so a template asked for many combinations keeps
// exactly what one asked for only the last of them keeps.
TEST(PageTemplate, KeepsTheBrotliFormsOfTheLatestLengthsOnly) {
    const auto all = values();  // every digit count: more combinations than are kept
    ASSERT_GT(all.size(), MAX_BROTLI_FORMS);
    auto make_forms = [](PageTemplate& page, std::span<const std::uint64_t> previous_values) {
        for (std::uint64_t previous : previous_values) {
            http::Response r;
            page.answer(previous, 42, r);
            ASSERT_TRUE(r.encoded && r.encoded(http::Encoding::br)) << previous;
        }
    };
    auto many = PageTemplate::build(Language::en, STATS[1]);
    auto latest = PageTemplate::build(Language::en, STATS[1]);
    ASSERT_TRUE(many && latest);
    make_forms(*many, all);
    make_forms(*latest, std::span(all).last(MAX_BROTLI_FORMS));
    EXPECT_EQ(many->memory(), latest->memory());
    // And the bound is reached: one combination fewer keeps less.
    auto fewer = PageTemplate::build(Language::en, STATS[1]);
    make_forms(*fewer, std::span(all).last(MAX_BROTLI_FORMS - 1));
    EXPECT_LT(fewer->memory(), latest->memory());
}

}  // namespace
}  // namespace velmora
