"""A compressed page held by a slow reader while the statistics change: the
page's template is replaced under it, and the answer must still be sent
whole, from the compressed form it was spliced from."""
import gzip
import json
import os
import re
import subprocess
import time

import pytest

import h2frames
from conftest import TEST_BINARY, curl

OLD = {"certificates": 1234567, "holders": 8901, "verifications_human": 30120, "verifications_raw": 41003,
       "generated_at": "2026-01-01T00:00:00Z"}
NEW = {"certificates": 7654321, "holders": 4242, "verifications_human": 5150, "verifications_raw": 6006,
       "generated_at": "2026-01-02T00:00:00Z"}
FIGURE = re.compile(rb'<div class="stat"><div class="n">([^<]*)</div>')


def write_stats(path, figures):
    path.write_text(json.dumps(figures))
    t = time.time() - 60
    os.utime(path, (t, t))


def decode(encoding, body):
    if encoding == b"gzip":
        return gzip.decompress(body)
    out = subprocess.run(["brotli", "-d", "-c"], input=body, capture_output=True, timeout=20)
    assert out.returncode == 0, f"not a whole Brotli stream: {out.stderr.decode()}"
    return out.stdout


@pytest.mark.parametrize("encoding", [b"gzip", b"br"])
def test_held_compressed_page_outlives_its_template(start_server, tmp_path, encoding):
    stats = tmp_path / "stats.json"
    write_stats(stats, OLD)
    s = start_server(binary=TEST_BINARY, env={"VELMORA_TEST_STATS_PATH": str(stats)})
    # A reader whose stream windows take one byte: the answer's headers come,
    # and all but a byte of its body stays held in the server.
    c = h2frames.Connection(s.port, timeout=20)
    c.start((h2frames.SETTINGS_INITIAL_WINDOW_SIZE, 1))
    c.send(h2frames.get_request(1, b"/?lang=en", headers=[(b"accept-encoding", encoding)]))
    c.frames_until(lambda f: f.type == h2frames.HEADERS and f.stream_id == 1)

    # The figures change and the server builds the page from them: the
    # template the held answer came from is dropped. Pages built afterwards
    # take the memory it freed.
    write_stats(stats, NEW)
    for _ in range(4):
        status, _, page = curl(s.base + "/test/page-from-file")
        assert status == 200
        assert FIGURE.findall(page)[0] == b"7,654,321"
        for other in (b"gzip", b"br"):
            assert curl(s.base + "/test/page-from-file", "-H", "accept-encoding: " + other.decode(),
                        http2=True)[0] == 200

    # Now the reader takes the rest.
    c.send(h2frames.settings((h2frames.SETTINGS_INITIAL_WINDOW_SIZE, 1 << 24)) + h2frames.window_update(0, 1 << 24))
    body = b""
    for f in c.frames_until(lambda f: f.stream_id == 1 and (f.type == h2frames.RST_STREAM or
                                                              f.type == h2frames.DATA and f.flags & h2frames.END_STREAM)):
        assert f.type != h2frames.RST_STREAM, "the held answer was reset"
        if f.type == h2frames.DATA and f.stream_id == 1:
            body += f.payload
    c.close()
    page = decode(encoding, body)
    assert page.rstrip().endswith(b"</html>"), page[-200:]
    assert FIGURE.findall(page) == [b"1,234,567", b"8,901", b"30,120"]
    assert curl(s.base + "/healthz")[2] == b"ok"
