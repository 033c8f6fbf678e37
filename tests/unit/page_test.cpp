/*
 * Checks the home page from its smallest parts up: HTML escaping, non-breaking separators, the
 * language chosen from the query string, the timing value, the content tables and then whole
 * rendered pages. escape_html appends to a string and bind_separators rewrites one from a given
 * offset, so both can work on a page that is still growing. The Arabic page test takes its
 * expected text from the content table and passes it through bind_separators first.
 */
#include "page/home.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "page/content.hpp"
#include "page/html.hpp"
#include "support/helpers.hpp"

namespace velmora {
namespace {

TEST(EscapeHtml, ReplacesExactlyFourCharacters) {
    // The explicit length 8 in the last case keeps the text after the nul byte, which a conversion
    // from a plain C string would cut off.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"plain", "plain"},
        {"a & b", "a &amp; b"},
        {"<em>x</em>", "&lt;em&gt;x&lt;/em&gt;"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"l'avenir", "l'avenir"},
        {"&&", "&amp;&amp;"},
        {"مهندس <", "مهندس &lt;"},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    for (const auto& [in, want] : cases) {
        // The prefix has to survive: escape_html appends and must not clear what out already
        // holds.
        std::string out = "prefix:";
        escape_html(out, in);
        EXPECT_EQ(out, "prefix:" + want) << in;
    }
}

// A dot between spaces is bound to the words on both sides, from the given
// offset on; other dots and spaces are left alone.
TEST(BindSeparators, BindsEachSpacedDotToTheWordsAroundIt) {
    const std::string nb = "\u00a0";
    const std::string dot = nb + "·" + nb;
    // Offsets count bytes, and the dot takes two. In "a · b · c" the first dot fills bytes 2 and
    // 3, so offset 4 is the space behind it and only the second separator is bound. A dot needs a
    // space on both sides, which is why "a·b ·c· d" stays as it is.
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases{
        {"", 0, ""},
        {"a · b", 0, "a" + dot + "b"},
        {"a · b · c", 0, "a" + dot + "b" + dot + "c"},
        {"a · b · c", 4, "a · b" + dot + "c"},
        {"a·b ·c· d", 0, "a·b ·c· d"},
        {" ·  · ", 0, dot + dot},
        {"N° 01 · 2026 · DZ", 0, "N° 01" + dot + "2026" + dot + "DZ"},
    };
    for (const auto& [in, from, want] : cases) {
        std::string out = in;
        bind_separators(out, from);
        EXPECT_EQ(out, want) << in << " from " << from;
    }
}

// The scan goes sixteen bytes at a time: put every special character at
// every offset around those blocks, in texts long and short, and compare
// with the byte-by-byte definition.
TEST(EscapeHtml, AgreesWithTheDefinitionAtEveryOffset) {
    auto reference = [](std::string_view in) {
        std::string out;
        for (char c : in) {
            if (c == '&') out += "&amp;";
            else if (c == '<') out += "&lt;";
            else if (c == '>') out += "&gt;";
            else if (c == '"') out += "&quot;";
            else out += c;
        }
        return out;
    };
    for (char special : std::string("&<>\"")) {
        for (std::size_t length : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 70u}) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string in(length, 'x');
                in[at] = special;
                // In an odd length the middle index is its own mirror, so there this write
                // replaces the first special character and the text holds just one.
                in[length - 1 - at] = special == '&' ? '"' : '&';  // a second one elsewhere
                std::string out;
                escape_html(out, in);
                ASSERT_EQ(out, reference(in)) << in;
            }
        }
    }
    std::string all;  // every byte value, twice, so high bytes pass through too
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string out;
    escape_html(out, all);
    EXPECT_EQ(out, reference(all));
}

TEST(ChooseLanguage, FollowsTheExactLangValue) {
    using L = Language;
    // Name and value are percent-decoded, so %66r is fr, and must then match exactly: FR, fr-FR
    // and fr with a nul byte behind it all give English. The value runs on past a second equals
    // sign, so lang=fr=x asks for "fr=x". None of these is an error, only a fall back to the
    // default.
    const std::vector<std::tuple<std::optional<std::string_view>, L>> cases{
        {std::nullopt, L::en},
        {"", L::en},
        {"lang=en", L::en},
        {"lang=fr", L::fr},
        {"lang=ar", L::ar},
        {"lang=FR", L::en},
        {"lang=fr-FR", L::en},
        {"lang=de", L::en},
        {"lang=", L::en},
        {"lang", L::en},
        {"lang=%66r", L::fr},
        {"%6Cang=ar", L::ar},
        {"_=1712345678901&lang=fr", L::fr},
        {"lang=ar&_=1", L::ar},
        {"&&lang=ar&&", L::ar},
        {"lang=fr=x", L::en},
        {"lang=+fr", L::en},
        {"lang=f+r", L::en},
        {"lang+=fr", L::en},
        {"Lang=fr", L::en},
        {"lang=fr%00", L::en},
        // Undecodable escapes never equal "fr", "ar" or "lang".
        {"lang=%zzfr", L::en},
        {"lang=fr%", L::en},
        {"lang=%6", L::en},
        {"lan%g=fr", L::en},
        {"lan%g=fr&lang=ar", L::ar},
        {"lang=\xff\xfe", L::en},
        {"lang=\"<>{}|^`", L::en},
    };
    for (const auto& [query, want] : cases) {
        const LanguageChoice c = choose_language(query);
        EXPECT_TRUE(c.error.empty()) << query.value_or("(none)");
        EXPECT_EQ(c.language, want) << query.value_or("(none)");
    }
}

TEST(ChooseLanguage, RejectsARepeatedLang) {
    // Fields are counted by their decoded name, so l%61ng is a second lang. The values play no
    // part: two equal ones, an undecodable one or none at all are refused alike.
    for (std::string_view q :
         {"lang=fr&lang=ar", "lang=fr&lang=fr", "lang&lang", "lang=%zz&l%61ng=en", "_=1&lang=ar&x=2&lang="}) {
        EXPECT_EQ(choose_language(q).error, "duplicate field `lang`") << q;
    }
}

TEST(ChooseLanguage, SurvivesArbitraryBytes) {
    std::string q;
    for (int i = 0; i < 256; ++i) q += static_cast<char>(i);
    // This tail holds the only lang field, so no duplicate may be reported, however the 256 bytes
    // before it are split.
    q += "%%%&=&==&lang=%";
    EXPECT_TRUE(choose_language(q).error.empty());
    const std::string huge(1 << 20, '%');
    EXPECT_EQ(choose_language(huge).language, Language::en);
}

TEST(ServerTiming, MillisecondsWithThreeDecimals) {
    // The input is in microseconds, and the fraction is padded with zeros: 56 gives 0.056. The
    // largest 64-bit value must come out exact, which a double with its 53 bits of precision could
    // not do.
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "render;dur=0.000"},          {56, "render;dur=0.056"},
        {1234, "render;dur=1.234"},       {1000, "render;dur=1.000"},
        {1000000, "render;dur=1000.000"}, {18446744073709551615u, "render;dur=18446744073709551.615"},
    };
    for (const auto& [micros, want] : cases) EXPECT_EQ(server_timing_value(micros), want);
}

TEST(Content, TablesKeepTheirShape) {
    using namespace content;
    for (std::size_t i = 0; i < PORTFOLIO.size(); ++i) EXPECT_EQ(PORTFOLIO[i].featured, i < 3) << i;
    // The layout goes by position. A photo added to PRESS_PHOTOS needs an entry here too, because
    // the loop reads layouts up to that table's size.
    const std::array<std::string_view, 8> layouts{"w-h", "w-v", "w-m", "w-m", "w-s", "w-s", "w-s", "w-s"};
    for (std::size_t i = 0; i < PRESS_PHOTOS.size(); ++i) EXPECT_EQ(PRESS_PHOTOS[i].layout, layouts[i]);
    for (std::size_t i = 0; i < MEDIA_VIDEOS.size(); ++i)
        EXPECT_EQ(MEDIA_VIDEOS[i].short_form, i + 1 == MEDIA_VIDEOS.size()) << i;
    for (std::size_t i = 0; i < TIMELINE.size(); ++i) EXPECT_EQ(TIMELINE[i].has_body(), i != 3 && i != 7) << i;
    // No variant may be missing: there is no fallback between languages.
    for (const PortfolioCard& c : PORTFOLIO)
        for (Language l : ALL_LANGUAGES) {
            EXPECT_FALSE(c.tag[l].empty());
            EXPECT_FALSE(c.description[l].empty());
            EXPECT_FALSE(c.metric[l].empty());
        }
    // The body must be there in all languages or in none, so an entry translated only in part
    // fails.
    for (const TimelineEntry& e : TIMELINE)
        for (Language l : ALL_LANGUAGES) EXPECT_EQ(e.body[l].empty(), !e.has_body());
}

TEST(RenderHomePage, ArabicUsesTheThirdVariant) {
    const std::string ar = test_support::render_home_page(Language::ar, 0);
    EXPECT_EQ(ar.rfind("<!DOCTYPE html><html lang=\"ar\" dir=\"rtl\"><head>", 0), 0u);
    std::string kicker(content::HERO_KICKER[Language::ar]);
    bind_separators(kicker, 0);  // the kicker's dots stay with the word after them
    EXPECT_NE(ar.find(kicker), std::string::npos);
    EXPECT_EQ(ar.find(content::HERO_KICKER[Language::en]), std::string::npos);
    // "SaaS" reads the same in every language but still comes from the Arabic column.
    EXPECT_NE(ar.find("<span class=\"sol-tag\">SaaS</span>"), std::string::npos);
    EXPECT_TRUE(ar.ends_with("</script></body></html>"));
}

TEST(RenderHomePage, FooterBadgeShowsTheFirstPass) {
    // The second argument is the number of microseconds the badge prints, fixed here so that the
    // text is predictable. Zero has to be printed too, not left out.
    const std::string page = test_support::render_home_page(Language::fr, 4321);
    EXPECT_NE(page.find("Rendu en <strong>4321μs</strong>"), std::string::npos);
    const std::string zero = test_support::render_home_page(Language::fr, 0);
    EXPECT_NE(zero.find("Rendu en <strong>0μs</strong>"), std::string::npos);
}

}  // namespace
}  // namespace velmora
