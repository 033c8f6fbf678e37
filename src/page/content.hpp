// Everything the home page says about its owner: the site profile and the
// content tables, every language side by side. The owner's facts (names,
// contacts, the city, the company and its numbers and hosts, the origins,
// the partners, the certificate platform, profile links) come from the
// facts file, owner.json, through the header the build writes from it; the
// tables in content.cpp hold the owner's own writing around them. README's
// "Making the site yours" lists every place a new owner edits.
//
// Each text is either plain (written through escape_html) or a markup
// fragment (trusted inline HTML: em, strong, br, span.high; written raw).
// The comment on each field says which. A single text (std::string_view) is
// the same in every language; a LocalizedText has one variant per language.
//
// Arabic texts isolate a Latin run whose neighbours would otherwise reorder
// it (a title in guillemets, a name before a figure) between U+2068 FIRST
// STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE, so that every language
// keeps the same elements.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "owner/facts.hpp"
#include "page/html.hpp"

namespace velmora::content {

// ---- site profile --------------------------------------------------------

// Scheme and host, no trailing slash.
inline constexpr std::string_view ORIGIN = owner::ORIGINS_SITE;
inline constexpr std::string_view COMPANY_ORIGIN = owner::ORIGINS_COMPANY;

// The display name is written "first <em>second</em>" where the page marks it.
inline constexpr std::string_view NAME_FIRST_WORD = owner::PERSON_GIVEN_NAME;
inline constexpr std::string_view NAME_SECOND_WORD = owner::PERSON_FAMILY_NAME;
inline constexpr std::string_view NAME_LATIN = owner::PERSON_NAME;
inline constexpr std::string_view NAME_ARABIC = owner::PERSON_NAME_ARABIC;
inline constexpr std::string_view NAME_CAPITALS = owner::PERSON_NAME_CAPITALS;
inline constexpr std::string_view GIVEN_NAME = owner::PERSON_GIVEN_NAME;
inline constexpr std::string_view FAMILY_NAME = owner::PERSON_FAMILY_NAME;

// The owner's name in the script of the page language.
inline constexpr std::string_view name_in_script(Language l) {
    return l == Language::ar ? NAME_ARABIC : NAME_LATIN;
}

// Plain, single.
extern const std::string_view REGISTRATION_LINE;
inline constexpr std::string_view EMAIL = owner::CONTACT_EMAIL;
inline constexpr std::string_view PHONE_DISPLAY = owner::CONTACT_PHONE;
inline constexpr std::string_view PHONE_DIAL = owner::CONTACT_PHONE_DIAL;

struct ProfileLink {
    std::string_view label;  // plain
    std::string_view url;
};
extern const std::array<ProfileLink, 5> PROFILE_LINKS;

inline constexpr std::string_view SOURCE_REPOSITORY = owner::LINKS_SOURCE_REPOSITORY;
inline constexpr std::string_view SOURCE_REPOSITORY_LABEL = owner::LINKS_SOURCE_REPOSITORY_PATH;

// The video host: short links, the main site (short-form clips) and
// thumbnails. Kept on reserved names so that the invented identifiers
// below can never point at somebody's real video.
inline constexpr std::string_view VIDEO_SHORT_ORIGIN = "https://youtu.example";
inline constexpr std::string_view VIDEO_MAIN_ORIGIN = "https://www.youtube.example";
inline constexpr std::string_view VIDEO_THUMB_ORIGIN = "https://i.ytimg.example";

// The certificate platform whose live figures the page shows.
extern const std::string_view CERTIFICATE_PLATFORM;
// The note under the render-time tile: the page comes from one compiled
// executable.
extern const LocalizedText RENDER_NOTE;

// ---- content tables --------------------------------------------------------

struct Partner {
    std::string_view logo;   // file name under /img/partners/
    std::string_view alt;    // plain
    std::string_view title;  // plain, shown on hover
};

struct PortfolioCard {
    bool featured;
    std::string_view url;
    std::string_view image;     // stem under /img/products/ (stem.jpg, stem@2x.jpg)
    std::string_view name;      // plain
    std::string_view host;      // plain
    std::string_view number;    // plain, single: "N° 01 · Flagship"
    LocalizedText tag;          // plain
    LocalizedText description;  // plain
    LocalizedText metric;       // plain
};

struct PressPhoto {
    std::string_view layout;      // w-h, w-v, w-m or w-s
    std::string_view image;       // path under /img/
    LocalizedText caption;        // fragment
    std::string_view place_date;  // plain, single
};

struct MediaVideo {
    std::string_view video_id;
    bool short_form;
    std::string_view badge;  // plain
    LocalizedText tag;       // plain
    LocalizedText title;     // plain
};

struct TimelineEntry {
    std::string_view date;  // plain
    LocalizedText title;    // fragment
    LocalizedText body;     // plain; all three empty when the row has no body
    bool has_body() const { return !body.variants[0].empty(); }
};

extern const std::array<Partner, 7> PARTNERS;
extern const std::array<PortfolioCard, 10> PORTFOLIO;  // first three featured
extern const std::array<PressPhoto, 8> PRESS_PHOTOS;   // w-h, w-v, w-m ×2, w-s ×4
extern const std::array<MediaVideo, 11> MEDIA_VIDEOS;  // the last is short-form
extern const std::array<TimelineEntry, 10> TIMELINE;   // oldest first

// ---- page texts --------------------------------------------------------------

// Head.
extern const LocalizedText TITLE_TAGLINE;  // plain
extern const LocalizedText DESCRIPTION;    // plain

// Masthead and strips.
extern const LocalizedText ISSUE_MARKER;    // plain
extern const LocalizedText PARTNERS_LABEL;  // plain
extern const LocalizedText INFRA_LINE;      // plain

// Hero.
extern const LocalizedText HERO_KICKER;  // plain
extern const LocalizedText HERO_TITLE;   // fragment with em
extern const LocalizedText HERO_DECK;    // fragment with strong
struct HeroCount {
    std::string_view number;  // plain
    LocalizedText noun;       // plain
};
extern const std::array<HeroCount, 3> HERO_COUNTS;  // platforms, languages, open repositories
struct HeroFact {
    std::string_view label;  // plain, single
    std::string_view value;  // plain
};
extern const std::array<HeroFact, 2> HERO_FACTS;
extern const std::string_view CONSOLE_TITLE;  // plain
// HUD values, plain, single, in row order: subject, discipline, alma_mater, company, base.
extern const std::array<std::string_view, 5> HUD_VALUES;
extern const std::string_view HUD_RENDER_LABEL;  // plain, single: the kind of executable

// A numbered section's header. `sub` is empty where the section has none.
struct SectionHeader {
    std::string_view number;  // plain, single: "N° 01"
    LocalizedText eyebrow;    // plain
    LocalizedText heading;    // fragment
    LocalizedText sub;        // plain
};
extern const SectionHeader STORY;
extern const SectionHeader PORTFOLIO_HEADER;
extern const SectionHeader TELEVISION;
extern const SectionHeader PRESS;
extern const SectionHeader MEDIA;
extern const SectionHeader CHRONOLOGY;
extern const SectionHeader WRITING;
extern const SectionHeader DOWNLOAD;

extern const std::array<LocalizedText, 3> STORY_PARAGRAPHS;  // fragments
extern const LocalizedText FIRST_QUOTE;                      // fragment with one span.high
extern const LocalizedText SECOND_QUOTE;                     // fragment with one span.high

// Television.
extern const LocalizedText TV_SOURCE;  // plain
extern const LocalizedText TV_QUOTE;   // fragment with one span.high
extern const LocalizedText TV_ROLE;    // plain
extern const std::string_view TV_CLIP_ID;
extern const std::string_view TV_CLIP_LABEL;  // plain, single: aria-label of the thumbnail link
extern const std::string_view TV_CLIP_ALT;    // plain, single

// Media library.
extern const std::string_view RECOGNITION_CLIP_ID;
extern const std::string_view RECOGNITION_CLIP_ALT;  // plain, single
extern const LocalizedText RECOGNITION_LABEL;        // plain
extern const LocalizedText RECOGNITION_HEADING;      // fragment with em
extern const LocalizedText RECOGNITION_TEXT;         // plain
extern const LocalizedText MEDIA_HEADING;            // plain

// Writing.
extern const std::string_view ARTICLE_URL;
extern const LocalizedText ARTICLE_SOURCE;    // plain
extern const LocalizedText ARTICLE_HEADLINE;  // plain
extern const LocalizedText ARTICLE_SUMMARY;   // plain
extern const LocalizedText ARTICLE_READ;      // plain, ends with an arrow in reading direction

// Contact and footer.
extern const LocalizedText CONTACT_HEADING;         // fragment with em
extern const std::string_view FOOTER_ENGINE_LABEL;  // plain: language, framework, template engine

// ---- structured data -----------------------------------------------------------

// The nine JSON-LD documents of the page head, the same in every language.
std::vector<nlohmann::json> structured_data();

}  // namespace velmora::content
