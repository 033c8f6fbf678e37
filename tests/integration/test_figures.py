"""The live figures end to end: the test server reads its statistics file from
VELMORA_TEST_STATS_PATH, and the page shows what that file holds."""
import json
import os
import re
import time

import pytest

from conftest import TEST_BINARY, curl

PROTOCOLS = [pytest.param(False, id="h1"), pytest.param(True, id="h2")]
PLATFORM = "Nakhla Learn"  # content::CERTIFICATE_PLATFORM
# (figure, caption, note) per tile, in page order, per language. 10,883 of
# 41,003 raw verifications were bots: 26.54 %, shown as 27. The figures are
# the same in every language: ASCII digits grouped by commas. The Arabic note
# calls crawlers "crawling programs" (the bare plural reads "reptiles").
EXPECTED = {
    "en": [("1,234,567", "Certificates issued", f"Tamper-proof · QR-verifiable · {PLATFORM}."),
           ("8,901", "Credential holders", f"Registered on {PLATFORM}."),
           ("30,120", "Human verifications", "Crawlers excluded — 27% of raw hits were bots.")],
    "fr": [("1,234,567", "Certificats émis", f"Inviolables · vérifiables QR · {PLATFORM}."),
           ("8,901", "Titulaires", f"Inscrits sur {PLATFORM}."),
           ("30,120", "Vérifications humaines", "Robots exclus — 27% des requêtes brutes.")],
    "ar": [("1,234,567", "شهادة مُصدَرة", f"محميّة · قابلة للتحقّق · {PLATFORM}."),
           ("8,901", "حامل شهادة", f"مسجَّلون على {PLATFORM}."),
           ("30,120", "تحقّق بشريّ", "بلا روبوتات — 27% من الطلبات الخام كانت برامج زحف.")],
}
OBJECT_FORM = json.dumps({"certificates": 1234567, "holders": 8901, "verifications_human": 30120,
                          "verifications_raw": 41003, "generated_at": "2026-01-01T00:00:00Z"})
ARRAY_FORM = "[1234567, 8901, 30120, 41003]"
TILE = re.compile(r'<div class="stat"><div class="n">([^<]*)</div><div class="l"><b>([^<]*)</b>([^<]*)</div></div>')
SEVEN_DAYS = 7 * 24 * 3600


def figures(server, lang, http2):
    status, _, body = curl(f"{server.base}/?lang={lang}", http2=http2)
    assert status == 200
    section = re.search(r'<section class="stats">.*?</section>', body.decode("utf-8"))
    assert section, "no figures section"
    # The render-time tile never matches: its figure is a span.
    return TILE.findall(section.group(0))


def serve_with(start_server, tmp_path, text, age_seconds=60):
    path = tmp_path / "stats.json"
    if text is not None:
        path.write_text(text)
        t = time.time() - age_seconds
        os.utime(path, (t, t))
    return start_server(binary=TEST_BINARY, env={"VELMORA_TEST_STATS_PATH": str(path)})


@pytest.mark.parametrize("text", [pytest.param(OBJECT_FORM, id="object"), pytest.param(ARRAY_FORM, id="array")])
def test_fresh_file_is_rendered_in_every_language(start_server, tmp_path, text):
    server = serve_with(start_server, tmp_path, text)
    for lang, tiles in EXPECTED.items():
        for http2 in (False, True):
            assert figures(server, lang, http2) == tiles, (lang, http2)


@pytest.mark.parametrize("text,age", [
    pytest.param(None, 0, id="missing"),
    pytest.param(OBJECT_FORM, SEVEN_DAYS + 3600, id="stale"),      # a stale file is never read
    pytest.param(OBJECT_FORM, -3600, id="dated-in-the-future"),
    pytest.param('{"certificates": 1}', 60, id="malformed"),
])
@pytest.mark.parametrize("http2", PROTOCOLS)
def test_unusable_file_leaves_only_the_render_tile(start_server, tmp_path, text, age, http2):
    server = serve_with(start_server, tmp_path, text, age)
    assert figures(server, "en", http2) == []
    # The render tile stays.
    assert b'<span id="render-counter">' in curl(server.base + "/", http2=http2)[2]


def test_figures_are_cached_while_the_file_changes(start_server, tmp_path):
    # A render within the cache's lifetime keeps the figures it first read,
    # even after the file is replaced or removed.
    server = serve_with(start_server, tmp_path, OBJECT_FORM)
    assert figures(server, "en", False) == EXPECTED["en"]
    (tmp_path / "stats.json").unlink()
    assert figures(server, "fr", True) == EXPECTED["fr"]
