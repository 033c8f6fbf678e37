/*
 * Checks that compressed answers, prepared once around changing fields, decode to the text they
 * stand for. A case gives fixed segments and sets of fields to go between them, one field fewer
 * than segments. prepare() works on the segments, assemble() fills a SplicedAnswer for each set of
 * fields, and joined() puts its pieces in a row for the decoder. interleave() builds the plain
 * text to compare with. The Brotli form also needs the field lengths in advance; the gzip form
 * does not.
 */
#include "compression/splice.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/decode.hpp"

namespace velmora::compression {
namespace {

using test_support::gunzip;
using test_support::unbrotli;

// Only the first count pieces belong to the answer, and their order is the order of the stream.
std::string joined(const SplicedAnswer& a) {
    std::string out;
    for (std::size_t i = 0; i < a.count; ++i) out += a.pieces[i];
    return out;
}

// Needs exactly one segment more than fields, so at least one segment: segments[i + 1] is read
// without a check.
std::string interleave(const std::vector<std::string_view>& segments, const std::vector<std::string>& fields) {
    std::string out(segments[0]);
    for (std::size_t i = 0; i < fields.size(); ++i) out.append(fields[i]).append(segments[i + 1]);
    return out;
}

// Text with repetition inside and across segments, so that the encoders
// would copy across a field if they could.
std::string text(std::size_t n, unsigned seed) {
    std::string s;
    while (s.size() < n) s += "<span class=\"v\">render " + std::to_string(seed++ % 7) + "</span>μs · ";
    // The cut may fall inside a multi-byte character, which does not matter because compression
    // and comparison both go by bytes.
    s.resize(n);
    return s;
}

struct Case {
    const char* name;
    std::vector<std::string> segments;
    std::vector<std::vector<std::string>> field_sets;  // each set decoded in turn
};

// Every set of one case has the same field lengths (the Brotli form is
// keyed by them); the values differ, which a decoder state carried across a
// field would get wrong.
std::vector<Case> cases() {
    // The big text is longer than the 32 KiB that a gzip copy can reach back, and the middle one
    // is far shorter, so copies across a field would be within reach.
    const std::string big = text(40000, 1), mid = text(3000, 3);
    // Lengths are in bytes: the em dash takes three, so it can share a case with 777 and 123.
    return {
        {"one-digit fields", {big, mid, big}, {{"1", "2"}, {"9", "0"}}},
        {"twenty-digit fields",
         {big, mid, big},
         {{"18446744073709551615", "12345678901234567890"}, {"00000000000000000000", "99999999999999999999"}}},
        {"empty field", {big, mid}, {{""}}},
        {"a field at the start", {"", big}, {{"12345"}, {"54321"}}},
        {"a field at the end", {big, ""}, {{"777"}, {"—"}}},
        {"adjacent fields", {big, "", "", mid}, {{"1", "22", "333"}, {"9", "88", "777"}}},
        {"the em dash", {big, mid, big}, {{"—", "5"}, {"123", "6"}}},
        {"no field", {big}, {{}}},
        {"a field that repeats the text around it", {mid, mid, mid}, {{"render", "</spa"}, {"μs ·", "v\">re"}}},
    };
}

TEST(GzipSplice, DecodesToTheTextForEveryCase) {
    for (const Case& c : cases()) {
        // The views borrow the strings of c, which live as long as the loop holds the vector from
        // cases().
        const std::vector<std::string_view> segs(c.segments.begin(), c.segments.end());
        auto splice = GzipSplice::prepare(segs, 9);
        ASSERT_TRUE(splice) << c.name;
        // One prepared splice serves every set in turn, so assemble() must not leave anything of
        // one set behind for the next.
        for (const auto& fields : c.field_sets) {
            auto answer = std::make_unique<SplicedAnswer>();
            const std::vector<std::string_view> f(fields.begin(), fields.end());
            splice->assemble(f, *answer);
            EXPECT_TRUE(gunzip(joined(*answer)) == interleave(segs, fields)) << c.name;
        }
    }
}

TEST(BrotliSplice, DecodesToTheTextForEveryCase) {
    for (int quality : {2, 4, 9, 11}) {
        for (const Case& c : cases()) {
            const std::vector<std::string_view> segs(c.segments.begin(), c.segments.end());
            std::vector<std::size_t> lengths;
            // The first set gives the lengths for all sets of the case.
            for (const auto& f : c.field_sets[0]) lengths.push_back(f.size());
            auto splice = BrotliSplice::prepare(segs, lengths, quality);
            ASSERT_TRUE(splice) << c.name;
            for (const auto& fields : c.field_sets) {
                auto answer = std::make_unique<SplicedAnswer>();
                const std::vector<std::string_view> f(fields.begin(), fields.end());
                splice->assemble(f, *answer);
                EXPECT_TRUE(unbrotli(joined(*answer)) == interleave(segs, fields))
                    << c.name << " at quality " << quality;
            }
        }
    }
}

TEST(BrotliSplice, RefusesFieldsLongerThanItsPlaceholders) {
    const std::vector<std::string_view> segs{"a", "b"};
    // One byte over the limit. The refusal comes from prepare(), before any field value is known.
    const std::vector<std::size_t> too_long{MAX_FIELD_BYTES + 1};
    EXPECT_FALSE(BrotliSplice::prepare(segs, too_long, 4));
}

}  // namespace
}  // namespace velmora::compression
