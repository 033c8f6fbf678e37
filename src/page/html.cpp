#include "page/html.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {
namespace {

constexpr bool needs_entity(char c) {
    return c == '&' || c == '<' || c == '>' || c == '"';
}

// Index of the first byte at or after `from` that needs an entity, or the
// size. Most of the page's text has none, so the scan is what a render pass
// spends its time on: sixteen bytes per step where the CPU allows.
std::size_t next_special(std::string_view text, std::size_t from) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i quot = _mm_set1_epi8('"');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, quot)));
        if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < n; ++i)
        if (needs_entity(p[i])) return i;
    return n;
}

std::string_view entity(char c) {
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return "&quot;";
    }
}

}  // namespace

void escape_html(std::string& out, std::string_view text) {
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = next_special(text, 0); i < text.size(); i = next_special(text, run)) {
        out.append(text.data() + run, i - run).append(entity(text[i]));
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

void bind_separators(std::string& out, std::size_t from) {
    static constexpr std::string_view separator = " \u00b7 ";
    static constexpr std::string_view bound = "\u00a0\u00b7\u00a0";
    for (std::size_t at = out.find(separator, from); at != std::string::npos;
         at = out.find(separator, at + bound.size())) {
        out.replace(at, separator.size(), bound);
    }
}

}  // namespace velmora
