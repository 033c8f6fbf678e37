/*
 * Appends the opening of the document and its whole head in one forward pass, alternating literal
 * markup with values for the requested language. The title and the description are each written
 * twice, for the browser and for Open Graph, from the same source. Content text goes through
 * escape_html, while the origin, the language codes, the stylesheet and the JSON-LD go in as they
 * are. The JSON-LD is serialized by the first call and reused by later ones.
 */
#include "page/render.hpp"

#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "embedded_text.hpp"
#include "page/content.hpp"
#include "page/html.hpp"

namespace velmora {

namespace {

constexpr std::string_view FONT_CSS_ORIGIN = "https://fonts.googleapis.com";
constexpr std::string_view FONT_FILE_ORIGIN = "https://fonts.gstatic.com";

// The nine JSON-LD blocks as whole script elements, serialized once: they
// are the same in every language. nlohmann keeps object keys in a std::map,
// so every level comes out in byte order; dump() writes "/" unescaped and,
// with ensure_ascii off, UTF-8 raw.
const std::string& structured_data_markup() {
    // A local static is initialized once even if several threads arrive together: the others wait
    // for the first. Should the lambda throw, the next call tries again.
    static const std::string markup = [] {
        std::string out;
        for (const nlohmann::json& block : content::structured_data()) {
            out += "<script type=\"application/ld+json\">";
            // An indent of -1 puts each block on one line, and the strict handler throws on
            // invalid UTF-8 instead of replacing or dropping bytes.
            out += block.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
            out += "</script>";
        }
        return out;
    }();
    return markup;
}

// Owner's name in the page's script, " — ", the tagline.
void write_title(std::string& out, Language l) {
    // Written both as element text and inside a quoted attribute; escape_html suits both because
    // it replaces the double quote too.
    escape_html(out, content::name_in_script(l));
    out += " — ";
    escape_html(out, content::TITLE_TAGLINE[l]);
}

}  // namespace

void write_head(std::string& out, Language l) {
    // The paths appended to it begin with a slash, so the origin must end without one.
    const std::string_view origin = content::ORIGIN;
    out += "<!DOCTYPE html><html lang=\"";
    out += language_code(l);
    out += "\" dir=\"";
    out += text_direction(l);
    out +=
        "\"><head><meta charset=\"UTF-8\">"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1,viewport-fit=cover\"><title>";
    write_title(out, l);
    out += "</title><meta name=\"description\" content=\"";
    escape_html(out, content::DESCRIPTION[l]);
    out += "\"><meta name=\"robots\" content=\"index,follow,max-image-preview:large\"><link rel=\"canonical\" href=\"";
    out += origin;
    // English and x-default both point at the bare root, because choose_language gives English
    // when there is no `lang`.
    out += "/\"><link rel=\"alternate\" hreflang=\"en\" href=\"";
    out += origin;
    out += "/\"><link rel=\"alternate\" hreflang=\"fr\" href=\"";
    out += origin;
    out += "/?lang=fr\"><link rel=\"alternate\" hreflang=\"ar\" href=\"";
    out += origin;
    out += "/?lang=ar\"><link rel=\"alternate\" hreflang=\"x-default\" href=\"";
    out += origin;
    out += "/\"><meta property=\"og:type\" content=\"profile\"><meta property=\"og:title\" content=\"";
    write_title(out, l);
    out += "\"><meta property=\"og:description\" content=\"";
    escape_html(out, content::DESCRIPTION[l]);
    out += "\"><meta property=\"og:image\" content=\"";
    out += origin;
    out += "/img/portrait.jpg\"><meta property=\"og:url\" content=\"";
    out += origin;
    out += "/\"><meta property=\"og:site_name\" content=\"";
    escape_html(out, content::NAME_LATIN);
    out += "\"><meta property=\"og:locale\" content=\"";
    out += og_locale(l);
    out += "\"><meta property=\"profile:first_name\" content=\"";
    escape_html(out, content::GIVEN_NAME);
    out += "\"><meta property=\"profile:last_name\" content=\"";
    escape_html(out, content::FAMILY_NAME);
    out += "\"><meta name=\"twitter:card\" content=\"summary_large_image\"><meta name=\"twitter:image\" content=\"";
    out += origin;
    out +=
        "/img/portrait.jpg\"><meta name=\"theme-color\" content=\"#000000\">"
        "<link rel=\"icon\" href=\"/favicon.svg\"><link rel=\"apple-touch-icon\" href=\"/img/portrait.jpg\">"
        "<link rel=\"preconnect\" href=\"";
    out += FONT_CSS_ORIGIN;
    out += "\"><link rel=\"preconnect\" href=\"";
    out += FONT_FILE_ORIGIN;
    // Browsers fetch fonts in anonymous CORS mode, so this preconnect needs crossorigin for its
    // connection to be reused; the stylesheet is an ordinary request and its preconnect goes
    // without.
    out += "\" crossorigin><link rel=\"stylesheet\" href=\"";
    out += FONT_CSS_ORIGIN;
    // The ampersands are already written as entities, since this literal does not pass through
    // escape_html.
    out +=
        "/css2?family=Fraunces:ital,opsz,wght@0,9..144,300;0,9..144,400;0,9..144,500;1,9..144,300;1,9..144,400"
        "&amp;family=Inter:wght@300;400;500;600&amp;family=Cairo:wght@300;400;500;600;700;800"
        "&amp;family=JetBrains+Mono:wght@400;500;600&amp;display=swap\"><style>";
    // Browsers do not decode entities inside a style element, so escaping here would break
    // selectors that use ">".
    out += embedded::styles_css();
    out += "</style>";
    out += structured_data_markup();
    out += "</head>";
}

}  // namespace velmora
