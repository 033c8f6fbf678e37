"""The home page over HTTP: language choice, headers, and the document's
structure checked by parsing what the real binary sends."""
import json
import re
from html.parser import HTMLParser

import pytest

from conftest import ASSETS, DOCUMENTS, ROOT, asset_bytes, curl, header_values
import owner_texts

LANGS = ["en", "fr", "ar"]


class Page(HTMLParser):
    """Collects every start tag with its attributes, the text of raw-text
    elements, and the text outside them."""

    def __init__(self, text):
        super().__init__(convert_charrefs=False)
        self.tags = []  # (tag, attrs dict)
        self.raw = []  # (tag, text) for style and script
        self.outside = []  # text and markup outside style and script
        self._open_raw = None
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))
        if tag in ("style", "script"):
            self._open_raw = (tag, [])

    def handle_endtag(self, tag):
        if self._open_raw and tag == self._open_raw[0]:
            self.raw.append((tag, "".join(self._open_raw[1])))
            self._open_raw = None

    def handle_data(self, data):
        (self._open_raw[1] if self._open_raw else self.outside).append(data)

    def find(self, tag, **attrs):
        return [a for t, a in self.tags if t == tag and all(a.get(k) == v for k, v in attrs.items())]


PROTOCOLS = [pytest.param(False, id="h1"), pytest.param(True, id="h2")]


def get(server, query="", *args, http2=False):
    return curl(server.base + "/" + query, *args, http2=http2)


@pytest.fixture(scope="module")
def pages(server):
    out = {}
    for lang in LANGS:
        status, headers, body = get(server, f"?lang={lang}")
        assert status == 200
        out[lang] = body.decode("utf-8")
    return out


@pytest.mark.parametrize("query,args,lang", [
    ("", (), "en"),
    ("?lang=en", (), "en"),
    ("?lang=fr", (), "fr"),
    ("?lang=ar", (), "ar"),
    ("?lang=FR", (), "en"),
    ("?lang=fr-FR", (), "en"),
    ("?lang=de", (), "en"),
    ("?lang=", (), "en"),
    ("?lang=%66r", (), "fr"),
    ("?_=1712345678901&lang=fr", (), "fr"),
    ("?lang=%zzar", (), "en"),
    ("?lang=ar%", (), "en"),
    ("?%%%&lang=ar&%", (), "ar"),
    ("?lang=%C3%28", (), "en"),
    ("", ("-H", "Accept-Language: fr-FR,fr;q=0.9"), "en"),
])
@pytest.mark.parametrize("http2", PROTOCOLS)
def test_language_selection(server, query, args, lang, http2):
    status, _, body = get(server, query, *args, http2=http2)
    assert status == 200
    direction = "rtl" if lang == "ar" else "ltr"
    assert body.startswith(f'<!DOCTYPE html><html lang="{lang}" dir="{direction}"><head>'.encode())
    assert f'<body lang="{lang}">'.encode() in body


@pytest.mark.parametrize("http2", [False, True])
@pytest.mark.parametrize("query", ["?lang=fr&lang=ar", "?lang=en&x=1&lang=en", "?lang&lang"])
def test_repeated_lang_is_rejected(server, query, http2):
    status, headers, body = curl(server.base + "/" + query, http2=http2)
    assert status == 400
    assert header_values(headers, "content-type") == ["text/plain; charset=utf-8"]
    assert body == b"Failed to deserialize query string: duplicate field `lang`"
    assert not header_values(headers, "server-timing")


@pytest.mark.parametrize("http2", PROTOCOLS)
def test_response_headers_in_order(server, http2):
    status, headers, body = get(server, "?lang=ar", http2=http2)
    assert status == 200
    names = [n for n, _ in headers]
    # The handler's own headers, then the five common ones.
    own = ["content-type", "server-timing", "cache-control", "vary"]
    common = ["server", "x-powered-by", "x-content-type-options", "referrer-policy", "strict-transport-security"]
    assert [n for n in names if n in own + common] == own + common
    assert header_values(headers, "content-type") == ["text/html; charset=utf-8"]
    assert header_values(headers, "cache-control") == ["public, max-age=300, stale-while-revalidate=86400"]
    assert header_values(headers, "vary") == ["accept-encoding, accept-language"]
    for n in ("content-language", "etag", "last-modified"):
        assert n not in names
    timing = header_values(headers, "server-timing")
    assert len(timing) == 1 and re.fullmatch(r"render;dur=\d+\.\d{3}", timing[0]), timing
    total = round(float(timing[0].split("=")[1]) * 1000)
    badge = re.search(rb'<div class="badge">[^<]* <strong>(\d+)[^<\d]+</strong>', body)
    assert badge and int(badge.group(1)) <= total


def structure(page):
    """Element, class, id and attribute names in order; the switcher's
    current-link class is the only class allowed to differ."""
    out = []
    for tag, attrs in page.tags:
        cls = attrs.get("class")
        if tag == "a" and attrs.get("href", "").startswith("/?lang="):
            cls = "(switcher)"
        out.append((tag, cls, attrs.get("id"), tuple(sorted(attrs))))
    return out


def test_same_structure_in_every_language(pages):
    parsed = {lang: Page(text) for lang, text in pages.items()}
    assert structure(parsed["en"]) == structure(parsed["fr"]) == structure(parsed["ar"])
    # The head's language-independent links are byte-identical.
    heads = {lang: [a for t, a in p.tags if t == "link"] + p.find("meta", property="og:url") for lang, p in parsed.items()}
    assert heads["en"] == heads["fr"] == heads["ar"]


@pytest.mark.parametrize("lang", LANGS)
def test_document_shape(pages, lang):
    text = pages[lang]
    page = Page(text)
    cur = [a for t, a in page.tags if t == "a" and a.get("class") == "cur"]
    assert [a["href"] for a in cur] == [f"/?lang={lang}"]
    switcher = [a for t, a in page.tags if t == "a" and a.get("href", "").startswith("/?lang=")]
    assert [a["href"] for a in switcher] == ["/?lang=en", "/?lang=fr", "/?lang=ar"]
    assert sorted(a["class"] for a in switcher) == ["", "", "cur"]

    track = text.split('<div class="marquee-track">', 1)[1].split("</div>", 1)[0]
    logos = re.findall(r'<img src="/img/partners/([^"]+)"', track)
    assert len(logos) == 14 and logos[:7] == logos[7:]
    for logo in logos:
        assert (ASSETS / "img" / "partners" / logo).is_file()

    # Every local image the page names is a file of the asset folder.
    for _, attrs in page.tags:
        for src in [attrs.get("src", "")] + [s.split()[0] for s in attrs.get("srcset", "").split(", ") if s]:
            if src.startswith("/img/"):
                assert (ASSETS / src[1:]).is_file(), src

    assert len(page.find("div", **{"class": "sol-card feat"})) == 0
    assert len(page.find("a", **{"class": "sol-card feat"})) == 3
    assert len(page.find("a", **{"class": "sol-card "})) == 7
    assert len(page.find("a", **{"class": "vid"})) == 11
    assert len(page.find("div", **{"class": "vid-thumb short"})) == 1
    assert len(page.find("div", **{"class": "tl-item"})) == 10
    assert [a["class"] for t, a in page.tags if t == "div" and a.get("class", "").startswith("ph ")] == \
        ["ph w-h", "ph w-v", "ph w-m", "ph w-m", "ph w-s", "ph w-s", "ph w-s", "ph w-s"]

    # The title types itself from data-text, which holds the heading's own markup.
    h1 = re.search(r'<h1 id="hero-h1" data-text="([^"]*)">(.*?)</h1>', text)
    assert h1 and "&lt;em&gt;" in h1.group(1)
    assert h1.group(1) == h1.group(2).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")

    # Only the inline stylesheet and script hold line breaks.
    assert all("\n" not in chunk for chunk in page.outside)
    assert re.sub(r"<(style|script)[^>]*>.*?</\1>", "", text, flags=re.S).count("\n") == 0
    assert page.raw[0] == ("style", (ASSETS / "styles.css").read_text("utf-8"))
    assert page.raw[-1] == ("script", (DOCUMENTS.parent / "page" / "script.js").read_text("utf-8"))
    assert text.endswith("</script></body></html>")

    handlers = [(t, a.get("id")) for t, a in page.tags for k in a if k.startswith("on")]
    assert handlers == [("button", "hear-founder")]


def sorted_everywhere(value):
    if isinstance(value, dict):
        keys = list(value)
        return keys == sorted(keys, key=lambda k: k.encode()) and all(sorted_everywhere(v) for v in value.values())
    if isinstance(value, list):
        return all(sorted_everywhere(v) for v in value)
    return True


def test_structured_data(pages):
    blocks = {}
    for lang, text in pages.items():
        page = Page(text)
        ld = [a for t, a in page.tags if t == "script" and a.get("type") == "application/ld+json"]
        assert len(ld) == 9
        blocks[lang] = [raw for tag, raw in page.raw if tag == "script"][:9]
    assert blocks["en"] == blocks["fr"] == blocks["ar"]
    types = []
    for raw in blocks["en"]:
        doc = json.loads(raw, object_pairs_hook=lambda pairs: dict(pairs))
        assert sorted_everywhere(doc), raw[:80]
        assert json.dumps(doc, ensure_ascii=False, separators=(",", ":"), sort_keys=True) == raw
        assert doc["@context"] == "https://schema.org"
        types.append(doc.get("@type"))
    assert types == ["Person", "ProfilePage", "WebSite", "ItemList", "HowTo", "AudioObject", "Article", None,
                     "BreadcrumbList"]


def test_previous_render_slots(start_server):
    server = start_server()
    _, headers1, first = get(server)
    for slot in (rb'<span id="render-counter-hud">([^<]*)</span>', rb'<span id="render-counter">([^<]*)</span>'):
        assert re.search(slot, first).group(1) == "—".encode()
    total1 = int(header_values(headers1, "server-timing")[0].split("=")[1].replace(".", ""))
    _, _, second = get(server, "?lang=ar")
    for slot in (rb'<span id="render-counter-hud">([^<]*)</span>', rb'<span id="render-counter">([^<]*)</span>'):
        assert re.search(slot, second).group(1) == str(total1).encode()


def test_one_canonical_origin_in_page_and_documents(pages):
    # The documents announce the origin in robots.txt; the page head and every
    # document must use exactly that string, never a variant of the host.
    robots = asset_bytes("robots.txt").decode()
    origin = re.search(r"^Sitemap: (https://[^/]+)/sitemap\.xml$", robots, re.M).group(1)
    host = origin.removeprefix("https://")
    for lang, page in pages.items():
        assert f'<link rel="canonical" href="{origin}/">' in page, lang
        for url in re.findall(r"[a-z]+://" + re.escape(host) + r"[^\s\"'<>)]*", page):
            assert url.startswith(origin + "/") or url == origin, (lang, url)
    for doc in DOCUMENTS.rglob("*"):
        if doc.is_file() and doc.suffix in {".txt", ".xml", ".json", ".jsonld", ".webmanifest"}:
            for url in re.findall(r"[a-z]+://" + re.escape(host) + r"[^\s\"'<>)]*", doc.read_text()):
                assert url.startswith(origin + "/") or url == origin, (doc.name, url)


class Texts(HTMLParser):
    """What a reader meets: text outside style and script, and the alt,
    title and aria-label attributes; each text node with its open tags."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.stack = []  # (tag, class)
        self.nodes = []  # (text, stack copy)
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        for name in ("alt", "title", "aria-label"):
            if attrs.get(name):
                self.nodes.append((attrs[name], [(tag, attrs.get("class"))]))
        if tag not in ("img", "br", "meta", "link", "source", "input"):
            self.stack.append((tag, attrs.get("class")))

    def handle_endtag(self, tag):
        while self.stack:
            if self.stack.pop()[0] == tag:
                break

    def handle_data(self, data):
        if not any(t in ("style", "script") for t, _ in self.stack):
            self.nodes.append((data, list(self.stack)))


def escaped(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


@pytest.mark.parametrize("lang", LANGS)
def test_owner_texts_stand_as_written(pages, lang):
    page = pages[lang]
    missing = [t for t in owner_texts.SINGLE + owner_texts.PER_LANGUAGE[lang] if escaped(t) not in page]
    assert not missing
    # A language's own texts appear on no other page (a single text would).
    for other in LANGS:
        if other != lang:
            leaked = [t for t in owner_texts.PER_LANGUAGE[other]
                      if t not in owner_texts.PER_LANGUAGE[lang] and escaped(t) in page]
            assert not [t for t in leaked if not re.fullmatch(r"[\x20-\x7e]+", t)], (other, leaked)
    # Section numbers are whole labels of their own, the same in every language.
    numbers = re.findall(r'<div class="num">([^<]*)</div>', page)
    assert numbers[:8] == [f"N° {n:02d}" for n in range(1, 9)]
    parsed = Page(page)
    for key, name, value in owner_texts.ATTRIBUTES:
        found = [a for t, a in parsed.tags if a.get("id") == key or key in (a.get("class") or "").split()]
        assert [a.get(name) for a in found] == [value], (key, name)
    for mended_lang, theirs, ours in owner_texts.MENDED:
        if mended_lang == lang:
            assert escaped(ours) in page and escaped(theirs) not in page, ours


LATIN_PLACES = r"\b(Algiers|Oran|Ghardaïa|Paris|Tunis|Lyon|Oslo)\b"

# Per language, what must never reach a reader in a text of that language
# (texts that are the same in every language aside). French: the English
# city name, English labels and units, high punctuation (: ; ! ? » and after
# «) without its no-break space (a clock's colon aside). Arabic: places,
# labels and units left in Latin script.
FORBIDDEN = {
    "fr": [r"\bAlgiers\b", r"\bFlagship\b", r"\bMB\b", r"\bbinary\b", r"\b(screenshot|video)\b",
           r"(?<![\u202f\u00a0\d])[:;!?»]", r"«(?![\u202f\u00a0])"],
    "ar": [LATIN_PLACES, r"\bFlagship\b", r"\bOpen source\b", r"\bDesign system\b",
           r"\b[Bb]inary\b", r"\b(screenshot|video)\b", r"\bMB\b"],
}


def without_single_texts(text):
    for single in sorted(owner_texts.SINGLE + [a[2] for a in owner_texts.ATTRIBUTES], key=len, reverse=True):
        text = text.replace(single, "")
    return text


@pytest.mark.parametrize("lang", sorted(FORBIDDEN))
def test_reader_meets_the_language_of_the_page(pages, lang):
    found = []
    for text, stack in Texts(pages[lang]).nodes:
        text = without_single_texts(text)
        for pattern in FORBIDDEN[lang]:
            if re.search(pattern, text):
                found.append((pattern, text))
    assert not found


def test_latin_runs_isolated_inside_arabic_text(pages):
    # In a right-to-left line a Latin run takes a figure or a closing
    # guillemet that follows it into its own left-to-right order: the year of
    # "title · 2024" lands before the title, and both guillemets of «title»
    # point one way. Such runs stand between U+2068 and U+2069, which keep
    # them apart without an element of their own.
    bare = []
    for text, _ in Texts(pages["ar"]).nodes:
        if not re.search(r"[\u0600-\u06ff]", text):
            continue
        outside = re.sub(r"\u2068[^\u2069]*\u2069", "", text)
        if re.search(r"[A-Za-z][^\u0600-\u06ff]*(»| · \d)", outside):
            bare.append(text)
    assert not bare
    assert "<bdi" not in pages["ar"]
