/*
 * Appends the figures block to the caller's buffer, each tile being built in steps that leave its
 * markup open in between. write_figure_tile stops inside the note element, so its caller appends
 * the note and must then call close_tile. The render tile is written whether or not there are
 * statistics, and calls open_figure and open_note itself because its number needs markup of its
 * own. Captions, notes and numbers go through escape_html, while the literal markup is appended
 * raw.
 */
#include "page/figures.hpp"

#include <string>
#include <string_view>

#include "page/content.hpp"
#include "page/html.hpp"

namespace velmora {

namespace {

// Variants are picked by position, so they must stay in Language order: English, French, Arabic.
constexpr LocalizedText LABEL{{"By the numbers", "En chiffres", "بالأرقام"}};

constexpr LocalizedText CERTIFICATES_CAPTION{{"Certificates issued", "Certificats émis", "شهادة مُصدَرة"}};
// The platform's name goes between the lead and the full stop.
constexpr LocalizedText CERTIFICATES_NOTE_LEAD{{
    "Tamper-proof · QR-verifiable · ",
    "Inviolables · vérifiables QR · ",
    "محميّة · قابلة للتحقّق · ",
}};

constexpr LocalizedText HOLDERS_CAPTION{{"Credential holders", "Titulaires", "حامل شهادة"}};
constexpr LocalizedText HOLDERS_NOTE_LEAD{{"Registered on ", "Inscrits sur ", "مسجَّلون على "}};

constexpr LocalizedText HUMAN_CAPTION{{"Human verifications", "Vérifications humaines", "تحقّق بشريّ"}};
// The bot share goes between the lead and the tail.
constexpr LocalizedText HUMAN_NOTE_LEAD{{"Crawlers excluded — ", "Robots exclus — ", "بلا روبوتات — "}};
// Each variant begins with the percent sign, so the number before it is written bare: 40 gives
// "40% of raw hits were bots."
constexpr LocalizedText HUMAN_NOTE_TAIL{{
    "% of raw hits were bots.",
    "% des requêtes brutes.",
    // "Crawlers" as programs that crawl: the bare plural reads "reptiles".
    "% من الطلبات الخام كانت برامج زحف.",
}};

constexpr LocalizedText RENDER_CAPTION{{"Per-request render", "Rendu par requête", "تَوليد لكلّ طلب"}};

// A tile is <div class="stat"><div class="n">figure</div><div class="l"><b>caption</b>note</div></div>.
void open_figure(std::string& out) {
    out.append(R"(<div class="stat"><div class="n">)");
}

// Ends the number's element first, so open_figure must have run; the label element stays open for
// the note.
void open_note(std::string& out, std::string_view caption) {
    out.append(R"(</div><div class="l"><b>)");
    escape_html(out, caption);
    out.append("</b>");
}

void close_tile(std::string& out) {
    out.append("</div></div>");
}

// The figures read the same in every language: ASCII digits grouped by commas.
void write_figure_tile(std::string& out, std::uint64_t figure, std::string_view caption) {
    open_figure(out);
    escape_html(out, format_thousands(figure));
    open_note(out, caption);
}

}  // namespace

void write_figures_section(std::string& out, Language lang, const std::optional<Stats>& stats,
                           std::uint64_t last_render_micros) {
    out.append(R"(<section class="stats"><div class="stats-label">)");
    escape_html(out, LABEL[lang]);
    out.append(R"(</div><div class="stats-grid">)");

    if (stats) {
        write_figure_tile(out, stats->certificates, CERTIFICATES_CAPTION[lang]);
        escape_html(out, CERTIFICATES_NOTE_LEAD[lang]);
        escape_html(out, content::CERTIFICATE_PLATFORM);
        escape_html(out, ".");
        close_tile(out);

        write_figure_tile(out, stats->holders, HOLDERS_CAPTION[lang]);
        escape_html(out, HOLDERS_NOTE_LEAD[lang]);
        escape_html(out, content::CERTIFICATE_PLATFORM);
        escape_html(out, ".");
        close_tile(out);

        write_figure_tile(out, stats->verifications_human, HUMAN_CAPTION[lang]);
        escape_html(out, HUMAN_NOTE_LEAD[lang]);
        escape_html(out, std::to_string(bot_share_percent(stats->verifications_human, stats->verifications_raw)));
        escape_html(out, HUMAN_NOTE_TAIL[lang]);
        close_tile(out);
    }

    open_figure(out);
    // The element with this id holds just the number or the dash; the unit stays outside it.
    out.append(R"(<span id="render-counter">)");
    if (last_render_micros == 0) {
        escape_html(out, "—");  // nothing timed yet
    } else {
        // Digits without grouping, the form PageTemplate::answer prints; PageTemplate::build
        // compares its page with render_page's and returns null if they differ.
        escape_html(out, std::to_string(last_render_micros));
    }
    out.append("</span><sup>");
    escape_html(out, "μs");
    out.append("</sup>");
    open_note(out, RENDER_CAPTION[lang]);
    escape_html(out, content::RENDER_NOTE[lang]);
    close_tile(out);

    out.append("</div></section>");
}

}  // namespace velmora
