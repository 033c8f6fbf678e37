/*
 * Builds the page from the opening body tag to the closing html tag by appending to one string
 * that the caller owns. write_body sets the section order and passes the language down; the
 * helpers pick that language's entry from the content tables. Text reaches the output in two ways:
 * through escape_html when it is plain, or as it stands when the entry already holds markup such
 * as em or br, so a field's kind must match its writer. Render times arrive as inputs, because the
 * page prints them while it is still being written.
 */
#include "page/render.hpp"

#include <charconv>
#include <string>
#include <string_view>

#include "core/version.hpp"
#include "embedded_text.hpp"
#include "page/content.hpp"
#include "page/figures.hpp"
#include "page/html.hpp"
#include "page/stats.hpp"

namespace velmora {
namespace {

using namespace content;

// Appends plain decimal digits with no grouping: 1234 gives "1234" and 0 gives "0".
void append_number(std::string& out, std::uint64_t n) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so the conversion always fits
    // and ec needs no check. A wider type would need a larger buffer.
    char buf[20];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    // to_chars writes no terminating null, so the copied range has to end at the pointer it
    // returned.
    out.append(buf, end);
}

// The previous render time, or "—" before any request has been timed.
void append_previous_render(std::string& out, std::uint64_t micros) {
    // A measured time of 0 μs cannot be told apart from no time at all, and shows as a dash too.
    if (micros == 0) out += "—";
    else append_number(out, micros);
}

// The given name, then the family name in em: "Given <em>Family</em>".
void append_display_name(std::string& out) {
    // Takes no language, so the masthead and the footer show the same form of the name in every
    // translation.
    escape_html(out, NAME_FIRST_WORD);
    out += " <em>";
    escape_html(out, NAME_SECOND_WORD);
    out += "</em>";
}

// Shared header of the numbered sections: number, eyebrow, heading, sub.
void write_section_header(std::string& out, Language l, const SectionHeader& s) {
    out += "<div class=\"num\">";
    escape_html(out, s.number);
    out += "</div><div class=\"eyebrow\">";
    escape_html(out, s.eyebrow[l]);
    out += "</div><h2>";
    // The heading is appended as markup because the tables put em and br tags in it. The number,
    // eyebrow and sub are escaped, so a tag placed in those would show as text.
    out += s.heading[l];
    out += "</h2>";
    // Sections without a subtitle carry empty strings here; the test keeps an empty paragraph,
    // with its spacing, out of the page.
    if (!s.sub[l].empty()) {
        out += "<p class=\"sub\">";
        escape_html(out, s.sub[l]);
        out += "</p>";
    }
}

// Opens a numbered section; an empty id leaves the attribute out.
void open_section(std::string& out, Language l, std::string_view id, const SectionHeader& s) {
    // Leaves the section element open: the caller appends the content and then the closing section
    // tag itself.
    out += "<section class=\"cine\"";
    if (!id.empty()) {
        // The id goes in unescaped, so it must be free of quotes and ampersands. The callers here
        // pass fixed literals.
        out += " id=\"";
        out += id;
        out += '"';
    }
    out += '>';
    write_section_header(out, l, s);
}

// Works for ordinary and short-form clips alike, since the image path depends on the video id
// alone. The id is appended raw and must need no escaping.
void append_thumbnail(std::string& out, std::string_view video_id) {
    out += VIDEO_THUMB_ORIGIN;
    out += "/vi/";
    out += video_id;
    out += "/hqdefault.jpg";
}

// Link form for short-form clips. write_video uses it for rows flagged short_form, while the
// television and recognition blocks use it unconditionally, so their clip ids must belong to
// short-form videos.
void append_short_link(std::string& out, std::string_view video_id) {
    out += VIDEO_MAIN_ORIGIN;
    out += "/shorts/";
    out += video_id;
}

// A caption fragment as an attribute value: its text without the tags (a
// line break becomes a space), entities kept as written, quotes escaped.
void append_fragment_text(std::string& out, std::string_view fragment) {
    // For "a<br>b" the scan copies a, finds the tag at index 1 and its end at index 4, adds a
    // space and resumes at index 5, giving "a b". Inline tags such as em vanish without a space,
    // so words around them stay joined as written.
    std::size_t i = 0;
    while (i < fragment.size()) {
        const char c = fragment[i];
        if (c == '<') {
            const std::size_t end = fragment.find('>', i);
            // An opening bracket with no closing one drops the rest of the text, so that half a
            // tag cannot reach the attribute.
            if (end == std::string_view::npos) break;
            const std::string_view tag = fragment.substr(i + 1, end - i - 1);
            // The prefix test accepts "br" as well as "br/" and "br /". Closing tags start with a
            // slash and so add nothing.
            if (tag.starts_with("br")) out += ' ';
            i = end + 1;
            continue;
        }
        // A bare double quote would end the attribute early. Ampersands pass unchanged, because
        // escaping them again would turn "&amp;amp;" from an entity into visible text.
        if (c == '"') out += "&quot;";
        else out += c;
        ++i;
    }
}

// ---- rows of the content tables ----------------------------------------------

void write_partner(std::string& out, const Partner& p) {
    // The logo is a file name with its extension, appended raw. The alt and title texts are free
    // wording and get escaped.
    out += "<img src=\"/img/partners/";
    out += p.logo;
    out += "\" alt=\"";
    escape_html(out, p.alt);
    out += "\" title=\"";
    escape_html(out, p.title);
    out += "\">";
}

// Writes the whole card as one link, so nothing inside it may be a link of its own. The host line
// appears twice, over the screenshot and in the call to action.
void write_card(std::string& out, Language l, const PortfolioCard& c) {
    // The featured flag changes two things: the class here and the sizes hint further down. They
    // must agree, since the hint tells the browser how wide the card will be laid out.
    out += c.featured ? "<a class=\"sol-card feat\" href=\"" : "<a class=\"sol-card \" href=\"";
    escape_html(out, c.url);
    // The image field is a bare stem. It is used three times to name a 1400-pixel file and its @2x
    // companion, so both files must exist for each card.
    out += "\"><div class=\"sol-shot\"><img src=\"/img/products/";
    out += c.image;
    out += ".jpg\" srcset=\"/img/products/";
    out += c.image;
    out += ".jpg 1400w, /img/products/";
    out += c.image;
    // Up to 900 pixels of viewport both kinds of card are taken as full width. Above that a
    // featured card is 1400 pixels wide, so a double-density screen wants the 2800w file; an
    // ordinary card is 700 wide, and 700 × 2 = 1400 is covered by the smaller one.
    out += c.featured ? "@2x.jpg 2800w\" sizes=\"(max-width: 900px) 100vw, 1400px\""
                      : "@2x.jpg 2800w\" sizes=\"(max-width: 900px) 100vw, 700px\"";
    // Fixed dimensions let the browser reserve an 8:5 box before the lazy image arrives, so the
    // cards below do not jump.
    out += " width=\"1400\" height=\"875\" alt=\"";
    escape_html(out, c.name);
    out += " — screenshot";
    out += "\" loading=\"lazy\" decoding=\"async\"><div class=\"sol-shot-overlay\"><span class=\"sol-host\">";
    escape_html(out, c.host);
    out += "</span></div></div><div class=\"sol-info\"><div class=\"sol-head\"><span class=\"sol-num\">";
    escape_html(out, c.number);
    out += "</span><span class=\"sol-tag\">";
    escape_html(out, c.tag[l]);
    out += "</span></div><h3>";
    escape_html(out, c.name);
    out += "</h3><p class=\"sol-desc\">";
    escape_html(out, c.description[l]);
    out += "</p><div class=\"sol-metric\"><span class=\"sol-metric-icon\">▲</span><span>";
    // The offset is read before the metric is appended, because bind_separators has to be told
    // where the new text begins. Read afterwards, it would point past the text.
    const std::size_t metric = out.size();
    escape_html(out, c.metric[l]);
    bind_separators(out, metric);
    out += "</span></div><div class=\"sol-cta\"><span>";
    escape_html(out, c.host);
    out += "</span><span class=\"arr\">→</span></div></div></a>";
}

// The caption is used twice from one source: reduced to text for the alt attribute, then with its
// tags for the visible line. Unlike a card's image stem, the photo's path carries its extension
// and may contain a subfolder.
void write_photo(std::string& out, Language l, const PressPhoto& p) {
    out += "<div class=\"ph ";
    out += p.layout;
    out += "\"><img src=\"/img/";
    out += p.image;
    out += "\" alt=\"";
    append_fragment_text(out, p.caption[l]);
    out += "\" loading=\"lazy\"><div class=\"cap\"><div class=\"ev\">";
    out += p.caption[l];
    out += "</div><div class=\"dt\">";
    escape_html(out, p.place_date);
    out += "</div></div></div>";
}

void write_video(std::string& out, Language l, const MediaVideo& v) {
    out += "<a class=\"vid\" href=\"";
    // Short-form clips need the /shorts/ path on the main origin; the others take the short origin
    // followed directly by the id.
    if (v.short_form) {
        append_short_link(out, v.video_id);
    } else {
        out += VIDEO_SHORT_ORIGIN;
        out += '/';
        out += v.video_id;
    }
    out += v.short_form ? "\" target=\"_blank\" rel=\"noopener\"><div class=\"vid-thumb short\"><span class=\"badge\">"
                        : "\" target=\"_blank\" rel=\"noopener\"><div class=\"vid-thumb\"><span class=\"badge\">";
    escape_html(out, v.badge);
    out += "</span><img src=\"";
    append_thumbnail(out, v.video_id);
    // The alt text is empty on purpose of meaning: the title inside the same link already names
    // the video, and repeating it would make a screen reader say it twice.
    out +=
        "\" alt=\"\" loading=\"lazy\"><span class=\"play\" aria-hidden=\"true\"></span></div><div class=\"vid-tag\">";
    escape_html(out, v.tag[l]);
    out += "</div><div class=\"vid-title\">";
    escape_html(out, v.title[l]);
    out += "</div></a>";
}

void write_timeline_entry(std::string& out, Language l, const TimelineEntry& e) {
    out += "<div class=\"tl-item\"><div class=\"tl-date\">";
    escape_html(out, e.date);
    // An h4 by the markup rules, but the entries sit right under the
    // section's h2: assistive technology gets the level they have.
    out += "</div><div class=\"tl-body\"><h4 aria-level=\"3\">";
    // Titles carry em tags and are appended as markup, while the body below is plain text and is
    // escaped.
    out += e.title[l];
    out += "</h4>";
    // has_body takes no language, so an entry has its paragraph in all translations or in none.
    if (e.has_body()) {
        out += "<p>";
        escape_html(out, e.body[l]);
        out += "</p>";
    }
    out += "</div></div>";
}

// ---- sections ----------------------------------------------------------------

void write_masthead(std::string& out, Language l) {
    out += "<header class=\"masthead\"><span class=\"issue\">";
    escape_html(out, ISSUE_MARKER[l]);
    out += "</span><a class=\"mark\" href=\"/\">";
    append_display_name(out);
    out +=
        "</a><div class=\"sparkline-wrap\"><svg id=\"sparkline\" viewBox=\"0 0 80 24\" preserveAspectRatio=\"none\">"
        "<polyline points=\"0,12\" stroke=\"currentColor\" fill=\"none\" stroke-width=\"1.2\" "
        "stroke-linejoin=\"round\" stroke-linecap=\"round\"></polyline></svg>"
        "<span class=\"spark-label\">render · live</span></div>"
        "<button id=\"sound-toggle\" type=\"button\" aria-label=\"Toggle typewriter sound\">[ SOUND OFF ]</button>"
        "<div class=\"lang\">";
    // Each link returns to the root page with its language code in the query. The current language
    // is marked by class only and stays a working link.
    for (Language link : ALL_LANGUAGES) {
        out += "<a href=\"/?lang=";
        out += language_code(link);
        out += link == l ? "\" class=\"cur\">" : "\" class=\"\">";
        // Whatever is neither English nor French is labelled AR, so a language added to
        // ALL_LANGUAGES needs its own branch here.
        out += link == Language::en ? "EN" : link == Language::fr ? "FR" : "AR";
        out += "</a>";
    }
    out += "</div></header>";
}

void write_hero(std::string& out, Language l, std::uint64_t previous_render) {
    out += "<section class=\"hero\"><div class=\"left\"><div class=\"kicker\">";
    // Same pattern as the card metric: remember the start, append the escaped text, then treat
    // only the part from there on.
    const std::size_t kicker = out.size();
    escape_html(out, HERO_KICKER[l]);
    bind_separators(out, kicker);
    out += "</div><h1 id=\"hero-h1\" data-text=\"";
    // The title goes out twice, tags included: escaped in data-text, where a script reading the
    // attribute gets the markup back as a string, and raw as the element's content.
    escape_html(out, HERO_TITLE[l]);
    out += "\">";
    out += HERO_TITLE[l];
    out += "</h1><p class=\"deck\">";
    out += HERO_DECK[l];
    // The click handler sits in a double-quoted attribute, so its script may use single quotes
    // only. The button's _a property holds the current player: if set, a click stops it and resets
    // the label; if not, a new one starts. The changing query string keeps a cached file from
    // being used. Duration is not a number until metadata loads, hence the test before the
    // countdown: 7 seconds with 2.3 played gives ceil(4.7), shown as 0:05. The fixed "0:" limits
    // the clip to under a minute.
    out +=
        "</p><button id=\"hear-founder\" type=\"button\" aria-label=\"Hear founder voice intro\" onclick=\""
        "var b=this,a=b._a;"
        "function r(){b.classList.remove('playing');b.querySelector('.hf-label').textContent='HEAR FOUNDER';"
        "b.querySelector('.hf-time').textContent='0:07';b._a=null;}"
        "if(a){a.pause();a.currentTime=0;r();return;}"
        "a=new Audio('/audio/intro.mp3?_='+Date.now());b._a=a;b.classList.add('playing');"
        "a.onended=r;"
        "a.ontimeupdate=function(){if(a.duration){var s=Math.max(0,Math.ceil(a.duration-a.currentTime));"
        "b.querySelector('.hf-time').textContent='0:'+String(s).padStart(2,'0');}};"
        "a.play().catch(function(e){alert('Audio playback failed: '+e.name+' — '+e.message);"
        "b.classList.remove('playing');b._a=null;});"
        "\"><span class=\"hf-icon\" aria-hidden=\"true\">▶</span><span class=\"hf-label\">HEAR FOUNDER</span>"
        "<span class=\"hf-waves\" aria-hidden=\"true\">";
    for (int i = 0; i < 8; ++i) out += "<span class=\"w\"></span>";
    out += "</span><span class=\"hf-time\" aria-hidden=\"true\">0:07</span></button><div class=\"meta\">";
    // The items with a separator between each two.
    bool first_item = true;
    // Both loops below share first_item through the reference capture, so a separator also falls
    // between the last count and the first fact: three counts and two facts give four separators.
    auto open_item = [&] {
        out += first_item ? "<span><b>" : "<span class=\"sep\" aria-hidden=\"true\">·</span><span><b>";
        first_item = false;
    };
    for (const HeroCount& c : HERO_COUNTS) {
        open_item();
        escape_html(out, c.number);
        out += "</b> ";
        escape_html(out, c.noun[l]);
        out += "</span>";
    }
    for (const HeroFact& f : HERO_FACTS) {
        open_item();
        escape_html(out, f.label);
        out += "</b> ";
        escape_html(out, f.value);
        out += "</span>";
    }
    out +=
        "</div></div><div class=\"right\"><div class=\"console\">"
        "<span class=\"cor tl\"></span><span class=\"cor tr\"></span><span class=\"cor bl\"></span>"
        "<span class=\"cor br\"></span><div class=\"console-bar\"><span class=\"dot\"></span><span class=\"dot\">"
        "</span><span class=\"dot\"></span><span class=\"console-title\">";
    escape_html(out, CONSOLE_TITLE);
    out +=
        "</span><span class=\"console-mode\">[LIVE]</span></div><div class=\"portrait-stack\">"
        "<canvas id=\"rain\"></canvas><img src=\"/img/portrait.jpg\" class=\"layer base\" alt=\"";
    escape_html(out, name_in_script(l));
    out +=
        "\"><img src=\"/img/portrait.jpg\" class=\"layer r\" alt=\"\" aria-hidden=\"true\">"
        "<img src=\"/img/portrait.jpg\" class=\"layer g\" alt=\"\" aria-hidden=\"true\">"
        "<img src=\"/img/portrait.jpg\" class=\"layer b\" alt=\"\" aria-hidden=\"true\">"
        "<div class=\"halftone\"></div><div class=\"scanlines\"></div><div class=\"frame-ticks\"></div></div>"
        "<div class=\"hud\">";
    // Keys pair with HUD_VALUES by index, so the two arrays must have the same length and order. A
    // sixth key without a sixth value would read past the end.
    constexpr std::array<std::string_view, 5> keys{"subject", "discipline", "alma_mater", "company", "base"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        out += "<div class=\"hud-row\"><span class=\"k\">";
        out += keys[i];
        out += "</span><span class=\"v\">";
        escape_html(out, HUD_VALUES[i]);
        out += "</span></div>";
    }
    out +=
        "<div class=\"hud-row\"><span class=\"k\">languages</span><span class=\"v\">ar · fr · en</span></div>"
        "<div class=\"hud-row\"><span class=\"k\">status</span><span class=\"v live\"><span class=\"pulse-dot\">"
        "</span>ACTIVE · <span id=\"local-clock\">—</span></span></div>"
        "<div class=\"hud-row\"><span class=\"k\">render</span><span class=\"v\"><span id=\"render-counter-hud\">";
    append_previous_render(out, previous_render);
    out += "</span>";
    out += "μs · ";
    escape_html(out, HUD_RENDER_LABEL);
    out += "</span></div><div class=\"hud-row\"><span class=\"k\">build</span><span class=\"v\">";
    // Appended without escaping, so the release string must contain nothing special to HTML.
    out += PRODUCT_RELEASE;
    out += "</span></div></div></div></div></section>";
}

void write_partners(std::string& out, Language l) {
    out += "<section class=\"marquee\"><div class=\"marquee-label\">";
    escape_html(out, PARTNERS_LABEL[l]);
    out += "</div><div class=\"marquee-track\">";
    // Twice, so that the strip scrolls without a seam.
    for (int pass = 0; pass < 2; ++pass)
        for (const Partner& p : PARTNERS) write_partner(out, p);
    out += "</div></section>";
}

// The quotation holds span tags and is appended as markup. The signature is the Latin name in each
// language, unlike the television block, which picks the name by script.
void write_quote(std::string& out, Language l, const LocalizedText& quote) {
    out += "<section class=\"pull\"><blockquote>";
    out += quote[l];
    out += "</blockquote><cite>— ";
    escape_html(out, NAME_LATIN);
    out += "</cite></section>";
}

void write_television(std::string& out, Language l) {
    constexpr LocalizedText watch{{"Watch on YouTube", "Voir sur YouTube", "شاهد على YouTube"}};
    // The section is opened by hand because open_section would give it the class cine; only the
    // shared header is reused.
    out += "<section class=\"tv\" id=\"television\">";
    write_section_header(out, l, TELEVISION);
    out += "<div class=\"tv-grid\"><div><div class=\"tv-src\"><span class=\"dot\"></span><span>";
    const std::size_t source = out.size();
    escape_html(out, TV_SOURCE[l]);
    bind_separators(out, source);
    out += "</span></div><blockquote>";
    out += TV_QUOTE[l];
    out += "</blockquote><cite><b>";
    escape_html(out, name_in_script(l));
    out += "</b><br><span>";
    escape_html(out, TV_ROLE[l]);
    out += "</span></cite><br><a class=\"tv-watch\" href=\"";
    append_short_link(out, TV_CLIP_ID);
    out += "\" target=\"_blank\" rel=\"noopener\"><span>";
    escape_html(out, watch[l]);
    out += "</span><span> ↗</span></a></div><a class=\"tv-vid\" href=\"";
    // The picture repeats the text link's target, and its aria-label gives this second link a name
    // of its own.
    append_short_link(out, TV_CLIP_ID);
    out += "\" target=\"_blank\" rel=\"noopener\" aria-label=\"";
    escape_html(out, TV_CLIP_LABEL);
    out += "\"><img src=\"";
    append_thumbnail(out, TV_CLIP_ID);
    out += "\" alt=\"";
    escape_html(out, TV_CLIP_ALT);
    out += "\"><span class=\"play\" aria-hidden=\"true\"></span></a></div></section>";
}

void write_media(std::string& out, Language l) {
    // The recognition block comes first, with its own clip and texts; the grid below it is filled
    // from MEDIA_VIDEOS in table order.
    open_section(out, l, "media", MEDIA);
    out += "<div class=\"rec\"><a class=\"rec-vid\" href=\"";
    append_short_link(out, RECOGNITION_CLIP_ID);
    out += "\" target=\"_blank\" rel=\"noopener\" aria-label=\"Recognition video\"><img src=\"";
    append_thumbnail(out, RECOGNITION_CLIP_ID);
    out += "\" alt=\"";
    escape_html(out, RECOGNITION_CLIP_ALT);
    out += "\"><span class=\"play\" aria-hidden=\"true\"></span></a><div class=\"rec-body\"><div class=\"lab\">";
    escape_html(out, RECOGNITION_LABEL[l]);
    out += "</div><h3>";
    out += RECOGNITION_HEADING[l];
    out += "</h3><p>";
    escape_html(out, RECOGNITION_TEXT[l]);
    out += "</p></div></div><div class=\"media-h\">";
    escape_html(out, MEDIA_HEADING[l]);
    out += "</div><div class=\"media-grid\">";
    for (const MediaVideo& v : MEDIA_VIDEOS) write_video(out, l, v);
    out += "</div></section>";
}

// The whole article teaser is a single link, so its source, headline, summary and read line must
// stay free of links.
void write_writing(std::string& out, Language l) {
    open_section(out, l, "writing", WRITING);
    out += "<div class=\"writes\"><a class=\"write\" href=\"";
    escape_html(out, ARTICLE_URL);
    out += "\" target=\"_blank\" rel=\"noopener\"><div class=\"src\">";
    escape_html(out, ARTICLE_SOURCE[l]);
    out += "</div><h3>";
    escape_html(out, ARTICLE_HEADLINE[l]);
    out += "</h3><p>";
    escape_html(out, ARTICLE_SUMMARY[l]);
    out += "</p><div class=\"read\">";
    escape_html(out, ARTICLE_READ[l]);
    out += "</div></a></div></section>";
}

void write_download(std::string& out, Language l) {
    constexpr LocalizedText binary{{"Linux x86-64 binary", "Binaire Linux x86-64", "ملفّ تنفيذي لـ Linux x86-64"}};
    constexpr LocalizedText source{{"View source on GitHub", "Voir la source sur GitHub", "اطّلع على المصدر"}};
    open_section(out, l, "download", DOWNLOAD);
    out += "<div class=\"dl-row\"><a class=\"dl-btn\" href=\"/download/";
    // The program name serves as the last path segment, the suggested file name and the visible
    // label. It is appended raw, so it must suit all three places unescaped.
    out += PROGRAM_NAME;
    out += "\" download=\"";
    out += PROGRAM_NAME;
    out += "\"><span class=\"dl-icon\">⬇</span><span class=\"dl-text\"><span class=\"dl-title\">";
    escape_html(out, binary[l]);
    out += "</span><span class=\"dl-meta\">";
    out += PROGRAM_NAME;
    out += " · v";
    out += SERVER_VERSION;
    // The size is fixed text and is not measured. The last PORTFOLIO card states it too, in three
    // languages, so a new figure has to be entered in both files.
    out += " · ~8.8 MB · AGPL-3.0</span></span></a><a class=\"dl-btn alt\" href=\"";
    escape_html(out, SOURCE_REPOSITORY);
    out +=
        "\" target=\"_blank\" rel=\"noopener\"><span class=\"dl-icon\">{ }</span><span class=\"dl-text\">"
        "<span class=\"dl-title\">";
    escape_html(out, source[l]);
    out += "</span><span class=\"dl-meta\">";
    escape_html(out, SOURCE_REPOSITORY_LABEL);
    out += "</span></span></a></div></section>";
}

void write_contact(std::string& out, Language l) {
    // The section number continues the N° 01 to N° 08 of the header tables, but lives here.
    // Inserting a section means renumbering this label as well.
    constexpr LocalizedText label{{"N° 09 · Contact", "N° 09 · Contact", "N° 09 · للتواصل"}};
    out += "<section class=\"contact\" id=\"contact\"><div class=\"num\">";
    escape_html(out, label[l]);
    out += "</div><h2>";
    out += CONTACT_HEADING[l];
    out += "</h2><div class=\"em\"><a href=\"mailto:";
    escape_html(out, EMAIL);
    out += "\">";
    escape_html(out, EMAIL);
    out += "</a><span class=\"sep\">·</span><a href=\"tel:";
    // The link takes the dialling form and the text the display form. The ltr direction keeps the
    // groups of digits in order on the Arabic page.
    escape_html(out, PHONE_DIAL);
    out += "\" dir=\"ltr\">";
    escape_html(out, PHONE_DISPLAY);
    out += "</a></div><div class=\"profiles\">";
    for (const ProfileLink& p : PROFILE_LINKS) {
        out += "<a class=\"profile\" href=\"";
        escape_html(out, p.url);
        out += "\">";
        escape_html(out, p.label);
        out += "</a>";
    }
    out += "</div></section>";
}

void write_footer(std::string& out, Language l, std::uint64_t first_pass_micros) {
    constexpr LocalizedText rendered{{"Rendered in", "Rendu en", "تمّ التوليد في"}};
    out += "<footer><div class=\"sig\">";
    append_display_name(out);
    out += "<small>";
    escape_html(out, NAME_ARABIC);
    out += "</small></div><div class=\"colofon\">";
    escape_html(out, REGISTRATION_LINE);
    out +=
        "<br><a href=\"/.well-known/security.txt\">security.txt</a> · <a href=\"/llms.txt\">llms.txt</a> · "
        "<a href=\"/schemas/entity.jsonld\">entity</a> · <a href=\"/sitemap.xml\">sitemap</a><br>"
        "<div class=\"badge\">";
    escape_html(out, rendered[l]);
    out += " <strong>";
    // Unlike the previous render time, zero is printed as a digit here and not as a dash. The
    // figure must be known before this line is written, so it cannot include the time of this
    // write.
    append_number(out, first_pass_micros);
    out += "μs</strong> · <a href=\"";
    escape_html(out, SOURCE_REPOSITORY);
    out += "\" target=\"_blank\" rel=\"noopener\">";
    escape_html(out, FOOTER_ENGINE_LABEL);
    out += "</a></div></div></footer>";
}

}  // namespace

// Appends to what out already holds, so the doctype and head must be there before the call. The
// calls below are the page order, and the N° numbers in the tables follow it; moving a section
// means renumbering.
void write_body(std::string& out, Language l, const PageInputs& inputs) {
    const std::uint64_t previous_render = inputs.previous_render;

    out += "<body lang=\"";
    out += language_code(l);
    out +=
        "\"><div id=\"boot\"><div class=\"boot-wrap\" dir=\"ltr\"><div class=\"boot-head\"><span "
        "class=\"boot-cursor\">█</span>"
        "<span>velmora-quorix-srv · cold boot · ";
    out += SERVER_VERSION;
    out +=
        "</span></div><div id=\"boot-out\"></div><button id=\"boot-skip\">skip ▸</button></div></div>"
        "<div class=\"progress\"></div>";
    write_masthead(out, l);
    write_hero(out, l, previous_render);
    write_partners(out, l);
    out += "<section class=\"infra\"><div class=\"infra-head\"><span class=\"live-pulse\"></span><span>";
    escape_html(out, INFRA_LINE[l]);
    out += "</span></div><div id=\"infra-status\"></div></section>";
    write_figures_section(out, l, inputs.stats, previous_render);

    open_section(out, l, "story", STORY);
    out += "<div class=\"editorial\">";
    for (const LocalizedText& p : STORY_PARAGRAPHS) {
        out += "<p>";
        // The paragraphs contain strong and em tags, so they go out as markup; an ampersand in the
        // table must be written as an entity.
        out += p[l];
        out += "</p>";
    }
    out += "</div></section>";
    write_quote(out, l, FIRST_QUOTE);

    open_section(out, l, "solutions", PORTFOLIO_HEADER);
    out += "<div class=\"sols\">";
    for (const PortfolioCard& c : PORTFOLIO) write_card(out, l, c);
    out += "</div></section>";

    write_television(out, l);

    open_section(out, l, "press", PRESS);
    out += "<div class=\"wall\">";
    for (const PressPhoto& p : PRESS_PHOTOS) write_photo(out, l, p);
    out += "</div></section>";

    write_media(out, l);
    write_quote(out, l, SECOND_QUOTE);

    // The empty id makes open_section leave the attribute out, so this section has no anchor to
    // link to.
    open_section(out, l, "", CHRONOLOGY);
    out += "<div class=\"tl\">";
    for (const TimelineEntry& e : TIMELINE) write_timeline_entry(out, l, e);
    out += "</div></section>";

    write_writing(out, l);
    write_download(out, l);
    write_contact(out, l);
    write_footer(out, l, inputs.first_pass_micros);
    // The script stands last so that the elements above it exist when it runs. It is pasted in
    // unescaped, so its source must not contain a closing script tag, which would end it early.
    out += "<script>";
    out += embedded::script_js();
    out += "</script></body></html>";
}

}  // namespace velmora
