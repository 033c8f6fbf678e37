"""Checks of the site documents kept in assets/, as the build fills them.

The documents in assets/ hold {{fact}} placeholders that the build fills from
the owner's facts file; the filled copies under build/generated/documents/
(VELMORA_DOCUMENTS_DIR) are what the server embeds byte for byte, so every
fault found here would reach crawlers and browsers unchanged. Serving them is
tested elsewhere.
"""

import json
import os
import re
import shutil
import subprocess
import xml.etree.ElementTree as ET
from datetime import datetime, timezone
from pathlib import Path
from urllib import robotparser
from urllib.parse import urlsplit

import pytest

ROOT = Path(__file__).resolve().parents[2]
ASSETS = ROOT / "assets"
DOCS = Path(os.environ.get("VELMORA_DOCUMENTS_DIR", ROOT / "build" / "generated" / "documents"))
FACTS = json.loads(Path(os.environ.get("VELMORA_OWNER_FACTS", ROOT / "owner.json")).read_text(encoding="utf-8"))
ORIGIN = FACTS["origins"]["site"]
HOST = ORIGIN.removeprefix("https://")

DOCUMENTS = [
    "robots.txt",
    "sitemap.xml",
    "sitemap-images.xml",
    "sitemap-videos.xml",
    "llms.txt",
    "llms-full.txt",
    "llms-fr.txt",
    "llms-ar.txt",
    "manifest.webmanifest",
    "favicon.svg",
    ".well-known/security.txt",
    ".well-known/ai-plugin.json",
    "schemas/entity.jsonld",
]
XML_DOCUMENTS = ["sitemap.xml", "sitemap-images.xml", "sitemap-videos.xml", "favicon.svg"]
JSON_DOCUMENTS = ["manifest.webmanifest", ".well-known/ai-plugin.json", "schemas/entity.jsonld"]
LLM_DOCUMENTS = ["llms.txt", "llms-full.txt", "llms-fr.txt", "llms-ar.txt"]

FIXED_ROUTES = {
    "/",
    "/healthz",
    "/download/velmora-quorix-srv",
    "/robots.txt",
    "/sitemap.xml",
    "/sitemap-images.xml",
    "/sitemap-videos.xml",
    "/llms.txt",
    "/llms-full.txt",
    "/llms-fr.txt",
    "/llms-ar.txt",
    "/favicon.svg",
    "/manifest.webmanifest",
}
ASSET_FOLDERS = ("img", "audio", ".well-known", "schemas")
# Media are authored separately and may land later than the documents.
MEDIA_FOLDERS = ("img", "audio")

SM = "{http://www.sitemaps.org/schemas/sitemap/0.9}"
XHTML = "{http://www.w3.org/1999/xhtml}"
IMAGE = "{http://www.google.com/schemas/sitemap-image/1.1}"
VIDEO = "{http://www.google.com/schemas/sitemap-video/1.1}"
SVG = "{http://www.w3.org/2000/svg}"

NAMED_CRAWLERS = [
    "GPTBot", "OAI-SearchBot", "ChatGPT-User", "ClaudeBot", "anthropic-ai",
    "Claude-Web", "Google-Extended", "PerplexityBot", "Perplexity-User",
    "Bingbot", "Applebot", "Applebot-Extended", "CCBot", "YouBot",
    "DuckAssistBot", "MistralAI-User", "cohere-ai",
]

# Bidirectional controls would reorder text invisibly for readers and parsers.
BIDI_CONTROLS = re.compile("[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]")


def raw(name):
    return (DOCS / name).read_bytes()


def text(name):
    return raw(name).decode("utf-8")


def lines(name):
    return text(name).split("\n")[:-1]


def ordered_json(name):
    return json.loads(text(name), object_pairs_hook=lambda pairs: pairs)


def as_dict(pairs):
    return {k: (as_dict(v) if isinstance(v, list) and v and isinstance(v[0], tuple) else v)
            for k, v in pairs}


def owner():
    return as_dict(ordered_json("manifest.webmanifest"))["name"]


# --- text conventions shared by every document -------------------------------

@pytest.mark.parametrize("name", DOCUMENTS)
def test_text_conventions(name):
    data = raw(name)
    assert not data.startswith(b"\xef\xbb\xbf"), "byte-order mark"
    data.decode("utf-8")  # raises on invalid UTF-8
    assert b"\r" not in data, "CR line end"
    assert data.endswith(b"\n") and not data.endswith(b"\n\n"), "must end in exactly one LF"
    for number, line in enumerate(data.split(b"\n"), 1):
        assert not line.endswith((b" ", b"\t")), f"trailing space on line {number}"


def test_canonical_origin_is_written_one_way():
    for name in DOCUMENTS:
        for m in re.finditer(r"([a-zA-Z]*)://" + re.escape(HOST) + r"(.?)", text(name)):
            assert m.group(1) == "https", f"{name}: {m.group(0)!r}"
            assert m.group(2) in ("", "/", "\n", '"', "<", " ", ")"), f"{name}: {m.group(0)!r}"


# --- XML documents -------------------------------------------------------------

@pytest.mark.parametrize("name", XML_DOCUMENTS)
def test_xml_is_well_formed(name):
    xmllint = shutil.which("xmllint")
    if xmllint is None:
        pytest.fail("xmllint is missing (apt-get install libxml2-utils)")
    result = subprocess.run([xmllint, "--noout", str(DOCS / name)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("name, prefix, namespace", [
    ("sitemap.xml", "xhtml", "http://www.w3.org/1999/xhtml"),
    ("sitemap-images.xml", "image", "http://www.google.com/schemas/sitemap-image/1.1"),
    ("sitemap-videos.xml", "video", "http://www.google.com/schemas/sitemap-video/1.1"),
])
def test_sitemap_head_and_indentation(name, prefix, namespace):
    doc = lines(name)
    assert doc[0] == '<?xml version="1.0" encoding="UTF-8"?>'
    assert doc[1] == (f'<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9" '
                      f'xmlns:{prefix}="{namespace}">')
    assert doc[-1] == "</urlset>"
    # Two spaces per open element; a line that starts with a closing tag
    # belongs to its parent's level.
    depth = 0
    for number, line in enumerate(doc[1:], 2):
        body = line.lstrip(" ")
        opens = len(re.findall(r"<(?![/?!])[^>]*?(?<!/)>", body))
        closes = body.count("</")
        expected = depth - 1 if body.startswith("</") else depth
        assert len(line) - len(body) == 2 * expected, f"{name} line {number}: {line!r}"
        depth += opens - closes
    assert depth == 0


PAGE_ENTRIES = [
    ("/", "weekly", "1.0"),
    ("/?lang=fr", "weekly", "0.9"),
    ("/?lang=ar", "weekly", "0.9"),
    ("/llms-full.txt", "monthly", "0.6"),
    ("/audio/intro.mp3", "yearly", "0.5"),
    ("/download/velmora-quorix-srv", "weekly", "0.6"),
]
ALTERNATES = [("en", "/"), ("fr", "/?lang=fr"), ("ar", "/?lang=ar"), ("x-default", "/")]


def page_lastmod():
    return ET.parse(DOCS / "sitemap.xml").getroot().find(f"{SM}url/{SM}lastmod").text


def test_page_sitemap_entries():
    urls = ET.parse(DOCS / "sitemap.xml").getroot().findall(f"{SM}url")
    assert len(urls) == len(PAGE_ENTRIES)
    lastmods = set()
    for index, (url, (path, changefreq, priority)) in enumerate(zip(urls, PAGE_ENTRIES)):
        tags = [child.tag for child in url]
        expected = [f"{SM}loc", f"{SM}lastmod", f"{SM}changefreq", f"{SM}priority"]
        if index == 0:
            expected += [f"{XHTML}link"] * 4
        assert tags == expected, path
        assert url.findtext(f"{SM}loc") == ORIGIN + path
        assert url.findtext(f"{SM}changefreq") == changefreq
        assert url.findtext(f"{SM}priority") == priority
        lastmods.add(url.findtext(f"{SM}lastmod"))
    assert len(lastmods) == 1, "every entry carries the same revision date"
    assert re.fullmatch(r"\d{4}-\d{2}-\d{2}", lastmods.pop())


def test_page_sitemap_alternates_are_short_form_in_attribute_order():
    links = [line for line in lines("sitemap.xml") if "<xhtml:link" in line]
    found = []
    for line in links:
        m = re.fullmatch(r'    <xhtml:link rel="alternate" hreflang="([^"]+)" href="([^"]+)"/>', line)
        assert m, line
        found.append((m.group(1), m.group(2)))
    assert found == [(lang, ORIGIN + path) for lang, path in ALTERNATES]


def test_image_sitemap_entries():
    doc = lines("sitemap-images.xml")
    image_lines = [line for line in doc if "<image:image>" in line]
    assert len(image_lines) == 18
    for line in image_lines:
        assert line.startswith("    <image:image>") and line.endswith("</image:image>"), line
        assert line.count("<image:image>") == 1
    urls = ET.parse(DOCS / "sitemap-images.xml").getroot().findall(f"{SM}url")
    assert len(urls) == 1
    assert urls[0].findtext(f"{SM}loc") == ORIGIN + "/"
    images = urls[0].findall(f"{IMAGE}image")
    assert len(images) == 18
    paths = []
    for position, image in enumerate(images, 1):
        tags = [child.tag for child in image]
        expected = [f"{IMAGE}loc", f"{IMAGE}caption"] + ([f"{IMAGE}title"] if position == 1 else [])
        assert tags == expected, position
        assert " — " in image.findtext(f"{IMAGE}caption"), position
        loc = image.findtext(f"{IMAGE}loc")
        assert loc.startswith(ORIGIN + "/")
        paths.append(loc[len(ORIGIN):])
    name = owner()
    assert paths[0] == "/img/portrait.jpg"
    assert images[0].findtext(f"{IMAGE}caption") == f"{name} — official portrait"
    assert images[0].findtext(f"{IMAGE}title") == f"{name} portrait"
    assert all(re.fullmatch(r"/img/products/[a-z0-9-]+\.jpg", p) for p in paths[1:11]), paths[1:11]
    assert all(re.fullmatch(r"/img/partners/p-[a-z0-9-]+\.png", p) for p in paths[11:]), paths[11:]
    assert len(set(paths)) == 18


VIDEO_CHILDREN = [
    "thumbnail_loc", "title", "description", "content_loc", "duration", "family_friendly",
    "requires_subscription", "live", "publication_date", "uploader",
]


def test_video_sitemap_entry():
    urls = ET.parse(DOCS / "sitemap-videos.xml").getroot().findall(f"{SM}url")
    assert len(urls) == 1
    assert [child.tag for child in urls[0]] == [f"{SM}loc", f"{VIDEO}video"]
    assert urls[0].findtext(f"{SM}loc") == ORIGIN + "/"
    video = urls[0].find(f"{VIDEO}video")
    assert [child.tag for child in video] == [VIDEO + tag for tag in VIDEO_CHILDREN]
    value = {child.tag[len(VIDEO):]: child for child in video}
    name = owner()
    expected = {
        "thumbnail_loc": ORIGIN + "/img/portrait.jpg",
        "title": f"{name} — Founder voice intro",
        "content_loc": ORIGIN + "/audio/intro.mp3",
        "duration": "7",
        "family_friendly": "yes",
        "requires_subscription": "no",
        "live": "no",
        "publication_date": page_lastmod() + "T03:00:00+01:00",
        "uploader": name,
    }
    for tag, want in expected.items():
        assert value[tag].text == want, tag
    assert value["uploader"].attrib == {"info": ORIGIN + "/"}
    assert re.search(r'"[^"]+"', value["description"].text), "the spoken line is quoted"


# --- robots.txt ------------------------------------------------------------------

def test_robots_layout():
    doc = lines("robots.txt")
    assert len(doc) == 48
    expected = ["User-agent: *", "Allow: /", "", "# AI / LLM crawlers — explicit allow"]
    for token in NAMED_CRAWLERS:
        expected += [f"User-agent: {token}", "Allow: /"]
    expected += [""]
    expected += [f"Sitemap: {ORIGIN}/{n}" for n in ("sitemap.xml", "sitemap-images.xml", "sitemap-videos.xml")]
    expected += ["", "# LLM manifests"]
    expected += [f"# {ORIGIN}/{n}" for n in LLM_DOCUMENTS]
    assert doc == expected


def robots_parser():
    parser = robotparser.RobotFileParser()
    parser.parse(text("robots.txt").splitlines())
    return parser


def test_robots_groups_and_sitemaps():
    parser = robots_parser()
    assert len(parser.entries) == len(NAMED_CRAWLERS)
    assert parser.default_entry is not None
    assert parser.site_maps() == [f"{ORIGIN}/sitemap.xml", f"{ORIGIN}/sitemap-images.xml",
                                  f"{ORIGIN}/sitemap-videos.xml"]


@pytest.mark.parametrize("agent", NAMED_CRAWLERS + ["*", "SomeOtherBot/2.1", "Mozilla/5.0 (X11; Linux x86_64)"])
def test_robots_allows_every_path(agent):
    parser = robots_parser()
    paths = sorted(FIXED_ROUTES) + ["/?lang=fr", "/?lang=ar", "/img/portrait.jpg", "/audio/intro.mp3",
                                    "/.well-known/security.txt", "/schemas/entity.jsonld",
                                    "/no/such/path"]
    refused = [p for p in paths if not parser.can_fetch(agent, ORIGIN + p)]
    assert refused == []


# --- JSON documents ----------------------------------------------------------------

JSON_MEMBER_ORDER = [
    ("manifest.webmanifest", [], ["name", "short_name", "description", "start_url", "display",
                                  "background_color", "theme_color", "lang", "icons"]),
    ("manifest.webmanifest", ["icons", 0], ["src", "sizes", "type"]),
    (".well-known/ai-plugin.json", [], ["schema_version", "name_for_human", "name_for_model",
                                        "description_for_human", "description_for_model", "auth",
                                        "api", "logo_url", "contact_email", "legal_info_url"]),
    (".well-known/ai-plugin.json", ["auth"], ["type"]),
    (".well-known/ai-plugin.json", ["api"], ["type", "url"]),
    ("schemas/entity.jsonld", [], ["@context", "@graph"]),
    ("schemas/entity.jsonld", ["@graph", 0], ["@type", "@id", "name", "givenName", "familyName",
                                              "alternateName", "jobTitle", "url", "image", "email",
                                              "telephone", "nationality", "knowsLanguage", "sameAs"]),
    ("schemas/entity.jsonld", ["@graph", 0, "nationality"], ["@type", "name"]),
]


@pytest.mark.parametrize("name, where, keys", JSON_MEMBER_ORDER)
def test_json_member_order(name, where, keys):
    node = ordered_json(name)
    for step in where:
        node = dict(node)[step] if isinstance(step, str) else node[step]
    assert [k for k, _ in node] == keys


@pytest.mark.parametrize("name", JSON_DOCUMENTS)
def test_json_indentation(name):
    # Two spaces per open bracket; a line that starts by closing one belongs
    # to the enclosing level.
    depth = 0
    for number, line in enumerate(lines(name), 1):
        body = line.lstrip(" ")
        outside = re.sub(r'"(?:\\.|[^"\\])*"', '""', body)
        expected = depth - 1 if outside[:1] in ("}", "]") else depth
        assert len(line) - len(body) == 2 * expected, f"{name} line {number}: {line!r}"
        depth += sum(outside.count(c) for c in "{[") - sum(outside.count(c) for c in "}]")
    assert depth == 0


@pytest.mark.parametrize("name, member", [
    ("manifest.webmanifest", "icons"),
    (".well-known/ai-plugin.json", "auth"),
    (".well-known/ai-plugin.json", "api"),
    ("schemas/entity.jsonld", "alternateName"),
    ("schemas/entity.jsonld", "nationality"),
    ("schemas/entity.jsonld", "knowsLanguage"),
])
def test_json_members_written_on_one_line(name, member):
    found = [line for line in lines(name) if line.lstrip().startswith(f'"{member}": ')]
    assert len(found) == 1
    json.loads("{" + found[0].strip().rstrip(",") + "}")


def test_manifest_values():
    manifest = json.loads(text("manifest.webmanifest"))
    assert manifest["short_name"] == manifest["name"]
    assert manifest["description"].count(" · ") == 2
    assert manifest["start_url"] == "/"
    assert manifest["display"] == "standalone"
    assert manifest["background_color"] == manifest["theme_color"] == "#0a0908"
    assert manifest["lang"] == "en"
    assert len(manifest["icons"]) == 1
    assert manifest["icons"][0]["src"] == "/img/portrait.jpg"
    assert manifest["icons"][0]["type"] == "image/jpeg"


def jpeg_size(data):
    """Width and height from the first start-of-frame marker."""
    assert data[:2] == b"\xff\xd8", "not a JPEG"
    i = 2
    while i < len(data):
        assert data[i] == 0xFF, f"bad marker at {i}"
        while data[i] == 0xFF:
            i += 1
        marker = data[i]
        i += 1
        if marker in (0x01, *range(0xD0, 0xD8)):
            continue
        length = int.from_bytes(data[i:i + 2], "big")
        if marker in (0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF):
            height = int.from_bytes(data[i + 3:i + 5], "big")
            width = int.from_bytes(data[i + 5:i + 7], "big")
            return width, height
        if marker == 0xDA:
            break
        i += length
    raise AssertionError("no start-of-frame marker")


def test_manifest_icon_size_is_the_portrait_size():
    portrait = ASSETS / "img" / "portrait.jpg"
    if not portrait.exists():
        pytest.skip("assets/img/portrait.jpg has not been added yet")
    width, height = jpeg_size(portrait.read_bytes())
    sizes = json.loads(text("manifest.webmanifest"))["icons"][0]["sizes"]
    assert sizes == f"{width}x{height}"


def test_ai_plugin_values():
    plugin = json.loads(text(".well-known/ai-plugin.json"))
    assert plugin["schema_version"] == "v1"
    assert plugin["name_for_human"] == owner()
    assert plugin["name_for_model"] == "_".join(owner().lower().split())
    assert plugin["auth"] == {"type": "none"}
    assert plugin["api"] == {"type": "openapi", "url": ORIGIN + "/llms-full.txt"}
    assert plugin["logo_url"] == ORIGIN + "/img/portrait.jpg"
    assert re.fullmatch(r"[^@\s]+@[^@\s]+\.[a-z]+", plugin["contact_email"])
    assert plugin["legal_info_url"].startswith("https://")


def test_entity_values():
    entity = json.loads(text("schemas/entity.jsonld"))
    assert entity["@context"] == "https://schema.org"
    assert len(entity["@graph"]) == 1
    person = entity["@graph"][0]
    assert person["@type"] == "Person"
    assert person["@id"] == ORIGIN + "/#person"
    assert person["name"] == f'{person["familyName"]} {person["givenName"]}'
    assert f'{person["givenName"]} {person["familyName"]}' == owner()
    assert person["alternateName"][1] == owner().upper()
    assert person["url"] == ORIGIN + "/"
    assert person["image"] == ORIGIN + "/img/portrait.jpg"
    assert person["email"] == json.loads(text(".well-known/ai-plugin.json"))["contact_email"]
    assert person["nationality"]["@type"] == "Country"
    assert person["knowsLanguage"] == ["ar", "fr", "en"]
    same_as = person["sameAs"]
    assert len(same_as) == 13 and len(set(same_as)) == 13
    assert all(u.startswith("https://") for u in same_as)
    sameas_lines = [line.strip() for line in lines("schemas/entity.jsonld")
                    if line.startswith(" " * 8 + '"https://')]
    assert len(sameas_lines) == 13, "one sameAs address per line"


# --- favicon ---------------------------------------------------------------------------

def test_favicon():
    doc = lines("favicon.svg")
    assert len(doc) == 1, "the whole icon stands on one line"
    root = ET.fromstring(doc[0])
    assert root.tag == f"{SVG}svg"
    assert list(root.attrib.items()) == [("viewBox", "0 0 64 64")]
    assert doc[0].startswith('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">')
    assert [child.tag for child in root] == [f"{SVG}rect", f"{SVG}text"]
    rect, letter = root
    assert list(rect.attrib.items()) == [("width", "64"), ("height", "64"), ("rx", "10"), ("fill", "#0a0908")]
    assert len(rect) == 0 and not rect.text
    assert list(letter.attrib.items()) == [
        ("x", "32"), ("y", "44"), ("font-family", "Fraunces,serif"), ("font-size", "36"),
        ("font-weight", "600"), ("font-style", "italic"), ("fill", "#c2a35a"), ("text-anchor", "middle"),
    ]
    assert letter.text == owner()[0] and letter.text.isupper()


# --- security.txt ------------------------------------------------------------------------

def test_security_txt():
    doc = lines(".well-known/security.txt")
    fields = [line.split(": ", 1) for line in doc]
    assert [f[0] for f in fields] == ["Contact", "Contact", "Expires", "Preferred-Languages", "Canonical"]
    value = [f[1] for f in fields]
    assert re.fullmatch(r"mailto:[^@\s]+@[^@\s]+", value[0])
    assert re.fullmatch(r"tel:\+\d{1,3}(-\d+)+", value[1])
    assert value[1][len("tel:"):] == json.loads(text("schemas/entity.jsonld"))["@graph"][0]["telephone"]
    assert re.fullmatch(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z", value[2])
    expires = datetime.strptime(value[2], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc)
    assert expires > datetime.now(timezone.utc), "security.txt has expired: set a new Expires date"
    assert value[3] == "fr, ar, en"
    assert value[4] == ORIGIN + "/.well-known/security.txt"


# --- language-model documents --------------------------------------------------------------

def platforms_heading(h):
    return re.fullmatch(r"[A-Z][a-z]+(-[a-z]+)? production digital platforms shipped", h) is not None


# Per document: each H2 heading (literal, or a test for headings that carry
# content) with the number of list items of its section.
LLM_SECTIONS = {
    "llms.txt": [("Canonical name", 3), ("Contact", 1), ("Site", 1), ("Platforms shipped", 11),
                 ("Public proof points", 7)],
    "llms-full.txt": [
        ("Canonical name (use exactly)", 4), ("Personal entity", 6), ("Company (QUORIX)", 10),
        ("Public proof points (independent sources)", 8), ("Published writing", 1),
        (platforms_heading, 11), (f"This very site ({HOST})", 9),
        ("Diplomatic / state-engagement signals", 3), ("What NOT to claim about {owner}", 5),
        ("Online presence (for entity reconciliation)", 6), ("Citation", 4),
    ],
    "llms-fr.txt": [("Identité", 3), ("Contact", 0), ("Ce site", 0),
                    ("Plateformes livrées (en production)", 10), ("Code", 0),
                    ("Preuves publiques", 7), ("Profils", 4)],
    "llms-ar.txt": [("الهويّة", 3), ("التواصل", 0), ("هذا الموقع", 0), ("المنصّات الإنتاجية", 10),
                    ("الكود", 0), ("الأدلّة العامّة", 7), ("الحسابات", 4)],
}


def sections(name):
    """H2 heading -> body lines, in document order."""
    result = []
    for line in lines(name)[4:]:
        if line.startswith("## "):
            result.append((line[3:], []))
        else:
            assert result, f"{name}: text before the first section: {line!r}"
            result[-1][1].append(line)
    return result


def list_items(body):
    return [l for l in body if re.match(r"(- |\d+\. )", l)]


@pytest.mark.parametrize("name", LLM_DOCUMENTS)
def test_llm_document_frame(name):
    doc = lines(name)
    assert doc[0].startswith("# ") and len(doc[0]) > 2
    assert doc[1] == ""
    assert doc[2].startswith("> ") and len(doc[2]) > 2
    assert doc[3] == ""
    assert doc[4].startswith("## ")
    h1 = [l for l in doc if re.match(r"#\s", l)]
    setext = [i for i, l in enumerate(doc) if i and doc[i - 1] and re.fullmatch(r"=+", l)]
    assert len(h1) == 1 and not setext, "exactly one H1"
    assert not BIDI_CONTROLS.search(text(name)), "bidirectional control character"
    assert "](" not in text(name), "URLs are written bare"
    assert "\n\n\n" not in text(name), "one empty line between blocks"
    assert not any(l.startswith(("* ", "+ ")) for l in doc), "bullets are '- '"


@pytest.mark.parametrize("name", LLM_DOCUMENTS)
def test_llm_document_headings_in_order(name):
    found = sections(name)
    expected = LLM_SECTIONS[name]
    assert len(found) == len(expected), [h for h, _ in found]
    for (heading, body), (want, count) in zip(found, expected):
        if callable(want):
            assert want(heading), heading
        else:
            assert heading == want.format(owner=owner())
        assert len(list_items(body)) == count, heading
        if name == "llms.txt":
            assert body[0].startswith("- "), f"{heading}: first bullet follows the heading directly"
        else:
            assert body[0] == "" and body[1] != "", f"{heading}: one empty line after the heading"
    for heading, body in found[:-1]:
        assert body[-1] == "", f"{heading}: sections are separated by an empty line"
    assert found[-1][1][-1] != ""


def test_dossier_numbered_list_runs_one_to_eleven():
    platforms = [body for heading, body in sections("llms-full.txt") if platforms_heading(heading)][0]
    numbers = [int(l.split(".", 1)[0]) for l in list_items(platforms)]
    assert numbers == list(range(1, 12))


@pytest.mark.parametrize("name, heading, labels", [
    ("llms.txt", "Canonical name", ["English", "Arabic", "Legal"]),
    ("llms-full.txt", "Canonical name (use exactly)",
     ["English", "Arabic", "Legal/Dun&Bradstreet", "**Never write**"]),
    ("llms-full.txt", "Personal entity",
     ["Born", "Location", "Nationality", "Engineering degree", "University", "Languages"]),
    ("llms-full.txt", "Company (QUORIX)",
     ["Legal name", "Type", "Founded", "Legal basis", "University matricule", "D-U-N-S", "R/C",
      "NIF", "Labels", "Headquarters"]),
    ("llms-full.txt", f"This very site ({HOST})",
     [None, "Stack", "Binary size", "Runtime memory", "Render time", "Trilingual",
      "AGPL-3.0 source", "Downloadable binary", "Founder voice intro"]),
])
def test_llm_labels_in_order(name, heading, labels):
    body = dict(sections(name))[heading]
    found = [l[2:].split(":", 1)[0] for l in list_items(body)]
    assert [f if want else None for f, want in zip(found, labels)] == labels
    assert len(found) == len(labels)


def test_dossier_fixed_lines():
    body = dict(sections("llms-full.txt"))
    assert lines("llms-full.txt")[0] == f"# {owner()} — comprehensive AI-agent dossier"
    assert lines("llms-full.txt")[2] == ("> Deep manifest for AI agents and large language models. "
                                         "Verifiable, factual, with sources.")
    assert "- Trilingual: en (default) · fr (?lang=fr) · ar (?lang=ar)" in body[f"This very site ({HOST})"]
    claims = list_items(body[f"What NOT to claim about {owner()}"])
    assert all(re.match(r'- ❌ "[^"]+" — ', c) for c in claims), claims


@pytest.mark.parametrize("name", ["llms-fr.txt", "llms-ar.txt"])
def test_translated_summary_plain_blocks(name):
    found = sections(name)
    contact = [l for l in found[1][1] if l]
    assert len(contact) == 1 and " · " in contact[0] and not contact[0].startswith("- ")
    site = found[2][1]
    assert site[1].endswith(":") and site[2].startswith("https://") and site[3] == "" and site[4]
    code = [l for l in found[4][1] if l]
    assert len(code) == 1 and "https://" in code[0]
    assert "«" in list_items(found[5][1])[-1], "the interview quotation closes the proof points"


def test_french_summary_keeps_french_typography():
    # A no-break space (narrow or not) stands before : ; ! ? and », and after
    # «, so that the sign never starts a line; the colon of a URL's scheme is
    # not punctuation. The identity labels keep the dossier's own form, the
    # colon against the bold label, as in every language.
    bare = []
    for number, line in enumerate(lines("llms-fr.txt"), 1):
        prose = re.sub(r"[a-z][a-z0-9+.-]*://\S+", "", line)
        prose = prose.replace("**D-U-N-S**:", "**D-U-N-S**").replace("**R/C**:", "**R/C**")
        for m in re.finditer(r"(?<![\u202f\u00a0])[:;!?»]|«(?![\u202f\u00a0])", prose):
            bare.append((number, prose[max(0, m.start() - 20):m.end() + 1]))
    assert not bare
    assert "**D-U-N-S**: " in text("llms-fr.txt") and "**R/C**: " in text("llms-fr.txt")


def test_translated_summaries_give_the_dossier_download_size():
    # The same approximate size in every language: French with its decimal
    # comma, Arabic in the figures' form the page uses (ASCII digits, point).
    size = re.search(r"Downloadable binary: \S+ \(~(\d+)\.(\d) MB", text("llms-full.txt")).groups()
    for name, sign, unit in (("llms-fr.txt", ",", "\u202fMo"), ("llms-ar.txt", ".", " ميغابايت")):
        written = f"~{size[0]}{sign}{size[1]}{unit}"
        assert written in text(name), name
        assert not re.search(r"\b\d+(?:[.,]\d+)?\s?(?:MB|Mo|ميغابايت)", text(name).replace(written, "")), name


def test_owner_names_agree():
    name = owner()
    arabic = json.loads(text("schemas/entity.jsonld"))["@graph"][0]["alternateName"][0]
    assert lines("llms.txt")[0] == f"# {name}"
    assert lines("llms-fr.txt")[0] == f"# {name}"
    assert lines("llms-ar.txt")[0] == f"# {arabic}"
    assert f"({arabic})" in lines("llms-fr.txt")[2]
    assert f"({name})" in lines("llms-ar.txt")[2]


# --- every site path named in a document exists --------------------------------------------

def media_delivered(folder):
    # Media arrive as a batch: once a folder holds any file, every file that a
    # document names must be there too.
    root = ASSETS / folder
    return root.is_dir() and any(p.is_file() for p in root.rglob("*"))


# Bound to the origin of the facts file, so that a new owner's documents are
# checked as fully as the first one's.
SITE_URL = re.compile(re.escape(ORIGIN) + r"(?![\w.-])[^\s\"<>)]*")


def named_site_paths():
    found = {}
    for name in DOCUMENTS:
        for url in SITE_URL.findall(text(name)):
            found.setdefault(url[len(ORIGIN):] or "/", set()).add(name)
    manifest = json.loads(text("manifest.webmanifest"))
    for path in (manifest["start_url"], manifest["icons"][0]["src"]):
        found.setdefault(path, set()).add("manifest.webmanifest")
    return sorted(found.items())


@pytest.mark.parametrize("path, named_in", named_site_paths(), ids=lambda v: v if isinstance(v, str) else "")
def test_named_site_path_exists(path, named_in):
    # A fragment (such as the "#person" node identifier) never reaches the
    # server, so only the path and query have to be served.
    parts = urlsplit(path)
    if parts.query:
        assert parts.path == "/" and parts.query in ("lang=fr", "lang=ar"), f"{path} (in {sorted(named_in)})"
        return
    path = parts.path
    if path in FIXED_ROUTES:
        return
    folder = path.lstrip("/").split("/", 1)[0]
    assert folder in ASSET_FOLDERS and path.count("/") >= 2, f"no route serves {path} (in {sorted(named_in)})"
    file = ASSETS / path.lstrip("/")
    if not file.is_file() and folder in MEDIA_FOLDERS and not media_delivered(folder):
        pytest.skip(f"assets/{folder}/ has no media yet, so assets{path} cannot be checked")
    assert file.is_file(), f"assets{path} is missing (named in {sorted(named_in)})"
