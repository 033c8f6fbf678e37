"""Compression with the real decoders, and exactly the headers the rules give."""
import base64
import os
import re
import select
import socket
import subprocess
import time

import pytest

import h2frames
from conftest import ASSETS, asset_bytes, BINARY, TEST_BINARY, curl, header_values, raw_exchange, sanitized

PROTOCOLS = [pytest.param(False, id="h1"), pytest.param(True, id="h2")]
DECODERS = {"gzip": ["gzip", "-dc"], "br": ["brotli", "-dc"]}


def decode(encoding, data):
    out = subprocess.run(DECODERS[encoding], input=data, capture_output=True, timeout=30)
    assert out.returncode == 0, out.stderr
    return out.stdout


def ready_form(server, path, encoding, http2):
    """The answer in `encoding` once it comes from a form compressed once
    (it then states its length; the form streamed meanwhile does not)."""
    deadline = time.monotonic() + 30
    while True:
        _, headers, body = curl(server.base + path, "-H", f"accept-encoding: {encoding}", http2=http2)
        assert header_values(headers, "content-encoding") == [encoding]
        if header_values(headers, "content-length"):
            assert header_values(headers, "content-length") == [str(len(body))]
            return headers, body
        decode(encoding, body)  # the streamed form is whole too
        assert time.monotonic() < deadline, f"no form of {path} compressed once came"
        time.sleep(0.05)


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("encoding", ["gzip", "br"])
@pytest.mark.parametrize("path", ["/llms-full.txt", "/sitemap-images.xml", "/favicon.svg", "/test/large"])
def test_decoded_body_equals_identity_body(test_server, http2, encoding, path):
    _, _, plain = curl(test_server.base + path, http2=http2)
    status, headers, body = curl(test_server.base + path, "-H", f"accept-encoding: {encoding}", http2=http2)
    assert status == 200
    assert header_values(headers, "content-encoding") == [encoding]
    # A form compressed once states its length; one compressed as it streams cannot.
    assert header_values(headers, "content-length") in ([], [str(len(body))])
    assert header_values(headers, "accept-ranges") == []
    assert decode(encoding, body) == plain
    assert len(body) < len(plain)


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("encoding", ["gzip", "br"])
@pytest.mark.parametrize("path", ["/robots.txt", "/llms-ar.txt", "/favicon.svg", "/schemas/entity.jsonld"])
def test_constant_bodies_are_answered_from_a_form_compressed_once(server, http2, encoding, path):
    _, _, plain = curl(server.base + path, http2=http2)
    headers, body = ready_form(server, path, encoding, http2)
    assert decode(encoding, body) == plain
    # Later answers are the very same bytes.
    assert curl(server.base + path, "-H", f"accept-encoding: {encoding}", http2=http2)[2] == body


@pytest.mark.parametrize("http2", PROTOCOLS)
def test_curl_compressed_decodes_the_page_document(server, http2):
    status, _, body = curl(server.base + "/llms-ar.txt", "--compressed", http2=http2)
    assert status == 200 and body == asset_bytes("llms-ar.txt")


# accept-encoding value (None: no header), expected content-encoding (None: identity)
CHOICES = [
    (None, None),
    ("gzip, deflate, br, zstd", "br"),
    ("gzip", "gzip"),
    ("x-gzip", "gzip"),
    ("GZIP", "gzip"),
    ("Br", "br"),
    ("br;q=0.5, gzip;q=0.8", "gzip"),
    ("br;q=0, gzip", "gzip"),
    ("identity;q=1, gzip;q=0.5", None),
    ("gzip;q=0.5, identity;q=0.5", "gzip"),
    ("*", None),
    ("deflate", None),
    ("zstd, compress", None),
    ("gzip;q=1.000, br;q=0.999", "gzip"),
    ("br;q=1., gzip", "br"),
    ("gzip;q=.5", None),
    ("gzip;q=2", None),
    ("gzip;q=1.5", None),
    ("gzip;q=0.5000", None),
    ("gzip;q = 0.5", None),
    ("gzip;level=1", None),
    ("gzip;q=0", None),
    (",, gzip ,,", "gzip"),
    ("gzip ;q=0.3,br;Q=0.2", "gzip"),
]


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("accept,expected", CHOICES)
def test_choice_of_encoding(server, http2, accept, expected):
    args = ["-H", f"accept-encoding: {accept}"] if accept is not None else []
    status, headers, body = curl(server.base + "/llms-full.txt", *args, http2=http2)
    assert status == 200
    assert header_values(headers, "vary") == ["accept-encoding"]  # qualifying, whatever the choice
    assert header_values(headers, "content-encoding") == ([expected] if expected else [])
    if expected:
        assert header_values(headers, "content-length") in ([], [str(len(body))])
        assert decode(expected, body) == asset_bytes("llms-full.txt")
    else:
        assert body == asset_bytes("llms-full.txt")


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("path,method,vary", [
    ("/healthz", "GET", []),                     # 2 bytes: too small to bother
    ("/nope", "GET", []),                        # empty 404
    ("/", "POST", []),                           # empty 405
    ("/test/large-binary", "GET", []),           # image/jpeg
    ("/test/already-encoded", "GET", []),        # has content-encoding already
    ("/test/large", "GET", ["Accept-Encoding, Origin"]),  # handler's vary already names it
])
def test_responses_left_uncompressed_or_unvaried(test_server, http2, path, method, vary):
    status, headers, _ = curl(test_server.base + path, "-X", method, "-H", "accept-encoding: br, gzip", http2=http2)
    assert header_values(headers, "vary") == vary
    if path != "/test/large":
        assert header_values(headers, "content-encoding") in ([], ["identity"])
    else:
        assert header_values(headers, "content-encoding") == ["br"]


@pytest.mark.parametrize("http2", PROTOCOLS)
def test_head_carries_the_get_answers_encoding_headers(server, http2):
    ready_form(server, "/sitemap.xml", "br", http2)  # the same form for both
    _, get_headers, _ = curl(server.base + "/sitemap.xml", "-H", "accept-encoding: br", http2=http2)
    _, head_headers, _ = curl(server.base + "/sitemap.xml", "-I", "-H", "accept-encoding: br", http2=http2)
    for name in ("content-encoding", "vary", "content-type", "content-length"):
        assert header_values(head_headers, name) == header_values(get_headers, name), name
    assert header_values(head_headers, "content-encoding") == ["br"]


@pytest.mark.parametrize("value", [
    b"gzip" + b", x" * 2000,                      # thousands of entries
    b",".join([b"br;q=0.1"] * 700),
    b"gz\xc3\xa9ip, br",                           # not visible ASCII: the whole line is skipped
    b"br\xa0",
    b"q" * 7000,
    b";;;;,,,;q=;=;" * 300,
])
def test_hostile_accept_encoding_never_fails(server, value):
    reply = raw_exchange(server.port, b"GET /llms.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                      b"Accept-Encoding: " + value + b"\r\n\r\n")
    assert reply.startswith(b"HTTP/1.1 200 OK\r\n")


def test_bad_line_is_skipped_but_good_line_counts(server):
    reply = raw_exchange(server.port, b"GET /llms.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                      b"Accept-Encoding: br\xff\r\nAccept-Encoding: gzip\r\n\r\n")
    assert b"content-encoding: gzip\r\n" in reply


def test_client_that_stops_reading_blocks_nobody(test_server):
    stalled = []
    for _ in range(4):
        s = socket.create_connection(("127.0.0.1", test_server.port))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(b"GET /test/large HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n")
        stalled.append(s)
    try:
        for _ in range(20):
            assert curl(test_server.base + "/healthz")[2] == b"ok"
            assert curl(test_server.base + "/healthz", http2=True)[2] == b"ok"
    finally:
        for s in stalled:
            s.close()


# The page's three per-request fields: the previous render time (twice) and
# this render's badge. Everything else is the same for every request.
PAGE_FIELDS = re.compile(rb'(id="render-counter-hud">|id="render-counter">|<strong>)([0-9]+|\xe2\x80\x94)(<|[^<0-9]+</strong>)')


def masked(page):
    masked_page, fields = PAGE_FIELDS.subn(rb"\1N\3", page)
    assert fields == 3, "the page's fields moved"
    return masked_page


def spliced_page(server, query, encoding, http2):
    """The page in `encoding` once it comes spliced from segments compressed once."""
    headers, body = ready_form(server, "/" + query, encoding, http2)
    return headers, body


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("encoding", ["gzip", "br"])
@pytest.mark.parametrize("query", ["", "?lang=ar"])
def test_spliced_page_decodes_to_the_identity_page(test_server, http2, encoding, query):
    _, _, plain = curl(test_server.base + "/" + query, http2=http2)
    headers, body = spliced_page(test_server, query, encoding, http2)
    assert header_values(headers, "content-length") == [str(len(body))]
    assert header_values(headers, "vary") == ["accept-encoding, accept-language"]
    assert masked(decode(encoding, body)) == masked(plain)
    # curl's own decoders agree, over many requests with changing fields.
    for _ in range(5):
        _, _, got = curl(test_server.base + "/" + query, "--compressed", "-H", f"accept-encoding: {encoding}",
                         http2=http2)
        assert masked(got) == masked(plain)


def test_spliced_page_decodes_in_nodes_zlib(test_server):
    from test_node_http2 import node_h2
    _, _, plain = curl(test_server.base + "/?lang=fr")
    for encoding in ("br", "gzip"):
        spliced_page(test_server, "?lang=fr", encoding, True)
    results = node_h2(test_server, [{"path": "/?lang=fr", "headers": {"accept-encoding": e}, "keep": True}
                                    for e in ("br", "gzip", "br", "gzip")])
    for r in results:
        assert r["outcome"] == "ended" and r["status"] == 200
        assert masked(base64.b64decode(r["decoded"])) == masked(plain), r["headers"]["content-encoding"]


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise AssertionError("no VmRSS")


# Answers a connection has in progress at once; further requests wait.
ANSWER_SLOTS = 32


@pytest.mark.parametrize("encoding", [b"br", b"gzip"])
def test_a_flood_of_stalled_compressed_pages_costs_little_memory(start_server, encoding):
    # 512 page streams that can each take one byte (SETTINGS_INITIAL_WINDOW_SIZE
    # 1) and are never read further, from a cold start: every answer must be
    # spliced from shared forms, never hold an encoder of its own (which
    # took 200 MB here), and a connection holds only so many answers at once.
    # A sanitizer build holds what is freed, 256 MiB of it by default: the
    # encoders that made the forms at the cold start would count as kept.
    env = {}
    if sanitized(BINARY):
        env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=1"]))
    s = start_server(env=env)
    before = rss_mib(s.proc.pid)
    request = b"\x82\x86\x84\x01\x09127.0.0.1" + b"\x0f\x01" + bytes([len(encoding)]) + encoding
    clients = []
    for _ in range(4):
        c = h2frames.Connection(s.port)
        c.send(h2frames.PREFACE + h2frames.frame(h2frames.SETTINGS, 0, 0, bytes([0, 4, 0, 0, 0, 1])))
        c.send(b"".join(h2frames.frame(h2frames.HEADERS, h2frames.END_HEADERS | h2frames.END_STREAM, 1 + 2 * i,
                                       request) for i in range(128)))
        clients.append(c)
    # Each connection has its answer slots full of stalled answers.
    for c in clients:
        answered = set()
        while len(answered) < ANSWER_SLOTS:
            f = c.next_frame()
            assert f is not None
            if f.type == h2frames.HEADERS:
                answered.add(f.stream_id)
    grown = rss_mib(s.proc.pid) - before
    assert grown < 64, f"{grown:.0f} MiB for 512 stalled page streams"
    # The server still answers others meanwhile.
    assert curl(s.base + "/healthz", http2=True)[2] == b"ok"
    # Once a peer reads, the waiting requests are answered too.
    c = clients[0]
    c.send(h2frames.settings((h2frames.SETTINGS_INITIAL_WINDOW_SIZE, 1 << 24)) +
           h2frames.window_update(0, 1 << 30))
    ended = set()
    while len(ended) < 128:
        f = c.next_frame()
        assert f is not None
        if f.type == h2frames.DATA and f.flags & h2frames.END_STREAM:
            ended.add(f.stream_id)
    for c in clients:
        c.close()


class StalledH2:
    """`count` GETs of `path` in `encoding` on one nghttp connection whose
    stream windows are closed (-w 0): every answer's headers come, none of
    its body, so each holds what the server gave it (its share of the
    encoder budget, when compressed as it streams) until the peer goes away."""

    def __init__(self, server, path, encoding, count):
        self.proc = subprocess.Popen(["nghttp", "-v", "-w", "0", "-m", str(count), "-H",
                                      f"accept-encoding: {encoding}", server.base + path],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.encodings = {}  # stream id: content-encoding
        heads, buf = 0, b""
        deadline = time.monotonic() + 20
        while heads < count:
            left = deadline - time.monotonic()
            assert left > 0 and select.select([self.proc.stdout], [], [], left)[0], f"{heads} of {count} answers began"
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            assert chunk, f"nghttp ended early: {buf!r}"
            *lines, buf = (buf + chunk).split(b"\n")
            for line in lines:
                if m := re.search(rb"recv \(stream_id=(\d+)\) content-encoding: (\S+)", line):
                    self.encodings[int(m[1])] = m[2].decode()
                heads += b"recv HEADERS frame <" in line
        self.compressed = len(self.encodings)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def test_a_cold_instance_compresses_every_short_answer_it_holds(start_server):
    # As many answers as one connection runs at once, each of a short body
    # with no form compressed once, held with their windows closed: each
    # keeps its encoder's share of the budget while it waits. Charged what
    # Brotli holds for 1 KB, all fit; charged 8 MiB each, the fifth went out
    # uncompressed.
    s = start_server(binary=TEST_BINARY)
    held = StalledH2(s, "/test/small", "br", 32)
    try:
        assert sorted(held.encodings.values()) == ["br"] * 32
    finally:
        held.close()


def end_answers(server, way):
    """Eight compressed answers of the large body that end `way`."""
    from test_node_http2 import node_h2
    wanted = {"path": "/test/large", "headers": {"accept-encoding": "br"}}
    if way == "peer-gone":
        StalledH2(server, "/test/large", "br", 8).close()
    elif way == "peer-gone-http1":
        from test_shutdown import HeldHttp1
        # A body that compresses only to three quarters: more than the
        # socket holds, so each answer keeps its encoder while it waits.
        held = [HeldHttp1(server.port, "/test/noisy", "br") for _ in range(8)]
        assert 0 < sum(h.response.getheader("content-encoding") == "br" for h in held) < 8
        for h in held:
            h.conn.close()
    elif way == "finished":
        assert [r["outcome"] for r in node_h2(server, [wanted] * 8)] == ["ended"] * 8
    elif way == "reset":
        assert [r["outcome"] for r in node_h2(server, [dict(wanted, cancel=True)] * 8)] == ["cancelled"] * 8
    elif way == "failed":
        # The body breaks under the encoder: the answer is aborted.
        results = node_h2(server, [dict(wanted, path="/test/fail-stream")] * 8)
        assert all(r["outcome"].startswith("error") for r in results), results


@pytest.mark.parametrize("way", ["finished", "reset", "failed", "peer-gone", "peer-gone-http1"])
def test_the_encoder_budget_comes_back_however_an_answer_ends(start_server, way):
    s = start_server(binary=TEST_BINARY)
    # How many large answers the whole budget compresses at once: some, not all.
    first = StalledH2(s, "/test/large", "br", 8)
    whole = first.compressed
    first.close()
    assert 0 < whole < 8, f"{whole} of 8 held answers compressed: the budget's edge is not where this test needs it"
    end_answers(s, way)
    # Once they are over, every share is back (the close reaches the
    # server a moment after the peer has gone: ask until it has).
    deadline = time.monotonic() + 10
    while True:
        again = StalledH2(s, "/test/large", "br", 8)
        again.close()
        if again.compressed == whole:
            break
        assert time.monotonic() < deadline, f"{again.compressed} of {whole} compressed after answers {way}"
        time.sleep(0.1)


def compressible_constant_bodies():
    """The documents and the stored files under the folder routes that the
    layer compresses: every path whose forms are made at start-up."""
    documents = ["/robots.txt", "/sitemap.xml", "/sitemap-images.xml", "/sitemap-videos.xml", "/llms.txt",
                 "/llms-full.txt", "/llms-fr.txt", "/llms-ar.txt", "/favicon.svg", "/manifest.webmanifest"]
    stored = [p for folder in ("img", "audio", ".well-known", "schemas") for p in (ASSETS / folder).rglob("*")
              if p.is_file() and p.suffix not in (".jpg", ".png") and p.stat().st_size >= 32]
    return documents + ["/" + p.relative_to(ASSETS).as_posix() for p in sorted(stored)]


def test_constant_bodies_are_compressed_from_start_up_whatever_the_budget(start_server):
    s = start_server(binary=TEST_BINARY,
                     env={"VELMORA_BINARY_PATH": BINARY, "VELMORA_LOG": "info,compression=debug"})
    s.wait_for_line("the compressed forms of the constant bodies are ready")
    # Downloads of the executable, then short answers, held until the budget
    # has no room left even for a gzip stream of 1 KB.
    held = [StalledH2(s, "/download/velmora-quorix-srv", "br", 8)]
    try:
        assert held[0].compressed < 8
        for encoding in ("br", "gzip"):
            while True:
                held.append(StalledH2(s, "/test/small", encoding, 32))
                if held[-1].compressed < 32:
                    break
        # Each path's very first answer in each coding: made before anyone asked.
        paths = compressible_constant_bodies()
        assert "/audio/intro.mp3" in paths and "/img/brand/quorix-mark.svg" in paths
        for path in paths:
            for encoding in ("br", "gzip"):
                _, headers, body = curl(s.base + path, "-H", f"accept-encoding: {encoding}")
                assert header_values(headers, "content-encoding") == [encoding], path
                assert header_values(headers, "content-length") == [str(len(body))], path
                assert decode(encoding, body) == curl(s.base + path)[2], path
    finally:
        for h in held:
            h.close()
